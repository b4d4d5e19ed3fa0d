/*
 * Turns what a call's exchanges came to into its answer, decoding the reply's body under the same
 * deadline the exchanges had. A failure, or a decode cut short, comes back as a failure instead.
 */
#include "reply_decode.hpp"

#include "../decoding/conditions_reply.hpp"

#include <utility>

namespace Net::Weather::detail {

Result<StoredReply> decodedReply(HttpReply&& reply, const Deadline& deadline) {
  const auto goOn = [&deadline] { return !deadline.ended(); };
  auto decoded = decodeReplyBody(reply.body, goOn);
  if (decoded.stopped) return readEnded(deadline);
  return StoredReply{reply.status, std::move(reply.header), std::move(reply.body), std::move(decoded.observation),
                     std::move(decoded.failure)};
}

CallResult decodedAnswer(Result<Exchanged>&& exchanged, const CallBudget& budget) {
  if (!exchanged) return std::move(exchanged).failure();
  auto& outcome = exchanged.value();
  // Read before notSent is moved from below; with a reply, the answer is Held::no whatever notSent
  // holds.
  const Held held = outcome.reply ? Held::no : outcome.notSent.held;
  CallAnswer answer{std::move(outcome.notSent), outcome.retryAfter, budget.exchanges, {}, CacheStatus::none, {}, held};
  if (!outcome.reply) return answer;
  // Taken out first, as the next line gives the whole reply away.
  answer.connection = std::move(outcome.reply->connection);
  auto stored = decodedReply(std::move(*outcome.reply), budget.deadline);
  if (!stored) return std::move(stored).failure();
  answer.reply = std::move(stored).value();
  return answer;
}

}  // namespace Net::Weather::detail
