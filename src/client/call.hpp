// One call of a Client, top to bottom: the order its stages go in, each in a file of
// its own.
#pragma once

#include "call_answer.hpp"
#include "client_state.hpp"

#include <string>

namespace Net::Weather::detail {

// GET `target` as `state` says: answered by a fresh stored reply, or by the one fetch
// that all calls for `target` at the time share, or by exchanges of its own. One
// deadline and one count of exchanges, made here, bound every stage of it.
[[nodiscard]] CallResult makeCall(const ClientState& state, const std::string& target);

}  // namespace Net::Weather::detail
