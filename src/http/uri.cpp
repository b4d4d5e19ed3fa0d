#include "uri.hpp"

#include <boost/url/grammar/charset.hpp>
#include <boost/url/grammar/hexdig_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <boost/url/scheme.hpp>

#include <charconv>

namespace Net::Weather::detail {
namespace {

// A path's characters and "/", and from the first "?" on a query's, which add only
// "?" itself; percent escapes aside.
constexpr auto pathAndQueryChars = boost::urls::pchars + '/' + '?';

// A host name's characters: those of DNS names, and "_" that some hosts carry.
constexpr boost::urls::grammar::lut_chars hostNameChars(
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._");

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
  if (!uri.encoded_path().empty() && uri.encoded_path() != "/") return "a path is not allowed";
  if (uri.has_query()) return "a query is not allowed";
  if (uri.has_fragment()) return "a fragment is not allowed";
  switch (uri.host_type()) {
    case boost::urls::host_type::name:
      if (uri.encoded_host().empty()) return "the host is empty";
      if (boost::urls::grammar::find_if_not(uri.encoded_host().begin(), uri.encoded_host().end(), hostNameChars) !=
          uri.encoded_host().end()) {
        return "the host name holds a character that a host name cannot hold";
      }
      break;
    case boost::urls::host_type::ipv4:
    case boost::urls::host_type::ipv6: break;
    default: return "the host is neither a name, an IPv4 address nor a bracketed IPv6 address";
  }
  if (uri.has_port() && !isPortNumber(uri.port())) return "the port is not a number from 1 to 65535";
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
