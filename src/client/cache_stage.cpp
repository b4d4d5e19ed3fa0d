#include "cache_stage.hpp"

#include "reply_decode.hpp"

#include <chrono>
#include <utility>
#include <vector>

namespace Net::Weather::detail {
namespace {

ReplyArrival arrivalNow() { return {std::chrono::system_clock::now(), SteadyClock::now()}; }

bool notModified(const Result<Exchanged>& exchanged) {
  return exchanged && exchanged.value().reply && exchanged.value().reply->status == 304;
}

// Whether a final reply says the service did not answer the request itself: it
// limits the key (429), or it failed (5xx).
bool serviceRefused(int status) { return status == 429 || status >= 500; }

// A stored reply, stale within staleIfError, for a call that could not fetch; nothing when none may answer.
std::optional<CallAnswer> staleAnswer(const ReplyCache& cache, const std::string& target) {
  auto stale = cache.staleOnError(target, SteadyClock::now());
  if (!stale) return std::nullopt;
  return CallAnswer{std::move(stale->reply), std::nullopt, 0, {}, CacheStatus::stale, stale->age};
}

}  // namespace

CallAnswer cacheHit(const CacheLookup& found) {
  return {found.reply, std::nullopt, 0, {}, CacheStatus::hit, found.age};
}

CallResult fetchThroughCache(ReplyCache& cache, const std::string& target, const CacheLookup& found,
                             const CallBudget& budget, const FetchStage& fetch) {
  const bool conditional = found.outcome == LookupOutcome::revalidate && found.reply;
  auto exchanged = fetch(conditional ? conditionalFields(*found.reply) : std::vector<HeaderField>{});
  if (conditional && notModified(exchanged)) {
    auto& notModifiedReply = exchanged.value();
    if (auto updated = cache.revalidated(target, found.reply, notModifiedReply.reply->header, arrivalNow())) {
      return CallAnswer{std::move(updated->reply), notModifiedReply.retryAfter,
                        budget.exchanges,          std::move(notModifiedReply.reply->connection),
                        CacheStatus::revalidated,  updated->age};
    }
    // The 304 named another reply than the one stored: ask again, unconditionally,
    // within the same budget.
    exchanged = fetch({});
  }
  auto answer = decodedAnswer(std::move(exchanged), budget);
  if (!answer) {
    // A stopped call's caller has gone: no stored reply answers for it.
    if (answer.failure().cancelled) return answer;
    if (auto stale = staleAnswer(cache, target)) {
      stale->attempts = budget.exchanges;
      return std::move(*stale);
    }
    return answer;
  }
  // Held back (nothing sent), or refused by the service: a stale copy answers where
  // there is one, saying what the service asked for.
  auto& fetched = answer.value();
  auto* own = std::get_if<StoredReply>(&fetched.reply);
  if (own == nullptr || serviceRefused(own->status)) {
    if (auto stale = staleAnswer(cache, target)) {
      stale->retryAfter = fetched.retryAfter;
      stale->attempts = fetched.attempts;
      stale->connection = std::move(fetched.connection);
      stale->held = fetched.held;
      return std::move(*stale);
    }
  }
  if (own == nullptr) {
    fetched.cacheStatus = CacheStatus::miss;  // nothing sent, nothing stored to answer with
    return answer;
  }
  fetched.reply = cache.store(target, std::move(*own), arrivalNow());
  fetched.cacheStatus = CacheStatus::miss;
  return answer;
}

}  // namespace Net::Weather::detail
