#include "discord/frame.hpp"

#include <boost/json/error.hpp>

namespace discord {

namespace {

std::unexpected<FrameError> decode_error(std::string text) {
  return std::unexpected(FrameError{FrameFailure::kDecode, std::move(text)});
}

}  // namespace

FrameDecoder::FrameDecoder() = default;

std::expected<Frame, FrameError> FrameDecoder::decode(bool binary, std::string_view data) {
  if (!binary) return parse(data);
  if (auto inflated = inflater_.inflate(data, inflated_); !inflated) {
    return std::unexpected(FrameError{FrameFailure::kUncompress, std::move(inflated.error().text)});
  }
  return parse(inflated_);
}

std::expected<Frame, FrameError> FrameDecoder::parse(std::string_view json) {
  // The previous tree goes first: it lives in the arena that is about to be reused.
  root_.reset();
  arena_.reset();
  parser_.reset(boost::json::storage_ptr(&arena_));
  boost::system::error_code ec;
  parser_.write(json.data(), json.size(), ec);
  if (ec) return decode_error(ec.message());
  root_.emplace(parser_.release());

  const boost::json::object* object = root_->if_object();
  if (object == nullptr) return decode_error("frame is not a JSON object");
  Frame frame;
  if (const boost::json::value* op = object->if_contains("op")) {
    if (!op->is_int64()) return decode_error("\"op\" is not an integer");
    frame.op = static_cast<int>(op->get_int64());
  } else {
    return decode_error("frame has no \"op\"");
  }
  if (const boost::json::value* s = object->if_contains("s"); s != nullptr && !s->is_null()) {
    if (!s->is_int64()) return decode_error("\"s\" is not an integer");
    frame.s = s->get_int64();
  }
  if (const boost::json::value* t = object->if_contains("t"); t != nullptr && !t->is_null()) {
    if (!t->is_string()) return decode_error("\"t\" is not a string");
    frame.t = t->get_string();
  }
  frame.d = object->if_contains("d");
  return frame;
}

}  // namespace discord
