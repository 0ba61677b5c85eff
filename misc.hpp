#pragma once
// The dump worker: the only caller of Config.Write(), reached through the router package's
// mailboxes.

namespace tovrin {

// Takes mux::kDumpRequest from mux::TovrinChan, writes Config and answers mux::kDumpWritten or
// mux::kDumpNotWritten on mux::MuxChan; one step every 500 ms, forever, on a thread of its own.
// Never returns.
void CommMux();

}  // namespace tovrin
