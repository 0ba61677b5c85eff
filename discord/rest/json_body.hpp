#pragma once
// The one parse of a REST answer's JSON (records, a 429's body, GET gateway's), within a bound:
// the parsed tree and the parser's own stack of values together take at most kMaxTreeBytes, so
// an answer that is small on the wire but large as a tree (16 MiB of `[0,0,...]` would take some
// 260 MB) fails as a decode error instead of exhausting the bot.
//
// Executor: any thread; each parse is its own.

#include <cstddef>
#include <string_view>

#include <boost/json/memory_resource.hpp>
#include <boost/json/value.hpp>

#include "base/error.hpp"

namespace discord {

// The memory one parse may take, counted over both of its uses. The tree's memory comes from
// `tree` (the heap by default), through the count; it must outlive the budget, and the budget
// must outlive the parsed value.
class JsonBudget {
 public:
  static constexpr std::size_t kMaxTreeBytes = std::size_t{64} << 20;

  explicit JsonBudget(boost::json::memory_resource* tree = nullptr, std::size_t limit = kMaxTreeBytes);
  JsonBudget(const JsonBudget&) = delete;
  JsonBudget& operator=(const JsonBudget&) = delete;

  std::size_t limit() const { return limit_; }
  // Bytes held right now, tree and stack together.
  std::size_t used() const { return used_; }
  // A parse in it failed for its size.
  bool exceeded() const { return exceeded_; }

 private:
  friend base::Result<boost::json::value> parse_json_body(std::string_view, JsonBudget&);

  // Passes allocations on to `upstream` while the budget allows, else throws Exceeded.
  class Counted final : public boost::json::memory_resource {
   public:
    Counted(JsonBudget& budget, boost::json::memory_resource* upstream) : budget_(budget), upstream_(upstream) {}

   private:
    void* do_allocate(std::size_t bytes, std::size_t align) override;
    void do_deallocate(void* p, std::size_t bytes, std::size_t align) override;
    bool do_is_equal(const boost::json::memory_resource& other) const noexcept override { return this == &other; }
    JsonBudget& budget_;
    boost::json::memory_resource* upstream_;
  };
  struct Exceeded {};

  std::size_t limit_;
  std::size_t used_ = 0;
  bool exceeded_ = false;
  Counted tree_;
  Counted stack_;
};

// `body` as JSON, its tree in `budget`. Error texts: the parser's message for a body that is no
// JSON ("syntax error", "incomplete JSON", ...), and for one whose tree passes the budget:
//   answer too large to decode: its tree passes <limit> bytes
base::Result<boost::json::value> parse_json_body(std::string_view body, JsonBudget& budget);

}  // namespace discord
