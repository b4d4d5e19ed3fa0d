#include "call.hpp"

#include "cache_stage.hpp"
#include "reply_decode.hpp"
#include "retry_loop.hpp"
#include "shared_fetch.hpp"

#include <utility>

namespace Net::Weather::detail {

// The stages, outermost first: the cache lookup; the one fetch concurrent callers
// share; the cache's part around it (conditional request, 304, store, a stale reply
// for a failure); the cooldown, rate limit, exchanges and retries (the round trip
// itself is src/http's); the decode. Without a cache, only the last two.
CallResult makeCall(const ClientState& state, const std::string& target, std::stop_token stop) {
  // Listens for the stop until the call returns, past the last wait of its deadline.
  const CallStop callStop(std::move(stop));
  const auto deadlineFromNow = [&] { return Deadline::after(state.timeout).stoppedBy(callStop.wake()); };
  if (callStop.wake() != nullptr && callStop.wake()->raised()) return readCancelled();
  if (!state.cache) {
    CallBudget budget{deadlineFromNow()};
    return decodedAnswer(exchangeWithRetries(state, target, {}, budget), budget);
  }
  const auto found = state.cache->lookup(target, SteadyClock::now());
  if (found.outcome == LookupOutcome::hit) return cacheHit(found);
  // Made after the lookup, which never waits, so that a hit reads the clock once.
  CallBudget budget{deadlineFromNow()};
  return sharedFetch(state.flights, target, budget, [&] {
    const FetchStage fetch = [&](std::span<const HeaderField> extraFields) {
      return exchangeWithRetries(state, target, extraFields, budget);
    };
    return fetchThroughCache(*state.cache, target, found, budget, fetch);
  });
}

}  // namespace Net::Weather::detail
