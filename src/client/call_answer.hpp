// The values a call's stages hand one another: the call's one deadline and count of
// exchanges, made at its start, and what it comes to. A failure is a value too
// (StepFailure), so that only the caller's side of the call throws.
#pragma once

#include <net/weather/client.hpp>

#include "../http/reply_reader.hpp"
#include "../transport/deadline.hpp"
#include "../transport/result.hpp"
#include "../transport/step_failure.hpp"
#include "reply_cache.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace Net::Weather::detail {

// What bounds one call from its start to its end, passed down to every stage: the
// deadline its waits, exchanges and decode keep to, and the exchanges made so far.
struct CallBudget {
  Deadline deadline;
  int exchanges = 0;
};

// Why a call sent nothing, in the reply's words: "the service asked to wait 118 s".
struct NotSent {
  int status = 0;  // the status of the reply that started the cooldown; 0 for the rate limit
  std::string because;
  Held held = Held::no;  // what held it back; Held::no while a reply stands in its place
};

// What the exchanges of a call came to when they did not fail: the final reply, or
// why none was sent.
struct Exchanged {
  std::optional<HttpReply> reply;
  std::optional<std::chrono::seconds> retryAfter;  // the reply's, or the cooldown's time left
  NotSent notSent;                                 // when there is no reply
};

// What a call answers with: a decoded reply, its own or one the cache shares, or
// why it sent nothing.
struct CallAnswer {
  std::variant<NotSent, StoredReply, std::shared_ptr<const StoredReply>> reply;
  std::optional<std::chrono::seconds> retryAfter;
  int attempts = 0;
  ConnectionUse connection;  // the final exchange's
  CacheStatus cacheStatus = CacheStatus::none;
  std::chrono::seconds age{0};
  Held held = Held::no;  // what held the call back, when it sent nothing
};

using CallResult = Result<CallAnswer>;

// The failure of a call whose deadline passed while it decoded or waited for another's
// fetch: a read that timed out, for the caller.
[[nodiscard]] inline StepFailure readTimedOut() { return timedOut(IoStep::read); }

// The failure of a call stopped outside any exchange (before it began, in a pause,
// the rate limit's wait, the wait for another's fetch or the decode): "read: cancelled".
[[nodiscard]] inline StepFailure readCancelled() { return cancelled(IoStep::read); }

// The failure of a wait outside any exchange that `deadline` ended: cancelled when
// its stop came first, else timed out.
[[nodiscard]] inline StepFailure readEnded(const Deadline& deadline) {
  return deadline.ended() == callStopped() ? readCancelled() : readTimedOut();
}

}  // namespace Net::Weather::detail
