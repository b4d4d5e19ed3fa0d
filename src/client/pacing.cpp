#include "pacing.hpp"

#include "../transport/stoppable_wait.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Net::Weather::detail {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using TimePoint = SteadyClock::time_point;

namespace {

// A wait this long, some 30 years, is no wait anyone sees the end of: counted as
// forever, it keeps the arithmetic in range for any rate.
constexpr double foreverNs = 1e18;

// `at` plus `waitNs` nanoseconds, rounded to the nearest, or the clock's last time
// point when that lies beyond it.
TimePoint laterByNanoseconds(TimePoint at, double waitNs) {
  if (!(waitNs < foreverNs)) return TimePoint::max();
  const nanoseconds wait{std::llround(waitNs)};
  return at < TimePoint::max() - wait ? at + wait : TimePoint::max();
}

// The seconds from `from` to a later `to`; infinite when the gap does not fit the
// clock's duration, as from fullBucket's time.
double secondsBetween(TimePoint from, TimePoint to) {
  const auto fromCount = from.time_since_epoch().count();
  const auto toCount = to.time_since_epoch().count();
  if (fromCount < 0 && toCount > std::numeric_limits<SteadyClock::rep>::max() + fromCount) {
    return std::numeric_limits<double>::infinity();
  }
  return std::chrono::duration<double>(to - from).count();
}

bool limitsRate(double perSecond) { return perSecond > 0 && std::isfinite(perSecond); }

}  // namespace

BackoffRandom& threadBackoffRandom() {
  thread_local BackoffRandom random = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return BackoffRandom(seed);
  }();
  return random;
}

milliseconds backoffBound(int retry, milliseconds baseDelay, milliseconds maxDelay) {
  const auto cap = std::max(maxDelay, milliseconds::zero());
  auto bound = std::max(baseDelay, milliseconds::zero());
  if (bound >= cap) return cap;
  // A positive bound passes any cap within 63 doublings, so the loop stays short
  // whatever `retry` is; checking before doubling keeps it from overflowing.
  for (int doublings = 1; doublings < retry && bound > milliseconds::zero(); ++doublings) {
    if (bound > cap / 2) return cap;
    bound *= 2;
  }
  return bound;
}

milliseconds backoffPause(int retry, milliseconds baseDelay, milliseconds maxDelay, BackoffRandom& random) {
  const auto bound = backoffBound(retry, baseDelay, maxDelay);
  std::uniform_int_distribution<milliseconds::rep> pause(0, bound.count());
  return milliseconds{pause(random)};
}

bool mayRetry(const ExchangeFailure& failure) {
  if (failure.deadlinePassed || failure.stopped) return false;
  switch (failure.step) {
    case IoStep::resolve:
    case IoStep::connect:
    case IoStep::write: return true;
    case IoStep::tls: return !failure.certificateRejected;
    case IoStep::read: return !failure.replyBytesArrived;
    // A refused CONNECT may pass on another try; missing credentials never do.
    case IoStep::proxy: return !failure.proxyAuthRequired;
  }
  return false;
}

bool mayRetryStatus(int status) {
  switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504: return true;
    default: return false;
  }
}

std::optional<milliseconds> planRetryPause(milliseconds backoff, std::optional<seconds> retryAfter,
                                           milliseconds maxDelay, std::optional<SteadyClock::duration> timeLeft) {
  const auto cap = std::max(maxDelay, milliseconds::zero());
  milliseconds pause{};
  if (retryAfter) {
    // Compared in whole seconds first: a Retry-After may be too long for milliseconds.
    if (*retryAfter > std::chrono::floor<seconds>(cap)) return std::nullopt;
    pause = std::max(*retryAfter, seconds::zero());
  } else {
    pause = std::clamp(backoff, milliseconds::zero(), cap);
  }
  // Rounding the time left up keeps the comparison exact: a pause of whole
  // milliseconds is at least the time left exactly when it is at least its ceiling.
  if (timeLeft && pause >= std::chrono::ceil<milliseconds>(*timeLeft)) return std::nullopt;
  return pause;
}

void Cooldown::noteReply(int status, std::optional<seconds> retryAfter, TimePoint now) {
  if (maxCooldown_ <= seconds::zero() || !retryAfter || (status != 429 && status != 503)) return;
  const auto end = laterBy(now, std::min(*retryAfter, maxCooldown_));
  const std::lock_guard lock(mutex_);
  if (end > end_) {
    end_ = end;
    status_ = status;
  }
}

std::optional<CooldownWait> Cooldown::waitAt(TimePoint now) const {
  const std::lock_guard lock(mutex_);
  if (now >= end_) return std::nullopt;
  return CooldownWait{end_ - now, status_};
}

TokenBucket fullBucket(int burst) { return {static_cast<double>(std::max(burst, 1)), TimePoint::min()}; }

std::optional<TokenReservation> reserveToken(const TokenBucket& bucket, double perSecond, int burst, TimePoint now,
                                             std::optional<TimePoint> deadline) {
  if (!limitsRate(perSecond)) return TokenReservation{now, bucket};
  const auto capacity = static_cast<double>(std::max(burst, 1));
  // Another thread may have reserved with a later `now`: its bucket's time stands.
  const auto at = std::max(now, bucket.at);
  auto tokens = bucket.tokens;
  if (bucket.at < now) tokens += perSecond * secondsBetween(bucket.at, now);
  tokens = std::min(tokens, capacity);
  auto sendAt = now;
  if (tokens < 1) {
    sendAt = laterByNanoseconds(at, (1 - tokens) / perSecond * 1e9);
    if (deadline && sendAt >= *deadline) return std::nullopt;
  }
  return TokenReservation{sendAt, TokenBucket{tokens - 1, at}};
}

std::optional<TimePoint> RateLimiter::reserve(TimePoint now, std::optional<TimePoint> deadline) {
  if (!limitsRate(perSecond_)) return now;
  const std::lock_guard lock(mutex_);
  const auto reservation = reserveToken(bucket_, perSecond_, burst_, now, deadline);
  if (!reservation) return std::nullopt;
  bucket_ = reservation->bucket;
  return reservation->sendAt;
}

TokenBucket withTokenReturned(const TokenBucket& bucket, int burst) {
  return {std::min(bucket.tokens + 1, static_cast<double>(std::max(burst, 1))), bucket.at};
}

TokenWait RateLimiter::acquire(const Deadline& deadline) {
  const auto now = SteadyClock::now();
  const auto sendAt = reserve(now, deadline.at());
  if (!sendAt) return TokenWait::tooLate;
  if (*sendAt <= now) return TokenWait::taken;
  // The token is this thread's already: the sleep holds no lock and spins not. It
  // ends before the deadline, which reserve() made sure of, or at the stop.
  if (sleepUntil(*sendAt, deadline) != callStopped()) return TokenWait::taken;
  // Later waiters keep their times; the next new request may use this one.
  const std::lock_guard lock(mutex_);
  bucket_ = withTokenReturned(bucket_, burst_);
  return TokenWait::stopped;
}

}  // namespace Net::Weather::detail
