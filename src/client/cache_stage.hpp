// A call's part in the reply cache around its fetch: a fetch conditional on a stale
// stored reply, its revalidation by a 304, the fetch's reply stored, and a stale
// reply answering for a failed fetch.
#pragma once

#include "call_answer.hpp"
#include "reply_cache.hpp"

#include <functional>
#include <span>
#include <string>

namespace Net::Weather::detail {

// The call's exchanges with the service, with these extra request fields.
using FetchStage = std::function<Result<Exchanged>(std::span<const HeaderField> extraFields)>;

// What `found`, the lookup's answer for `target` that was no hit, comes to once
// `fetch` has asked the service: a stale or no-cache reply is revalidated with its
// ETag or Last-Modified, and a 304 answers with it (one that names another reply
// leads to one more fetch, unconditional); a reply is decoded within the budget's
// deadline and stored; a failure, or a 5xx, is answered by a stored reply stale by
// at most staleIfError where there is one, except the failure of a stopped call.
[[nodiscard]] CallResult fetchThroughCache(ReplyCache& cache, const std::string& target, const CacheLookup& found,
                                           const CallBudget& budget, const FetchStage& fetch);

// The answer of a lookup that hit: the stored reply, with no exchange.
[[nodiscard]] CallAnswer cacheHit(const CacheLookup& found);

}  // namespace Net::Weather::detail
