// Name resolution with getaddrinfo, within an exchange's deadline.
#pragma once

#include "deadline.hpp"
#include "result.hpp"
#include "socket_address.hpp"
#include "step_failure.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace Net::Weather::detail {

// How many lookups with a deadline the process makes at once: the threads of the
// pool resolve() hands them to, started as needed and kept for the process's life.
inline constexpr std::size_t lookupThreads = 4;

// The stream addresses of `host` (a name or an IP literal, without brackets) at
// `port`, in the order getaddrinfo gives them, never empty. A literal needs no lookup.
// Without a deadline or a stop this is getaddrinfo on the caller's thread. With
// either the lookup goes to one of the process's lookupThreads workers, and the
// caller waits for its outcome until the deadline or the stop, then gives up with
// timedOut(IoStep::resolve) or cancelled(IoStep::resolve): getaddrinfo
// cannot be interrupted, so an abandoned lookup runs on to its own end and holds its
// worker until then. While every worker is held so (a name server that never
// answers), later lookups wait for one within their deadlines, names the hosts file
// would answer among them; no further thread or socket is ever made for them.
// Failures are "resolve" errors in the resolver's words ("resolve: Name or service
// not known").
[[nodiscard]] Result<std::vector<SocketAddress>> resolve(const std::string& host, const std::string& port,
                                                         const Deadline& deadline);

}  // namespace Net::Weather::detail
