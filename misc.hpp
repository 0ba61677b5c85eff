#pragma once
// The dump worker: the only caller of Config.Write(), reached through the router package's
// mailboxes.
//
// Executor: the session's loop, the one the router's relay runs on; the file itself is written on
// the process's writer thread, while the worker waits suspended.

#include <boost/asio/awaitable.hpp>

namespace tovrin {

// Each cycle takes mux::kDumpRequest from mux::TovrinChan if one waits (without waiting for one),
// writes Config and answers mux::kDumpWritten or mux::kDumpNotWritten on mux::MuxChan, then sleeps
// mux::kDumpCycle on a timer. Never ends.
boost::asio::awaitable<void> CommMux();

}  // namespace tovrin
