// Name resolution with getaddrinfo, within an exchange's deadline.
#pragma once

#include "address_cache.hpp"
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
// A name's addresses are kept for addressCacheTime (see AddressCache) by host and
// port, for the whole process: until then a call to the same host and port makes no
// lookup, with or without a deadline, and sees no change to the name's answer. A
// failed lookup is not kept. A child made by fork() starts with none kept.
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

// Drops the addresses kept for `host` at `port`: a connection to each of them has
// failed, and the next resolve() looks the name up again, to find a service that
// has moved.
void forgetAddresses(const std::string& host, const std::string& port);

// Sets how long resolve() keeps a name's addresses from now on (addressCacheTime
// until then; zero: none), for the entries kept already too, and gives the time it
// replaces. For tests, which cannot wait addressCacheTime for an answer to change.
CoarseClock::duration setAddressCacheTime(CoarseClock::duration keepFor);

}  // namespace Net::Weather::detail
