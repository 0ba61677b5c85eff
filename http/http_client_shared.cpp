/*
 * Bundles a new resolver with the TLS context; a failed certificate load stays in `tls` as an
 * error.
 */
#include "http/http_client_shared.hpp"

#include <utility>

namespace http {

HttpClientShared HttpClientShared::make(const boost::asio::any_io_executor& executor,
                                        HostResolver::LookupFunction lookup) {
  return {.resolver = std::make_shared<HostResolver>(executor, std::move(lookup)), .tls = TlsClientContext::make()};
}

}  // namespace http
