#include "discord/rest/json_body.hpp"

#include <string>

#include <boost/json/parser.hpp>

namespace discord {

JsonBudget::JsonBudget(boost::json::memory_resource* tree, std::size_t limit)
    : limit_(limit),
      tree_(*this, tree != nullptr ? tree : boost::json::storage_ptr().get()),
      stack_(*this, boost::json::storage_ptr().get()) {}

void* JsonBudget::Counted::do_allocate(std::size_t bytes, std::size_t align) {
  if (bytes > budget_.limit_ - budget_.used_) throw Exceeded{};
  void* block = upstream_->allocate(bytes, align);
  budget_.used_ += bytes;
  return block;
}

void JsonBudget::Counted::do_deallocate(void* p, std::size_t bytes, std::size_t align) {
  upstream_->deallocate(p, bytes, align);
  budget_.used_ -= bytes;
}

base::Result<boost::json::value> parse_json_body(std::string_view body, JsonBudget& budget) {
  // The parser's stack of values fits in the scratch buffer for a usual answer (a message
  // record: some fifty values), so it takes nothing from the heap; a larger answer's goes on
  // through the budget.
  unsigned char scratch[2048];
  try {
    boost::json::parser parser(&budget.stack_, {}, scratch, sizeof scratch);
    parser.reset(&budget.tree_);
    boost::system::error_code error;
    parser.write(body.data(), body.size(), error);
    if (error) return base::fail(error.message());
    return parser.release();
  } catch (const JsonBudget::Exceeded&) {
    budget.exceeded_ = true;
    return base::fail("answer too large to decode: its tree passes " + std::to_string(budget.limit_) + " bytes");
  }
}

}  // namespace discord
