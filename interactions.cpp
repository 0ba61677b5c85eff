/*
 * Chooses the session's intents and installs its hooks before it opens, then after login logs the
 * limits of running without message content and registers the slash commands. The two halves meet
 * in `login`: set-up stores the settings, the READY hook stores the application, and the coroutine
 * reads both. Set-up must therefore precede the opening, or READY finds no hook.
 */
#include "interactions.hpp"

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/log.hpp"
#include "base/loop.hpp"
#include "discord/gateway/payloads.hpp"
#include "x/mux/app_commands.hpp"

namespace tovrin {

namespace {

// The session's loop alone reads and writes it (READY's hook, after_login's coroutine).
struct Login {
  InteractionSettings settings;
  // Empty until a READY comes, which skips registration silently; a READY with an empty id logs an
  // error instead.
  std::optional<discord::Application> application;
};

// Made once and kept until the process ends, as the session's hooks are.
Login& login = *new Login;

std::string message_content_line(const std::optional<discord::Application>& application) {
  std::string line =
      "The t! prefix in servers needs the Message Content intent, which DG_MESSAGE_CONTENT=off leaves out: "
      "there only mentions and slash commands are answered, and direct messages as always.";
  // Without an application its flags are unknown, so the line advises nothing further.
  if (!application) return line;
  constexpr std::int64_t kGranted = discord::kApplicationMessageContent | discord::kApplicationMessageContentLimited;
  // Either bit suffices: the limited grant alone already leaves a non-zero result.
  if ((application->flags & kGranted) != 0) {
    line += " This application has the intent: DG_MESSAGE_CONTENT=on brings the prefix back.";
  } else {
    line += " This application lacks it: switch Message Content Intent on in the developer portal first.";
  }
  return line;
}

boost::asio::awaitable<void> after_login_on_loop(discord::Session& session, const mux::Mux& router) {
  if (!login.settings.message_content)
    base::log(base::LogLine::kNoMessageContent, message_content_line(login.application));
  // Comes after the log above, so that line appears even when registration is off or no READY
  // came.
  if (!login.settings.app_commands || !login.application) co_return;
  if (login.application->id.empty()) {
    base::log(base::LogLine::kAppCommands, "error registering application commands, READY named no application");
    co_return;
  }
  co_await mux::RegisterCommands(session, login.application->id, mux::CommandSet(router));
}

}  // namespace

void set_up_interactions(discord::Session& session, const mux::Mux& router, InteractionSettings settings) {
  login.settings = settings;
  session.set_intents(settings.message_content ? discord::kIntents : discord::kIntentsWithoutMessageContent);
  session.on_ready = [](const discord::Application& application) { login.application = application; };
  session.on_interaction = std::bind_front(&mux::Mux::OnInteractionCreate, &router);
}

void after_login(discord::Session& session, const mux::Mux& router) {
  base::block_on(session.executor(), after_login_on_loop(session, router));
}

}  // namespace tovrin
