// One deadline for a whole exchange, or none: every step that may wait asks it how
// long it may still wait.
#pragma once

#include <boost/system/error_code.hpp>

#include <chrono>
#include <optional>
#include <ratio>
#include <type_traits>

namespace Net::Weather::detail {

// The one clock of deadlines, waits and pacing: steady, so that a change of the wall clock moves none of them.
using SteadyClock = std::chrono::steady_clock;

// `at` plus `delay`, or the clock's last time point when the sum lies beyond it, so
// that a delay longer than the clock reaches (milliseconds::max(), or a few
// centuries) ends far away instead of wrapping round into the past. A delay of zero
// or less gives `at`.
template <class Rep, class Period>
[[nodiscard]] std::chrono::steady_clock::time_point laterBy(std::chrono::steady_clock::time_point at,
                                                            std::chrono::duration<Rep, Period> delay) {
  using Clock = std::chrono::steady_clock;
  using Delay = std::chrono::duration<Rep, Period>;
  static_assert(std::is_integral_v<Rep> && std::ratio_greater_equal_v<Period, Clock::period>);
  if (delay <= Delay::zero()) return at;
  // The room left, floored to the delay's unit: comparing in the clock's finer unit
  // would convert the delay first, and overflow there.
  const auto room =
      at.time_since_epoch() >= Clock::duration::zero() ? Clock::time_point::max() - at : Clock::duration::max();
  if (delay > std::chrono::floor<Delay>(room)) return Clock::time_point::max();
  return at + delay;
}

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // No deadline: every wait may last as long as it takes.
  Deadline() = default;
  // `timeout` from now, at most the clock's end; zero or less means no deadline.
  [[nodiscard]] static Deadline after(std::chrono::milliseconds timeout) {
    Deadline deadline;
    if (timeout.count() > 0) deadline.at_ = laterBy(Clock::now(), timeout);
    return deadline;
  }
  // One that has passed already: a step held to it makes no wait at all.
  [[nodiscard]] static Deadline alreadyPassed() {
    Deadline deadline;
    deadline.at_ = Clock::now();
    return deadline;
  }

  [[nodiscard]] bool bounded() const { return at_.has_value(); }
  [[nodiscard]] bool passed() const { return at_ && Clock::now() >= *at_; }
  [[nodiscard]] const std::optional<Clock::time_point>& at() const { return at_; }

  // The wait poll(2) may make now, in milliseconds, rounded up so that a wait never
  // ends just before the deadline: -1 without a deadline, 0 once it has passed.
  [[nodiscard]] int pollTimeout() const {
    if (!at_) return -1;
    const auto left = *at_ - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
  }

 private:
  std::optional<Clock::time_point> at_;
};

// The error a step reports when the deadline passed while it waited: a code of the
// transport's own category, which no system call returns, so a kernel's ETIMEDOUT
// stays a connection error of its own.
[[nodiscard]] boost::system::error_code deadlinePassed();

}  // namespace Net::Weather::detail
