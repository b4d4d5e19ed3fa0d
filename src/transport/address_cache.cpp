/*
 * Looked-up addresses sit in a small vector searched in turn, with lookups sharing the mutex and
 * changes holding it alone. Age is judged only on reading, against the time the caller passes in.
 * An expired entry therefore keeps its slot until it is stored over, evicted or forgotten.
 */
#include "address_cache.hpp"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <utility>

namespace Net::Weather::detail {

CoarseClock::time_point CoarseClock::now() noexcept {
  timespec at{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &at);
  return time_point(std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec));
}

std::vector<AddressCache::Entry>::const_iterator AddressCache::entryOf(std::string_view host,
                                                                       std::string_view port) const {
  return std::find_if(entries_.begin(), entries_.end(),
                      [&](const Entry& entry) { return entry.host == host && entry.port == port; });
}

std::optional<std::vector<SocketAddress>> AddressCache::find(std::string_view host, std::string_view port,
                                                             Clock::time_point now, Clock::duration keptFor) const {
  const std::shared_lock lock(mutex_);
  const auto entry = entryOf(host, port);
  // An age equal to `keptFor` is already too old: stored at 10 s and kept for 30 s, an entry is
  // found at 39 s but not at 40 s.
  if (entry == entries_.end() || now - entry->stored >= keptFor) return std::nullopt;
  return entry->addresses;
}

void AddressCache::store(std::string_view host, std::string_view port, std::vector<SocketAddress> addresses,
                         Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  // entryOf gives a const iterator; its offset from the start yields a writable one, and end maps
  // to end.
  auto entry = entries_.begin() + (entryOf(host, port) - entries_.cbegin());
  if (entry == entries_.end()) {
    // With no entries to choose from, the eviction below would get end() and write through it.
    if (capacity_ == 0) return;
    if (entries_.size() < capacity_) {
      entry = entries_.insert(entries_.end(), Entry{std::string(host), std::string(port), {}, now});
    } else {
      entry = std::min_element(entries_.begin(), entries_.end(),
                               [](const Entry& a, const Entry& b) { return a.stored < b.stored; });
      entry->host = host;
      entry->port = port;
    }
  }
  entry->addresses = std::move(addresses);
  entry->stored = now;
}

void AddressCache::forget(std::string_view host, std::string_view port) {
  const std::lock_guard lock(mutex_);
  const auto entry = entryOf(host, port);
  if (entry != entries_.end()) entries_.erase(entry);
}

}  // namespace Net::Weather::detail
