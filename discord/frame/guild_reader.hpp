#pragma once
// GuildReader: decodes a guild's payload straight from the JSON parser's events, with the same
// result and error text as decode(json, Guild&) gives from a parsed tree. A large guild's tree
// costs more to build than its record, and the client keeps only a few members of each channel.
// Owned by one frame decoder; fed one payload at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "discord/records/types.hpp"

namespace discord {

class GuildReader {
 public:
  // Starts a new payload, forgetting the last one.
  void reset();

  // The parser's events for the payload and everything inside it, in document order. A string
  // or key may come in parts: each part but the last through *_part, the last through string()
  // or key().
  void object_begin();
  void object_end();
  void array_begin();
  void array_end();
  void key_part(std::string_view part);
  void key(std::string_view part);
  void string_part(std::string_view part);
  void string(std::string_view part);
  void int64(std::int64_t number);
  void uint64(std::uint64_t number);
  void double_();
  void bool_(bool flag);
  void null();

  // After the payload's last event: the record as far as it decoded, and the first error.
  Guild& finish();
  const base::Result<>& decoded() const { return decoded_; }

  // About how much memory the record holds so far: its channels' slots and the texts kept.
  std::size_t bytes() const { return guild_.channels.capacity() * sizeof(Channel) + kept_ + part_.size(); }

  // The members read; every other one is passed over.
  enum class Member { kOther, kId, kGuildId, kName, kType, kPosition, kUnavailable, kChannels };

 private:
  // Where the next value goes.
  enum class At { kPayload, kGuild, kChannels, kChannel, kSkip, kDone };
  // The JSON kinds, as error texts name them.
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  static std::string_view kind_name(Kind kind);

  // A value of the given JSON kind arrives where the reader stands; false when it is taken as
  // a record's member of the wrong kind, or a record that is none.
  bool expected(Kind kind, Member takes);
  bool reading_member() const;
  void text(std::string_view text);
  void id(std::string text);
  void fail(base::Result<> error);
  std::string_view record() const { return at_ == At::kGuild ? "Guild" : "Channel"; }

  Guild guild_;
  base::Result<> decoded_;
  At at_ = At::kPayload;
  At skip_return_ = At::kPayload;  // where a skipped container leaves off
  int skip_depth_ = 0;
  Member member_ = Member::kOther;
  std::string part_;      // a string's or key's earlier parts
  std::size_t kept_ = 0;  // bytes of the texts taken into the record
};

}  // namespace discord
