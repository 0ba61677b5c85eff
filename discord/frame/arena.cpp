#include "discord/frame/arena.hpp"

#include <algorithm>

namespace discord {

namespace {

constexpr std::size_t kFirstBlock = 64 * 1024;

}  // namespace

void FrameArena::reset() {
  // A frame that needed several blocks gets them as one next time.
  if (blocks_.size() > 1) {
    std::size_t total = 0;
    for (const Block& block : blocks_) total += block.size;
    blocks_.clear();
    blocks_.push_back(Block{std::make_unique_for_overwrite<unsigned char[]>(total), total});
  }
  block_ = 0;
  offset_ = 0;
}

void* FrameArena::do_allocate(std::size_t bytes, std::size_t alignment) {
  while (block_ < blocks_.size()) {
    Block& block = blocks_[block_];
    std::size_t start = (offset_ + alignment - 1) & ~(alignment - 1);
    if (start + bytes <= block.size) {
      offset_ = start + bytes;
      return block.bytes.get() + start;
    }
    ++block_;
    offset_ = 0;
  }
  std::size_t size = std::max({kFirstBlock, bytes + alignment, blocks_.empty() ? 0 : blocks_.back().size * 2});
  blocks_.push_back(Block{std::make_unique_for_overwrite<unsigned char[]>(size), size});
  block_ = blocks_.size() - 1;
  std::size_t start = 0;  // new[] memory is aligned for every fundamental type
  offset_ = start + bytes;
  return blocks_.back().bytes.get() + start;
}

}  // namespace discord
