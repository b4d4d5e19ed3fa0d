// A plain HTTP/1.1 client over Boost.Beast: one GET, its own connection, on the
// caller's thread.
#pragma once

#include "uri.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace Net::Weather::detail {

// A connection-level failure: the step that failed and the system's description.
struct ConnectionError {
  std::string step;  // "resolve", "connect", "write" or "read"
  std::string description;

  // "connect: Connection refused"
  [[nodiscard]] std::string text() const { return step + ": " + description; }
};

// The body of a reply that arrived whole, whatever its status; bytes unchanged.
struct HttpReply {
  std::string body;
};

// One GET for `uri`, with an empty body and these headers, nothing else:
//   Host: <host and any port, as the URI writes them>
//   User-Agent: netweather/<version>
// Resolves the host, connects to each address in turn until one accepts, writes the
// request, reads one complete reply (no body size limit, no redirect followed, no
// time limit) and closes the connection.
[[nodiscard]] std::variant<HttpReply, ConnectionError> exchange(const HttpUri& uri);

}  // namespace Net::Weather::detail
