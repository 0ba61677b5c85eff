#pragma once
// IdTable: where each cached record lives, found by its 64-bit ID. A flat, open-addressed table
// of 8-byte places (a guild's index and a slot in it); the ID itself is not stored here but read
// back from the record a place names, through the `key_of` each call is given, so a channel costs
// the table 8 bytes over its load factor instead of a node of a hash map. Linear probing with
// backward-shift erasure, so no tombstones pile up as channels come and go.
//
// Executor: none of its own; its owner's (the cache's, on the session's loop).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace discord {

// A record's place: the guild entry that holds it and its slot there.
struct Place {
  std::uint32_t guild = kNone;
  std::uint32_t slot = 0;
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  bool empty() const { return guild == kNone; }
};

class IdTable {
 public:
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return places_.size(); }

  // The place of `id`, or null. Valid until the next insert or erase.
  template <class KeyOf>
  Place* find(std::uint64_t id, const KeyOf& key_of) {
    if (places_.empty()) return nullptr;
    for (std::size_t at = home(id);; at = next(at)) {
      Place& place = places_[at];
      if (place.empty()) return nullptr;
      if (key_of(place) == id) return &place;
    }
  }

  // Adds the place of an ID that the table does not hold; `key_of(place)` must give it already.
  template <class KeyOf>
  void insert(Place place, const KeyOf& key_of) {
    if ((size_ + 1) * 8 > places_.size() * 7) grow(key_of);
    put(place, key_of(place));
    ++size_;
  }

  // Forgets `id`; its record must still give it through `key_of`.
  template <class KeyOf>
  void erase(std::uint64_t id, const KeyOf& key_of) {
    Place* found = find(id, key_of);
    if (found == nullptr) return;
    std::size_t hole = static_cast<std::size_t>(found - places_.data());
    // Moves each later place of the run back into the hole when its home allows it.
    for (std::size_t at = next(hole);; at = next(at)) {
      Place& place = places_[at];
      if (place.empty()) break;
      const std::size_t want = home(key_of(place));
      const bool reachable = hole <= at ? (want <= hole || want > at) : (want <= hole && want > at);
      if (reachable) {
        places_[hole] = place;
        hole = at;
      }
    }
    places_[hole] = Place{};
    --size_;
  }

  // Room for `count` IDs without growing again.
  template <class KeyOf>
  void reserve(std::size_t count, const KeyOf& key_of) {
    if (count * 8 > places_.size() * 7) grow(key_of, count);
  }

 private:
  std::size_t home(std::uint64_t id) const {
    // Fibonacci hashing: a snowflake's low bits are a counter, its high bits a time.
    return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  std::size_t next(std::size_t at) const { return (at + 1) & (places_.size() - 1); }

  void put(Place place, std::uint64_t id) {
    std::size_t at = home(id);
    while (!places_[at].empty()) at = next(at);
    places_[at] = place;
  }

  template <class KeyOf>
  void grow(const KeyOf& key_of, std::size_t count = 0) {
    std::size_t capacity = places_.empty() ? 16 : places_.size() * 2;
    while (std::max(count, size_ + 1) * 8 > capacity * 7) capacity *= 2;
    std::vector<Place> old(capacity);
    old.swap(places_);
    shift_ = 64;
    for (std::size_t c = capacity; c > 1; c >>= 1) --shift_;
    for (const Place& place : old) {
      if (!place.empty()) put(place, key_of(place));
    }
  }

  std::vector<Place> places_;  // a power of two of them, at most 7/8 taken
  std::size_t size_ = 0;
  int shift_ = 64;
};

}  // namespace discord
