#pragma once
// The dump handshake's mailboxes and relay. A dump command offers a request on the private
// rendezvous mailbox; the relay (CommMux, on a thread of its own) passes "dump" to the main
// program's worker through TovrinChan and turns the worker's answer on MuxChan into the
// verdict shown in chat.

#include <string>

#include "base/chan.hpp"

namespace mux {

// Made when the package is initialised and never destroyed, so the loops' detached threads
// can use them until the process ends. Capacity 5 each.
extern base::Chan<std::string>& MuxChan;     // worker to relay: "dump ok" or "dump failed"
extern base::Chan<std::string>& TovrinChan;  // relay to worker: "dump"

// The relay: one step every 500 ms, forever. Never returns.
void CommMux();

// Runs one dump through the relay and gives back its verdict: "Ok." or "Dump Failed. Check
// Logs.". Only one request is in flight at a time; other callers wait their turn. Waits as long
// as the loops take (forever if they are not running).
std::string RequestDump();

}  // namespace mux
