#include "no_proxy.hpp"

#include <boost/beast/core/string.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace Net::Weather::detail {
namespace {

bool isSeparator(char c) {
  return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

template <class Number>
std::optional<Number> decimal(std::string_view text, Number least, Number most) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < least || value > most) {
    return std::nullopt;
  }
  return value;
}

struct Address {
  std::array<std::uint8_t, 16> bytes{};
  bool ipv4 = false;
};

// An address written as inet_pton reads it, IPv4 as IPv4-mapped IPv6.
std::optional<Address> addressFrom(std::string_view text) {
  const std::string copy(text);
  Address address;
  in_addr v4{};
  if (::inet_pton(AF_INET, copy.c_str(), &v4) == 1) {
    address.ipv4 = true;
    address.bytes[10] = 0xFF;
    address.bytes[11] = 0xFF;
    std::memcpy(address.bytes.data() + 12, &v4, 4);
    return address;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, copy.c_str(), &v6) == 1) {
    std::memcpy(address.bytes.data(), &v6, 16);
    return address;
  }
  return std::nullopt;
}

bool withinPrefix(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b, unsigned bits) {
  const unsigned whole = bits / 8;
  if (!std::equal(a.begin(), a.begin() + whole, b.begin())) return false;
  const unsigned rest = bits % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFFU << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

// A host name's characters, as parseOrigin takes them.
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_'; }

// Whether the resolver reads `name` as an IPv4 address in some form (127.1,
// 0x7f.0.0.1): such a host is never a service's, so such an entry is a mistake.
bool readAsIpv4Address(std::string_view name) {
  const std::string text(name);
  in_addr address{};
  return ::inet_aton(text.c_str(), &address) != 0;
}

// An entry in its parts: "[v6]", "[v6/bits]" or "[v6]/bits", then ":port"; or, with
// one ":" at most, "host", "host/bits" and "host:port"; or a bare IPv6 address,
// whose several ":" leave no room for a port.
struct EntryParts {
  std::string_view host;
  std::optional<std::string_view> prefixBits;
  std::optional<std::string_view> port;
  bool bracketed = false;
};

std::optional<std::string_view> afterMark(std::string_view& text, char mark) {
  const auto at = text.find(mark);
  if (at == std::string_view::npos) return std::nullopt;
  const auto after = text.substr(at + 1);
  text = text.substr(0, at);
  return after;
}

std::optional<EntryParts> partsOf(std::string_view entry) {
  EntryParts parts;
  if (entry.starts_with('[')) {
    const auto close = entry.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.bracketed = true;
    parts.host = entry.substr(1, close - 1);
    std::string_view rest = entry.substr(close + 1);
    parts.port = afterMark(rest, ':');
    if (rest.starts_with('/')) {
      parts.prefixBits = rest.substr(1);
    } else if (!rest.empty()) {
      return std::nullopt;
    }
    if (const auto inside = afterMark(parts.host, '/')) {
      if (parts.prefixBits) return std::nullopt;
      parts.prefixBits = inside;
    }
    return parts;
  }
  parts.host = entry;
  const auto colon = entry.find(':');
  if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    parts.port = afterMark(parts.host, ':');
  }
  parts.prefixBits = afterMark(parts.host, '/');
  return parts;
}

std::optional<NoProxyEntry> entryFrom(std::string_view text) {
  const auto parts = partsOf(text);
  if (!parts || parts->host.empty()) return std::nullopt;
  NoProxyEntry entry;
  if (parts->port) {
    entry.port = decimal<std::uint16_t>(*parts->port, 1, 65535);
    if (!entry.port) return std::nullopt;
  }
  if (parts->host == "*" && !parts->bracketed && !parts->prefixBits) return entry;

  if (const auto address = addressFrom(parts->host)) {
    // An IPv4 address in brackets is no URL's host.
    if (parts->bracketed && address->ipv4) return std::nullopt;
    entry.kind = NoProxyEntry::Kind::address;
    entry.address = address->bytes;
    entry.ipv4 = address->ipv4;
    if (parts->prefixBits) {
      const auto bits = decimal<unsigned>(*parts->prefixBits, 0, address->ipv4 ? 32U : 128U);
      if (!bits) return std::nullopt;
      entry.prefixBits = address->ipv4 ? 96 + *bits : *bits;
    }
    return entry;
  }
  if (parts->bracketed || parts->prefixBits) return std::nullopt;

  std::string_view name = parts->host;
  if (name.starts_with("*.")) {
    name.remove_prefix(2);
  } else if (name.starts_with('.')) {
    name.remove_prefix(1);
  }
  if (name.ends_with('.')) name.remove_suffix(1);  // the root's dot names the same host
  if (name.empty() || name.starts_with('.') || !std::all_of(name.begin(), name.end(), isNameChar) ||
      readAsIpv4Address(name)) {
    return std::nullopt;
  }
  entry.kind = NoProxyEntry::Kind::name;
  entry.name = lowerCase(name);
  return entry;
}

bool nameMatches(std::string_view entry, std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.size() == entry.size()) return boost::beast::iequals(host, entry);
  return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
         boost::beast::iequals(host.substr(host.size() - entry.size()), entry);
}

}  // namespace

Result<NoProxyList, std::string> parseNoProxy(std::string_view text) {
  NoProxyList list;
  std::size_t at = 0;
  while (at < text.size()) {
    if (isSeparator(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && !isSeparator(text[end])) ++end;
    const std::string_view item = text.substr(at, end - at);
    auto entry = entryFrom(item);
    if (!entry) {
      return "the entry \"" + std::string(item) + "\" is neither a host name, an address nor a CIDR block";
    }
    list.push_back(std::move(*entry));
    at = end;
  }
  return list;
}

bool bypassesProxy(const NoProxyList& list, const ServiceOrigin& origin) {
  const auto address = addressFrom(origin.host);
  const auto port = decimal<std::uint16_t>(origin.port, 1, 65535);
  return std::any_of(list.begin(), list.end(), [&](const NoProxyEntry& entry) {
    if (entry.port && entry.port != port) return false;
    switch (entry.kind) {
      case NoProxyEntry::Kind::everyHost: return true;
      case NoProxyEntry::Kind::name: return !address && nameMatches(entry.name, origin.host);
      case NoProxyEntry::Kind::address:
        return address && address->ipv4 == entry.ipv4 && withinPrefix(address->bytes, entry.address, entry.prefixBits);
    }
    return false;
  });
}

}  // namespace Net::Weather::detail
