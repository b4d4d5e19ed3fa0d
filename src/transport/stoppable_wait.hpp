// Waits outside any socket that keep to a call's deadline and end with its stop:
// a pause (between attempts, for a server's Retry-After, for the rate limit) and a
// condition variable's wait (for another caller's fetch).
#pragma once

#include "deadline.hpp"

#include <boost/system/error_code.hpp>

#include <condition_variable>

namespace Net::Weather::detail {

// Sleeps until `until`, or less: deadlinePassed() when `deadline` comes first,
// callStopped() when its stop does, else no error. The stop wakes it at once, on
// the same descriptor as the call's socket waits; a signal does not end it.
[[nodiscard]] boost::system::error_code sleepUntil(Deadline::Clock::time_point until, const Deadline& deadline);

// Waits on `condition`, with `lock` held, until `ready()` holds: no error then,
// else deadlinePassed() or callStopped(), whichever came first. The wait wakes for
// the stop through the stop_token overloads of std::condition_variable_any, which
// the deadline's stop carries; `ready()` is asked with the lock held, as ever.
template <class Lock, class Ready>
[[nodiscard]] boost::system::error_code waitUntilReady(std::condition_variable_any& condition, Lock& lock,
                                                       const Deadline& deadline, Ready ready) {
  const StopWake* stop = deadline.stop();
  bool done = false;
  if (stop != nullptr && deadline.bounded()) {
    done = condition.wait_until(lock, stop->token(), *deadline.at(), ready);
  } else if (stop != nullptr) {
    done = condition.wait(lock, stop->token(), ready);
  } else if (deadline.bounded()) {
    done = condition.wait_until(lock, *deadline.at(), ready);
  } else {
    condition.wait(lock, ready);
    done = true;
  }
  if (done) return {};
  if (const auto ended = deadline.ended()) return ended;
  return deadlinePassed();
}

}  // namespace Net::Weather::detail
