// The hosts a client reaches directly though it has a proxy: a list as curl's
// no_proxy reads, matched against the service's host as written, never resolved.
#pragma once

#include "../transport/result.hpp"
#include "uri.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Net::Weather::detail {

struct NoProxyEntry {
  enum class Kind { everyHost, name, address };
  Kind kind = Kind::everyHost;
  std::string name;  // lower case, without a leading "." or "*.": matches itself and every name under it
  // An address and its prefix length: an IPv4 address as IPv4-mapped IPv6, its
  // prefix counted from 96, so that one comparison serves both families.
  std::array<std::uint8_t, 16> address{};
  unsigned prefixBits = 128;
  bool ipv4 = false;
  std::optional<std::uint16_t> port;  // only this port, when given
};

using NoProxyList = std::vector<NoProxyEntry>;

// The entries of `text`, separated by commas and/or white space, or why one is
// none: "the entry \"a/b\" is neither a host name, an address nor a CIDR block".
// Each entry is "*", a name ("example.com", ".example.com" or "*.example.com"), an
// IPv4 or IPv6 address (with or without brackets) or a CIDR block, any of them
// followed by ":port"; in any letter case.
[[nodiscard]] Result<NoProxyList, std::string> parseNoProxy(std::string_view text);

// Whether `origin` is reached directly under `list`: a name entry matches the host
// itself and every name under it, an address or block a host written as an address
// within it, and an entry with a port that port alone.
[[nodiscard]] bool bypassesProxy(const NoProxyList& list, const ServiceOrigin& origin);

}  // namespace Net::Weather::detail
