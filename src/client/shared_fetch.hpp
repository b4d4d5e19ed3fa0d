// The fetch that every call for one target at one time shares, within each caller's
// own deadline.
#pragma once

#include "call_answer.hpp"
#include "single_flight.hpp"

#include <string>
#include <utility>

namespace Net::Weather::detail {

// `fetch`'s result for the first caller of `target`; the same for every call of
// `target` that comes while it runs, whose exchanges each of them counts as its
// own. A caller still waiting for it when its budget's deadline passes, or its stop
// comes, fails alone, as a read that timed out or was cancelled. A fetch its own
// caller's stop or deadline ended is that caller's alone: the others, whose
// deadlines may lie later, go on waiting, and one of them fetches afresh.
template <class Fetch>
[[nodiscard]] CallResult sharedFetch(SingleFlight& flights, const std::string& target, const CallBudget& budget,
                                     Fetch&& fetch) {
  const auto shareable = [](const CallResult& result) {
    return result || !(result.failure().cancelled || result.failure().timedOut);
  };
  const auto shared = flights.run(target, budget.deadline, std::forward<Fetch>(fetch), shareable);
  if (!shared) return readEnded(budget.deadline);
  return *shared;
}

}  // namespace Net::Weather::detail
