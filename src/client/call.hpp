// One call of a Client, top to bottom: the order its stages go in, each in a file of
// its own.
#pragma once

#include "call_answer.hpp"
#include "client_state.hpp"

#include <stop_token>
#include <string>

namespace Net::Weather::detail {

// GET `target` as `state` says: answered by a fresh stored reply, or by the one fetch
// that all calls for `target` at the time share, or by exchanges of its own. One
// deadline and one count of exchanges, made here, bound every stage of it, and every
// wait of it ends at `stop`'s stop too. A call stopped before it starts fails at once,
// "read: cancelled", before the cache or any exchange.
[[nodiscard]] CallResult makeCall(const ClientState& state, const std::string& target, std::stop_token stop);

}  // namespace Net::Weather::detail
