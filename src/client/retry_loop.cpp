#include "retry_loop.hpp"

#include "../http/retry_after.hpp"
#include "../transport/stoppable_wait.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace Net::Weather::detail {
namespace {

using std::chrono::seconds;

// A Retry-After goes onto the clocks' time points (the cooldown's end, a caller's
// now() plus retryAfter()): its longest leaves them centuries of room.
static_assert(maxRetryAfter < std::chrono::floor<seconds>(std::chrono::system_clock::duration::max()) / 100 &&
              maxRetryAfter < std::chrono::floor<seconds>(SteadyClock::duration::max()) / 100);

ExchangeFailure exchangeFailureOf(const StepFailure& failure) {
  return {.step = failure.step,
          .replyBytesArrived = failure.replyStarted,
          .certificateRejected = failure.code == Errc::certificateRejected,
          .deadlinePassed = failure.timedOut,
          .proxyAuthRequired = failure.code == Errc::proxyAuthRequired,

          .stopped = failure.cancelled};
}

// The cooldown a service asked for, while it lasts: nothing is sent, no token spent.
std::optional<Exchanged> cooldownHold(const ClientState& state) {
  if (!state.cooldown) return std::nullopt;
  const auto wait = state.cooldown->waitAt(SteadyClock::now());
  if (!wait) return std::nullopt;
  // Whole seconds, rounded up, so that a wait never reads as shorter than it is.
  const auto left = std::chrono::ceil<seconds>(wait->left);
  return Exchanged{std::nullopt,
                   left,
                   {wait->status, "the service asked to wait " + std::to_string(left.count()) + " s", Held::cooldown}};
}

// Why nothing may be sent now: the cooldown, or the rate limit, whose wait for a
// token happens here when it fits the deadline, or the call's stop during that
// wait. A cooldown that began while the call waited for its token holds it too.
std::optional<Result<Exchanged>> heldBack(const ClientState& state, const Deadline& deadline) {
  if (auto held = cooldownHold(state)) return std::move(*held);
  switch (state.rateLimiter.acquire(deadline)) {
    case TokenWait::taken: break;
    case TokenWait::tooLate:
      return Exchanged{
          std::nullopt, std::nullopt, {0, "the rate limit leaves no request before the deadline", Held::rateLimit}};
    case TokenWait::stopped: return readCancelled();
  }
  if (auto held = cooldownHold(state)) return std::move(*held);
  return std::nullopt;
}

std::optional<seconds> retryAfterOf(const HttpReply& reply) {
  if (!reply.retryAfter) return std::nullopt;
  const auto arrived = std::chrono::floor<seconds>(std::chrono::system_clock::now());
  return retryAfterDelay(*reply.retryAfter, arrived, maxRetryAfter);
}

enum class Pause { made, none, stopped };

// The wait before retry `attempt` + 1: none, with no wait, when the pause would not
// end before the deadline or the service asked for longer than maxDelay; stopped
// when the call's stop ends it.
Pause pauseBeforeRetry(int attempt, std::optional<seconds> retryAfter, const RetryPolicy& retry,
                       const Deadline& deadline) {
  const auto backoff = backoffPause(attempt, retry.baseDelay, retry.maxDelay, threadBackoffRandom());
  const auto now = SteadyClock::now();
  std::optional<SteadyClock::duration> timeLeft;
  if (deadline.bounded()) timeLeft = *deadline.at() - now;
  const auto pause = planRetryPause(backoff, retryAfter, retry.maxDelay, timeLeft);
  if (!pause) return Pause::none;
  // The pause ends before the deadline (planRetryPause saw to it), or at the stop.
  return sleepUntil(laterBy(now, *pause), deadline) == callStopped() ? Pause::stopped : Pause::made;
}

}  // namespace

Result<Exchanged> exchangeWithRetries(const ClientState& state, const std::string& target,
                                      std::span<const HeaderField> extraFields, CallBudget& budget) {
  const ExchangeSettings settings{budget.deadline,      state.tls.get(), {},
                                  state.exchangePool(), extraFields,     state.proxy ? &*state.proxy : nullptr};
  const int attempts = std::max(state.retry.attempts, 1);
  std::optional<Result<Exchanged>> last;
  for (int attempt = 1;; ++attempt) {
    if (auto held = heldBack(state, budget.deadline)) {
      if (last && held->ok()) return std::move(*last);
      return std::move(*held);
    }
    ++budget.exchanges;
    auto outcome = exchange(state.origin, target, settings);
    std::optional<seconds> retryAfter;
    bool retryable = false;
    if (outcome) {
      const int status = outcome.value().status;
      retryAfter = retryAfterOf(outcome.value());
      if (state.cooldown) state.cooldown->noteReply(status, retryAfter, SteadyClock::now());
      retryable = mayRetryStatus(status);
      last = Exchanged{std::move(outcome).value(), retryAfter, {}};
    } else {
      retryable = mayRetry(exchangeFailureOf(outcome.failure()));
      last = std::move(outcome).failure();
    }
    if (attempt == attempts || !retryable) return std::move(*last);
    switch (pauseBeforeRetry(attempt, retryAfter, state.retry, budget.deadline)) {
      case Pause::made: break;
      case Pause::none: return std::move(*last);
      case Pause::stopped: return readCancelled();
    }
  }
}

}  // namespace Net::Weather::detail
