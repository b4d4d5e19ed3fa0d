// The pacing of a call's exchanges: the pause before a retry, whether a failure or a
// status may be retried at all, the cooldown a service asks for, and the rate limit
// a Client's calls share. Every unit takes the time as an argument, so that a caller
// (or a test) drives the clock; only RateLimiter::acquire reads the real one.
#pragma once

#include <net/weather/errors.hpp>

#include "../transport/deadline.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>

namespace Net::Weather::detail {

// --- Backoff ---------------------------------------------------------------------

// The random source of backoff pauses. Each thread keeps its own, so that drawing a
// pause takes no lock.
using BackoffRandom = std::mt19937_64;

// This thread's backoff generator, seeded once from std::random_device.
[[nodiscard]] BackoffRandom& threadBackoffRandom();

// The longest pause before retry `retry` (1 for the first):
// min(maxDelay, baseDelay * 2^(retry - 1)), without overflow for any `retry` or delay.
// A `retry` below 1 counts as 1, a negative delay as zero.
[[nodiscard]] std::chrono::milliseconds backoffBound(int retry, std::chrono::milliseconds baseDelay,
                                                     std::chrono::milliseconds maxDelay);

// A pause drawn uniformly from [0, backoffBound(retry, baseDelay, maxDelay)] (full
// jitter), so that callers who failed together do not retry together.
[[nodiscard]] std::chrono::milliseconds backoffPause(int retry, std::chrono::milliseconds baseDelay,
                                                     std::chrono::milliseconds maxDelay, BackoffRandom& random);

// --- Retry decision --------------------------------------------------------------

// An exchange that failed before a whole reply arrived.
struct ExchangeFailure {
  IoStep step = IoStep::connect;
  bool replyBytesArrived = false;    // some of the reply had been read when it failed
  bool certificateRejected = false;  // the peer's certificate failed verification
  bool deadlinePassed = false;       // the call's deadline ended the step
  bool proxyAuthRequired = false;    // the proxy answered the CONNECT with 407
  bool stopped = false;              // the call's stop ended the step
};

// Whether another exchange may follow a failed one. The request is a GET, so a
// failure before any reply byte may be retried: the service either never saw the
// request or had not begun to answer it. A rejected certificate or a passed deadline
// would fail again, a stopped call wants no more, and a reply cut off midway is
// reported rather than repeated.
[[nodiscard]] bool mayRetry(const ExchangeFailure& failure);

// Whether a final reply of `status` may be retried: 408, 429, 500, 502, 503 and 504,
// the statuses that say the service may answer a later attempt differently.
[[nodiscard]] bool mayRetryStatus(int status);

// The pause before the next exchange, or nothing when the call gives up at once and
// returns its last reply. A Retry-After sets the pause exactly and replaces
// `backoff`; one longer than `maxDelay` gives up rather than retry early. A backoff
// longer than `maxDelay` is cut to it. A pause that would not end before the call's
// deadline (`timeLeft`, nothing without a deadline) gives up.
[[nodiscard]] std::optional<std::chrono::milliseconds> planRetryPause(std::chrono::milliseconds backoff,
                                                                      std::optional<std::chrono::seconds> retryAfter,
                                                                      std::chrono::milliseconds maxDelay,
                                                                      std::optional<SteadyClock::duration> timeLeft);

// --- Cooldown --------------------------------------------------------------------

// Why a call may not send yet: how long the cooldown still lasts, and the status of
// the reply whose Retry-After set its end.
struct CooldownWait {
  SteadyClock::duration left;
  int status;
};

// The pause a service asks of every call after a 429 or a 503 with a Retry-After,
// shared by all threads and copies of one Client. Thread-safe.
class Cooldown {
 public:
  // No cooldown lasts longer than `maxCooldown`; zero or less: there is none.
  explicit Cooldown(std::chrono::seconds maxCooldown) : maxCooldown_(maxCooldown) {}

  // Notes a final reply that arrived at `now`. A 429 or a 503 with a Retry-After
  // holds calls until now + min(retryAfter, maxCooldown), or longer when an earlier
  // reply asked for longer.
  void noteReply(int status, std::optional<std::chrono::seconds> retryAfter, SteadyClock::time_point now);

  // Nothing when a call may send at `now`; otherwise why it may not.
  [[nodiscard]] std::optional<CooldownWait> waitAt(SteadyClock::time_point now) const;

 private:
  const std::chrono::seconds maxCooldown_;
  mutable std::mutex mutex_;
  SteadyClock::time_point end_ = SteadyClock::time_point::min();
  int status_ = 0;
};

// --- Rate limit ------------------------------------------------------------------

// A token bucket as of `at`: its tokens, below zero once waiters have reserved
// tokens still to come.
struct TokenBucket {
  double tokens;
  SteadyClock::time_point at;
};

// A bucket holding `burst` tokens (at least 1), full whatever time it is asked at.
[[nodiscard]] TokenBucket fullBucket(int burst);

// A request's token: the time it may be sent, and the bucket once it is taken.
struct TokenReservation {
  SteadyClock::time_point sendAt;
  TokenBucket bucket;
};

// Reserves a token for a request made at `now` from a bucket that refills at
// `perSecond` tokens a second up to `burst` (at least 1). The request may go at once
// while a token is left; otherwise at the time its token comes, each waiter's token
// 1/perSecond after the one before. Nothing, and no token taken, when it would have
// to wait and its token would not come before `deadline`. A rate that is not
// positive and finite sets no limit.
[[nodiscard]] std::optional<TokenReservation> reserveToken(const TokenBucket& bucket, double perSecond, int burst,
                                                           SteadyClock::time_point now,
                                                           std::optional<SteadyClock::time_point> deadline);

// A token given back before its request went: the bucket holds one token more, at
// most `burst` (at least 1).
[[nodiscard]] TokenBucket withTokenReturned(const TokenBucket& bucket, int burst);

// How a wait for a token ended.
enum class TokenWait { taken, tooLate, stopped };

// The rate limit shared by all threads and copies of one Client. Thread-safe.
class RateLimiter {
 public:
  // At most `perSecond` requests a second and `burst` at once after a quiet time;
  // a rate that is not positive and finite sets no limit.
  RateLimiter(double perSecond, int burst) : perSecond_(perSecond), burst_(burst), bucket_(fullBucket(burst)) {}

  // The time a request made at `now` may be sent, its token taken; nothing, and no
  // token taken, when it would have to wait and its token would not come before
  // `deadline`.
  [[nodiscard]] std::optional<SteadyClock::time_point> reserve(SteadyClock::time_point now,
                                                               std::optional<SteadyClock::time_point> deadline);

  // Takes a token, sleeping until it comes: TokenWait::taken then; tooLate at once,
  // with no token taken, when it would not come before `deadline`; stopped when the
  // deadline's stop comes during the sleep, and the token is given back, as no
  // request will use it. Waiters use no CPU.
  [[nodiscard]] TokenWait acquire(const Deadline& deadline);

 private:
  const double perSecond_;
  const int burst_;
  std::mutex mutex_;
  TokenBucket bucket_;
};

}  // namespace Net::Weather::detail
