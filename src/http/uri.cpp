#include "uri.hpp"

#include <boost/url/grammar/charset.hpp>
#include <boost/url/grammar/hexdig_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <boost/url/scheme.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <string>

namespace Net::Weather::detail {
namespace {

// A path's characters and "/", and from the first "?" on a query's, which add only
// "?" itself; percent escapes aside.
constexpr auto pathAndQueryChars = boost::urls::pchars + '/' + '?';

// The faults that more than one check finds.
constexpr std::string_view portFault = "the port is not a number from 1 to 65535";
constexpr std::string_view numericHostFault = "the host is a numeric address in a form other than a.b.c.d";
constexpr std::string_view hostKindFault = "the host is neither a name, an IPv4 address nor a bracketed IPv6 address";

// A host name's characters: those of DNS names, and "_" that some hosts carry.
constexpr boost::urls::grammar::lut_chars hostNameChars(
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._");

// Whether the resolver reads `name` as an IPv4 address: getaddrinfo takes every form
// inet_aton does (0177.0.0.1 and 0x7f.1 are 127.0.0.1, 2130706433 too), while the
// URL parser calls only decimal a.b.c.d an address and TLS checks the rest as names.
bool readAsIpv4Address(std::string_view name) {
  const std::string text(name);
  in_addr address{};
  return ::inet_aton(text.c_str(), &address) != 0;
}

// What is wrong with an authority that the URL parser ended early, leaving its rest
// to a path that does not begin with "/": a port that is not all digits, or more
// after a host's address.
std::string_view authorityFault(const boost::urls::url_view& uri) {
  if (uri.has_port()) return portFault;
  if (uri.host_type() == boost::urls::host_type::ipv4) return numericHostFault;
  return hostKindFault;
}

bool isPortNumber(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 65535;
}

}  // namespace

Result<ServiceOrigin, std::string> parseOrigin(std::string_view text) {
  const auto parsed = boost::urls::parse_uri(text);
  if (!parsed || !parsed->has_authority()) return "not a URL of the form http://host[:port] or https://host[:port]";
  const boost::urls::url_view& uri = *parsed;
  const auto scheme = uri.scheme_id();
  if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) {
    return "the scheme is neither http nor https";
  }
  if (uri.has_userinfo()) return "user information is not allowed";
  const auto path = uri.encoded_path();
  if (!path.empty() && !path.starts_with('/')) return std::string(authorityFault(uri));
  if (!path.empty() && path != "/") return "a path is not allowed";
  if (uri.has_query()) return "a query is not allowed";
  if (uri.has_fragment()) return "a fragment is not allowed";
  switch (uri.host_type()) {
    case boost::urls::host_type::name:
      if (uri.encoded_host().empty()) return "the host is empty";
      if (boost::urls::grammar::find_if_not(uri.encoded_host().begin(), uri.encoded_host().end(), hostNameChars) !=
          uri.encoded_host().end()) {
        return "the host name holds a character that a host name cannot hold";
      }
      // Connected to as an address but verified as a name: refused.
      if (readAsIpv4Address(uri.encoded_host())) return std::string(numericHostFault);
      break;
    case boost::urls::host_type::ipv4:
    case boost::urls::host_type::ipv6: break;
    default: return std::string(hostKindFault);
  }
  if (uri.has_port() && !isPortNumber(uri.port())) return std::string(portFault);
  ServiceOrigin origin;
  origin.tls = scheme == boost::urls::scheme::https;
  origin.host = uri.encoded_host_address();
  origin.port = uri.has_port() ? std::string(uri.port()) : origin.tls ? "443" : "80";
  origin.hostHeader = uri.encoded_host_and_port();
  return origin;
}

std::optional<std::size_t> firstInvalidPathOrQueryCharacter(std::string_view text) noexcept {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* at = begin; (at = boost::urls::grammar::find_if_not(at, end, pathAndQueryChars)) != end; at += 3) {
    const bool percentEscape = *at == '%' && end - at >= 3 && boost::urls::grammar::hexdig_chars(at[1]) &&
                               boost::urls::grammar::hexdig_chars(at[2]);
    if (!percentEscape) return static_cast<std::size_t>(at - begin);
  }
  return std::nullopt;
}

}  // namespace Net::Weather::detail
