// One call of a Client: its exchanges with the service, retried and paced as the
// Client's options say, within the call's one deadline.
#pragma once

#include "../decoding/conditions_reply.hpp"
#include "../http/reply_reader.hpp"
#include "client_state.hpp"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Net::Weather::detail {

// What a call's exchanges came to when it did not throw: the final reply and the
// exchanges made, or, when it sent nothing, why not.
struct CallOutcome {
  std::optional<HttpReply> reply;                  // the final reply; none when nothing was sent
  std::optional<std::chrono::seconds> retryAfter;  // the reply's, or the cooldown's time left
  int attempts = 0;
  int status = 0;              // the final reply's status; the cooldown's when it held the call
  std::string notSentBecause;  // when nothing was sent: "the service asked to wait 118 s"
  Deadline deadline;           // the call's, which the decode of its reply keeps to too
};

// GET `target` from the service: at most state.retry.attempts exchanges, none while
// a cooldown lasts, each after a token of the rate limit, with a pause before each
// retry that never outlasts the deadline. The last exchange's connection failure
// is thrown as IOError, a deadline passed as TimeoutError.
// `extraFields` go with every exchange's request (a conditional GET's validators).
[[nodiscard]] CallOutcome callService(const ClientState& state, const std::string& target,
                                      std::span<const HeaderField> extraFields = {});

// What `body`, a reply of a call with `deadline`, holds (see decodeReplyBody); a
// decode still going when the deadline passes throws TimeoutError, as a read past it
// does.
[[nodiscard]] ReplyOutcome decodeWithin(std::string_view body, const Deadline& deadline);

}  // namespace Net::Weather::detail
