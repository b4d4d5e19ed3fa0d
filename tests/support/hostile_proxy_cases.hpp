// Proxies that refuse a CONNECT, or answer it as no proxy should, one table for the
// layers that open a tunnel: the tunnel over a socket (proxy_tunnel_test) and, once
// calls go through proxies, a Client's call. Each case is a script for a scripted
// server standing in for the proxy.
#pragma once

#include "scripted_server.hpp"

#include <net/weather/errors.hpp>

#include <cstddef>
#include <string>
#include <system_error>
#include <vector>

namespace Net::Weather::testing {

struct HostileProxyCase {
  std::string name;
  ScriptedServer::Script script;
  // What the failure says after "proxy <host> port <port>: ".
  std::string failure;
  std::error_code code;
  bool stalls = false;  // ends only when the deadline passes
};

// `target` as messages name it ("localhost port 443"); `headerLimit` the header
// limit of the reading, which one proxy's header block passes.
inline std::vector<HostileProxyCase> hostileProxyCases(const std::string& target, std::size_t headerLimit) {
  const std::string refused = "CONNECT " + target + " refused: ";
  return {
      {"403", ScriptedServer::replying("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"),
       refused + "HTTP 403 Forbidden", Errc::proxyRefused},
      {"407",
       ScriptedServer::replying(
           httpReply(407, "credentials, please", "text/plain", "Proxy-Authenticate: Basic realm=\"p\"\r\n")),
       refused + "HTTP 407 Scripted", Errc::proxyAuthRequired},
      {"502", ScriptedServer::replying("HTTP/1.0 502 Bad Gateway\r\n\r\n"), refused + "HTTP 502 Bad Gateway",
       Errc::proxyRefused},
      {"a 1xx is no tunnel", ScriptedServer::replying("HTTP/1.1 100 Continue\r\n\r\n"), refused + "HTTP 100 Continue",
       Errc::proxyRefused},
      {"garbage", ScriptedServer::replying("SSH-2.0-OpenSSH_9.2\r\n"), refused + "not an HTTP reply",
       Errc::proxyRefused},
      {"a header block over the limit",
       ScriptedServer::replying(headOfSize("HTTP/1.1 200 OK\r\n", 2 * headerLimit, 100)),
       "CONNECT " + target + ": header limit exceeded", Errc::replyLimitExceeded},
      {"closes after the request", ScriptedServer::replying(""), refused + "the proxy closed the connection",
       Errc::proxyRefused},
      {"closes within the header", ScriptedServer::replying("HTTP/1.1 200 OK\r\nVia: x\r\n"),
       refused + "the reply ended before its header was whole", Errc::proxyRefused},
      {"never answers", ScriptedServer::sendingAndHolding(""), "timed out", Errc::timedOut, true},
  };
}

}  // namespace Net::Weather::testing
