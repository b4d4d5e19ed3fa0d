#include "reply_cache.hpp"

#include "../http/field_text.hpp"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <utility>

namespace Net::Weather::detail {
namespace {

using namespace std::chrono;
using std::string_view;

// RFC 9111 section 1.2.2: a larger delta-seconds counts as 2^31.
constexpr seconds longestDelta{std::int64_t{1} << 31};

bool sameName(string_view a, string_view b) { return boost::beast::iequals(a, b); }

// RFC 9110's tchar.
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return string_view("!#$%&'*+-.^_`|~").find(c) != string_view::npos;
}

const ReplyField* firstField(std::span<const ReplyField> fields, string_view name) {
  const auto found =
      std::find_if(fields.begin(), fields.end(), [&](const ReplyField& f) { return sameName(f.name, name); });
  return found == fields.end() ? nullptr : &*found;
}

std::optional<unsigned> digits(string_view text) {
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// An IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT". The obsolete forms are not read:
// an Expires in one of them counts as already expired, a Date as missing.
std::optional<sys_seconds> imfFixdate(string_view text) {
  constexpr std::array<string_view, 7> weekdays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  constexpr std::array<string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
      text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  if (std::find(weekdays.begin(), weekdays.end(), text.substr(0, 3)) == weekdays.end()) return std::nullopt;
  const auto month = std::find(months.begin(), months.end(), text.substr(8, 3));
  const auto d = digits(text.substr(5, 2));
  const auto y = digits(text.substr(12, 4));
  const auto h = digits(text.substr(17, 2));
  const auto m = digits(text.substr(20, 2));
  const auto s = digits(text.substr(23, 2));
  if (month == months.end() || !d || !y || !h || !m || !s) return std::nullopt;
  const year_month_day date{year{static_cast<int>(*y)},
                            std::chrono::month{static_cast<unsigned>(month - months.begin()) + 1}, day{*d}};
  // The grammar allows a leap second (60); it stands for the next second.
  if (!date.ok() || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
  return sys_days{date} + hours{*h} + minutes{*m} + seconds{*s};
}

struct Directives {
  bool noStore = false;
  bool noCache = false;
  bool mustRevalidate = false;
  bool maxAgeGiven = false;
  std::optional<seconds> maxAge;  // nothing when the first max-age given is invalid
};

// Reads one Cache-Control value: directives, each a token with an optional "=" and a
// token or quoted-string argument, between commas. An element with anything after
// its argument keeps its name but loses the argument.
template <class Visit>
void forEachDirective(string_view text, Visit visit) {
  std::size_t i = 0;
  const auto skipBlanks = [&] {
    while (i < text.size() && isFieldBlank(text[i])) ++i;
  };
  while (i < text.size()) {
    while (i < text.size() && (isFieldBlank(text[i]) || text[i] == ',')) ++i;
    const std::size_t nameStart = i;
    while (i < text.size() && isTokenChar(text[i])) ++i;
    const string_view name = text.substr(nameStart, i - nameStart);
    std::optional<std::string> argument;
    skipBlanks();
    if (i < text.size() && text[i] == '=') {
      ++i;
      skipBlanks();
      argument.emplace();
      if (i < text.size() && text[i] == '"') {
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          if (text[i] == '\\' && i + 1 < text.size()) ++i;
          argument->push_back(text[i]);
        }
        if (i < text.size()) ++i;  // the closing quote
      } else {
        const std::size_t start = i;
        while (i < text.size() && isTokenChar(text[i])) ++i;
        argument->assign(text.substr(start, i - start));
      }
    }
    skipBlanks();
    bool wellFormed = i == text.size() || text[i] == ',';
    // Past the rest of a malformed element, quoted commas included.
    for (bool quoted = false; i < text.size() && (quoted || text[i] != ','); ++i) {
      wellFormed = false;
      if (text[i] == '\\' && quoted && i + 1 < text.size()) {
        ++i;
      } else if (text[i] == '"') {
        quoted = !quoted;
      }
    }
    if (!name.empty()) visit(name, wellFormed ? std::move(argument) : std::nullopt);
  }
}

Directives directivesOf(std::span<const ReplyField> fields) {
  Directives found;
  for (const auto& field : fields) {
    if (!sameName(field.name, "Cache-Control")) continue;
    forEachDirective(field.value, [&](string_view name, const std::optional<std::string>& argument) {
      if (sameName(name, "no-store")) {
        found.noStore = true;
      } else if (sameName(name, "no-cache")) {
        found.noCache = true;  // with field names too: the whole reply is revalidated
      } else if (sameName(name, "must-revalidate")) {
        found.mustRevalidate = true;
      } else if (sameName(name, "max-age") && !found.maxAgeGiven) {
        found.maxAgeGiven = true;
        if (argument) found.maxAge = deltaSeconds(*argument, longestDelta);
      }
    });
  }
  return found;
}

ReplyFreshness freshnessOf(std::span<const ReplyField> fields, const Directives& directives,
                           const ReplyArrival& arrival) {
  ReplyFreshness freshness;
  freshness.arrived = arrival.steady;
  freshness.noCache = directives.noCache;
  freshness.mustRevalidate = directives.mustRevalidate;
  if (const auto* age = firstField(fields, "Age")) {
    freshness.initialAge = deltaSeconds(withoutFieldBlanks(age->value), longestDelta).value_or(0s);
  }
  if (directives.maxAgeGiven) {
    freshness.lifetime = directives.maxAge.value_or(0s);
  } else if (const auto* expires = firstField(fields, "Expires")) {
    const auto until = imfFixdate(withoutFieldBlanks(expires->value));
    const auto* dateField = firstField(fields, "Date");
    const auto date = dateField ? imfFixdate(withoutFieldBlanks(dateField->value)) : std::nullopt;
    const auto since = date.value_or(floor<seconds>(arrival.wall));
    if (until && *until > since) freshness.lifetime = std::min(*until - since, longestDelta);
  }
  return freshness;
}

bool hasValidator(std::span<const ReplyField> fields) {
  return firstField(fields, "ETag") != nullptr || firstField(fields, "Last-Modified") != nullptr;
}

std::size_t sizeOf(string_view key, const StoredReply& reply) {
  std::size_t size = key.size() + reply.body.size();
  for (const auto& field : reply.fields) size += field.name.size() + field.value.size();
  return size;
}

SteadyClock::duration currentAge(const ReplyFreshness& freshness, SteadyClock::time_point now) {
  const auto sinceArrival = now > freshness.arrived ? now - freshness.arrived : SteadyClock::duration{0};
  return freshness.initialAge + sinceArrival;
}

// ETags by the weak comparison (RFC 9110 section 8.8.3.2): the W/ prefix aside.
string_view opaqueTag(string_view tag) {
  tag = withoutFieldBlanks(tag);
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}

// Whether a 304's validators, where it has them, are those of `stored`.
bool validatesReply(const StoredReply& stored, std::span<const ReplyField> notModified) {
  const auto* newTag = firstField(notModified, "ETag");
  const auto* oldTag = firstField(stored.fields, "ETag");
  if (newTag && oldTag && opaqueTag(newTag->value) != opaqueTag(oldTag->value)) return false;
  const auto* newDate = firstField(notModified, "Last-Modified");
  const auto* oldDate = firstField(stored.fields, "Last-Modified");
  return newDate == nullptr || oldDate == nullptr ||
         withoutFieldBlanks(newDate->value) == withoutFieldBlanks(oldDate->value);
}

// Fields a 304 does not carry over to the stored reply: its own framing and the
// hop-by-hop fields (RFC 9111 sections 3.1 and 3.2).
bool leftOutOfUpdate(string_view name) {
  constexpr std::array<string_view, 8> fields = {"Content-Length",    "Connection", "Keep-Alive",
                                                 "Proxy-Connection",  "TE",         "Trailer",
                                                 "Transfer-Encoding", "Upgrade"};
  return std::any_of(fields.begin(), fields.end(), [&](string_view f) { return sameName(f, name); });
}

// The stored fields, but those the 304 has, then the 304's. The stored Age goes
// either way: it was the age at the earlier arrival.
std::vector<ReplyField> updatedFields(const std::vector<ReplyField>& stored, std::span<const ReplyField> notModified) {
  std::vector<ReplyField> fields;
  const auto replaced = [&](const ReplyField& old) {
    if (sameName(old.name, "Age")) return true;
    return std::any_of(notModified.begin(), notModified.end(),
                       [&](const ReplyField& f) { return !leftOutOfUpdate(f.name) && sameName(f.name, old.name); });
  };
  std::copy_if(stored.begin(), stored.end(), std::back_inserter(fields), [&](const auto& f) { return !replaced(f); });
  std::copy_if(notModified.begin(), notModified.end(), std::back_inserter(fields),
               [](const auto& f) { return !leftOutOfUpdate(f.name); });
  return fields;
}

ReplyCacheLimits clamped(ReplyCacheLimits limits) {
  limits.staleIfError = std::clamp(limits.staleIfError, 0s, longestDelta);
  return limits;
}

}  // namespace

std::vector<ReplyField> conditionalFields(const StoredReply& reply) {
  std::vector<ReplyField> fields;
  if (const auto* tag = firstField(reply.fields, "ETag")) {
    fields.push_back({"If-None-Match", std::string(withoutFieldBlanks(tag->value))});
  }
  if (const auto* date = firstField(reply.fields, "Last-Modified")) {
    fields.push_back({"If-Modified-Since", std::string(withoutFieldBlanks(date->value))});
  }
  return fields;
}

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
  auto held = std::make_shared<const StoredReply>(std::move(reply));
  if (limits_.entries == 0 || held->status != 200) return held;
  const auto directives = directivesOf(held->fields);
  const auto freshness = freshnessOf(held->fields, directives, arrival);
  const bool answersLater = hasValidator(held->fields) || (!directives.noCache && freshness.lifetime > 0s);
  const auto size = sizeOf(key, *held);
  Order dropped;
  if (directives.noStore || !answersLater || size > limits_.bytes) {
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
                                                    std::span<const ReplyField> fields, const ReplyArrival& arrival) {
  if (!validatesReply(*stored, fields)) {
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
                      age ? deltaSeconds(withoutFieldBlanks(age->value), longestDelta).value_or(0s) : 0s};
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

const ReplyCache::Entry* ReplyCache::use(std::string_view key) const {
  const auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  const Entry& entry = *found->second;
  // Read first: once set, the flag's cache line stays shared between the threads.
  if (!entry.used.load(std::memory_order_relaxed)) entry.used.store(true, std::memory_order_relaxed);
  return &entry;
}

void ReplyCache::insert(Order& node, Order& dropped) {
  const Entry& entry = node.front();
  forget(entry.key, dropped);
  // Room first, so that the second chances cannot pass the new entry to the end.
  while (!order_.empty() && (order_.size() + 1 > limits_.entries || bytes_ + entry.bytes > limits_.bytes)) {
    const auto last = std::prev(order_.end());
    if (last->used.exchange(false, std::memory_order_relaxed)) {
      order_.splice(order_.begin(), order_, last);
    } else {
      evict(last, dropped);
    }
  }
  index_.emplace(entry.key, node.begin());  // before the splice: should it throw, the new entry is simply not kept
  bytes_ += entry.bytes;
  order_.splice(order_.begin(), node);
}

void ReplyCache::forget(std::string_view key, Order& dropped) {
  if (const auto found = index_.find(key); found != index_.end()) evict(found->second, dropped);
}

void ReplyCache::evict(Order::iterator entry, Order& dropped) {
  index_.erase(entry->key);
  bytes_ -= entry->bytes;
  dropped.splice(dropped.end(), order_, entry);
}

}  // namespace Net::Weather::detail
