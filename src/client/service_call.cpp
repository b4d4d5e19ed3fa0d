#include "service_call.hpp"

#include "../http/retry_after.hpp"

#include <chrono>
#include <thread>
#include <utility>

namespace Net::Weather::detail {
namespace {

using std::chrono::seconds;

// A Retry-After goes onto the clocks' time points (the cooldown's end, a caller's
// now() plus retryAfter()): its longest leaves them centuries of room.
static_assert(maxRetryAfter < std::chrono::floor<seconds>(std::chrono::system_clock::duration::max()) / 100 &&
              maxRetryAfter < std::chrono::floor<seconds>(PacingClock::duration::max()) / 100);

// The step that failed; a step the transport did not name is the reply's read.
IoStep stepOf(const StepFailure& failure) { return failure.step; }

[[noreturn]] void raise(const StepFailure& failure) {
  if (failure.timedOut) throw TimeoutError(stepOf(failure), failure.code, failure.text());
  throw IOError(stepOf(failure), failure.code, failure.text());
}

ExchangeFailure exchangeFailureOf(const StepFailure& failure) {
  return {.step = stepOf(failure),
          .replyBytesArrived = failure.replyStarted,
          .certificateRejected = failure.code == Errc::certificateRejected,
          .deadlinePassed = failure.timedOut,
          .proxyAuthRequired = failure.code == Errc::proxyAuthRequired};
}

// Whole seconds, rounded up, so that a wait never reads as shorter than it is.
seconds wholeSeconds(PacingClock::duration duration) { return std::chrono::ceil<seconds>(duration); }

std::optional<PacingClock::duration> timeLeft(const Deadline& deadline) {
  if (!deadline.bounded()) return std::nullopt;
  return *deadline.at() - PacingClock::now();
}

// What the call's exchanges so far leave to answer with when it may not send again:
// the last reply, or the last failure thrown.
CallOutcome lastOutcome(std::optional<HttpReply>& reply, std::optional<seconds> retryAfter, int attempts,
                        const std::optional<StepFailure>& failure, const Deadline& deadline) {
  if (!reply) raise(*failure);
  const int status = reply->status;
  return {std::move(reply), retryAfter, attempts, status, {}, deadline};
}

}  // namespace

CallOutcome callService(const ClientState& state, const std::string& target, std::span<const HeaderField> extraFields) {
  const Deadline deadline = Deadline::after(state.timeout);
  const ExchangeSettings settings{deadline,    state.tls.get(), {},
                                  &state.pool, extraFields,     state.proxy ? &*state.proxy : nullptr};
  const int attempts = std::max(state.retry.attempts, 1);
  std::optional<HttpReply> lastReply;
  std::optional<seconds> lastRetryAfter;
  std::optional<StepFailure> lastFailure;
  for (int attempt = 1;; ++attempt) {
    // Nothing goes to a service that asked to wait, and no token is spent on it.
    if (const auto wait = state.cooldown.waitAt(PacingClock::now())) {
      if (attempt > 1) return lastOutcome(lastReply, lastRetryAfter, attempt - 1, lastFailure, deadline);
      const seconds left = wholeSeconds(wait->left);
      return {std::nullopt, left, 0, wait->status, "the service asked to wait " + std::to_string(left.count()) + " s",
              deadline};
    }
    if (!state.rateLimiter.acquire(deadline.at())) {
      if (attempt > 1) return lastOutcome(lastReply, lastRetryAfter, attempt - 1, lastFailure, deadline);
      return {std::nullopt, std::nullopt, 0, 0, "the rate limit leaves no request before the deadline", deadline};
    }

    auto outcome = exchange(state.origin, target, settings);
    std::optional<seconds> retryAfter;
    if (outcome) {
      auto& reply = outcome.value();
      if (reply.retryAfter) {
        const auto arrived = std::chrono::floor<seconds>(std::chrono::system_clock::now());
        retryAfter = retryAfterDelay(*reply.retryAfter, arrived, maxRetryAfter);
      }
      state.cooldown.noteReply(reply.status, retryAfter, PacingClock::now());
      lastReply = std::move(reply);
      lastRetryAfter = retryAfter;
      lastFailure.reset();
      if (attempt == attempts || !mayRetryStatus(lastReply->status)) {
        return lastOutcome(lastReply, lastRetryAfter, attempt, lastFailure, deadline);
      }
    } else {
      lastFailure = std::move(outcome).failure();
      lastReply.reset();
      lastRetryAfter.reset();
      if (attempt == attempts || !mayRetry(exchangeFailureOf(*lastFailure))) raise(*lastFailure);
    }

    const auto backoff = backoffPause(attempt, state.retry.baseDelay, state.retry.maxDelay, threadBackoffRandom());
    const auto pause = planRetryPause(backoff, retryAfter, state.retry.maxDelay, timeLeft(deadline));
    if (!pause) return lastOutcome(lastReply, lastRetryAfter, attempt, lastFailure, deadline);
    std::this_thread::sleep_for(*pause);
  }
}

ReplyOutcome decodeWithin(std::string_view body, const Deadline& deadline) {
  const auto goOn = [&deadline] { return !deadline.passed(); };
  auto outcome = decodeReplyBody(body, goOn);
  if (outcome.stopped) raise(timedOut(IoStep::read));
  return outcome;
}

}  // namespace Net::Weather::detail
