// The pooled round trip: one GET over a kept connection or a new one, the reply
// read, and the connection given back, on the caller's thread within one deadline.
#pragma once

#include "../transport/deadline.hpp"
#include "../transport/result.hpp"
#include "../transport/tls.hpp"
#include "connection_pool.hpp"
#include "proxy_url.hpp"
#include "reply_reader.hpp"
#include "uri.hpp"

#include <span>
#include <string>
#include <string_view>

namespace Net::Weather::detail {

struct ExchangeSettings {
  Deadline deadline;                // for the whole exchange, resolution to the reply's last byte
  const TlsContext* tls = nullptr;  // required when the origin is https
  ReplyLimits limits;               // for this exchange's reply alone, on a kept connection too
  // Where idle connections and TLS sessions are kept for the next exchanges with
  // the origin; none: a connection of its own, closed after the reply, as before.
  ConnectionPool* pool = nullptr;
  // Header fields sent after Host and User-Agent, such as a conditional GET's
  // If-None-Match; names and values the caller made, never the peer.
  std::span<const HeaderField> extraFields{};
  // The HTTP proxy every connection goes through; none: directly. Never a direct
  // connection when there is one.
  const ProxyServer* proxy = nullptr;
};

// One GET of `target` (see getRequest) at `origin`, reading one complete reply within
// settings.limits (no redirect followed), all within settings.deadline: each step's
// failure is a StepFailure of that step, the deadline's passing timedOut(step), the
// deadline's stop (Deadline::stoppedBy) cancelled(step). A stop that came before the
// call is cancelled(IoStep::resolve), with no connection taken or made; one that comes
// before the request is written lets none of it out.
// With settings.pool, it goes over the pool's most recently kept idle connection to
// the origin when one is still open; should the request not go out on it, or no
// byte of a reply come back (a server that closed it meanwhile), it goes on once
// over a new connection (see connect). A connection the reply leaves reusable
// (ConnectionAfterReply) goes back to the pool; any other, and any after a failure (a
// stop among them), is closed. An https origin without settings.tls is the "tls"
// error "no TLS context", before any lookup. reply.connection says how the
// connection was had. With settings.proxy, an http origin's request goes to the
// proxy in absolute form (getRequestVia) and the proxy's reply is the reply; an
// https origin's goes through a tunnel (see connect). Kept connections serve only
// exchanges of their own route.
[[nodiscard]] Result<HttpReply> exchange(const ServiceOrigin& origin, std::string_view target,
                                         const ExchangeSettings& settings);

}  // namespace Net::Weather::detail
