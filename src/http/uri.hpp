// Service origins and request targets, judged strictly by RFC 3986 over Boost.URL.
#pragma once

#include "../transport/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Net::Weather::detail {

// Where a service is, and so where its exchanges go: "http://host[:port]" or
// "https://host[:port]" and at most a final "/", as parseOrigin reads it.
struct ServiceOrigin {
  std::string host;        // the name or address to resolve and verify, without brackets
  std::string port;        // decimal: the URL's port, or 80 or 443
  std::string hostHeader;  // the Host field: the authority as written after "//", host and any port
  bool tls = false;        // https: TLS over the connection, peer verified
};

// The origin `text` names, or why it names none ("a path is not allowed"): the
// scheme http or https in any letter case; a host that is a name of letters, digits,
// "-", "." and "_" (but none the resolver would read as an IPv4 address in another
// form, such as 0177.0.0.1, 127.1 or 2130706433), an IPv4 address a.b.c.d or a
// bracketed IPv6 address; a port from 1 to 65535; no user information, path, query
// or fragment.
[[nodiscard]] Result<ServiceOrigin, std::string> parseOrigin(std::string_view text);

// The offset of the first character at fault in `text`, a path and an optional query
// without a fragment (the part of a URI after its authority), judged by RFC 3986's
// character sets for a path and a query; nothing when there is none. A "#" is at fault.
[[nodiscard]] std::optional<std::size_t> firstInvalidPathOrQueryCharacter(std::string_view text) noexcept;

}  // namespace Net::Weather::detail
