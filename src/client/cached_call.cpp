#include "cached_call.hpp"

#include <utility>
#include <vector>

namespace Net::Weather::detail {
namespace {

using Clock = std::chrono::steady_clock;

ReplyArrival arrivalNow() { return {std::chrono::system_clock::now(), Clock::now()}; }

// The reply as the cache keeps it, with what its body holds.
StoredReply storedFrom(HttpReply&& reply, ReplyOutcome&& decoded) {
  return {reply.status, std::move(reply.header), std::move(reply.body), std::move(decoded.observation),
          std::move(decoded.failure)};
}

CacheAnswer fetch(const ClientState& state, const std::string& target, const CacheLookup& found) {
  ReplyCache& cache = *state.cache;
  const bool conditional = found.outcome == LookupOutcome::revalidate && found.reply;
  const std::vector<HeaderField> validators =
      conditional ? conditionalFields(*found.reply) : std::vector<HeaderField>{};
  CallOutcome call;
  ReplyOutcome decoded;
  try {
    call = callService(state, target, validators);
    if (call.reply && call.reply->status == 304 && conditional) {
      const auto arrival = arrivalNow();
      if (auto updated = cache.revalidated(target, found.reply, call.reply->header, arrival)) {
        call.reply->body.clear();
        return {std::move(updated->reply), CacheStatus::revalidated, updated->age, std::move(call)};
      }
      // The 304 named another reply than the one stored: ask again, unconditionally.
      call = callService(state, target);
    }
    // Decoded once, within the call's deadline: a decode that outlasts it fails the
    // fetch as a read that does.
    if (call.reply) decoded = decodeWithin(call.reply->body, call.deadline);
  } catch (const IOError&) {
    if (auto stale = cache.staleOnError(target, Clock::now())) {
      return {std::move(stale->reply), CacheStatus::stale, stale->age, {}};
    }
    throw;
  }
  if (!call.reply) return {nullptr, CacheStatus::miss, std::chrono::seconds{0}, std::move(call)};
  const auto arrival = arrivalNow();
  if (call.reply->status >= 500) {
    if (auto stale = cache.staleOnError(target, arrival.steady)) {
      return {std::move(stale->reply), CacheStatus::stale, stale->age, std::move(call)};
    }
  }
  auto stored = cache.store(target, storedFrom(std::move(*call.reply), std::move(decoded)), arrival);
  return {std::move(stored), CacheStatus::miss, std::chrono::seconds{0}, std::move(call)};
}

}  // namespace

std::shared_ptr<const CacheAnswer> callThroughCache(const ClientState& state, const std::string& target) {
  const auto now = Clock::now();
  auto found = state.cache->lookup(target, now);
  if (found.outcome == LookupOutcome::hit) {
    return std::make_shared<const CacheAnswer>(
        CacheAnswer{std::move(found.reply), CacheStatus::hit, found.age, CallOutcome{}});
  }
  // A waiter gives up at its own deadline; the fetch keeps to the one it makes.
  const auto deadline = Deadline::after(state.timeout).at().value_or(Clock::time_point::max());
  return state.flights.run(target, deadline, [&] { return fetch(state, target, found); });
}

}  // namespace Net::Weather::detail
