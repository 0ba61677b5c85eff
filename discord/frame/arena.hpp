#pragma once
// FrameArena: the memory of one parsed frame, handed out by bumping a pointer and taken back all
// at once before the next frame. It keeps its memory, so a steady stream of frames allocates
// nothing after the first large one. Owned by one decoder, used by one thread at a time.

#include <cstddef>
#include <memory>
#include <vector>

#include <boost/json/memory_resource.hpp>
#include <boost/json/storage_ptr.hpp>

namespace discord {

class FrameArena final : public boost::json::memory_resource {
 public:
  FrameArena() = default;
  FrameArena(const FrameArena&) = delete;
  FrameArena& operator=(const FrameArena&) = delete;

  // Forgets every allocation; the values made from the arena must be gone.
  void reset();

 private:
  struct Block {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;
  };

  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const boost::json::memory_resource& other) const noexcept override { return this == &other; }

  std::vector<Block> blocks_;
  std::size_t block_ = 0;   // the block being filled
  std::size_t offset_ = 0;  // the first free byte in it
};

}  // namespace discord

// Values in the arena need not free anything one by one.
template <>
struct boost::json::is_deallocate_trivial<discord::FrameArena> : std::true_type {};
