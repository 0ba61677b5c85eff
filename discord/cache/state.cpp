#include "discord/cache/state.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace discord {

namespace {

struct GuildEntry;

// One cached channel and where it is listed. The set below is keyed by `channel.id`, which never
// changes once cached; the rest of the record is replaced in place, hence `mutable`.
struct CachedChannel {
  mutable Channel channel;
  mutable GuildEntry* owner = nullptr;  // null: a private channel
  mutable std::uint64_t listing = 0;    // the guild listing that last named it
};

struct GuildEntry {
  Guild head;  // everything but the channels, which live in the channel set
  std::vector<const CachedChannel*> channels;
};

struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
  std::size_t operator()(const std::string& id) const { return (*this)(std::string_view(id)); }
  std::size_t operator()(const CachedChannel& cached) const { return (*this)(cached.channel.id); }
};

struct IdEqual {
  using is_transparent = void;
  static std::string_view id(std::string_view id) { return id; }
  static std::string_view id(const CachedChannel& cached) { return cached.channel.id; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return id(a) == id(b);
  }
};

void unlist(std::vector<const CachedChannel*>& list, const CachedChannel* cached) {
  if (auto found = std::find(list.begin(), list.end(), cached); found != list.end()) list.erase(found);
}

std::unexpected<base::Error> not_found() { return base::fail("state cache not found"); }

}  // namespace

struct State::Impl {
  // The own user is swapped whole under its own mutex, held only to copy the pointer, so readers
  // never wait for the cache's lock. (libstdc++ 12's std::atomic<std::shared_ptr> unlocks relaxed
  // after a load, which ThreadSanitizer rightly reports as a race.)
  mutable std::mutex me_mutex;
  std::shared_ptr<const User> me;

  // Guards everything below. Writers: the gateway's reader and the router's channel adds, on the
  // loop, and tests from their own threads; readers: the handlers, on the loop.
  mutable std::shared_mutex mutex;
  std::unordered_set<CachedChannel, IdHash, IdEqual> channels;
  std::unordered_map<std::string, GuildEntry, IdHash, std::equal_to<>> guilds;
  std::vector<const CachedChannel*> private_channels;
  std::uint64_t listings = 0;  // guild listings applied so far

  // The helpers below expect the write lock to be held.

  std::vector<const CachedChannel*>& list_of(const CachedChannel& cached) {
    return cached.owner != nullptr ? cached.owner->channels : private_channels;
  }

  void remove_channel(std::unordered_set<CachedChannel, IdHash, IdEqual>::iterator at) {
    unlist(list_of(*at), &*at);
    channels.erase(at);
  }

  // Lists a channel that is not cached yet under `owner` (null: private).
  void insert_channel(Channel channel, GuildEntry* owner) {
    auto [at, inserted] = channels.insert(CachedChannel{std::move(channel), owner});
    (void)inserted;
    list_of(*at).push_back(&*at);
  }

  base::Result<> add_channel(Channel channel) {
    if (auto held = channels.find(std::string_view(channel.id)); held != channels.end()) {
      held->channel = std::move(channel);
      return {};
    }
    if (channel.type == kChannelDirectMessage || channel.type == kChannelGroupDirectMessage) {
      insert_channel(std::move(channel), nullptr);
      return {};
    }
    auto guild = guilds.find(std::string_view(channel.guild_id));
    if (guild == guilds.end()) return not_found();
    insert_channel(std::move(channel), &guild->second);
    return {};
  }

  void drop_guild_channels(GuildEntry& entry) {
    for (const CachedChannel* cached : entry.channels)
      channels.erase(channels.find(std::string_view(cached->channel.id)));
    entry.channels.clear();
  }

  // Replaces the guild and its channels. A guild is listed again after every reconnection with
  // mostly the same channels, so those are updated in place; the ones no longer listed go.
  void add_guild(Guild guild) {
    auto found = guilds.find(std::string_view(guild.id));
    if (found == guilds.end()) found = guilds.emplace(guild.id, GuildEntry{}).first;
    GuildEntry& entry = found->second;
    std::vector<Channel> listed = std::move(guild.channels);
    entry.head = std::move(guild);
    entry.head.channels.clear();
    std::vector<const CachedChannel*> before = std::move(entry.channels);
    entry.channels.clear();
    entry.channels.reserve(listed.size());
    channels.reserve(channels.size() + listed.size());
    const std::uint64_t listing = ++listings;
    for (Channel& channel : listed) {
      take_guild_id(channel, entry.head.id);
      auto at = channels.find(std::string_view(channel.id));
      if (at == channels.end()) {
        at = channels.insert(CachedChannel{std::move(channel), &entry, listing}).first;
      } else {
        const bool listed_twice = at->owner == &entry && at->listing == listing;
        // A channel ID is unique across Discord: one listed elsewhere moves here.
        if (at->owner != &entry) unlist(list_of(*at), &*at);
        at->channel = std::move(channel);
        at->owner = &entry;
        at->listing = listing;
        if (listed_twice) continue;
      }
      entry.channels.push_back(&*at);
    }
    for (const CachedChannel* cached : before) {
      if (cached->owner == &entry && cached->listing != listing) {
        channels.erase(channels.find(std::string_view(cached->channel.id)));
      }
    }
  }
};

State::State() : impl_(std::make_unique<Impl>()) {}

State::~State() = default;

std::shared_ptr<const User> State::me() const {
  std::lock_guard lock(impl_->me_mutex);
  return impl_->me;
}

void State::set_me(std::optional<User> user) {
  std::shared_ptr<const User> next;
  if (user) next = std::make_shared<const User>(std::move(*user));
  std::lock_guard lock(impl_->me_mutex);
  impl_->me.swap(next);  // the old record is freed after the lock, by `next`
}

base::Result<Channel> State::channel(std::string_view id) const {
  std::shared_lock lock(impl_->mutex);
  auto found = impl_->channels.find(id);
  if (found == impl_->channels.end()) return not_found();
  return found->channel;
}

base::Result<> State::channel_add(Channel channel) {
  std::unique_lock lock(impl_->mutex);
  return impl_->add_channel(std::move(channel));
}

void State::channel_remove(std::string_view id) {
  std::unique_lock lock(impl_->mutex);
  if (auto found = impl_->channels.find(id); found != impl_->channels.end()) impl_->remove_channel(found);
}

base::Result<Guild> State::guild(std::string_view id) const {
  std::shared_lock lock(impl_->mutex);
  auto found = impl_->guilds.find(id);
  if (found == impl_->guilds.end()) return not_found();
  const GuildEntry& entry = found->second;
  Guild copy = entry.head;
  copy.channels.reserve(entry.channels.size());
  for (const CachedChannel* cached : entry.channels) copy.channels.push_back(cached->channel);
  return copy;
}

std::vector<Guild> State::guilds() const {
  std::vector<Guild> out;
  std::shared_lock lock(impl_->mutex);
  out.reserve(impl_->guilds.size());
  for (const auto& [id, entry] : impl_->guilds) {
    Guild& copy = out.emplace_back(entry.head);
    copy.channels.reserve(entry.channels.size());
    for (const CachedChannel* cached : entry.channels) copy.channels.push_back(cached->channel);
  }
  return out;
}

void State::guild_add(Guild guild) {
  std::unique_lock lock(impl_->mutex);
  impl_->add_guild(std::move(guild));
}

void State::guild_remove(std::string_view id) {
  std::unique_lock lock(impl_->mutex);
  auto found = impl_->guilds.find(id);
  if (found == impl_->guilds.end()) return;
  impl_->drop_guild_channels(found->second);
  impl_->guilds.erase(found);
}

void State::apply_ready(const Ready& ready) {
  set_me(ready.user);
  std::unique_lock lock(impl_->mutex);
  for (const Guild& guild : ready.guilds) impl_->add_guild(guild);
  // Only DMs and group DMs are private; anything else listed here has no guild to join.
  for (const Channel& channel : ready.private_channels) (void)impl_->add_channel(channel);
}

}  // namespace discord
