// Priorities on the journal's stream: every line of a log line or a print behind "<N>" when the
// descriptor is the stream $JOURNAL_STREAM names, and the very same bytes as ever otherwise.

#include "base/journal.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/log.hpp"
#include "base/print.hpp"
#include "base_capture.hpp"

namespace {

using base::Priority;

std::string device_and_inode(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

TEST(Journal, AStreamIsTheJournalsOnlyWhenDeviceAndInodeBothMatch) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  struct stat st {};
  ASSERT_EQ(::fstat(p[1], &st), 0);
  const std::string dev = std::to_string(st.st_dev);
  const std::string ino = std::to_string(st.st_ino);
  struct Case {
    std::string value;
    bool journal;
  };
  const Case cases[] = {
      {dev + ":" + ino, true},
      {dev + ":" + std::to_string(st.st_ino + 1), false},
      {std::to_string(st.st_dev + 1) + ":" + ino, false},
      {ino, false},
      {":" + ino, false},
      {dev + ":", false},
      {dev + ":" + ino + "x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(base::is_journal_stream(p[1], c.value.c_str()), c.journal) << c.value;
  EXPECT_FALSE(base::is_journal_stream(p[1], nullptr));
  ::close(p[0]);
  EXPECT_FALSE(base::is_journal_stream(-1, (dev + ":" + ino).c_str()));
  ::close(p[1]);
}

TEST(Journal, EveryLineGetsItsOwnPriority) {
  struct Case {
    Priority priority;
    std::string text;
    std::string tagged;
  };
  const Case cases[] = {
      {Priority::kError, "one\n", "<3>one\n"},
      {Priority::kInfo, " \n  ears\n\tfeet\n\n", "<6> \n<6>  ears\n<6>\tfeet\n<6>\n"},
      {Priority::kError, "Error, see: config\nno such file\n", "<3>Error, see: config\n<3>no such file\n"},
      {Priority::kInfo, "no break", "<6>no break"},
      {Priority::kInfo, "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(base::with_priority(c.priority, c.text), c.tagged) << c.text;
}

// The log and the prints, written to a pipe that is and then is not the journal's stream.
TEST(Journal, LogAndPrintTagOnTheJournalsStreamAndAreUnchangedElsewhere) {
  for (bool journal : {true, false}) {
    SCOPED_TRACE(journal ? "journal" : "pipe");
    FdCapture out(1);
    FdCapture err(2);
    // A pipe of its own when it is not the journal's: its inode is another's.
    int other[2];
    ASSERT_EQ(::pipe(other), 0);
    const std::string stream = device_and_inode(journal ? 2 : other[0]);
    const std::string out_stream = device_and_inode(journal ? 1 : other[0]);
    ::close(other[0]);
    ::close(other[1]);

    ::setenv("JOURNAL_STREAM", stream.c_str(), 1);
    base::log(base::LogLine::kStartup, "error opening connection to Discord, refused\n");
    base::log(base::LogLine::kRunning, "Now running on PID 1. Press CTRL-C to exit.");
    ::setenv("JOURNAL_STREAM", out_stream.c_str(), 1);
    base::print(base::LogLine::kBanner, " \n\tfeet\n\n");
    base::print(base::LogLine::kReport, "Error calling fortune(1), see: x/mux/fortunes\n");
    ::unsetenv("JOURNAL_STREAM");
    const std::string printed = out.finish();
    const std::string logged = err.finish();

    const std::string plain_out = " \n\tfeet\n\nError calling fortune(1), see: x/mux/fortunes\n";
    EXPECT_EQ(printed,
              journal ? "<6> \n<6>\tfeet\n<6>\n<3>Error calling fortune(1), see: x/mux/fortunes\n" : plain_out);
    // "YYYY/MM/DD HH:MM:SS " follows the tag; the texts follow that.
    const std::size_t first_break = logged.find('\n');
    ASSERT_NE(first_break, std::string::npos);
    const std::string first = logged.substr(0, first_break + 1);
    const std::string second = logged.substr(first_break + 1);
    const std::size_t tag = journal ? 3 : 0;
    EXPECT_EQ(first.substr(0, tag), journal ? "<3>" : "");
    EXPECT_EQ(second.substr(0, tag), journal ? "<6>" : "");
    EXPECT_EQ(first.substr(tag + 20), "error opening connection to Discord, refused\n");
    EXPECT_EQ(second.substr(tag + 20), "Now running on PID 1. Press CTRL-C to exit.\n");
    EXPECT_EQ(first[tag + 4], '/') << first;
  }
}

}  // namespace
