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
// own. A caller still waiting for it when its budget's deadline passes fails alone,
// as a read that timed out.
template <class Fetch>
[[nodiscard]] CallResult sharedFetch(SingleFlight& flights, const std::string& target, const CallBudget& budget,
                                     Fetch&& fetch) {
  const auto shared = flights.run(target, budget.deadline.at(), std::forward<Fetch>(fetch));
  if (!shared) return readTimedOut();
  return *shared;
}

}  // namespace Net::Weather::detail
