// Name resolution with getaddrinfo, within an exchange's deadline.
#pragma once

#include "deadline.hpp"
#include "result.hpp"
#include "step_failure.hpp"

#include <sys/socket.h>

#include <string>
#include <vector>

namespace Net::Weather::detail {

// One address to connect to, copied out of getaddrinfo's list.
struct SocketAddress {
  int family = AF_UNSPEC;
  int type = SOCK_STREAM;
  int protocol = 0;
  sockaddr_storage bytes{};
  socklen_t length = 0;

  [[nodiscard]] const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&bytes); }
};

// The stream addresses of `host` (a name or an IP literal, without brackets) at
// `port`, in the order getaddrinfo gives them, never empty. A literal needs no lookup.
// Without a deadline this is getaddrinfo on the caller's thread. With one the lookup
// runs on a thread of its own and the caller waits for it until the deadline, then
// gives up with timedOut("resolve"): getaddrinfo cannot be interrupted, so an
// abandoned lookup runs on to its own end, with state it shares with nobody.
// Failures are "resolve" errors in the resolver's words ("resolve: Name or service
// not known").
[[nodiscard]] Result<std::vector<SocketAddress>> resolve(const std::string& host, const std::string& port,
                                                         const Deadline& deadline);

}  // namespace Net::Weather::detail
