// A client's in-memory cache of its replies: a private cache after RFC 9111, for GET
// only, shared by every thread and copy of one Client, kept in memory alone.
//
// What it follows of the RFC:
// - A 200 reply is kept unless its Cache-Control says no-store, and only when it can
//   answer a later call: it has a freshness lifetime and no no-cache, or it has a
//   validator (ETag or Last-Modified) to revalidate with. Other statuses leave the
//   cache as it was.
// - Freshness lifetime: Cache-Control max-age (s-maxage is for shared caches and is
//   ignored); without it, Expires minus Date (the arrival's wall-clock time when Date
//   is missing or no HTTP-date); without Expires, zero. Both dates may be in any of
//   the three HTTP-date forms, the obsolete RFC 850 and asctime ones included. An
//   invalid max-age, an Expires that is no HTTP-date or one before Date all mean
//   already expired. A directive or field given twice counts by its first
//   occurrence. Values past 2^31 seconds count as 2^31.
// - Current age = the reply's Age + the steady time since it arrived. The RFC's
//   corrected initial age also counts the apparent age (arrival minus Date) and the
//   request's round trip; this cache leaves both out.
// - Vary (section 4.1): a reply whose Vary holds "*" is not kept, as no later request
//   matches it. Any other Vary is taken as matched: the cache is one Client's, whose
//   requests for one key carry the same fields every time (Host and User-Agent, with
//   the same values) and never the fields that differ between requests of a shared
//   cache's users (Accept-Language, Cookie, Authorization), so the fields a Vary
//   names, present or absent, are the same in the stored request as in the next.
//   The conditional request's own validators are no fields a server varies on.
// - Cache-Control no-cache (with or without field names) keeps the reply but never
//   answers with it before it is revalidated; so does a reply that is no longer fresh.
//   must-revalidate keeps a stale reply from answering for a failed fetch.
// - A 304 updates the stored reply (RFC 9111 section 4.3.4): its fields replace the
//   stored fields of the same names, bar Content-Length and the hop-by-hop fields, and
//   its Age and arrival start the reply's age anew.
//
// Freshness is counted on the steady clock from the arrival; the wall clock is read
// once, at arrival, for Expires without Date and for the century of an RFC 850
// date's two-digit year. So a jump of the wall clock changes no
// stored reply's freshness.
//
// The key is the request target, which holds the API key: nothing here writes a key
// anywhere but into the cache's own memory.
#pragma once

#include "../transport/deadline.hpp"

#include <net/weather/header_field.hpp>
#include <net/weather/observation.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Net::Weather::detail {

// A reply as the cache holds it, shared by the cache and every caller it answers.
struct StoredReply {
  int status = 0;
  std::vector<HeaderField> fields;  // in arrival order
  std::string body;
  // What the body holds, decoded once when the reply arrived, so that an answer from
  // the cache costs no decoding.
  std::optional<Observation> observation{};
  std::string failure{};
};

struct ReplyCacheLimits {
  std::size_t entries = 0;               // zero: nothing is kept
  std::size_t bytes = 8 << 20;           // the entries' memory, as ReplyCache::storedBytes counts it
  std::chrono::seconds staleIfError{0};  // how long past its freshness a reply may answer a failed fetch
};

// When a reply arrived, on both clocks, read once.
struct ReplyArrival {
  std::chrono::system_clock::time_point wall;
  SteadyClock::time_point steady;
};

enum class LookupOutcome {
  miss,        // nothing kept: fetch
  hit,         // fresh: answer with the reply
  revalidate,  // stale or no-cache: fetch with conditionalFields(reply)
};

struct CacheLookup {
  LookupOutcome outcome = LookupOutcome::miss;
  std::shared_ptr<const StoredReply> reply;  // null on a miss
  std::chrono::seconds age{0};               // the reply's current age, whole seconds
};

// A stored reply that answers a call, and its age then.
struct CachedAnswer {
  std::shared_ptr<const StoredReply> reply;
  std::chrono::seconds age{0};
};

// How a kept reply ages, worked out from its fields when it arrives.
struct ReplyFreshness {
  SteadyClock::time_point arrived;
  std::chrono::seconds initialAge{0};  // its Age field
  std::chrono::seconds lifetime{0};
  bool noCache = false;
  bool mustRevalidate = false;
};

// The fields that make a GET conditional on `reply` (see revalidation.hpp).
[[nodiscard]] std::vector<HeaderField> conditionalFields(const StoredReply& reply);

// At most `entries` replies and `bytes` in all; a reply larger than `bytes` alone is
// not kept. Past a limit the least recently used goes first, by a second chance
// (CLOCK): entries queue in the order they were kept, and the one at the end goes
// unless it was looked up since it came to the front, in which case it goes back to
// the front. So a lookup only sets a flag, and lookups share the lock: a hit takes a
// shared lock, finds the entry and copies one shared pointer, with no allocation
// and no system call while no reply is being kept.
// Every member may be called from any number of threads at once.
class ReplyCache {
 public:
  explicit ReplyCache(const ReplyCacheLimits& limits);
  ReplyCache(const ReplyCache&) = delete;
  ReplyCache& operator=(const ReplyCache&) = delete;

  // What the cache holds for `key` at `now`.
  [[nodiscard]] CacheLookup lookup(std::string_view key, SteadyClock::time_point now) const;

  // A full reply to GET `key` that arrived at `arrival`: kept if the rules above
  // allow, in place of what was kept for `key`. A 200 that may not be kept removes
  // what was. Returns the reply, kept or not, for the caller to read.
  std::shared_ptr<const StoredReply> store(std::string_view key, StoredReply reply, const ReplyArrival& arrival);

  // A 304 with `fields` answered a GET of `key` made conditional on `stored`, the
  // reply a lookup gave. Stores and returns `stored` updated by the 304, aged by the
  // 304's Age; nothing, and `key` forgotten, when the 304's validators name another
  // reply than `stored` (the call must then fetch again without conditions).
  [[nodiscard]] std::optional<CachedAnswer> revalidated(std::string_view key,
                                                        const std::shared_ptr<const StoredReply>& stored,
                                                        std::span<const HeaderField> fields,
                                                        const ReplyArrival& arrival);

  // The fetch for `key` failed (an I/O failure or a 5xx): the reply kept for it if it
  // is stale by at most staleIfError at `now` and neither no-cache nor
  // must-revalidate. Never anything when staleIfError is zero.
  [[nodiscard]] std::optional<CachedAnswer> staleOnError(std::string_view key, SteadyClock::time_point now) const;

  // What is kept now: the number of replies and their bytes as the limits count them.
  [[nodiscard]] std::size_t entries() const;
  [[nodiscard]] std::size_t bytes() const;

  // What keeping `reply` under `key` costs in memory, as `bytes` counts it: its key,
  // body, fields and decoded observation, each string's heap block past the string's
  // own buffer, the fields' slots, the entry's list and index nodes and the reply's
  // shared block, each block with the allocator's overhead. So a reply of many empty
  // fields counts at what it holds, not at its few bytes of text.
  [[nodiscard]] static std::size_t storedBytes(std::string_view key, const StoredReply& reply);

 private:
  struct Entry {
    Entry(std::string_view k, std::shared_ptr<const StoredReply> r, const ReplyFreshness& f, std::size_t b);
    std::string key;
    std::shared_ptr<const StoredReply> reply;
    ReplyFreshness freshness;
    std::size_t bytes;
    mutable std::atomic<bool> used{false};  // looked up since it came to the front
  };
  using Order = std::list<Entry>;  // the front kept last

  // Under the exclusive lock. Moves the one entry of `node` in place of what its key
  // held, after room is made for it; what leaves the cache moves to `dropped`, to be
  // freed once the lock is let go.
  void insert(Order& node, Order& dropped);
  void forget(std::string_view key, Order& dropped);
  void evict(Order::iterator entry, Order& dropped);
  // Under a shared lock: the entry for `key`, marked used, or null.
  const Entry* use(std::string_view key) const;

  const ReplyCacheLimits limits_;
  mutable std::shared_mutex mutex_;
  Order order_;
  std::unordered_map<std::string_view, Order::iterator> index_;  // views of the entries' own keys
  std::size_t bytes_ = 0;
};

}  // namespace Net::Weather::detail
