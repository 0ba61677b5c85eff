#include "base/log_lines.hpp"

#include <cstddef>

namespace base {

namespace {

constexpr LogLinePriority kPriorities[] = {
    {LogLine::kBanner, Priority::kInfo},        {LogLine::kRunning, Priority::kInfo},
    {LogLine::kReloading, Priority::kInfo},     {LogLine::kNoMessageContent, Priority::kInfo},
    {LogLine::kSignals, Priority::kInfo},       {LogLine::kEscaped, Priority::kInfo},
    {LogLine::kClient, Priority::kError},       {LogLine::kStartup, Priority::kError},
    {LogLine::kChannelFetch, Priority::kError}, {LogLine::kStateUpdate, Priority::kError},
    {LogLine::kAppCommands, Priority::kError},  {LogLine::kInteraction, Priority::kError},
    {LogLine::kReload, Priority::kError},       {LogLine::kHandover, Priority::kError},
    {LogLine::kReport, Priority::kError},
};

// The look-up indexes the table by the kind: each entry must sit at its kind's place.
constexpr bool in_order() {
  for (std::size_t i = 0; i < std::size(kPriorities); ++i) {
    if (static_cast<std::size_t>(kPriorities[i].line) != i) return false;
  }
  return std::size(kPriorities) == static_cast<std::size_t>(LogLine::kReport) + 1;
}
static_assert(in_order(), "kPriorities lists every LogLine once, in the enum's order");

}  // namespace

std::span<const LogLinePriority> log_line_priorities() { return kPriorities; }

Priority priority_of(LogLine line) { return kPriorities[static_cast<std::size_t>(line)].priority; }

}  // namespace base
