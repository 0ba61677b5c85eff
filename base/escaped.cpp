#include "base/escaped.hpp"

namespace base {

std::string exception_text(std::exception_ptr escaped) {
  if (!escaped) return {};
  try {
    std::rethrow_exception(escaped);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace base
