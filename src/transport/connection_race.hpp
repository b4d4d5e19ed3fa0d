// TCP connection attempts to a host's addresses, one after another and overlapping
// as RFC 8305 section 5 has them, within an exchange's deadline.
#pragma once

#include "deadline.hpp"
#include "owned_fd.hpp"
#include "resolver.hpp"
#include "step_failure.hpp"

#include <variant>
#include <vector>

namespace Net::Weather::detail {

// Connects to one of `addresses` (not empty): the addresses are tried in turn,
// alternating between address families (the first address's family first); an
// attempt not connected after 250 ms no longer holds up the next one, which starts
// beside it; a failed attempt starts the next one at once. The first attempt to
// connect wins and the others are closed. The connected socket is left
// non-blocking. When every attempt fails the error is the last failure's
// ("connect: Connection refused"); the deadline passing first is timedOut("connect").
// Signals neither end nor restart an attempt.
[[nodiscard]] std::variant<OwnedFd, StepFailure> connectToAny(const std::vector<SocketAddress>& addresses,
                                                              const Deadline& deadline);

}  // namespace Net::Weather::detail
