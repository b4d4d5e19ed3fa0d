// One call of a Client with a reply cache: answered from the cache while a stored
// reply is fresh, revalidated with the service once it is not, and fetched once for
// all the calls that ask for the same target at the same time.
#pragma once

#include "client_state.hpp"
#include "reply_cache.hpp"
#include "service_call.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace Net::Weather::detail {

// What answers the call: the reply, stored or fetched, how it was had, and the
// exchanges made for it (none for a hit).
struct CacheAnswer {
  std::shared_ptr<const StoredReply> reply;  // none when the call sent nothing and nothing stored answered
  CacheStatus cacheStatus = CacheStatus::miss;
  std::chrono::seconds age{0};
  CallOutcome call;  // its reply, when it had one, is `reply` now
};

// GET `target` through state.cache (which must exist): a fresh stored reply answers
// at once; a stale one, or one stored as no-cache, is revalidated with its ETag or
// Last-Modified, and a 304 answers with it; a failed fetch (an IOError, or a 5xx)
// is answered by a stored reply stale by at most staleIfError, and is thrown or
// returned otherwise. Concurrent calls for `target` share one fetch, each waiting
// within its own deadline.
[[nodiscard]] std::shared_ptr<const CacheAnswer> callThroughCache(const ClientState& state, const std::string& target);

}  // namespace Net::Weather::detail
