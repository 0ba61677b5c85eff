// tovrin: start-up, the wait for a stop signal, and shutdown.
//
// Two names stand twice, once in each package, as the system has always called them. `CommMux`
// is the router's dump relay (mux::DumpHandshake::CommMux, in x/mux/misc.*, whose handshake also
// holds the mailboxes MuxChan and TovrinChan and the dump command's request; the router owns it)
// and this program's dump worker (tovrin::CommMux, in misc.*, the one caller of Config.Write());
// each package's `misc` file is the one that holds its CommMux. The two loops meet only through
// those two mailboxes.
//
// Executor: main's own thread, which waits for work on the session's loop (base::block_on): the
// user fetch, the opening, the status, the stop and reload signals and the closing; a reload runs
// on the loop and re-executes the program from there (reload.hpp). The feed watcher and the
// dump's relay and worker are coroutines on that loop.

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include "banner.hpp"

#include "base/escaped.hpp"
#include "base/exit.hpp"
#include "base/flags.hpp"
#include "base/log.hpp"
#include "base/loop.hpp"
#include "base/mailbox.hpp"
#include "base/on_off.hpp"
#include "base/print.hpp"
#include "base/signals.hpp"
#include "discord/api_version.hpp"
#include "discord/gateway/compression.hpp"
#include "discord/rest/global_pace.hpp"
#include "discord/session.hpp"
#include "discord/shard.hpp"
#include "interactions.hpp"
#include "misc.hpp"
#include "mux.hpp"
#include "reload.hpp"
#include "service.hpp"
#include "x/mux/commits.hpp"
#include "x/mux/misc.hpp"
#include "x/mux/mux.hpp"

namespace {

// The closing's 1 s pause and a margin for the close frame's write; the console's wait follows.
constexpr std::chrono::milliseconds kStopWait{1300};

// Fetches the bot's own user and stores it (or none, when the fetch failed) in the cache, on the
// loop: the cache's only thread.
boost::asio::awaitable<base::Result<discord::User>> fetch_own_user(discord::Session& session) {
  base::Result<discord::User> me = co_await session.user("@me");
  session.state.set_me(me ? std::optional<discord::User>(*me) : std::nullopt);
  co_return me;
}

}  // namespace

// A setting's value, or its error line and status 2: a bad setting ends start-up as a bad flag
// does, before anything reaches Discord.
template <class T>
T setting_or_exit(const char* name, base::Result<T> parsed) {
  if (!parsed) {
    base::log(base::LogLine::kStartup, std::string("error reading ") + name + ", " + parsed.error().text);
    base::exit_now(2);
  }
  return std::move(*parsed);
}

// Every end of the process goes through base::exit_now, so no static destructor runs while the
// background loops and the client's threads are still going.
int main(int argc, char** argv) {
  // Blocks of a megabyte or more (a large gateway frame, a long answer) get mappings of their
  // own, which go back to the system when freed. glibc would raise that threshold once such a
  // block is freed, and keep the later ones in its heaps after use.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  // One heap for the few threads there are: glibc grows a thread's own arena a page or so at a
  // time, each step an mprotect, which in a burst of replies cost the event loop's thread a
  // tenth of its CPU; the main heap grows by sbrk with a margin.
  mallopt(M_ARENA_MAX, 1);

  // Before any thread starts: what a previous image handed over (reload.hpp), and a reload asked
  // for during start-up kept pending until the bot runs.
  tovrin::take_handover();
  base::hold_reload_signal();

  // Every command in progress waits on descriptors rather than a thread of its own (a fortune
  // holds two), so the soft limit on open files, often 1024, goes up to the hard limit.
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &files);
  }

  // Package set-up. The router package made its mailboxes when it was initialised.
  // The session and the router live until the process ends; handlers and loops use them.
  discord::Session& Session = *new discord::Session();
  mux::Mux& Router = *new mux::Mux(mux::New());
  base::FlagSet flags(base::invocation_name());
  if (const char* token = std::getenv("DG_TOKEN"); token != nullptr && *token != '\0') {
    Session.token = token;
  } else {
    flags.string_var(&Session.token, "t", "", "Discord Authentication Token");
  }
  tovrin::set_up_routes(Session, Router);

  base::print(base::LogLine::kBanner, tovrin::banner(tovrin::kVersion));
  base::parse_command_line(flags, argc, argv);  // ends the process with status 2 on failure
  // Unset or empty: shard 0 of 1. A bad value is a setting error, as a bad flag is.
  if (const char* shard = std::getenv("DG_SHARD"); shard != nullptr && *shard != '\0') {
    Session.shard = setting_or_exit("DG_SHARD", discord::parse_shard(shard));
  }
  // The session read these three already, for its API base, its rate limiter and its gateway; here a
  // bad value ends start-up.
  const discord::ApiVersion version =
      setting_or_exit("DG_API_VERSION", discord::parse_api_version(std::getenv("DG_API_VERSION")));
  (void)setting_or_exit("DG_GLOBAL_RATE", discord::parse_global_rate(std::getenv("DG_GLOBAL_RATE")));
  (void)setting_or_exit("DG_GATEWAY_COMPRESSION",
                        discord::parse_gateway_compression(std::getenv("DG_GATEWAY_COMPRESSION"), version));
  // Unset, empty or "on": on. Read whatever the version, so a bad value never waits for the day
  // version 10 is switched on; only version 10 acts on them.
  tovrin::InteractionSettings interaction_settings;
  for (auto [name, value] : {std::pair{"DG_APP_COMMANDS", &interaction_settings.app_commands},
                             std::pair{"DG_MESSAGE_CONTENT", &interaction_settings.message_content}}) {
    *value = setting_or_exit(name, base::parse_on_off(std::getenv(name)));
  }
  if (version == discord::ApiVersion::k10) tovrin::set_up_interactions(Session, Router, interaction_settings);
  if (Session.token.empty()) {
    base::log(base::LogLine::kStartup, "You must provide a Discord authentication token.");
    base::exit_now(tovrin::unmendable_status(0));
  }

  // A running connection that Discord closes for good (a reset token, a bad shard) ends the bot
  // as a refused start does.
  Session.on_given_up = [] { base::exit_now(tovrin::unmendable_status(1)); };

  std::optional<discord::Handover> handover = tovrin::decoded_handover(Session.shard);

  tovrin::supervise(Session);
  tovrin::notify_connecting();
  base::Result<discord::User> me = base::block_on(Session.executor(), fetch_own_user(Session));
  if (!me) base::log(base::LogLine::kStartup, "error fetching user information, " + me.error().text + "\n");
  if (handover) tovrin::adopt_handover(Session, *handover);

  if (base::Result<> opened = Session.open(); !opened) {
    base::log(base::LogLine::kStartup, "error opening connection to Discord, " + opened.error().text + "\n");
    base::exit_now(tovrin::opening_unmendable(me, opened.error()) ? tovrin::unmendable_status(1) : 1);
  }

  if (version == discord::ApiVersion::k10) tovrin::after_login(Session, Router);

  // Owned by nobody: they run until the process ends (the feed watcher ends on its own).
  auto say_escaped = [](const char* what) {
    return [what](std::exception_ptr escaped) {
      if (escaped)
        base::log(base::LogLine::kEscaped,
                  std::string(what) + " ended by an exception: " + base::exception_text(escaped));
    };
  };
  boost::asio::co_spawn(Session.executor(), mux::Listener(Session.http_shared()), say_escaped("feed watcher"));
  mux::DumpHandshake& dump = *Router.Handshake;
  boost::asio::co_spawn(Session.executor(), dump.CommMux(), say_escaped("dump relay"));
  boost::asio::co_spawn(Session.executor(), tovrin::CommMux(dump), say_escaped("dump worker"));

  (void)Session.update_status(0, "with #pel-q");
  base::log(base::LogLine::kRunning, "Now running on PID " + std::to_string(::getpid()) + ". Press CTRL-C to exit.");
  tovrin::notify_ready(Session);

  // The loop's, and lives until the process ends, as the signals keep being offered to it.
  base::Mailbox<int>& sc = *new base::Mailbox<int>(1);
  base::block_on(Session.executor(), base::notify_stop_signals(sc));
  // Waits for as long as the bot runs. A reload ends in the exec; a stop during it still stops.
  for (bool reloading = false;;) {
    const int signal = base::block_on(Session.executor(), sc.receive());
    if (signal != base::kReloadSignal) break;
    if (!reloading) tovrin::reload(Session, argv);
    reloading = true;
  }
  tovrin::cancel_reload();
  tovrin::notify_stopping();
  // Bounded, so the process ends within two seconds of the signal whatever the gateway waits for:
  // the close frame and its 1 s pause, or nothing when no connection works.
  Session.stop(kStopWait);
  base::exit_now(0);
}
