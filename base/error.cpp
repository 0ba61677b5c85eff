#include "base/error.hpp"

#include <cctype>
#include <cstring>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace base {

namespace {

std::string lower_first(const char* text, std::string fallback) {
  std::string s = text ? text : std::move(fallback);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace

std::string errno_text(int err) { return lower_first(strerrordesc_np(err), "errno " + std::to_string(err)); }

std::string signal_text(int sig) { return lower_first(sigdescr_np(sig), "signal " + std::to_string(sig)); }

void throw_cancelled() { throw boost::system::system_error(boost::asio::error::operation_aborted); }

}  // namespace base
