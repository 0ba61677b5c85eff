/*
 * Replaces the running program image by exec and carries the session's state across as an encoded
 * payload. The outgoing side is a coroutine that takes the snapshot, encodes it, drains the
 * console and execs. The incoming side fetches the payload first, decodes it once the shard is
 * known, then feeds it to the session.
 */
#include "reload.hpp"

#include <time.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>

#include "base/console.hpp"
#include "base/escaped.hpp"
#include "base/exit.hpp"
#include "base/log.hpp"
#include "base/reexec.hpp"
#include "base/service_notify.hpp"
#include "base/signals.hpp"

namespace tovrin {

namespace {

namespace asio = boost::asio;

// Nothing sets it back to false, so one cancel holds for every later reload in this process.
std::atomic<bool> cancelled{false};
// main's thread alone, before any other thread: take_handover() fills it, decoded_handover()
// reads it.
std::optional<base::Result<std::string>> inherited;

// systemd 253 and later want the moment of the reload with it; 252 ignores the line.
std::string reloading_notice() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The nanosecond part is cut to whole microseconds: 12 s and 345678901 ns give 12345678.
  const long long usec = static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
  return "RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec) + "\nSTATUS=Reloading in place";
}

asio::awaitable<void> reload_in_place(discord::Session& session, char** argv) {
  (void)base::notify_service(reloading_notice());
  discord::Handover handover = co_await session.hand_over();
  const std::string payload = discord::encode_handover(handover);
  base::log(base::LogLine::kReloading,
            "Reloading in place, " + std::to_string(handover.unanswered.size()) + " commands handed over.");
  // From here to the exec nothing waits on the loop: the snapshot above stays the whole truth.
  (void)base::console_drain(std::chrono::steady_clock::now() + base::kConsoleWait);
  // Checked after the drain, which can take up to kConsoleWait, so a stop that arrives during it
  // still counts.
  if (cancelled.load()) co_return;  // the stop ends the process
  // Returns only on failure; the session is already handed over by then, so the process ends
  // instead of carrying on.
  base::Error failed = base::exec_self(argv, payload, {base::kReloadSignal});
  base::log(base::LogLine::kReload, "error reloading, " + failed.text);
  base::exit_now(1);
}

}  // namespace

void reload(discord::Session& session, char** argv) {
  asio::co_spawn(session.executor(), reload_in_place(session, argv), [](std::exception_ptr escaped) {
    // No exception means the coroutine returned normally, which it does only when cancelled.
    if (!escaped) return;
    base::log(base::LogLine::kReload, "error reloading, " + base::exception_text(escaped));
    base::exit_now(1);
  });
}

void cancel_reload() { cancelled.store(true); }

void take_handover() { inherited = base::take_inherited_payload(discord::kMaxHandoverBytes); }

std::optional<discord::Handover> decoded_handover(const discord::Shard& shard) {
  if (!inherited) return std::nullopt;
  base::Result<std::string> payload = std::move(*inherited);
  // A moved-from optional still counts as filled; the reset makes a second call return nothing.
  inherited.reset();
  // Starts as an error either way, the payload's own or a blank one that the decode replaces, so
  // one check below covers both failures.
  base::Result<discord::Handover> handover = std::unexpected(payload ? base::Error{} : payload.error());
  if (payload) handover = discord::decode_handover(*payload, shard);
  if (!handover) {
    base::log(base::LogLine::kHandover, "error reading the hand-over, " + handover.error().text);
    return std::nullopt;
  }
  return std::move(*handover);
}

void adopt_handover(discord::Session& session, const discord::Handover& handover) {
  session.resume_from(handover);
  for (const discord::Message& message : handover.unanswered) session.dispatch(discord::MessageCreate{message});
}

}  // namespace tovrin
