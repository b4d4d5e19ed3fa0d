// The exchanges of one call with the service: none while a cooldown lasts, each after
// a token of the rate limit, retried as the Client's options say.
#pragma once

#include "call_answer.hpp"
#include "client_state.hpp"

#include <span>
#include <string>

namespace Net::Weather::detail {

// GET `target` from the service: at most state.retry.attempts exchanges, each
// counted in budget.exchanges, with a pause before each retry that never outlasts
// the budget's deadline. Nothing is sent while a cooldown lasts, nor when the rate
// limit's token would come too late; a later attempt held so gives the last outcome.
// The last exchange's failure is the result's. `extraFields` go with every request
// (a conditional GET's validators).
[[nodiscard]] Result<Exchanged> exchangeWithRetries(const ClientState& state, const std::string& target,
                                                    std::span<const HeaderField> extraFields, CallBudget& budget);

}  // namespace Net::Weather::detail
