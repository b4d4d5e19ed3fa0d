// The system's errors, and waiting on a socket no later than an exchange's deadline.
#pragma once

#include "deadline.hpp"

#include <boost/system/error_code.hpp>

#include <poll.h>

#include <cerrno>

namespace Net::Weather::detail {

// The error errno names now.
[[nodiscard]] inline boost::system::error_code lastSystemError() { return {errno, boost::system::system_category()}; }

// Waits until `fd` is ready for `events` (POLLIN or POLLOUT), no later than
// `deadline`: no error once it is, deadlinePassed() when the time runs out first,
// else poll's own error. A signal does not end the wait.
[[nodiscard]] inline boost::system::error_code awaitReady(int fd, short events, const Deadline& deadline) {
  for (;;) {
    if (deadline.passed()) return deadlinePassed();
    pollfd ready{fd, events, 0};
    const int outcome = ::poll(&ready, 1, deadline.pollTimeout());
    if (outcome > 0) return {};
    if (outcome == 0) return deadlinePassed();
    if (errno != EINTR) return lastSystemError();
  }
}

}  // namespace Net::Weather::detail
