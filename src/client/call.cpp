#include "call.hpp"

#include "cache_stage.hpp"
#include "reply_decode.hpp"
#include "retry_loop.hpp"
#include "shared_fetch.hpp"

namespace Net::Weather::detail {

CallResult makeCall(const ClientState& state, const std::string& target) {
  CallBudget budget{Deadline::after(state.timeout)};
  // Below every path: the cooldown, the rate limit, the exchanges (connection and
  // round trip: src/http) and their retries, in retry_loop.cpp.
  if (!state.cache) return decodedAnswer(exchangeWithRetries(state, target, {}, budget), budget);

  const auto found = state.cache->lookup(target, SteadyClock::now());
  if (found.outcome == LookupOutcome::hit) return cacheHit(found);
  return sharedFetch(state.flights, target, budget, [&] {
    const FetchStage fetch = [&](std::span<const ReplyField> extraFields) {
      return exchangeWithRetries(state, target, extraFields, budget);
    };
    // Revalidation, the decode, the store, or a stale reply for a failure.
    return fetchThroughCache(*state.cache, target, found, budget, fetch);
  });
}

}  // namespace Net::Weather::detail
