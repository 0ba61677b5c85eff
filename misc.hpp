#pragma once
// The dump worker: the only caller of Config.Write(), reached through the mailboxes of the router's
// dump handshake.
//
// Executor: the session's loop, the one the router's relay runs on; the file itself is written on
// the process's writer thread, while the worker waits suspended.

#include <boost/asio/awaitable.hpp>

#include "x/mux/misc.hpp"

namespace tovrin {

// Each cycle takes mux::kDumpRequest from the handshake's TovrinChan if one waits (without waiting
// for one), writes Config and answers mux::kDumpWritten or mux::kDumpNotWritten on its MuxChan,
// then sleeps mux::kDumpCycle on its clock. Never ends; `handshake` must outlive it.
boost::asio::awaitable<void> CommMux(mux::DumpHandshake& handshake);

}  // namespace tovrin
