// The system's errors, and waiting on a socket no later than an exchange's deadline
// and no longer than its call's stop.
#pragma once

#include "deadline.hpp"

#include <boost/system/error_code.hpp>

#include <poll.h>

#include <cerrno>

namespace Net::Weather::detail {

// The error errno names now.
[[nodiscard]] inline boost::system::error_code lastSystemError() { return {errno, boost::system::system_category()}; }

// Waits until `fd` is ready for `events` (POLLIN or POLLOUT), no later than
// `deadline` and no longer than its stop, if it has one: no error once it is,
// deadlinePassed() when the time runs out first, callStopped() when the stop comes
// first, else poll's own error. A signal does not end the wait.
[[nodiscard]] inline boost::system::error_code awaitReady(int fd, short events, const Deadline& deadline) {
  const StopWake* stop = deadline.stop();
  for (;;) {
    if (const auto ended = deadline.ended()) return ended;
    // The wake last: poll(2) leaves an entry of -1 alone, as when it could not be made.
    pollfd ready[2] = {{fd, events, 0}, {stop != nullptr ? stop->descriptor() : -1, POLLIN, 0}};
    const int outcome = ::poll(ready, stop != nullptr ? 2 : 1, deadline.pollTimeout());
    if (outcome > 0 && ready[0].revents != 0) return {};
    // Woken by the stop, or out of time: the loop's head says which.
    if (outcome >= 0) continue;
    if (errno != EINTR) return lastSystemError();
  }
}

}  // namespace Net::Weather::detail
