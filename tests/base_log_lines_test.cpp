// The table of line kinds and their journal priorities, read whole: a failure logged at info
// would not show among the journal's errors (journalctl -p err), an ordinary line at error would
// page an operator.

#include "base/log_lines.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>

namespace base {
namespace {

TEST(LogLines, EveryKindGoesBehindItsPriority) {
  const std::map<LogLine, Priority> expected = {
      {LogLine::kBanner, Priority::kInfo},        {LogLine::kRunning, Priority::kInfo},
      {LogLine::kReloading, Priority::kInfo},     {LogLine::kNoMessageContent, Priority::kInfo},
      {LogLine::kSignals, Priority::kInfo},       {LogLine::kEscaped, Priority::kInfo},
      {LogLine::kClient, Priority::kError},       {LogLine::kStartup, Priority::kError},
      {LogLine::kChannelFetch, Priority::kError}, {LogLine::kStateUpdate, Priority::kError},
      {LogLine::kAppCommands, Priority::kError},  {LogLine::kInteraction, Priority::kError},
      {LogLine::kReload, Priority::kError},       {LogLine::kHandover, Priority::kError},
      {LogLine::kReport, Priority::kError},
  };
  const auto table = log_line_priorities();
  ASSERT_EQ(table.size(), expected.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(i);
    const auto wanted = expected.find(table[i].line);
    ASSERT_NE(wanted, expected.end());
    EXPECT_EQ(table[i].priority, wanted->second);
    EXPECT_EQ(priority_of(table[i].line), wanted->second);
  }
}

}  // namespace
}  // namespace base
