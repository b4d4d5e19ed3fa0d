#include "proxy_url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <cstdint>

namespace Net::Weather::detail {

Result<ProxyServer, std::string> parseProxy(std::string_view text) {
  const auto parsed = boost::urls::parse_uri(text);
  if (!parsed || !parsed->has_authority()) return "not a URL of the form http://[user[:password]@]host[:port]";
  if (parsed->scheme_id() != boost::urls::scheme::http) {
    return "the scheme " + std::string(parsed->scheme()) + " is not supported";
  }
  // The rest is read as a service's origin is, once the credentials are out of it.
  boost::urls::url withoutCredentials(*parsed);
  withoutCredentials.remove_userinfo();
  auto origin = parseOrigin(withoutCredentials.buffer());
  if (!origin) return std::move(origin).failure();
  ProxyServer proxy{std::move(origin).value(), {}};
  if (parsed->has_userinfo()) {
    std::string credentials = parsed->user();
    credentials += ':';
    credentials += parsed->password();
    proxy.authorization = "Basic " + base64(credentials);
  }
  return proxy;
}

std::string authorityOf(const ServiceOrigin& origin) {
  const bool ipv6 = origin.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + origin.host + "]" : origin.host) + ":" + origin.port;
}

std::string proxyText(const ProxyServer& proxy) { return "http://" + authorityOf(proxy.origin); }

std::string routeName(const ProxyServer* proxy) { return proxy == nullptr ? std::string() : proxyText(*proxy); }

std::string absoluteFormTarget(const ServiceOrigin& origin, std::string_view target) {
  std::string absolute = origin.tls ? "https://" : "http://";
  absolute += origin.hostHeader;
  absolute += target;
  return absolute;
}

std::string base64(std::string_view bytes) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  encoded.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t taken = bytes.size() - at < 3 ? bytes.size() - at : 3;
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      group = (group << 8U) | (i < taken ? static_cast<unsigned char>(bytes[at + i]) : 0U);
    }
    for (std::size_t i = 0; i < 4; ++i) {
      encoded += i <= taken ? alphabet[(group >> (18 - 6 * i)) & 0x3FU] : '=';
    }
  }
  return encoded;
}

}  // namespace Net::Weather::detail
