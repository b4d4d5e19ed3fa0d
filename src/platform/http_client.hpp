// A plain HTTP/1.1 client over Boost.Beast: one GET, its own connection, on the
// caller's thread.
#pragma once

#include "http_reply.hpp"
#include "uri.hpp"

#include <variant>

namespace Net::Weather::detail {

// One GET for `uri`, with an empty body and these headers, nothing else:
//   Host: <host and any port, as the URI writes them>
//   User-Agent: netweather/<version>
// Resolves the host, connects to each address in turn until one accepts, writes the
// request, reads one complete reply within `limits` (no redirect followed, no time
// limit: a server that stalls blocks the call) and closes the connection.
[[nodiscard]] std::variant<HttpReply, ConnectionError> exchange(const HttpUri& uri, const ReplyLimits& limits = {});

}  // namespace Net::Weather::detail
