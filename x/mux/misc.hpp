#pragma once
// The dump handshake's mailboxes and relay. A dump command offers a request on the private
// rendezvous mailbox; the relay (CommMux, on a thread of its own) passes "dump" to the main
// program's worker through TovrinChan and turns the worker's answer on MuxChan into the
// verdict shown in chat. The command's side is a coroutine: it waits suspended, never blocking
// the loop it runs on.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/chan.hpp"

namespace mux {

// The texts passed through the mailboxes, each in one place for its sender and its receiver.
// The verdicts are what the dump command posts in chat.
inline constexpr std::string_view kDumpOffer = "";                              // command to relay
inline constexpr std::string_view kDumpRequest = "dump";                        // relay to worker
inline constexpr std::string_view kDumpWritten = "dump ok";                     // worker to relay
inline constexpr std::string_view kDumpNotWritten = "dump failed";              // worker to relay
inline constexpr std::string_view kVerdictOk = "Ok.";                           // relay to command
inline constexpr std::string_view kVerdictFailed = "Dump Failed. Check Logs.";  // relay to command

// Made when the package is initialised and never destroyed, so the loops' detached threads
// can use them until the process ends. Capacity 5 each.
extern base::Chan<std::string>& MuxChan;     // worker to relay: kDumpWritten or kDumpNotWritten
extern base::Chan<std::string>& TovrinChan;  // relay to worker: kDumpRequest

// The relay: one step every 500 ms, forever. Never returns.
void CommMux();

// Runs one dump through the relay and gives back its verdict: kVerdictOk or kVerdictFailed.
// Only one request is in flight at a time; other callers wait their turn, in the order they
// came, suspended. Waits as long as the loops take (forever if they are not running); the
// caller's executor must outlive the wait.
boost::asio::awaitable<std::string> RequestDump();

}  // namespace mux
