#pragma once
// The dump handshake's mailboxes and relay. A dump command offers a request on the private
// rendezvous mailbox; the relay (CommMux) passes "dump" to the main program's worker through
// TovrinChan and turns the worker's answer on MuxChan into the verdict shown in chat.
//
// Executor: the session's loop. The relay, the worker and every dump command are coroutines on
// it, and the three mailboxes are its state (base::Mailbox, no lock): each waits suspended,
// never blocking the loop. The handshake must outlive the coroutines that use it.

#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/async_lock.hpp"
#include "base/clock.hpp"
#include "base/mailbox.hpp"

namespace mux {

// The texts passed through the mailboxes, each in one place for its sender and its receiver.
// The verdicts are what the dump command posts in chat.
inline constexpr std::string_view kDumpOffer = "";                              // command to relay
inline constexpr std::string_view kDumpRequest = "dump";                        // relay to worker
inline constexpr std::string_view kDumpWritten = "dump ok";                     // worker to relay
inline constexpr std::string_view kDumpNotWritten = "dump failed";              // worker to relay
inline constexpr std::string_view kVerdictOk = "Ok.";                           // relay to command
inline constexpr std::string_view kVerdictFailed = "Dump Failed. Check Logs.";  // relay to command

// How long each loop of the handshake sleeps after its step.
inline constexpr std::chrono::milliseconds kDumpCycle{500};

// The dump's handshake: its three mailboxes, its one request at a time, and the relay. Made
// with the router (New), which owns it, before the connection opens, so it is there before any
// dump command and before either loop runs; it lives as long as the router. Both loops sleep on
// its clock.
class DumpHandshake {
 public:
  explicit DumpHandshake(base::Clock& clock = base::real_clock()) : clock_(clock) {}
  DumpHandshake(const DumpHandshake&) = delete;
  DumpHandshake& operator=(const DumpHandshake&) = delete;

  // Capacity 5 each.
  base::Mailbox<std::string> MuxChan{5};     // worker to relay: kDumpWritten or kDumpNotWritten
  base::Mailbox<std::string> TovrinChan{5};  // relay to worker: kDumpRequest

  // What both loops sleep kDumpCycle on.
  base::Clock& clock() const { return clock_; }

  // The relay: each cycle takes at most one text without waiting (a verdict from MuxChan or a
  // request on the rendezvous, at random when both wait), does its step, then sleeps kDumpCycle
  // on the clock. Never ends; spawn it on the loop every dump command runs on.
  boost::asio::awaitable<void> CommMux();

  // Runs one dump through the relay and gives back its verdict: kVerdictOk or kVerdictFailed.
  // Only one request is in flight at a time; other callers wait their turn, in the order they
  // came, suspended. Waits as long as the loops take (forever if they are not running).
  boost::asio::awaitable<std::string> RequestDump();

 private:
  // Dump to relay: kDumpOffer; relay to Dump: the verdict. A rendezvous.
  base::Mailbox<std::string> dumpChan{0};
  // Held by one RequestDump from its offer to its verdict, so verdicts cannot be swapped.
  base::AsyncLock in_flight;
  base::Clock& clock_;
};

}  // namespace mux
