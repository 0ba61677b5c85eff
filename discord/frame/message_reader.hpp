#pragma once
// MessageReader: reads a MESSAGE_CREATE's payload straight from the JSON parser's events into one
// kept record, as decode(json, Message&) would fill it from a parsed tree. Most of what a bot sees
// is messages it ignores, and building their trees cost more than everything else it does with
// them. The reader takes only what it can read exactly as the tree decoder does: a member of the
// wrong kind or a known member given twice (a tree keeps the last, in the first one's place) makes
// it give the payload up, and the frame decoder then parses the frame again as a tree.
//
// Executor: owned by one frame decoder, on its reader's loop; fed one payload at a time.

#include <cstdint>
#include <string>
#include <string_view>

#include "discord/records/types.hpp"

namespace discord {

class MessageReader {
 public:
  // Starts a new payload: the record is emptied, its memory kept.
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
  void other_scalar();  // a double or a bool
  void bool_(bool flag);
  void null();

  // The payload was given up: only a tree reads it right.
  bool given_up() const { return at_ == At::kGivenUp; }
  // After the payload's last event, when not given up: the record, as decode() makes it.
  Message& message() { return message_; }

 private:
  // Where the next value goes.
  enum class At { kPayload, kMessage, kAuthor, kMentions, kMention, kSkip, kDone, kGivenUp };
  // The members read, one bit each so that a second one shows.
  enum Member : unsigned {
    kOther = 0,
    kId = 1,
    kChannelId = 2,
    kGuildId = 4,
    kContent = 8,
    kAuthorMember = 16,
    kMentionsMember = 32,
    kUsername = 64,
    kDiscriminator = 128,
    kBot = 256,
  };

  static Member message_member(std::string_view key);
  static Member user_member(std::string_view key);
  bool in_record() const { return at_ == At::kMessage || at_ == At::kAuthor || at_ == At::kMention; }
  User& user() { return at_ == At::kAuthor ? message_.author : message_.mentions.back(); }
  // The text member a string (or, `ids_only`, a number) goes into: null when nothing keeps it,
  // and the payload given up when its member takes no such value.
  std::string* text_member(bool ids_only);
  template <class Number>
  void number(Number number);
  void skip_container();
  // An object or array as a member's value: skipped when the record reads no such member, else
  // the payload given up.
  void container_in_record();

  Message message_;
  At at_ = At::kPayload;
  At skip_return_ = At::kPayload;  // where a skipped container leaves off
  int skip_depth_ = 0;
  Member member_ = kOther;
  unsigned seen_ = 0;              // the members of the record being read, so far
  unsigned message_seen_ = 0;      // the message's own, kept while its author or a mention is read
  std::string key_;                // a key's earlier parts
  std::string* string_ = nullptr;  // where a string's parts go, while it arrives
  bool in_string_ = false;
};

}  // namespace discord
