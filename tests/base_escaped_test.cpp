#include "base/escaped.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

std::exception_ptr caught(const std::function<void()>& thrower) {
  try {
    thrower();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(ExceptionText, NamesWhatEscaped) {
  struct Case {
    const char* name;
    std::exception_ptr escaped;
    std::string text;
  };
  const Case cases[] = {
      {"std::exception", caught([] { throw std::runtime_error("socket gone"); }), "socket gone"},
      {"derived, by its own what()",
       caught([] { throw std::system_error(std::make_error_code(std::errc::io_error), "write"); }),
       std::system_error(std::make_error_code(std::errc::io_error), "write").what()},
      {"not a std::exception", caught([] { throw 42; }), "unknown exception"},
      {"made without throwing", std::make_exception_ptr(std::logic_error("made")), "made"},
      {"null", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::exception_text(c.escaped), c.text);
  }
}

}  // namespace
