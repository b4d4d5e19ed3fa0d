#include "retry_loop.hpp"

#include "../http/retry_after.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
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
          .proxyAuthRequired = failure.code == Errc::proxyAuthRequired};
}

// Why nothing may be sent now: the cooldown (which spends no token), or the rate
// limit, whose wait for a token happens here when it fits the deadline.
std::optional<Exchanged> heldBack(const ClientState& state, const Deadline& deadline) {
  if (state.cooldown) {
    if (const auto wait = state.cooldown->waitAt(SteadyClock::now())) {
      // Whole seconds, rounded up, so that a wait never reads as shorter than it is.
      const auto left = std::chrono::ceil<seconds>(wait->left);
      return Exchanged{
          std::nullopt, left, {wait->status, "the service asked to wait " + std::to_string(left.count()) + " s"}};
    }
  }
  if (!state.rateLimiter.acquire(deadline.at())) {
    return Exchanged{std::nullopt, std::nullopt, {0, "the rate limit leaves no request before the deadline"}};
  }
  return std::nullopt;
}

std::optional<seconds> retryAfterOf(const HttpReply& reply) {
  if (!reply.retryAfter) return std::nullopt;
  const auto arrived = std::chrono::floor<seconds>(std::chrono::system_clock::now());
  return retryAfterDelay(*reply.retryAfter, arrived, maxRetryAfter);
}

// The wait before retry `attempt` + 1: false, with no wait, when the pause would not
// end before the deadline or the service asked for longer than maxDelay.
bool pauseBeforeRetry(int attempt, std::optional<seconds> retryAfter, const RetryPolicy& retry,
                      const Deadline& deadline) {
  const auto backoff = backoffPause(attempt, retry.baseDelay, retry.maxDelay, threadBackoffRandom());
  std::optional<SteadyClock::duration> timeLeft;
  if (deadline.bounded()) timeLeft = *deadline.at() - SteadyClock::now();
  const auto pause = planRetryPause(backoff, retryAfter, retry.maxDelay, timeLeft);
  if (!pause) return false;
  std::this_thread::sleep_for(*pause);
  return true;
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
      if (last) return std::move(*last);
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
    if (attempt == attempts || !retryable || !pauseBeforeRetry(attempt, retryAfter, state.retry, budget.deadline)) {
      return std::move(*last);
    }
  }
}

}  // namespace Net::Weather::detail
