/*
 * Builds each route's path and sends the request through Rest::request. The read hands the
 * answer's body on, while the three writes drop it and keep just the success or the error.
 */
#include "discord/rest/application.hpp"

#include <utility>

namespace discord {

namespace asio = boost::asio;

namespace {

base::Result<> nothing_but_errors(base::Result<std::string> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

}  // namespace

asio::awaitable<base::Result<std::string>> application_commands(Rest& rest, std::string application_id) {
  return rest.request("GET", "applications/" + application_id + "/commands");
}

// The strings come by value so that the coroutine's frame owns them while it is suspended; `rest`
// is a reference and must outlive the call.
asio::awaitable<base::Result<>> application_commands_overwrite(Rest& rest, std::string application_id,
                                                               std::string commands) {
  base::Result<std::string> answer =
      co_await rest.request("PUT", "applications/" + application_id + "/commands", std::move(commands));
  co_return nothing_but_errors(std::move(answer));
}

asio::awaitable<base::Result<>> interaction_respond(Rest& rest, std::string id, std::string token,
                                                    std::string response) {
  base::Result<std::string> answer = co_await rest.request("POST", "interactions/" + id + "/" + token + "/callback",
                                                           std::move(response), Pacing::kExempt);
  co_return nothing_but_errors(std::move(answer));
}

asio::awaitable<base::Result<>> interaction_edit_original(Rest& rest, std::string application_id, std::string token,
                                                          std::string message) {
  // "@original" is the reply that the callback created, so interaction_respond has to have gone
  // through first.
  base::Result<std::string> answer = co_await rest.request(
      "PATCH", "webhooks/" + application_id + "/" + token + "/messages/@original", std::move(message));
  co_return nothing_but_errors(std::move(answer));
}

}  // namespace discord
