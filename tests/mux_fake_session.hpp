#pragma once
// Test helper: a Discord session whose HTTP requests go to a recording fake instead of the
// network, and the bridge that runs handlers on its loop.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>

#include "base/loop.hpp"
#include "discord/session.hpp"
#include "discord_state_on_loop.hpp"
#include "fake_transport.hpp"
#include "http/http.hpp"
#include "x/mux/mux.hpp"

// Answers GET channels/ID from `channels` (404 otherwise) and every POST with a created message.
// Shared with the test through a shared_ptr, as the session owns the transport itself.
struct FakeHttp {
  std::mutex mutex;  // guards everything below; the loop records, the test reads
  std::vector<http::HttpRequest> requests;
  std::map<std::string, std::string> channels;  // channel id -> JSON body of GET channels/ID

  http::HttpResponse answer(const http::HttpRequest& request) {
    std::lock_guard lock(mutex);
    requests.push_back(request);
    const std::string base = "http://fake/api/v6/channels/";
    if (request.method == "GET" && request.url.starts_with(base)) {
      auto found = channels.find(request.url.substr(base.size()));
      if (found != channels.end()) return {200, "200 OK", {}, found->second};
      return {404, "404 Not Found", {}, R"({"message": "Unknown Channel", "code": 10003})"};
    }
    if (request.method == "POST") return {200, "200 OK", {}, R"({"id":"999","channel_id":"1","content":"x"})"};
    return {404, "404 Not Found", {}, "{}"};
  }

  // Forgets every request and channel, for a session that serves many runs.
  void clear() {
    std::lock_guard lock(mutex);
    requests.clear();
    channels.clear();
  }

  // The "content" of every message posted into `channel_id`, in order.
  std::vector<std::string> sent(const std::string& channel_id) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    const std::string url = "http://fake/api/v6/channels/" + channel_id + "/messages";
    for (const auto& r : requests) {
      if (r.method != "POST" || r.url != url) continue;
      out.emplace_back(boost::json::parse(r.body).as_object().at("content").as_string());
    }
    return out;
  }

  int gets(const std::string& path) {
    std::lock_guard lock(mutex);
    int n = 0;
    for (const auto& r : requests) n += (r.method == "GET" && r.url == "http://fake/api/v6/" + path) ? 1 : 0;
    return n;
  }
};

// A coroutine already finished, for test handlers that do their work before they return it.
inline boost::asio::awaitable<void> done() { co_return; }

// A session on the fake, with the bot's own user (id "100", name "tovrin") in its cache, a guild
// "1" with the text channel "10", a direct-message channel "20" and a group DM "30".
struct FakeSession {
  std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
  discord::Session session{std::make_unique<fixtures::FakeTransport>(
                               [fake = http](const http::HttpRequest& request) -> base::Result<http::HttpResponse> {
                                 return fake->answer(request);
                               }),
                           "http://fake/api/v6/"};

  FakeSession() {
    session.token = "Bot test";
    fixtures::on_loop(session, [](discord::State& state) {
      state.set_me(discord::User{"100", "tovrin", "0001", true});
      discord::Guild guild;
      guild.id = "1";
      guild.name = "guild";
      guild.channels.push_back(channel("10", "1", 0));
      state.guild_add(guild);
      (void)state.channel_add(channel("20", "", discord::kChannelDirectMessage));
      (void)state.channel_add(channel("30", "", discord::kChannelGroupDirectMessage));
    });
  }

  // Runs `work` (a handler call) on the session's loop and waits for it to end.
  void run(boost::asio::awaitable<void> work) { base::block_on(session.executor(), std::move(work)); }

  static discord::Channel channel(std::string id, std::string guild_id, int type) {
    discord::Channel c;
    c.id = std::move(id);
    c.guild_id = std::move(guild_id);
    c.type = type;
    return c;
  }

  static discord::MessageCreate message(std::string channel_id, std::string content,
                                        std::vector<std::string> mentions = {}, std::string author = "7") {
    discord::MessageCreate mc;
    mc.message.id = "5000";
    mc.message.channel_id = std::move(channel_id);
    mc.message.content = std::move(content);
    mc.message.author.id = std::move(author);
    mc.message.author.username = "someone";
    for (auto& id : mentions) {
      discord::User u;
      u.id = std::move(id);
      mc.message.mentions.push_back(std::move(u));
    }
    return mc;
  }
};
