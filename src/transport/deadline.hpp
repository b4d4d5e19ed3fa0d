// One deadline for a whole exchange, or none: every step that may wait asks it how
// long it may still wait.
#pragma once

#include <boost/system/error_code.hpp>

#include <chrono>
#include <optional>

namespace Net::Weather::detail {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // No deadline: every wait may last as long as it takes.
  Deadline() = default;
  // `timeout` from now; zero or less means no deadline.
  [[nodiscard]] static Deadline after(std::chrono::milliseconds timeout) {
    Deadline deadline;
    if (timeout.count() > 0) deadline.at_ = Clock::now() + timeout;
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
