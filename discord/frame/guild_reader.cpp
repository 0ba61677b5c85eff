#include "discord/frame/guild_reader.hpp"

#include <limits>

#include "discord/records/decode_error.hpp"

namespace discord {

namespace {

using Member = GuildReader::Member;

Member guild_member(std::string_view key) {
  if (key == "id") return Member::kId;
  if (key == "name") return Member::kName;
  if (key == "unavailable") return Member::kUnavailable;
  if (key == "channels") return Member::kChannels;
  return Member::kOther;
}

Member channel_member(std::string_view key) {
  if (key == "id") return Member::kId;
  if (key == "guild_id") return Member::kGuildId;
  if (key == "name") return Member::kName;
  if (key == "type") return Member::kType;
  if (key == "position") return Member::kPosition;
  return Member::kOther;
}

std::string_view member_name(Member member) {
  switch (member) {
    case Member::kId: return "id";
    case Member::kGuildId: return "guild_id";
    case Member::kName: return "name";
    case Member::kType: return "type";
    case Member::kPosition: return "position";
    case Member::kUnavailable: return "unavailable";
    case Member::kChannels: return "channels";
    case Member::kOther: break;
  }
  return "";
}

// The kind of JSON a member wants, as its error text names it.
std::string_view wanted_kind(Member member) {
  switch (member) {
    case Member::kType:
    case Member::kPosition: return "integer";
    case Member::kUnavailable: return "bool";
    case Member::kChannels: return "array";
    default: return "string";
  }
}

}  // namespace

std::string_view GuildReader::kind_name(Kind kind) {
  switch (kind) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "bool";
    case Kind::kNumber: return "number";
    case Kind::kString: return "string";
    case Kind::kArray: return "array";
    case Kind::kObject: return "object";
  }
  return "value";
}

void GuildReader::reset() {
  guild_ = Guild{};
  decoded_ = {};
  at_ = At::kPayload;
  skip_depth_ = 0;
  member_ = Member::kOther;
  part_.clear();
  kept_ = 0;
}

void GuildReader::fail(base::Result<> error) {
  decoded_ = std::move(error);
  at_ = At::kDone;
}

// The common checks for a value of `kind`: nulls leave a record alone, members the client does
// not read are passed over, and a member of another kind than `takes` fails.
bool GuildReader::expected(Kind kind, Member takes) {
  switch (at_) {
    case At::kPayload:
      if (kind == Kind::kNull) {
        at_ = At::kDone;
      } else if (kind != Kind::kObject) {
        fail(wrong_record("Guild", kind_name(kind)));
      }
      return false;
    case At::kChannels:
      if (kind != Kind::kObject) {
        guild_.channels.emplace_back();
        if (kind != Kind::kNull) fail(wrong_record("Channel", kind_name(kind)));
      }
      return false;
    case At::kGuild:
    case At::kChannel:
      if (member_ == Member::kOther || kind == Kind::kNull) return false;
      if (member_ == takes || (takes == Member::kId && member_ == Member::kGuildId)) return true;
      fail(wrong_member(record(), member_name(member_), wanted_kind(member_), kind_name(kind)));
      return false;
    case At::kSkip:
    case At::kDone: return false;
  }
  return false;
}

void GuildReader::object_begin() {
  if (at_ == At::kSkip) {
    ++skip_depth_;
    return;
  }
  const At was = at_;
  if (!expected(Kind::kObject, Member::kOther) && at_ == was) {
    if (was == At::kPayload) at_ = At::kGuild;
    if (was == At::kChannels) {
      guild_.channels.emplace_back();
      at_ = At::kChannel;
    }
    if (was == At::kGuild || was == At::kChannel) {  // a member the client does not read
      skip_return_ = was;
      skip_depth_ = 1;
      at_ = At::kSkip;
    }
  }
}

void GuildReader::object_end() {
  switch (at_) {
    case At::kSkip:
      if (--skip_depth_ == 0) at_ = skip_return_;
      break;
    case At::kGuild: at_ = At::kDone; break;
    case At::kChannel: at_ = At::kChannels; break;
    default: break;
  }
}

void GuildReader::array_begin() {
  if (at_ == At::kSkip) {
    ++skip_depth_;
    return;
  }
  const At was = at_;
  if (expected(Kind::kArray, Member::kChannels)) {
    guild_.channels.clear();
    at_ = At::kChannels;
  } else if (at_ == was && (was == At::kGuild || was == At::kChannel)) {
    skip_return_ = was;
    skip_depth_ = 1;
    at_ = At::kSkip;
  }
}

void GuildReader::array_end() {
  if (at_ == At::kSkip) {
    if (--skip_depth_ == 0) at_ = skip_return_;
  } else if (at_ == At::kChannels) {
    at_ = At::kGuild;
  }
}

void GuildReader::key_part(std::string_view part) {
  if (at_ == At::kGuild || at_ == At::kChannel) part_.append(part);
}

bool GuildReader::reading_member() const {
  return (at_ == At::kGuild || at_ == At::kChannel) && member_ != Member::kOther;
}

void GuildReader::key(std::string_view part) {
  if (at_ != At::kGuild && at_ != At::kChannel) return;
  std::string_view key = part;
  if (!part_.empty()) key = part_.append(part);
  member_ = at_ == At::kGuild ? guild_member(key) : channel_member(key);
  part_.clear();
}

void GuildReader::string_part(std::string_view part) {
  if (reading_member()) part_.append(part);
}

void GuildReader::string(std::string_view part) {
  if (part_.empty()) {
    text(part);
  } else {
    part_.append(part);
    text(part_);
    part_.clear();
  }
}

void GuildReader::text(std::string_view text) {
  if (!expected(Kind::kString, member_ == Member::kName ? Member::kName : Member::kId)) return;
  std::string* into = nullptr;
  if (at_ == At::kGuild) {
    into = member_ == Member::kId ? &guild_.id : &guild_.name;
  } else {
    Channel& channel = guild_.channels.back();
    into = member_ == Member::kId ? &channel.id : member_ == Member::kGuildId ? &channel.guild_id : &channel.name;
  }
  into->assign(text.data(), text.size());
  kept_ += text.size();
}

// IDs are strings on the wire; a whole number is taken in its decimal form.
void GuildReader::id(std::string text) {
  kept_ += text.size();
  if (at_ == At::kGuild) {
    guild_.id = std::move(text);
  } else {
    Channel& channel = guild_.channels.back();
    (member_ == Member::kId ? channel.id : channel.guild_id) = std::move(text);
  }
}

void GuildReader::int64(std::int64_t number) {
  const bool integer_member = member_ == Member::kType || member_ == Member::kPosition;
  if (!expected(Kind::kNumber, integer_member ? member_ : Member::kId)) return;
  if (!integer_member) return id(std::to_string(number));
  if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
    return fail(wrong_member(record(), member_name(member_), "integer", "number"));
  }
  Channel& channel = guild_.channels.back();
  (member_ == Member::kType ? channel.type : channel.position) = static_cast<int>(number);
}

void GuildReader::uint64(std::uint64_t number) {
  if (expected(Kind::kNumber, Member::kId)) id(std::to_string(number));
}

void GuildReader::double_() { (void)expected(Kind::kNumber, Member::kOther); }

void GuildReader::bool_(bool flag) {
  if (expected(Kind::kBool, Member::kUnavailable)) guild_.unavailable = flag;
}

void GuildReader::null() { (void)expected(Kind::kNull, Member::kOther); }

Guild& GuildReader::finish() {
  fill_channel_guild_ids(guild_);
  return guild_;
}

}  // namespace discord
