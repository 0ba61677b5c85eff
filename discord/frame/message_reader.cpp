#include "discord/frame/message_reader.hpp"

#include <charconv>

namespace discord {

// Most keys are of members the client does not read: their length alone rules most of them out.
MessageReader::Member MessageReader::message_member(std::string_view key) {
  switch (key.size()) {
    case 2: return key == "id" ? kId : kOther;
    case 6: return key == "author" ? kAuthorMember : kOther;
    case 7: return key == "content" ? kContent : kOther;
    case 8: return key == "guild_id" ? kGuildId : key == "mentions" ? kMentionsMember : kOther;
    case 10: return key == "channel_id" ? kChannelId : kOther;
    default: return kOther;
  }
}

MessageReader::Member MessageReader::user_member(std::string_view key) {
  switch (key.size()) {
    case 2: return key == "id" ? kId : kOther;
    case 3: return key == "bot" ? kBot : kOther;
    case 8: return key == "username" ? kUsername : kOther;
    case 13: return key == "discriminator" ? kDiscriminator : kOther;
    default: return kOther;
  }
}

void MessageReader::reset() {
  clear_keeping_memory(message_);
  at_ = At::kPayload;
  skip_depth_ = 0;
  member_ = kOther;
  seen_ = message_seen_ = 0;
  key_.clear();
  string_ = nullptr;
  in_string_ = false;
}

void MessageReader::skip_container() {
  skip_return_ = at_;
  skip_depth_ = 1;
  at_ = At::kSkip;
}

void MessageReader::container_in_record() {
  if (member_ == kOther) {
    skip_container();
  } else {
    at_ = At::kGivenUp;  // a member the record reads, but not as a container: the tree says why
  }
}

void MessageReader::object_begin() {
  switch (at_) {
    case At::kSkip: ++skip_depth_; return;
    case At::kPayload:
      at_ = At::kMessage;
      seen_ = 0;
      return;
    case At::kMessage:
      if (member_ == kAuthorMember) {
        message_seen_ = seen_;
        seen_ = 0;
        at_ = At::kAuthor;
      } else {
        container_in_record();
      }
      return;
    case At::kAuthor:
    case At::kMention: container_in_record(); return;
    case At::kMentions:
      message_.mentions.emplace_back();
      seen_ = 0;
      at_ = At::kMention;
      return;
    case At::kDone:
    case At::kGivenUp: return;
  }
}

void MessageReader::object_end() {
  switch (at_) {
    case At::kSkip:
      if (--skip_depth_ == 0) at_ = skip_return_;
      return;
    case At::kMessage: at_ = At::kDone; return;
    case At::kAuthor:
      seen_ = message_seen_;
      at_ = At::kMessage;
      return;
    case At::kMention: at_ = At::kMentions; return;
    default: return;
  }
}

void MessageReader::array_begin() {
  switch (at_) {
    case At::kSkip: ++skip_depth_; return;
    case At::kMessage:
      if (member_ == kMentionsMember) {
        message_seen_ = seen_;
        at_ = At::kMentions;
      } else {
        container_in_record();
      }
      return;
    case At::kAuthor:
    case At::kMention: container_in_record(); return;
    case At::kPayload:
    case At::kMentions: at_ = At::kGivenUp; return;
    case At::kDone:
    case At::kGivenUp: return;
  }
}

void MessageReader::array_end() {
  if (at_ == At::kSkip) {
    if (--skip_depth_ == 0) at_ = skip_return_;
  } else if (at_ == At::kMentions) {
    seen_ = message_seen_;
    at_ = At::kMessage;
  }
}

void MessageReader::key_part(std::string_view part) {
  if (in_record()) key_.append(part);
}

void MessageReader::key(std::string_view part) {
  if (!in_record()) return;
  std::string_view key = part;
  if (!key_.empty()) key = key_.append(part);
  member_ = at_ == At::kMessage ? message_member(key) : user_member(key);
  key_.clear();
  if (member_ == kOther) return;
  if ((seen_ & member_) != 0) at_ = At::kGivenUp;
  seen_ |= member_;
}

std::string* MessageReader::text_member(bool ids_only) {
  switch (at_) {
    case At::kPayload:
    case At::kMentions: at_ = At::kGivenUp; return nullptr;
    case At::kMessage:
      switch (member_) {
        case kOther: return nullptr;
        case kId: return &message_.id;
        case kChannelId: return &message_.channel_id;
        case kGuildId: return &message_.guild_id;
        case kContent:
          if (!ids_only) return &message_.content;
          break;
        default: break;
      }
      at_ = At::kGivenUp;
      return nullptr;
    case At::kAuthor:
    case At::kMention: {
      User& into = user();
      switch (member_) {
        case kOther: return nullptr;
        case kId: return &into.id;
        case kUsername:
          if (!ids_only) return &into.username;
          break;
        case kDiscriminator:
          if (!ids_only) return &into.discriminator;
          break;
        default: break;
      }
      at_ = At::kGivenUp;
      return nullptr;
    }
    default: return nullptr;
  }
}

// The record's members were emptied and none comes twice, so a string's parts only append.
void MessageReader::string_part(std::string_view part) {
  if (!in_string_) {
    in_string_ = true;
    string_ = text_member(false);
  }
  if (string_ != nullptr) string_->append(part);
}

void MessageReader::string(std::string_view part) {
  string_part(part);
  in_string_ = false;
  string_ = nullptr;
}

// IDs are strings on the wire; a whole number is taken in its decimal form.
template <class Number>
void MessageReader::number(Number number) {
  std::string* id = text_member(true);
  if (id == nullptr) return;
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, number);
  id->assign(digits, written.ptr);
}

void MessageReader::int64(std::int64_t number) { this->number(number); }
void MessageReader::uint64(std::uint64_t number) { this->number(number); }

void MessageReader::other_scalar() {
  if (at_ == At::kPayload || at_ == At::kMentions || (in_record() && member_ != kOther)) at_ = At::kGivenUp;
}

void MessageReader::bool_(bool flag) {
  if ((at_ == At::kAuthor || at_ == At::kMention) && member_ == kBot) {
    user().bot = flag;
  } else {
    other_scalar();
  }
}

// A null leaves every member as it is, and the payload empty; a null mention is an empty user.
void MessageReader::null() {
  if (at_ == At::kPayload) at_ = At::kDone;
  if (at_ == At::kMentions) message_.mentions.emplace_back();
}

}  // namespace discord
