#include "stoppable_wait.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <thread>

namespace Net::Weather::detail {
namespace {

using Clock = Deadline::Clock;

timespec asTimespec(Clock::duration left) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(left);
  timespec span{};
  span.tv_sec = static_cast<time_t>(seconds.count());
  span.tv_nsec = static_cast<long>(std::chrono::nanoseconds(left - seconds).count());
  return span;
}

}  // namespace

boost::system::error_code sleepUntil(Clock::time_point until, const Deadline& deadline) {
  const bool deadlineFirst = deadline.bounded() && *deadline.at() <= until;
  const auto end = deadlineFirst ? *deadline.at() : until;
  const StopWake* stop = deadline.stop();
  if (stop == nullptr) {
    std::this_thread::sleep_until(end);
    return deadlineFirst ? deadlinePassed() : boost::system::error_code{};
  }
  for (;;) {
    if (stop->raised()) return callStopped();
    const auto now = Clock::now();
    if (now >= end) return deadlineFirst ? deadlinePassed() : boost::system::error_code{};
    // To the nanosecond, as a sleep is, where poll(2) would round to milliseconds.
    // Without a descriptor the stop is looked for every few milliseconds.
    auto left = end - now;
    if (stop->descriptor() < 0) left = std::min<Clock::duration>(left, std::chrono::milliseconds(5));
    const timespec span = asTimespec(left);
    pollfd wake{stop->descriptor(), POLLIN, 0};
    if (::ppoll(&wake, 1, &span, nullptr) < 0 && errno != EINTR) {
      // poll itself failed: the pause is still owed, without the wake.
      std::this_thread::sleep_until(std::min(end, Clock::now() + std::chrono::milliseconds(5)));
    }
  }
}

}  // namespace Net::Weather::detail
