#include "discord/frame/inflater.hpp"

#include <span>

namespace discord {

Inflater::Inflater(std::size_t piece_size) : piece_size_(piece_size > 0 ? piece_size : 1) {}

base::Result<base::ZlibInflater::Inflated> Inflater::next(std::string& buffer) {
  if (buffer.size() < piece_size_) buffer.resize(piece_size_);
  return zlib_.inflate(std::span<char>(buffer.data(), piece_size_));
}

}  // namespace discord
