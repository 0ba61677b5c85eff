// libFuzzer target: any input as a whole gateway frame, and as the payload of a GUILD_CREATE.
// A guild read while its frame is parsed must come out as the parsed tree decodes it, error
// text and all.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>

#include "discord/frame.hpp"
#include "discord/types.hpp"

namespace {

bool same(const discord::Guild& a, const discord::Guild& b) {
  if (a.id != b.id || a.name != b.name || a.unavailable != b.unavailable) return false;
  if (a.channels.size() != b.channels.size()) return false;
  for (std::size_t i = 0; i < a.channels.size(); ++i) {
    const discord::Channel& x = a.channels[i];
    const discord::Channel& y = b.channels[i];
    if (x.id != y.id || x.guild_id != y.guild_id || x.name != y.name || x.type != y.type || x.position != y.position)
      return false;
  }
  return true;
}

// Counts the members of every object in a document, duplicates included.
struct MemberCounter {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  std::size_t members = 0;
  using sv = boost::json::string_view;
  using ec = boost::json::error_code;
  bool on_document_begin(ec&) { return true; }
  bool on_document_end(ec&) { return true; }
  bool on_object_begin(ec&) { return true; }
  bool on_object_end(std::size_t n, ec&) { members += n; return true; }
  bool on_array_begin(ec&) { return true; }
  bool on_array_end(std::size_t, ec&) { return true; }
  bool on_key_part(sv, std::size_t, ec&) { return true; }
  bool on_key(sv, std::size_t, ec&) { return true; }
  bool on_string_part(sv, std::size_t, ec&) { return true; }
  bool on_string(sv, std::size_t, ec&) { return true; }
  bool on_number_part(sv, ec&) { return true; }
  bool on_int64(std::int64_t, sv, ec&) { return true; }
  bool on_uint64(std::uint64_t, sv, ec&) { return true; }
  bool on_double(double, sv, ec&) { return true; }
  bool on_bool(bool, ec&) { return true; }
  bool on_null(ec&) { return true; }
  bool on_comment_part(sv, ec&) { return true; }
  bool on_comment(sv, ec&) { return true; }
};

std::size_t tree_members(const boost::json::value& value) {
  std::size_t members = 0;
  if (const auto* object = value.if_object()) {
    members += object->size();
    for (const auto& member : *object) members += tree_members(member.value());
  } else if (const auto* array = value.if_array()) {
    for (const auto& element : *array) members += tree_members(element);
  }
  return members;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static discord::FrameDecoder decoder;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto frame = decoder.decode(false, input); !frame && frame.error().text.empty()) __builtin_trap();

  boost::json::error_code ec;
  boost::json::parse_options one_less;  // room for the frame around the payload
  one_less.max_depth -= 1;
  boost::json::value tree = boost::json::parse(input, ec, {}, one_less);
  if (ec) return 0;
  // A tree keeps one of duplicate members where the parser's events show them all; the two
  // readings differ there by design.
  boost::json::basic_parser<MemberCounter> counter{boost::json::parse_options{}};
  counter.write_some(false, input.data(), input.size(), ec);
  if (ec || counter.handler().members != tree_members(tree)) return 0;
  auto frame = decoder.decode(false, R"({"t":"GUILD_CREATE","op":0,"d":)" + std::string(input) + "}");
  if (!frame || frame->guild == nullptr) __builtin_trap();
  discord::Guild want;
  auto decoded = discord::decode(tree.is_null() ? boost::json::value(boost::json::object()) : tree, want);
  const discord::DecodedGuild& got = *frame->guild;
  if (got.decoded.has_value() != decoded.has_value()) __builtin_trap();
  if (!decoded && got.decoded.error().text != decoded.error().text) __builtin_trap();
  if (!same(got.guild, want)) __builtin_trap();
  return 0;
}
