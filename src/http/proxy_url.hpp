// An HTTP proxy as a URL names it: where it is, and the credentials that go to it
// alone.
#pragma once

#include "../transport/result.hpp"
#include "uri.hpp"

#include <string>
#include <string_view>

namespace Net::Weather::detail {

struct ProxyServer {
  ServiceOrigin origin;  // host and port as parseOrigin reads them; never TLS
  // "Basic <token>" for Proxy-Authorization, or empty without credentials. A secret:
  // it goes to the proxy and into no message.
  std::string authorization;
};

// The proxy `text` names, or why it names none, in words that never show the
// credentials: "http://[user[:password]@]host[:port]", the scheme in any letter case
// ("the scheme socks5 is not supported" for another), the host and port as
// parseOrigin reads them (port 80 when not given), user and password percent-decoded.
[[nodiscard]] Result<ProxyServer, std::string> parseProxy(std::string_view text);

// "http://host:port", an IPv6 host in brackets, the port always written and never
// the credentials.
[[nodiscard]] std::string proxyText(const ProxyServer& proxy);

// The route a connection to a service takes, as kept connections and TLS sessions
// are told apart by it: empty directly, else the proxy as proxyText writes it.
[[nodiscard]] std::string routeName(const ProxyServer* proxy);

// "host:port" for a CONNECT's target and for messages, an IPv6 host in brackets.
[[nodiscard]] std::string authorityOf(const ServiceOrigin& origin);

// `target` (a path and an optional query) in absolute form, as a request to a
// proxy carries it: "http://" + origin.hostHeader + target.
[[nodiscard]] std::string absoluteFormTarget(const ServiceOrigin& origin, std::string_view target);

// RFC 4648 base64 with padding, for the Basic token.
[[nodiscard]] std::string base64(std::string_view bytes);

}  // namespace Net::Weather::detail
