// A call's final reply decoded, within the call's deadline: what the caller, or the
// cache, keeps of it.
#pragma once

#include "call_answer.hpp"

namespace Net::Weather::detail {

// `reply` as a stored reply, its body decoded (see decodeReplyBody); a decode still
// going when `deadline` passes fails as a read past it does ("read: timed out"), and
// one still going at its stop as a stopped read ("read: cancelled").
[[nodiscard]] Result<StoredReply> decodedReply(HttpReply&& reply, const Deadline& deadline);

// What the exchanges came to, as the call answers with it: its own reply decoded,
// or why nothing was sent, or the failure; the attempts as `budget` counted them.
[[nodiscard]] CallResult decodedAnswer(Result<Exchanged>&& exchanged, const CallBudget& budget);

}  // namespace Net::Weather::detail
