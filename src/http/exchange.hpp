// An HTTP/1.1 client over Boost.Beast, plain or over TLS: one GET, on its own
// connection or on one a pool kept, on the caller's thread, within one deadline.
#pragma once

#include "../transport/deadline.hpp"
#include "../transport/result.hpp"
#include "../transport/tls.hpp"
#include "connection_pool.hpp"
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
  std::span<const ReplyField> extraFields{};
};

// One GET of `target` (a path and an optional query, already valid) at `origin`,
// with an empty body and these headers, nothing else:
//   Host: <origin.hostHeader>
//   User-Agent: netweather/<version>
// and settings.extraFields after them, if any.
// Resolves the host, connects to its addresses (an attempt not connected after
// connectionAttemptDelay, 250 ms, no longer holds up the next one: RFC 8305's
// connection attempts), makes the TLS handshake for an https origin, writes the
// request, reads one complete reply
// within the limits (no redirect followed) and closes the connection. Each step's
// failure is a StepFailure of that step; the deadline passing in any step is
// timedOut(step), and the call returns then, even while a name lookup goes on (see
// resolve). Without a deadline no step has a limit of its own. The deadline's stop
// (Deadline::stoppedBy) wakes every step's wait likewise, cancelled(step); one that
// came before the call is cancelled("resolve"), with no lookup, no connection taken
// or made; one that comes before the request is written lets none of it out. An https origin
// without settings.tls is the "tls" error "no TLS context".
// With settings.pool, the exchange goes over the pool's most recently kept idle
// connection to the origin when one is still open, bound to this exchange's
// deadline and limits; should the request not go out on it, or the reply's first
// byte not come (a server that closed it meanwhile), it goes on once over a new
// connection, within the same deadline. A new TLS connection resumes a session of
// the pool's for the same host and port when it has one. After a reply that leaves
// the connection reusable (ConnectionAfterReply) it goes back to the pool instead of
// closing; after any other, or any failure (a stop among them), it is closed. reply.connection says
// whether the connection was reused, and for TLS its version and whether its
// handshake resumed.
[[nodiscard]] Result<HttpReply> exchange(const ServiceOrigin& origin, std::string_view target,
                                         const ExchangeSettings& settings);

}  // namespace Net::Weather::detail
