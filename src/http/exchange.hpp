// An HTTP/1.1 client over Boost.Beast, plain or over TLS: one GET, its own
// connection, on the caller's thread, within one deadline.
#pragma once

#include "../transport/deadline.hpp"
#include "../transport/result.hpp"
#include "../transport/tls.hpp"
#include "reply_reader.hpp"
#include "uri.hpp"

#include <string>
#include <string_view>

namespace Net::Weather::detail {

struct ExchangeSettings {
  Deadline deadline;                // for the whole exchange, resolution to the reply's last byte
  const TlsContext* tls = nullptr;  // required when the origin is https
  ReplyLimits limits;
};

// One GET of `target` (a path and an optional query, already valid) at `origin`,
// with an empty body and these headers, nothing else:
//   Host: <origin.hostHeader>
//   User-Agent: netweather/<version>
// Resolves the host, connects to its addresses (an attempt not connected after
// connectionAttemptDelay, 250 ms, no longer holds up the next one: RFC 8305's
// connection attempts), makes the TLS handshake for an https origin, writes the
// request, reads one complete reply
// within the limits (no redirect followed) and closes the connection. Each step's
// failure is a StepFailure of that step; the deadline passing in any step is
// timedOut(step), and the call returns then, even while a name lookup goes on (see
// resolve). Without a deadline no step has a limit of its own. An https origin
// without settings.tls is the "tls" error "no TLS context".
[[nodiscard]] Result<HttpReply> exchange(const ServiceOrigin& origin, std::string_view target,
                                         const ExchangeSettings& settings);

}  // namespace Net::Weather::detail
