#include "discord/frame.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/value_stack.hpp>

#include "discord/frame_arena.hpp"
#include "discord/guild_reader.hpp"

namespace discord {

namespace {

namespace json = boost::json;

std::unexpected<FrameError> decode_error(std::string text) {
  return std::unexpected(FrameError{FrameFailure::kDecode, std::move(text)});
}

// What kind of value a frame's "op", "s" or "t" held.
enum class Kind { kAbsent, kNull, kInteger, kString, kOther };

// The parser's events for one frame. The top-level members are read here; the payload "d" goes
// into a tree in the arena, or into the guild reader for a GUILD_CREATE named before it.
class FrameHandler {
 public:
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  explicit FrameHandler(FrameArena* arena) : arena_(arena) {}

  // Forgets the latest frame; its tree must go before the arena is reset.
  void reset() {
    tree_.reset();
    d_.reset();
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
    return frame;
  }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
  bool on_number_part(json::string_view, json::error_code&) { return true; }

  bool on_object_begin(json::error_code&) {
    if (depth_ == 0) {
      object_ = true;
    } else if (at_top()) {
      member_begins(Kind::kOther);
    }
    ++depth_;
    if (sink_ == Sink::kGuild) reader_.object_begin();
    return true;
  }

  bool on_object_end(std::size_t size, json::error_code&) {
    --depth_;
    if (sink_ == Sink::kTree) tree_.push_object(size);
    if (sink_ == Sink::kGuild) reader_.object_end();
    if (at_top()) member_ends();
    return true;
  }

  bool on_array_begin(json::error_code&) {
    if (at_top()) member_begins(Kind::kOther);
    ++depth_;
    if (sink_ == Sink::kGuild) reader_.array_begin();
    return true;
  }

  bool on_array_end(std::size_t size, json::error_code&) {
    --depth_;
    if (sink_ == Sink::kTree) tree_.push_array(size);
    if (sink_ == Sink::kGuild) reader_.array_end();
    if (at_top()) member_ends();
    return true;
  }

  bool on_key_part(json::string_view part, std::size_t, json::error_code&) {
    if (at_top()) {
      key_text_.append(part.data(), part.size());
    } else if (sink_ == Sink::kTree) {
      tree_.push_chars(part);
    } else if (sink_ == Sink::kGuild) {
      reader_.key_part(part);
    }
    return true;
  }

  bool on_key(json::string_view part, std::size_t, json::error_code&) {
    if (at_top()) {
      std::string_view key(part.data(), part.size());
      if (!key_text_.empty()) key = key_text_.append(key);
      key_ = key == "op" ? Key::kOp : key == "s" ? Key::kS : key == "t" ? Key::kT : key == "d" ? Key::kD : Key::kOther;
      key_text_.clear();
    } else if (sink_ == Sink::kTree) {
      tree_.push_key(part);
    } else if (sink_ == Sink::kGuild) {
      reader_.key(part);
    }
    return true;
  }

  bool on_string_part(json::string_view part, std::size_t, json::error_code&) {
    if (at_top()) top_string(part, false);
    if (sink_ == Sink::kTree) tree_.push_chars(part);
    if (sink_ == Sink::kGuild) reader_.string_part(part);
    return true;
  }

  bool on_string(json::string_view part, std::size_t, json::error_code&) {
    const bool top = at_top();
    if (top) top_string(part, true);
    if (sink_ == Sink::kTree) tree_.push_string(part);
    if (sink_ == Sink::kGuild) reader_.string(part);
    if (top) member_ends();
    return true;
  }

  bool on_int64(std::int64_t number, json::string_view, json::error_code&) {
    const bool top = at_top();
    if (top) {
      member_begins(Kind::kInteger);
      if (key_ == Key::kOp) op_ = number;
      if (key_ == Key::kS) s_ = number;
    }
    if (sink_ == Sink::kTree) tree_.push_int64(number);
    if (sink_ == Sink::kGuild) reader_.int64(number);
    if (top) member_ends();
    return true;
  }

  bool on_uint64(std::uint64_t number, json::string_view, json::error_code&) {
    const bool top = at_top();
    if (top) member_begins(Kind::kOther);
    if (sink_ == Sink::kTree) tree_.push_uint64(number);
    if (sink_ == Sink::kGuild) reader_.uint64(number);
    if (top) member_ends();
    return true;
  }

  bool on_double(double number, json::string_view, json::error_code&) {
    const bool top = at_top();
    if (top) member_begins(Kind::kOther);
    if (sink_ == Sink::kTree) tree_.push_double(number);
    if (sink_ == Sink::kGuild) reader_.double_();
    if (top) member_ends();
    return true;
  }

  bool on_bool(bool flag, json::error_code&) {
    const bool top = at_top();
    if (top) member_begins(Kind::kOther);
    if (sink_ == Sink::kTree) tree_.push_bool(flag);
    if (sink_ == Sink::kGuild) reader_.bool_(flag);
    if (top) member_ends();
    return true;
  }

  bool on_null(json::error_code&) {
    const bool top = at_top();
    if (top) member_begins(Kind::kNull);
    if (sink_ == Sink::kTree) tree_.push_null();
    if (sink_ == Sink::kGuild) reader_.null();
    if (top) member_ends();
    return true;
  }

 private:
  static constexpr std::string_view kGuildCreate = "GUILD_CREATE";

  enum class Key { kOther, kOp, kS, kT, kD };
  enum class Sink { kNone, kTree, kGuild };  // where the payload's events go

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
        if (t_kind_ == Kind::kString && t_ == kGuildCreate) {
          reader_.reset();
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
    sink_ = Sink::kNone;
  }

  FrameArena* arena_;
  json::value_stack tree_;
  std::optional<json::value> d_;  // optional: a value's assignment would keep its old arena
  GuildReader reader_;
  DecodedGuild guild_;
  bool has_guild_ = false;

  bool object_ = false;  // the frame is an object
  int depth_ = 0;        // containers open
  Key key_ = Key::kOther;
  std::string key_text_;   // a top-level key's earlier parts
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
  // The latest frame's tree lives in `arena`, released all at once per frame.
  FrameArena arena;
  json::basic_parser<FrameHandler> json{json::parse_options{}, &arena};
  json::error_code error;  // the first error of the frame being parsed

  void begin() {
    json.handler().reset();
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

  std::expected<Frame, FrameError> end() {
    if (error) return decode_error(error.message());
    return json.handler().frame();
  }
};

FrameDecoder::FrameDecoder(std::size_t piece_size) : inflater_(piece_size), parser_(std::make_unique<Parser>()) {}

FrameDecoder::~FrameDecoder() = default;

std::expected<Frame, FrameError> FrameDecoder::decode(bool binary, std::string_view data) {
  if (!binary) {
    parser_->begin();
    parser_->write(data, false);
    return parser_->end();
  }
  // Each inflated piece is parsed while it is still in the cache. A stream that does not
  // inflate to its end is reported as such, even when its text went wrong before that.
  parser_->begin();
  auto inflated = inflater_.inflate_pieces(data, piece_, [this](std::string_view piece) { parser_->write(piece, true); });
  if (!inflated) return std::unexpected(FrameError{FrameFailure::kUncompress, std::move(inflated.error().text)});
  parser_->write({}, false);
  return parser_->end();
}

}  // namespace discord
