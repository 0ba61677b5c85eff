#include "discord/cache/state.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>

#include "discord/cache/id_table.hpp"

namespace discord {

namespace {

// One cached channel: 24 bytes, its name kept in its guild's buffer.
struct ChannelSlot {
  std::uint64_t id = 0;
  std::uint32_t name_at = 0;
  std::uint32_t name_size = 0;
  std::int32_t type = 0;
  std::int32_t position = 0;
};

struct GuildEntry {
  std::uint64_t id = 0;
  bool live = false;  // false: a removed guild's entry, waiting for reuse
  bool unavailable = false;
  std::uint32_t name_size = 0;  // the guild's name opens `names`
  std::size_t waste = 0;        // bytes of `names` that no name uses any more
  std::string names;
  std::vector<ChannelSlot> channels;  // in the order the guild listed them
};

// Entry 0 holds the private channels; it belongs to no guild and is never looked up as one.
constexpr std::uint32_t kPrivate = 0;

// Names that a guild's replaced channels left behind are dropped once they pass this and half of
// the buffer, so channel updates cannot grow a guild without bound.
constexpr std::size_t kWasteKept = 4096;

std::optional<std::uint64_t> snowflake(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::unexpected<base::Error> not_found() { return base::fail("state cache not found"); }

bool is_private(int type) { return type == kChannelDirectMessage || type == kChannelGroupDirectMessage; }

}  // namespace

struct State::Impl {
  std::shared_ptr<const User> me;
  std::vector<GuildEntry> entries = std::vector<GuildEntry>(1);  // [kPrivate]: the private channels
  std::vector<std::uint32_t> free_entries;                       // removed guilds' entries
  IdTable channel_places;
  IdTable guild_places;

  std::uint64_t channel_id(Place place) const { return entries[place.guild].channels[place.slot].id; }
  std::uint64_t guild_id(Place place) const { return entries[place.guild].id; }
  auto channel_key() const {
    return [this](Place place) { return channel_id(place); };
  }
  auto guild_key() const {
    return [this](Place place) { return guild_id(place); };
  }

  Place* find_channel(std::string_view id) {
    std::optional<std::uint64_t> number = snowflake(id);
    return number ? channel_places.find(*number, channel_key()) : nullptr;
  }
  Place* find_guild(std::string_view id) {
    std::optional<std::uint64_t> number = snowflake(id);
    return number ? guild_places.find(*number, guild_key()) : nullptr;
  }

  static std::string_view name_of(const GuildEntry& entry, const ChannelSlot& slot) {
    return std::string_view(entry.names).substr(slot.name_at, slot.name_size);
  }

  Channel channel_of(std::uint32_t at, const ChannelSlot& slot) const {
    const GuildEntry& entry = entries[at];
    Channel out;
    out.id = std::to_string(slot.id);
    if (at != kPrivate) out.guild_id = std::to_string(entry.id);
    out.name = name_of(entry, slot);
    out.type = slot.type;
    out.position = slot.position;
    return out;
  }

  Guild guild_of(std::uint32_t at) const {
    const GuildEntry& entry = entries[at];
    Guild out;
    out.id = std::to_string(entry.id);
    out.name = entry.names.substr(0, entry.name_size);
    out.unavailable = entry.unavailable;
    out.channels.reserve(entry.channels.size());
    for (const ChannelSlot& slot : entry.channels) out.channels.push_back(channel_of(at, slot));
    return out;
  }

  // Writes the names afresh, leaving out those no channel uses.
  static void compact_names(GuildEntry& entry) {
    std::string names;
    names.reserve(entry.names.size() - entry.waste);
    names.append(entry.names, 0, entry.name_size);
    for (ChannelSlot& slot : entry.channels) {
      const std::size_t at = names.size();
      names.append(name_of(entry, slot));
      slot.name_at = static_cast<std::uint32_t>(at);
    }
    entry.names = std::move(names);
    entry.waste = 0;
  }

  static void set_name(GuildEntry& entry, ChannelSlot& slot, std::string_view name) {
    if (name.size() <= slot.name_size) {
      std::memcpy(entry.names.data() + slot.name_at, name.data(), name.size());
      entry.waste += slot.name_size - name.size();
    } else {
      entry.waste += slot.name_size;
      slot.name_at = static_cast<std::uint32_t>(entry.names.size());
      entry.names.append(name);
    }
    slot.name_size = static_cast<std::uint32_t>(name.size());
    if (entry.waste > kWasteKept && entry.waste * 2 > entry.names.size()) compact_names(entry);
  }

  static void update_slot(GuildEntry& entry, ChannelSlot& slot, const Channel& channel) {
    set_name(entry, slot, channel.name);
    slot.type = channel.type;
    slot.position = channel.position;
  }

  void append_slot(std::uint32_t at, const Channel& channel, std::uint64_t id) {
    GuildEntry& entry = entries[at];
    ChannelSlot slot;
    slot.id = id;
    slot.name_at = static_cast<std::uint32_t>(entry.names.size());
    slot.name_size = static_cast<std::uint32_t>(channel.name.size());
    slot.type = channel.type;
    slot.position = channel.position;
    entry.names.append(channel.name);
    entry.channels.push_back(slot);
    channel_places.insert(Place{at, static_cast<std::uint32_t>(entry.channels.size() - 1)}, channel_key());
  }

  // Takes one channel out of its entry; the later ones move up a slot, keeping their order.
  void erase_slot(Place place) {
    GuildEntry& entry = entries[place.guild];
    channel_places.erase(entry.channels[place.slot].id, channel_key());
    // Each later place is pointed one slot up while the slots still stand where they were: a place
    // already moved names an earlier channel's ID, never the one looked for next.
    for (std::size_t slot = place.slot + 1; slot < entry.channels.size(); ++slot) {
      channel_places.find(entry.channels[slot].id, channel_key())->slot = static_cast<std::uint32_t>(slot - 1);
    }
    entry.waste += entry.channels[place.slot].name_size;
    entry.channels.erase(entry.channels.begin() + place.slot);
  }

  // Forgets where the entry's channels are; the entry still holds them.
  void unplace_channels(std::uint32_t at) {
    for (const ChannelSlot& slot : entries[at].channels) channel_places.erase(slot.id, channel_key());
  }

  base::Result<> add_channel(const Channel& channel) {
    std::optional<std::uint64_t> id = snowflake(channel.id);
    if (!id) return not_found();
    if (Place* held = channel_places.find(*id, channel_key())) {
      GuildEntry& entry = entries[held->guild];
      update_slot(entry, entry.channels[held->slot], channel);
      return {};
    }
    if (is_private(channel.type)) {
      append_slot(kPrivate, channel, *id);
      return {};
    }
    Place* guild = find_guild(channel.guild_id);
    if (guild == nullptr) return not_found();
    append_slot(guild->guild, channel, *id);
    return {};
  }

  std::uint32_t new_entry() {
    if (!free_entries.empty()) {
      const std::uint32_t at = free_entries.back();
      free_entries.pop_back();
      return at;
    }
    entries.emplace_back();
    return static_cast<std::uint32_t>(entries.size() - 1);
  }

  // Replaces the guild and its channels with the listing. A channel ID is unique across
  // Discord: one listed twice is held once, as the later record has it, and one held elsewhere
  // (another guild, the private channels) moves here.
  void add_guild(const Guild& guild) {
    std::optional<std::uint64_t> id = snowflake(guild.id);
    if (!id) return;
    std::uint32_t at = 0;
    if (Place* held = guild_places.find(*id, guild_key())) {
      at = held->guild;
      unplace_channels(at);
    } else {
      at = new_entry();
      entries[at].id = *id;
      entries[at].live = true;
      guild_places.insert(Place{at, 0}, guild_key());
    }
    GuildEntry& entry = entries[at];
    entry.unavailable = guild.unavailable;
    std::size_t name_bytes = guild.name.size();
    for (const Channel& channel : guild.channels) name_bytes += channel.name.size();
    std::string names;
    names.reserve(name_bytes);  // exactly: a listing's names are the guild's whole buffer
    names.append(guild.name);
    entry.names = std::move(names);
    entry.name_size = static_cast<std::uint32_t>(guild.name.size());
    entry.waste = 0;
    std::vector<ChannelSlot> slots;
    slots.reserve(guild.channels.size());
    entry.channels = std::move(slots);
    channel_places.reserve(channel_places.size() + guild.channels.size(), channel_key());
    for (const Channel& channel : guild.channels) {
      std::optional<std::uint64_t> channel_id = snowflake(channel.id);
      if (!channel_id) continue;
      if (Place* held = channel_places.find(*channel_id, channel_key())) {
        if (held->guild == at) {
          update_slot(entry, entry.channels[held->slot], channel);
          continue;
        }
        erase_slot(*held);
      }
      append_slot(at, channel, *channel_id);
    }
  }

  void remove_guild(Place place) {
    const std::uint32_t at = place.guild;
    unplace_channels(at);
    guild_places.erase(entries[at].id, guild_key());
    entries[at] = GuildEntry{};
    free_entries.push_back(at);
  }
};

State::State() : impl_(std::make_unique<Impl>()) { impl_->entries[kPrivate].live = true; }

State::~State() = default;

std::shared_ptr<const User> State::me() const { return impl_->me; }

void State::set_me(std::optional<User> user) {
  if (user) {
    impl_->me = std::make_shared<const User>(std::move(*user));
  } else {
    impl_->me.reset();
  }
}

base::Result<Channel> State::channel(std::string_view id) const {
  const Place* found = impl_->find_channel(id);
  if (found == nullptr) return not_found();
  return impl_->channel_of(found->guild, impl_->entries[found->guild].channels[found->slot]);
}

std::optional<int> State::channel_type(std::string_view id) const {
  const Place* found = impl_->find_channel(id);
  if (found == nullptr) return std::nullopt;
  return impl_->entries[found->guild].channels[found->slot].type;
}

base::Result<> State::channel_add(Channel channel) { return impl_->add_channel(channel); }

void State::channel_remove(std::string_view id) {
  if (Place* found = impl_->find_channel(id)) impl_->erase_slot(*found);
}

base::Result<Guild> State::guild(std::string_view id) const {
  const Place* found = impl_->find_guild(id);
  if (found == nullptr) return not_found();
  return impl_->guild_of(found->guild);
}

std::vector<Guild> State::guilds() const {
  std::vector<Guild> out;
  out.reserve(impl_->guild_places.size());
  for (std::uint32_t at = kPrivate + 1; at < impl_->entries.size(); ++at) {
    if (impl_->entries[at].live) out.push_back(impl_->guild_of(at));
  }
  return out;
}

void State::guild_add(Guild guild) { impl_->add_guild(guild); }

void State::guild_remove(std::string_view id) {
  if (Place* found = impl_->find_guild(id)) impl_->remove_guild(*found);
}

void State::apply_ready(const Ready& ready) {
  set_me(ready.user);
  for (const Guild& guild : ready.guilds) impl_->add_guild(guild);
  // Only DMs and group DMs are private; anything else listed here has no guild to join.
  for (const Channel& channel : ready.private_channels) (void)impl_->add_channel(channel);
}

std::size_t State::bytes() const {
  std::size_t total = sizeof(Impl) + impl_->entries.capacity() * sizeof(GuildEntry) +
                      (impl_->channel_places.capacity() + impl_->guild_places.capacity()) * sizeof(Place);
  for (const GuildEntry& entry : impl_->entries) {
    total += entry.names.capacity() + entry.channels.capacity() * sizeof(ChannelSlot);
  }
  return total;
}

}  // namespace discord
