// An exchange named by one URL, for the tests and fuzz targets that reach hosts, ports
// and IPv6 literals getConditions cannot: the URL split with Boost.URL into the origin
// and the target that the library's exchange takes.
#pragma once

#include "../../src/http/exchange.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace Net::Weather::testing {

// A URL as the exchange takes it.
struct HttpUri {
  // Plain HTTP: the host to resolve (a name or an address, without brackets), the
  // URL's port or "80", and the Host field (the authority as written after "//").
  detail::ServiceOrigin origin;
  std::string target;  // path and query exactly as written, "/" for none; the fragment is left out
};

// The parse of the whole text as a URI with a scheme, or nothing when RFC 3986 does
// not allow it.
[[nodiscard]] std::optional<HttpUri> parseHttpUri(std::string_view text);

// One GET of `uri` over plain HTTP, without a deadline.
[[nodiscard]] detail::Result<detail::HttpReply> exchange(const HttpUri& uri, const detail::ReplyLimits& limits = {});

}  // namespace Net::Weather::testing
