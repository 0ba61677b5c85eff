#pragma once
// Stop signals (SIGINT, SIGTERM) delivered into a mailbox on the loop instead of ending the
// process.
//
// Executor: the loop of `sc`; await it there. Asio's signal_set catches the signals (its handler
// only writes to a pipe the loop reads, whichever thread the signal lands on), and a coroutine on
// the loop offers each to `sc`.

#include <boost/asio/awaitable.hpp>

#include "base/mailbox.hpp"

namespace base {

// From its end on, SIGINT and SIGTERM no longer end the process: each is offered to `sc` without
// waiting, so it is kept while `sc` has room and dropped otherwise. Until then both keep their
// default action. Each call adds a mailbox; every mailbox gets every signal. `sc` and the loop
// must live until the process ends. A slow system call of another thread that a signal interrupts
// fails with EINTR, and its caller tries again (the writer does; Asio does).
boost::asio::awaitable<void> notify_stop_signals(Mailbox<int>& sc);

}  // namespace base
