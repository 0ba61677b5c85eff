#include "discord/frame/decoder.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/value_stack.hpp>

#include "discord/frame/arena.hpp"
#include "discord/frame/guild_reader.hpp"
#include "discord/frame/message_reader.hpp"

namespace discord {

namespace {

namespace json = boost::json;

std::unexpected<FrameError> decode_error(std::string text) {
  return std::unexpected(FrameError{FrameFailure::kDecode, std::move(text)});
}

std::unexpected<FrameError> too_large(std::string_view what, std::size_t limit) {
  return decode_error(std::string(what) + " (over " + std::to_string(limit) + " bytes)");
}

// What one value of a parsed tree takes besides its text; a member's key takes as much again.
constexpr std::size_t kValueBytes = sizeof(json::value);

// What kind of value a frame's "op", "s" or "t" held.
enum class Kind { kAbsent, kNull, kInteger, kString, kOther };

// The parser's events for one frame. The top-level members are read here; the payload "d" goes
// into a tree in the arena, or into the guild reader for a GUILD_CREATE named before it, or into
// the message reader for a MESSAGE_CREATE named before it.
class FrameHandler {
 public:
  // The parser fails a document with a container, key or string over these limits. They are the
  // largest a json::value can hold, as Boost.JSON's own parser declares them: json::value_stack
  // builds the payload's tree trusting that the parser has checked the sizes. The memory a frame
  // may take is bounded apart, by the parsed-size limit.
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  FrameHandler(FrameArena* arena, std::size_t parsed_limit) : arena_(arena), parsed_limit_(parsed_limit) {}

  // Forgets the latest frame; its tree must go before the arena is reset.
  void reset(bool read_messages) {
    read_messages_ = read_messages;
    other_payload_ = false;
    has_message_ = false;
    tree_.reset();
    d_.reset();
    // The guild reader is reset only after a frame that used it: its reset costs a record.
    if (guild_read_) reader_.reset();
    guild_read_ = false;
    tree_bytes_ = 0;
    too_large_ = false;
    number_.clear();
    object_ = false;
    depth_ = 0;
    key_ = Key::kOther;
    key_text_.clear();
    in_string_ = false;
    op_kind_ = s_kind_ = t_kind_ = Kind::kAbsent;
    t_.clear();
    sink_ = Sink::kNone;
    has_guild_ = false;
  }

  // After the whole frame parsed: its members, checked.
  std::expected<Frame, FrameError> frame() {
    if (!object_) return decode_error("frame is not a JSON object");
    if (op_kind_ == Kind::kAbsent) return decode_error("frame has no \"op\"");
    if (op_kind_ != Kind::kInteger) return decode_error("\"op\" is not an integer");
    Frame frame;
    frame.op = static_cast<int>(op_);
    if (s_kind_ == Kind::kInteger) {
      frame.s = s_;
    } else if (s_kind_ != Kind::kAbsent && s_kind_ != Kind::kNull) {
      return decode_error("\"s\" is not an integer");
    }
    if (t_kind_ == Kind::kString) {
      frame.t = t_;
    } else if (t_kind_ != Kind::kAbsent && t_kind_ != Kind::kNull) {
      return decode_error("\"t\" is not a string");
    }
    if (d_) frame.d = &*d_;
    // A later "t" that renamed the event leaves the payload read as a guild unused.
    if (has_guild_ && frame.t == kGuildCreate) frame.guild = &guild_;
    if (has_message_ && !message_wants_tree()) frame.message = &message_.message();
    return frame;
  }

  // The payload was read as a message, but only a tree gives it right: the reader gave it up, a
  // later "t" renamed the event, or the frame is no dispatch, whose payload others read.
  bool message_wants_tree() const {
    return has_message_ && (message_.given_up() || t_kind_ != Kind::kString || t_ != kMessageCreate ||
                            op_kind_ != Kind::kInteger || op_ != 0);
  }
  // No payload has been read any other way yet, so one may still be a message's: its text may be
  // wanted again.
  bool may_read_message() const { return read_messages_ && !other_payload_; }

  // About how much memory the frame's payload and top-level texts take so far.
  std::size_t held() const { return tree_bytes_ + reader_.bytes() + t_.size() + key_text_.size() + number_.size(); }
  // The frame was given up at the parsed-size limit.
  bool too_large() const { return too_large_; }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
  bool on_number_part(json::string_view part, json::error_code& ec) {
    number_.append(part.data(), part.size());
    return within_limit(ec);
  }

  bool on_object_begin(json::error_code& ec) {
    if (depth_ == 0) {
      object_ = true;
    } else if (at_top()) {
      member_begins(Kind::kOther);
    }
    ++depth_;
    if (counts_tree()) tree_bytes_ += kValueBytes;
    if (sink_ == Sink::kGuild) reader_.object_begin();
    if (sink_ == Sink::kMessage) message_.object_begin();
    return within_limit(ec);
  }

  bool on_object_end(std::size_t size, json::error_code&) {
    --depth_;
    if (sink_ == Sink::kTree) tree_.push_object(size);
    if (sink_ == Sink::kGuild) reader_.object_end();
    if (sink_ == Sink::kMessage) message_.object_end();
    if (at_top()) member_ends();
    return true;
  }

  bool on_array_begin(json::error_code& ec) {
    if (at_top()) member_begins(Kind::kOther);
    ++depth_;
    if (counts_tree()) tree_bytes_ += kValueBytes;
    if (sink_ == Sink::kGuild) reader_.array_begin();
    if (sink_ == Sink::kMessage) message_.array_begin();
    return within_limit(ec);
  }

  bool on_array_end(std::size_t size, json::error_code&) {
    --depth_;
    if (sink_ == Sink::kTree) tree_.push_array(size);
    if (sink_ == Sink::kGuild) reader_.array_end();
    if (sink_ == Sink::kMessage) message_.array_end();
    if (at_top()) member_ends();
    return true;
  }

  bool on_key_part(json::string_view part, std::size_t, json::error_code& ec) {
    if (at_top()) {
      key_text_.append(part.data(), part.size());
    } else if (sink_ == Sink::kTree) {
      tree_.push_chars(part);
      tree_bytes_ += part.size();
    } else if (sink_ == Sink::kGuild) {
      reader_.key_part(part);
    } else if (sink_ == Sink::kMessage) {
      message_.key_part(part);
      tree_bytes_ += part.size();
    }
    return within_limit(ec);
  }

  bool on_key(json::string_view part, std::size_t, json::error_code& ec) {
    if (at_top()) {
      std::string_view key(part.data(), part.size());
      if (!key_text_.empty()) key = key_text_.append(key);
      key_ = key == "op" ? Key::kOp : key == "s" ? Key::kS : key == "t" ? Key::kT : key == "d" ? Key::kD : Key::kOther;
      key_text_.clear();
    } else if (sink_ == Sink::kTree) {
      tree_.push_key(part);
      tree_bytes_ += kValueBytes + part.size();
    } else if (sink_ == Sink::kGuild) {
      reader_.key(part);
    } else if (sink_ == Sink::kMessage) {
      message_.key(part);
      tree_bytes_ += kValueBytes + part.size();
    }
    return within_limit(ec);
  }

  bool on_string_part(json::string_view part, std::size_t, json::error_code& ec) {
    if (at_top()) top_string(part, false);
    if (sink_ == Sink::kTree) {
      tree_.push_chars(part);
      tree_bytes_ += part.size();
    }
    if (sink_ == Sink::kGuild) reader_.string_part(part);
    if (sink_ == Sink::kMessage) {
      message_.string_part(part);
      tree_bytes_ += part.size();
    }
    return within_limit(ec);
  }

  bool on_string(json::string_view part, std::size_t, json::error_code& ec) {
    const bool top = at_top();
    if (top) top_string(part, true);
    if (sink_ == Sink::kTree) {
      tree_.push_string(part);
      tree_bytes_ += kValueBytes + part.size();
    }
    if (sink_ == Sink::kGuild) reader_.string(part);
    if (sink_ == Sink::kMessage) {
      message_.string(part);
      tree_bytes_ += kValueBytes + part.size();
    }
    if (top) member_ends();
    return within_limit(ec);
  }

  bool on_int64(std::int64_t number, json::string_view, json::error_code& ec) {
    number_.clear();
    const bool top = at_top();
    if (top) {
      member_begins(Kind::kInteger);
      if (key_ == Key::kOp) op_ = number;
      if (key_ == Key::kS) s_ = number;
    }
    if (sink_ == Sink::kTree) tree_.push_int64(number);
    if (sink_ == Sink::kMessage) message_.int64(number);
    return scalar_ends(top, ec, [&] { reader_.int64(number); });
  }

  bool on_uint64(std::uint64_t number, json::string_view, json::error_code& ec) {
    number_.clear();
    const bool top = at_top();
    if (top) member_begins(Kind::kOther);
    if (sink_ == Sink::kTree) tree_.push_uint64(number);
    if (sink_ == Sink::kMessage) message_.uint64(number);
    return scalar_ends(top, ec, [&] { reader_.uint64(number); });
  }

  bool on_double(double number, json::string_view last, json::error_code& ec) {
    const bool top = at_top();
    if (top) member_begins(Kind::kOther);
    if (sink_ == Sink::kTree) {
      tree_.push_double(exact(number, last));
    } else {
      number_.clear();
    }
    if (sink_ == Sink::kMessage) message_.other_scalar();
    return scalar_ends(top, ec, [&] { reader_.double_(); });
  }

  bool on_bool(bool flag, json::error_code& ec) {
    const bool top = at_top();
    if (top) member_begins(Kind::kOther);
    if (sink_ == Sink::kTree) tree_.push_bool(flag);
    if (sink_ == Sink::kMessage) message_.bool_(flag);
    return scalar_ends(top, ec, [&] { reader_.bool_(flag); });
  }

  bool on_null(json::error_code& ec) {
    const bool top = at_top();
    if (top) member_begins(Kind::kNull);
    if (sink_ == Sink::kTree) tree_.push_null();
    if (sink_ == Sink::kMessage) message_.null();
    return scalar_ends(top, ec, [&] { reader_.null(); });
  }

 private:
  static constexpr std::string_view kGuildCreate = "GUILD_CREATE";
  static constexpr std::string_view kMessageCreate = "MESSAGE_CREATE";

  enum class Key { kOther, kOp, kS, kT, kD };
  enum class Sink { kNone, kTree, kGuild, kMessage };  // where the payload's events go

  // A message's payload is charged as its tree would be, so that a frame is refused or kept
  // exactly as when it is parsed as a tree.
  bool counts_tree() const { return sink_ == Sink::kTree || sink_ == Sink::kMessage; }

  // The rest of a number, bool or null: the guild reader's part, the tree's charge, the member's
  // end, the limit.
  template <class ToReader>
  bool scalar_ends(bool top, json::error_code& ec, ToReader to_reader) {
    if (counts_tree()) tree_bytes_ += kValueBytes;
    if (sink_ == Sink::kGuild) to_reader();
    if (top) member_ends();
    return within_limit(ec);
  }

  // Past the limit the parser stops with an error, and the frame is refused.
  bool within_limit(json::error_code& ec) {
    if (held() <= parsed_limit_) return true;
    too_large_ = true;
    ec = json::error::exception;  // any code: the decoder words the refusal itself
    return false;
  }

  // Boost.JSON 1.81 reads numbers of more than 16 significant digits a little off, and not the
  // same when a number is cut between two pieces of a frame as when it is whole. The number's
  // text read again is exact, and so the same however the frame came in.
  double exact(double rough, json::string_view last) {
    std::string_view text(last.data(), last.size());
    if (!number_.empty()) text = number_.append(text);
    double value = 0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
    number_.clear();
    if (read.ec == std::errc::result_out_of_range)  // past the range of a double either way
      return std::abs(rough) > 1 ? std::copysign(HUGE_VAL, rough) : std::copysign(0.0, rough);
    return read.ec == std::errc() ? value : rough;
  }

  // At the frame object's own members, outside any value nested in them.
  bool at_top() const { return object_ && depth_ == 1; }

  // A string at the top arrives, in parts or whole; only "t" keeps it.
  void top_string(json::string_view part, bool last) {
    if (!in_string_) {
      member_begins(Kind::kString);
      if (key_ == Key::kT) t_.clear();
    }
    in_string_ = !last;
    if (key_ == Key::kT) t_.append(part.data(), part.size());
  }

  void member_begins(Kind kind) {
    switch (key_) {
      case Key::kOp: op_kind_ = kind; break;
      case Key::kS: s_kind_ = kind; break;
      case Key::kT: t_kind_ = kind; break;
      case Key::kD:  // the last "d" counts, as in a parsed object
        d_.reset();
        has_guild_ = false;
        has_message_ = false;
        if (may_read_message() && t_kind_ == Kind::kString && t_ == kMessageCreate) {
          message_.reset();
          sink_ = Sink::kMessage;
          break;
        }
        other_payload_ = true;
        if (t_kind_ == Kind::kString && t_ == kGuildCreate) {
          reader_.reset();
          guild_read_ = true;
          sink_ = Sink::kGuild;
        } else {
          tree_.reset(json::storage_ptr(arena_));
          sink_ = Sink::kTree;
        }
        break;
      case Key::kOther: break;
    }
  }

  void member_ends() {
    if (sink_ == Sink::kTree) d_.emplace(tree_.release());
    if (sink_ == Sink::kGuild) {
      guild_.guild = std::move(reader_.finish());
      guild_.decoded = reader_.decoded();
      has_guild_ = true;
    }
    if (sink_ == Sink::kMessage) has_message_ = true;
    sink_ = Sink::kNone;
  }

  FrameArena* arena_;
  const std::size_t parsed_limit_;
  std::size_t tree_bytes_ = 0;  // what the tree of "d" takes, about
  bool too_large_ = false;
  std::string number_;  // a number's earlier parts
  json::value_stack tree_;
  std::optional<json::value> d_;  // optional: a value's assignment would keep its old arena
  GuildReader reader_;
  DecodedGuild guild_;
  bool has_guild_ = false;
  bool guild_read_ = false;  // the guild reader took a payload of this frame
  MessageReader message_;
  bool has_message_ = false;
  bool read_messages_ = false;
  bool other_payload_ = false;  // a payload of this frame went to a tree or the guild reader

  bool object_ = false;  // the frame is an object
  int depth_ = 0;        // containers open
  Key key_ = Key::kOther;
  std::string key_text_;    // a top-level key's earlier parts
  bool in_string_ = false;  // a top-level string's parts are arriving
  Kind op_kind_ = Kind::kAbsent;
  Kind s_kind_ = Kind::kAbsent;
  Kind t_kind_ = Kind::kAbsent;
  std::int64_t op_ = 0;
  std::int64_t s_ = 0;
  std::string t_;
  Sink sink_ = Sink::kNone;
};

}  // namespace

struct FrameDecoder::Parser {
  explicit Parser(std::size_t parsed_limit) : json(json::parse_options{}, &arena, parsed_limit) {}

  // The latest frame's tree lives in `arena`, released all at once per frame.
  FrameArena arena;
  json::basic_parser<FrameHandler> json;
  json::error_code error;  // the first error of the frame being parsed

  void begin(bool read_messages) {
    json.handler().reset(read_messages);
    arena.reset();
    json.reset();
    error = {};
  }

  // One piece of the frame's text, `more` while others follow. After an error the rest is
  // passed over.
  void write(std::string_view piece, bool more) {
    if (error) return;
    if (json.done()) {
      if (piece.find_first_not_of(" \t\r\n") != std::string_view::npos) error = json::error::extra_data;
      return;
    }
    std::size_t used = json.write_some(more, piece.data(), piece.size(), error);
    if (!error && used < piece.size()) error = json::error::extra_data;
  }

  std::expected<Frame, FrameError> end(std::size_t parsed_limit) {
    if (json.handler().too_large()) return too_large("frame too large when parsed", parsed_limit);
    if (error) return decode_error(error.message());
    return json.handler().frame();
  }
};

FrameDecoder::FrameDecoder(std::size_t piece_size, FrameLimits limits, GatewayCompression compression,
                           MessageReading messages)
    : limits_(limits),
      compression_(compression),
      messages_(messages),
      inflater_(piece_size),
      zstd_(compression == GatewayCompression::kZstdStream ? std::make_unique<ZstdStream>(piece_size) : nullptr),
      parser_(std::make_unique<Parser>(limits.parsed)) {}

FrameDecoder::~FrameDecoder() = default;

std::expected<Frame, FrameError> FrameDecoder::decode(bool binary, std::string_view data) {
  if (binary && compression_ != GatewayCompression::kPayload) return decode_stream_part(data);
  begin_frame();
  if (!binary) {
    if (data.size() > limits_.text) return too_large("frame text too large", limits_.text);
    parser_->write(data, false);
    return end_frame(data);
  }
  // Each inflated piece is parsed while it is still in the cache. A stream that does not
  // inflate to its end is reported as such, even when its text went wrong before that; one
  // that inflates past the limit is given up there.
  std::size_t text_size = 0;
  auto inflated =
      inflater_.inflate_pieces(data, piece_, [&](std::string_view piece) { return take_piece(piece, text_size); });
  if (!inflated) return std::unexpected(FrameError{FrameFailure::kUncompress, std::move(inflated.error().text)});
  return end_binary(text_size);
}

std::expected<Frame, FrameError> FrameDecoder::decode_stream_part(std::string_view data) {
  if (broken_) return std::unexpected(FrameError{FrameFailure::kUncompress, "the stream broke earlier"});
  if (!in_message_) {
    begin_frame();
    in_message_ = true;
    message_text_ = 0;
  }
  auto take = [&](std::string_view piece) { return take_piece(piece, message_text_); };
  base::Result<> decompressed;
  // A zlib stream's message ends with its sync flush's four bytes; a zstd stream's with its frame.
  bool last = true;
  if (zstd_) {
    decompressed = zstd_->decompress_part(data, piece_, take);
  } else {
    decompressed = inflater_.inflate_stream_part(data, piece_, take);
    // The four bytes may straddle frames: the message's last ones count.
    tail_.append(data.substr(data.size() - std::min<std::size_t>(data.size(), 4)));
    if (tail_.size() > 4) tail_.erase(0, tail_.size() - 4);
    last = tail_ == std::string_view("\x00\x00\xff\xff", 4);
    if (last) tail_.clear();
  }
  if (!decompressed) {
    broken_ = true;
    in_message_ = false;
    return std::unexpected(FrameError{FrameFailure::kUncompress, std::move(decompressed.error().text)});
  }
  if (!last) return std::unexpected(FrameError{FrameFailure::kIncomplete, {}});
  in_message_ = false;
  auto frame = end_binary(message_text_);
  // zstd checks no block: a stream gone wrong mostly shows as text that is no JSON at all, and
  // then what follows it is no better.
  if (!frame && parser_->error && !parser_->json.handler().too_large()) broken_ = true;
  return frame;
}

bool FrameDecoder::take_piece(std::string_view piece, std::size_t& text_size) {
  text_size += piece.size();
  if (text_size > limits_.text) return false;
  parser_->write(piece, true);
  if (parser_->json.handler().may_read_message()) {
    text_.append(piece);
  } else if (!text_.empty()) {
    text_.clear();
  }
  return !parser_->json.handler().too_large();
}

std::expected<Frame, FrameError> FrameDecoder::end_binary(std::size_t text_size) {
  if (text_size > limits_.text) {
    start_afresh();
    return too_large("frame text too large", limits_.text);
  }
  parser_->write({}, false);
  return end_frame(text_);
}

void FrameDecoder::begin_frame() {
  if (parser_->json.handler().held() > kKeptBetweenFrames) start_afresh();
  if (text_.capacity() > kKeptBetweenFrames) std::string().swap(text_);
  text_.clear();
  parser_->begin(messages_ == MessageReading::kWhileParsing);
}

std::expected<Frame, FrameError> FrameDecoder::end_frame(std::string_view text) {
  auto frame = parser_->end(limits_.parsed);
  if (frame && parser_->json.handler().message_wants_tree()) {
    // Parsed again as a tree, with the same limits: the same frame as a decoder that reads no
    // message gives.
    parser_->begin(false);
    parser_->write(text, false);
    frame = parser_->end(limits_.parsed);
  }
  // A refused frame's memory goes at once: nothing points into it.
  if (!frame && parser_->json.handler().too_large()) start_afresh();
  return frame;
}

void FrameDecoder::start_afresh() {
  parser_ = std::make_unique<Parser>(limits_.parsed);
  std::string().swap(text_);
}

}  // namespace discord
