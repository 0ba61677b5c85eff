/*
 * Sorts out the statuses that redirect and resolves a Location against the current address into an
 * absolute one.
 */
#include "http/redirect.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace http {

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

base::Result<std::string> redirect_target(std::string_view current, std::string_view location) {
  auto bad = [] { return base::fail("URL using bad/illegal format or missing URL"); };
  auto base_url = boost::urls::parse_uri(current);
  auto reference = boost::urls::parse_uri_reference(location);
  if (!base_url || !reference) return bad();
  boost::urls::url next(*base_url);
  if (!next.resolve(*reference)) return bad();
  return std::string(next.buffer());
}

}  // namespace http
