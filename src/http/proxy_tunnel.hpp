// A tunnel through an HTTP proxy: the CONNECT request, the reading of its reply
// (which takes no byte past its header block, since what follows is the tunnel's),
// and the two over a socket connected to the proxy.
#pragma once

#include "../transport/deadline.hpp"
#include "../transport/owned_fd.hpp"
#include "../transport/result.hpp"
#include "proxy_url.hpp"
#include "reply_reader.hpp"
#include "uri.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace Net::Weather::detail {

// "CONNECT host:port HTTP/1.1", Host: the same, and Proxy-Authorization when the
// proxy has credentials.
[[nodiscard]] std::string connectRequest(const ProxyServer& proxy, const ServiceOrigin& target);

// What the bytes of a CONNECT reply received so far come to.
struct ConnectReplyScan {
  enum class State { needMore, complete, failed };
  State state = State::needMore;
  // complete: the header block's length through its empty line; every byte after it
  // is the tunnel's.
  std::size_t headBytes = 0;
  int status = 0;      // complete: the status code
  std::string reason;  // complete: the reason phrase, its bytes outside printable ASCII as "?"
  // failed: why, "not an HTTP reply" or "header limit exceeded", and its code
  // (Errc::proxyRefused or Errc::replyLimitExceeded).
  std::string fault;
  std::error_code code;
};

// Reads `received`, the start of a CONNECT reply, within limits.headerBytes for the
// header block. `searched` bytes of it are known to hold no end of the block (they
// were scanned before), so that a reply that comes in small pieces is not searched
// again from its start each time. The status line is judged as soon as its first
// bytes arrive; the fields mean nothing to a tunnel and are not read.
[[nodiscard]] ConnectReplyScan scanConnectReply(std::string_view received, std::size_t searched,
                                                const ReplyLimits& limits);

// Writes the CONNECT for `target` to `socket`, connected to `proxy`, and reads its
// reply within `limits` and `deadline`; on a 2xx, gives the socket back with every
// byte after the reply's header block still unread, ready for TLS to the target.
// Every failure is of step "proxy", located at the proxy ("proxy.example port 3128"),
// naming the target but never the credentials: a non-2xx is "CONNECT weather.example
// port 443 refused: HTTP 403 Forbidden", code Errc::proxyAuthRequired for 407 and
// Errc::proxyRefused otherwise, as for a reply that is not HTTP or a proxy that
// closes before its reply is whole; a header block over the limit is
// Errc::replyLimitExceeded; a system error keeps its code; the deadline passing is
// timedOut("proxy").
[[nodiscard]] Result<OwnedFd> openTunnel(OwnedFd socket, const ProxyServer& proxy, const ServiceOrigin& target,
                                         const Deadline& deadline, const ReplyLimits& limits);

}  // namespace Net::Weather::detail
