#pragma once
// The signals that end or reload the bot (SIGINT, SIGTERM, SIGHUP; SIGUSR2) delivered into a
// mailbox on the loop instead of taking their default action.
//
// Executor: the loop of `sc`; await it there. Asio's signal_set catches the signals (its handler
// only writes to a pipe the loop reads, whichever thread the signal lands on), and a coroutine on
// the loop offers each to `sc`.

#include <signal.h>

#include <boost/asio/awaitable.hpp>

#include "base/mailbox.hpp"

namespace base {

// What the signal numbers mean to the bot: a stop (a closed terminal too), or a reload in place.
inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
inline constexpr int kReloadSignal = SIGUSR2;

// From its end on, the stop signals and the reload signal no longer end the process: each is
// offered to `sc` without waiting, so it is kept while `sc` has room and dropped otherwise. Until
// then the stop signals keep their default action; the reload signal, held blocked by
// hold_reload_signal() at start-up (or by the previous image across its exec), waits pending and
// arrives here once armed. Each call adds a mailbox; every mailbox gets every signal. `sc` and
// the loop must live until the process ends. A slow system call of another thread that a signal
// interrupts fails with EINTR, and its caller tries again (the writer does; Asio does).
boost::asio::awaitable<void> notify_stop_signals(Mailbox<int>& sc);

// Blocks the reload signal in the calling thread (main, before any other thread starts, so all
// inherit it): a reload asked for during start-up waits for the bot to run instead of ending it.
void hold_reload_signal();

}  // namespace base
