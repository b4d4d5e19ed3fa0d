// One deadline for a whole exchange, or none, and the call's stop, if it can have
// one: every step that may wait asks it how long it may still wait, and what to
// wake for.
#pragma once

#include "stop_wake.hpp"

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

// The wait poll(2) may make now until `until`, in milliseconds, rounded up so that a
// wait never ends just before it: -1 without a limit, 0 once it has passed.
[[nodiscard]] inline int pollTimeoutUntil(const std::optional<std::chrono::steady_clock::time_point>& until) {
  if (!until) return -1;
  const auto left = *until - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

// The error a step reports when the deadline passed while it waited: a code of the
// transport's own category, which no system call returns, so a kernel's ETIMEDOUT
// stays a connection error of its own.
[[nodiscard]] boost::system::error_code deadlinePassed();
// The error a step reports when the call's stop came while it waited, of the same
// category: "cancelled".
[[nodiscard]] boost::system::error_code callStopped();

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
  // At `at`; none: no deadline.
  [[nodiscard]] static Deadline until(std::optional<Clock::time_point> at) {
    Deadline deadline;
    deadline.at_ = at;
    return deadline;
  }
  // One that has passed already: a step held to it makes no wait at all.
  [[nodiscard]] static Deadline alreadyPassed() {
    Deadline deadline;
    deadline.at_ = Clock::now();
    return deadline;
  }

  // This deadline, whose waits also end once the stop `wake` listens for comes
  // (CallStop::wake(); null: none). The wake must outlive every wait made with it.
  [[nodiscard]] Deadline stoppedBy(const StopWake* wake) const {
    Deadline deadline = *this;
    deadline.stop_ = wake;
    return deadline;
  }

  [[nodiscard]] bool bounded() const { return at_.has_value(); }
  [[nodiscard]] bool passed() const { return at_ && Clock::now() >= *at_; }
  [[nodiscard]] const std::optional<Clock::time_point>& at() const { return at_; }
  // The call's stop, if it can have one.
  [[nodiscard]] const StopWake* stop() const { return stop_; }
  [[nodiscard]] bool stopped() const { return stop_ != nullptr && stop_->raised(); }
  // Whether a wait may end before its event: by the deadline or by a stop. A step
  // that cannot end so may block; any other polls.
  [[nodiscard]] bool interruptible() const { return at_ || stop_ != nullptr; }

  // Why no step may go on now: callStopped() or deadlinePassed(), whichever came
  // first; no error while both are still to come.
  [[nodiscard]] boost::system::error_code ended() const {
    if (stopped() && (!at_ || stop_->raisedAt() < *at_)) return callStopped();
    if (passed()) return deadlinePassed();
    return {};
  }

  // The wait poll(2) may make now until the deadline (see pollTimeoutUntil). A stop
  // without a descriptor to poll is looked for every few milliseconds.
  [[nodiscard]] int pollTimeout() const {
    constexpr int stopLookInterval = 5;
    const int wait = pollTimeoutUntil(at_);
    const bool looking = stop_ != nullptr && stop_->descriptor() < 0;
    return looking && (wait < 0 || wait > stopLookInterval) ? stopLookInterval : wait;
  }

 private:
  std::optional<Clock::time_point> at_;
  const StopWake* stop_ = nullptr;
};

}  // namespace Net::Weather::detail
