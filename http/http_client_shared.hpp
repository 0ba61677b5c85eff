#pragma once
// What every connection of one loop shares, REST's and the gateway's: the name look-ups and the
// TLS client context. The session makes one at its construction, before its loop is busy, and
// hands it to its REST transport and its gateway; a test makes one for its own loop.
//
// Executor: the resolver belongs to the loop given to make(); the TLS context is used there too.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "base/error.hpp"
#include "http/host_resolver.hpp"
#include "http/tls_client_context.hpp"

namespace http {

struct HttpClientShared {
  // A resolver on `executor` that looks up through `lookup`, and the TLS context with the
  // system's certificates loaded now.
  static HttpClientShared make(const boost::asio::any_io_executor& executor,
                               HostResolver::LookupFunction lookup = HostResolver::system_lookup);

  std::shared_ptr<HostResolver> resolver;
  // Or why the certificates did not load ("tls certificates: <reason>"): every TLS connection
  // then fails with that.
  base::Result<std::shared_ptr<TlsClientContext>> tls = base::fail("tls certificates: not loaded");
};

}  // namespace http
