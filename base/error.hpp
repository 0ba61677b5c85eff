#pragma once
// Errors as values: a failed operation returns an Error whose text callers print verbatim, and
// whose kind says what code may decide on (a cancel, a time-out, a peer that hung up); its text
// is never compared for that. An Error made from a text alone is of kind kOther.
//
// Executor: none; values and pure functions that any thread may use.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace base {

enum class ErrorKind : std::uint8_t {
  kOther,       // nothing a caller decides on; the text says it all
  kCancelled,   // the waiting coroutine was cancelled (Asio's operation_aborted)
  kClosed,      // this side closed what the operation ran on before it ended
  kTimedOut,    // a time limit passed
  kPeerClosed,  // the peer ended the connection; `code`: its close frame's code, 0 for none
  kNotFound,    // a host name that no look-up found
  kRefused,     // the peer said no: a refused connect (`code` 0) or an HTTP status (`code`)
  kUntrusted,   // the peer's TLS certificate was not accepted
  kBadAnswer,   // the peer's bytes are not the protocol expected (HTTP, TLS, WebSocket)
  kTooLarge,    // more than the bound set on an answer or a message
};

struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::kOther;
  int code = 0;  // kPeerClosed and kRefused: see ErrorKind

  bool is(ErrorKind k) const { return kind == k; }
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text, ErrorKind kind = ErrorKind::kOther, int code = 0) {
  return std::unexpected<Error>(Error{std::move(text), kind, code});
}

// A cancel is told one of two ways, by what the cancelled call gives back. One that returns a
// Result (a wait in line, a look-up, a connect, a request, a ClockTimer's wait) gives this:
// "cancelled", of kind kCancelled, whatever Asio said (operation_aborted) or whoever cancelled.
inline std::unexpected<Error> cancelled() { return fail("cancelled", ErrorKind::kCancelled); }
// One that gives nothing to put an error in (a lock's turn, a mailbox's send or receive, a plain
// sleep on the clock) ends as Asio's own operations do when their coroutine is cancelled: it
// throws boost::system::system_error with operation_aborted, and the coroutine unwinds to
// whoever spawned it. This throws that.
[[noreturn]] void throw_cancelled();

// The system's description of an errno value or a signal, starting in lower case like every
// other error text ("no such file or directory", "killed"); "errno N" or "signal N" when the
// system has none.
std::string errno_text(int err);
std::string signal_text(int sig);

}  // namespace base
