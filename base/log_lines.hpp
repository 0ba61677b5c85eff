#pragma once
// The kinds of line the program writes to the console, and the priority each kind goes behind on
// the journal's stream: one table, which base::log and base::print read for every line. A
// caller names the kind of its line, never a priority. (The flag parser's messages and the usage
// listing go through base::print_stderr untagged: the journal reads them at its default, info.)
//
// Executor: none; constant data and a pure look-up, safe from any thread.

#include <span>
#include <string_view>

#include "base/journal.hpp"

namespace base {

enum class LogLine {
  // Info (6): what a running bot tells in passing.
  kBanner,            // the start-up banner (the rabbit and the version)
  kRunning,           // "Now running on PID N. Press CTRL-C to exit."
  kReloading,         // "Reloading in place, N commands handed over."
  kNoMessageContent,  // "The t! prefix in servers needs the Message Content intent, ..."
  kSignals,           // "stop signals stay at their default action: ..."
  kEscaped,           // "<loop> ended by an exception: ..."
  // Error (3): something failed.
  kClient,        // the Discord client's level-0 lines, "[DC0] file.cpp:LINE:function() ..."
  kStartup,       // "error reading DG_...", "You must provide ...", "error fetching user
                  // information, ...", "error opening connection to Discord, ..."
  kChannelFetch,  // "unable to fetch Channel for Message, ..."
  kStateUpdate,   // "error updating State with Channel, ..."
  kAppCommands,   // "error reading application commands, ...", "error registering ..."
  kInteraction,   // "error answering interaction, ..."
  kReload,        // "error reloading, ..."
  kHandover,      // "error reading the hand-over, ..."
  kReport,        // both lines of a failure report: "..., see: file" and the error's text
};

struct LogLinePriority {
  LogLine line;
  Priority priority;
};

// Every kind once, in the order of LogLine.
std::span<const LogLinePriority> log_line_priorities();

Priority priority_of(LogLine line);

}  // namespace base
