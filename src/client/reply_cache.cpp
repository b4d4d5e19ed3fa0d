#include "reply_cache.hpp"

#include "../http/cache_control.hpp"
#include "../http/field_text.hpp"
#include "../http/header_fields.hpp"
#include "../http/http_date.hpp"
#include "../http/revalidation.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>

namespace Net::Weather::detail {
namespace {

using namespace std::chrono;
using std::string_view;

ReplyFreshness freshnessOf(std::span<const HeaderField> fields, const CacheDirectives& directives,
                           const ReplyArrival& arrival) {
  ReplyFreshness freshness;
  freshness.arrived = arrival.steady;
  freshness.noCache = directives.noCache;
  freshness.mustRevalidate = directives.mustRevalidate;
  if (const auto* age = firstField(fields, "Age")) {
    freshness.initialAge = deltaSeconds(withoutFieldBlanks(age->value), longestCacheDelta).value_or(0s);
  }
  if (directives.maxAgeGiven) {
    freshness.lifetime = directives.maxAge.value_or(0s);
  } else if (const auto* expires = firstField(fields, "Expires")) {
    const auto arrived = floor<seconds>(arrival.wall);
    const auto until = parseHttpDate(withoutFieldBlanks(expires->value), arrived);
    const auto* dateField = firstField(fields, "Date");
    const auto date = dateField ? parseHttpDate(withoutFieldBlanks(dateField->value), arrived) : std::nullopt;
    const auto since = date.value_or(arrived);
    if (until && *until > since) freshness.lifetime = std::min(*until - since, longestCacheDelta);
  }
  return freshness;
}

// Whether a Vary field holds "*": the reply was chosen by more than the request's
// fields, so no later request matches it (RFC 9111 section 4.1). Each Vary field
// counts, as a list may come split over several.
bool variesOnAnything(std::span<const HeaderField> fields) {
  for (const auto& field : fields) {
    if (firstField(std::span(&field, 1), "Vary") == nullptr) continue;
    std::string_view rest = field.value;
    for (;;) {
      const auto comma = rest.find(',');
      if (withoutFieldBlanks(rest.substr(0, comma)) == "*") return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

bool hasValidator(std::span<const HeaderField> fields) {
  return firstField(fields, "ETag") != nullptr || firstField(fields, "Last-Modified") != nullptr;
}

// What the allocator adds to each block it hands out, at least: glibc's malloc a
// size word, and rounding to 16 bytes.
constexpr std::size_t allocationOverhead = 16;

// What a string's own object holds inside it (std::string's short-string buffer).
std::size_t insideCapacity() {
  static const std::size_t capacity = std::string().capacity();
  return capacity;
}

// The heap block of a string longer than its object holds inside: its capacity, the
// NUL, the allocator's part.
std::size_t heapBytes(const std::string& text) {
  return text.capacity() <= insideCapacity() ? 0 : text.capacity() + 1 + allocationOverhead;
}

// A key's heap block as the entry's copy of it will have it.
std::size_t keyBytes(string_view key) {
  return key.size() <= insideCapacity() ? 0 : key.size() + 1 + allocationOverhead;
}

}  // namespace

std::size_t ReplyCache::storedBytes(string_view key, const StoredReply& reply) {
  // The entry's list node and its index node (a hash table's node and bucket), the
  // reply's shared block (its object and counts), then what the reply's parts hold.
  constexpr std::size_t entryBytes = sizeof(Entry) + 2 * sizeof(void*) + allocationOverhead;
  constexpr std::size_t indexBytes =
      sizeof(std::pair<const string_view, void*>) + 3 * sizeof(void*) + allocationOverhead;
  constexpr std::size_t replyBytes = sizeof(StoredReply) + 2 * sizeof(long) + sizeof(void*) + allocationOverhead;
  std::size_t size = entryBytes + indexBytes + replyBytes + keyBytes(key) + heapBytes(reply.body);
  if (reply.fields.capacity() != 0) size += reply.fields.capacity() * sizeof(HeaderField) + allocationOverhead;
  for (const auto& field : reply.fields) size += heapBytes(field.name) + heapBytes(field.value);
  if (const auto& observation = reply.observation) {
    for (const auto* text : {&observation->obsTime(), &observation->obsWeather(), &observation->obsRelHumidity(),
                             &observation->obsWind(), &observation->obsFeelsLike()}) {
      size += heapBytes(*text);
    }
  }
  size += heapBytes(reply.failure);
  return size;
}

namespace {

SteadyClock::duration currentAge(const ReplyFreshness& freshness, SteadyClock::time_point now) {
  const auto sinceArrival = now > freshness.arrived ? now - freshness.arrived : SteadyClock::duration{0};
  return freshness.initialAge + sinceArrival;
}

ReplyCacheLimits clamped(ReplyCacheLimits limits) {
  limits.staleIfError = std::clamp(limits.staleIfError, 0s, longestCacheDelta);
  return limits;
}

}  // namespace

std::vector<HeaderField> conditionalFields(const StoredReply& reply) { return conditionalFields(reply.fields); }

ReplyCache::Entry::Entry(std::string_view k, std::shared_ptr<const StoredReply> r, const ReplyFreshness& f,
                         std::size_t b)
    : key(k), reply(std::move(r)), freshness(f), bytes(b) {}

ReplyCache::ReplyCache(const ReplyCacheLimits& limits) : limits_(clamped(limits)) {}

CacheLookup ReplyCache::lookup(std::string_view key, SteadyClock::time_point now) const {
  const std::shared_lock lock(mutex_);
  const Entry* entry = use(key);
  if (entry == nullptr) return {};
  const auto age = currentAge(entry->freshness, now);
  const bool fresh = !entry->freshness.noCache && entry->freshness.lifetime > age;
  return {fresh ? LookupOutcome::hit : LookupOutcome::revalidate, entry->reply, floor<seconds>(age)};
}

std::shared_ptr<const StoredReply> ReplyCache::store(std::string_view key, StoredReply reply,
                                                     const ReplyArrival& arrival) {
  // The reader reserves fields ahead; a kept reply holds only those it has.
  if (limits_.entries != 0 && reply.fields.capacity() > reply.fields.size()) reply.fields.shrink_to_fit();
  auto held = std::make_shared<const StoredReply>(std::move(reply));
  if (limits_.entries == 0 || held->status != 200) return held;
  const auto directives = cacheDirectives(held->fields);
  const auto freshness = freshnessOf(held->fields, directives, arrival);
  const bool answersLater = hasValidator(held->fields) || (!directives.noCache && freshness.lifetime > 0s);
  const auto size = storedBytes(key, *held);
  Order dropped;
  if (directives.noStore || !answersLater || variesOnAnything(held->fields) || size > limits_.bytes) {
    const std::unique_lock lock(mutex_);
    forget(key, dropped);
    return held;
  }
  Order node;
  node.emplace_back(key, held, freshness, size);
  const std::unique_lock lock(mutex_);
  insert(node, dropped);
  return held;
}

std::optional<CachedAnswer> ReplyCache::revalidated(std::string_view key,
                                                    const std::shared_ptr<const StoredReply>& stored,
                                                    std::span<const HeaderField> fields, const ReplyArrival& arrival) {
  if (!validatesReply(stored->fields, fields)) {
    Order dropped;
    const std::unique_lock lock(mutex_);
    forget(key, dropped);
    return std::nullopt;
  }
  StoredReply copy = *stored;
  copy.fields = updatedFields(stored->fields, fields);
  auto updated = store(key, std::move(copy), arrival);
  const auto* age = firstField(updated->fields, "Age");
  return CachedAnswer{std::move(updated),
                      age ? deltaSeconds(withoutFieldBlanks(age->value), longestCacheDelta).value_or(0s) : 0s};
}

std::optional<CachedAnswer> ReplyCache::staleOnError(std::string_view key, SteadyClock::time_point now) const {
  if (limits_.staleIfError <= 0s) return std::nullopt;
  const std::shared_lock lock(mutex_);
  const Entry* entry = use(key);
  if (entry == nullptr || entry->freshness.noCache || entry->freshness.mustRevalidate) return std::nullopt;
  const auto age = currentAge(entry->freshness, now);
  if (age - entry->freshness.lifetime > limits_.staleIfError) return std::nullopt;
  return CachedAnswer{entry->reply, floor<seconds>(age)};
}

std::size_t ReplyCache::entries() const {
  const std::shared_lock lock(mutex_);
  return order_.size();
}

std::size_t ReplyCache::bytes() const {
  const std::shared_lock lock(mutex_);
  return bytes_;
}

// Needs the mutex held, shared at least; the pointer is good only until it is released.
const ReplyCache::Entry* ReplyCache::use(std::string_view key) const {
  const auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  const Entry& entry = *found->second;
  // Read first: once set, the flag's cache line stays shared between the threads.
  if (!entry.used.load(std::memory_order_relaxed)) entry.used.store(true, std::memory_order_relaxed);
  return &entry;
}

// Needs the exclusive lock, and an entry no larger than the byte limit, which store checks: then
// emptying the list always makes enough room.
void ReplyCache::insert(Order& node, Order& dropped) {
  const Entry& entry = node.front();
  forget(entry.key, dropped);
  // Room first, so that the second chances cannot pass the new entry to the end.
  while (!order_.empty() && (order_.size() + 1 > limits_.entries || bytes_ + entry.bytes > limits_.bytes)) {
    const auto last = std::prev(order_.end());
    // An entry used since its last turn loses its mark and moves to the front instead of leaving.
    // With A, B, C in order, a limit of three and only C marked, C moves ahead of A and B is
    // evicted. If all are marked, one round clears them and C goes after all.
    if (last->used.exchange(false, std::memory_order_relaxed)) {
      order_.splice(order_.begin(), order_, last);
    } else {
      evict(last, dropped);
    }
  }
  index_.emplace(entry.key, node.begin());  // before the splice: should it throw, the new entry is simply not kept
  bytes_ += entry.bytes;
  // Splicing moves the node itself, so the iterator just put in the index stays valid.
  order_.splice(order_.begin(), node);
}

void ReplyCache::forget(std::string_view key, Order& dropped) {
  if (const auto found = index_.find(key); found != index_.end()) evict(found->second, dropped);
}

// Undoes what insert recorded, in index, byte count and list together. The node moves to `dropped`
// instead of being destroyed, so a `key` that refers into the entry stays readable here.
void ReplyCache::evict(Order::iterator entry, Order& dropped) {
  index_.erase(entry->key);
  bytes_ -= entry->bytes;
  dropped.splice(dropped.end(), order_, entry);
}

}  // namespace Net::Weather::detail
