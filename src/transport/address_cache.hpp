// The addresses of names looked up lately, kept for a while so that a new connection
// to a name met a moment ago needs no lookup: no file read, no handoff to a lookup
// thread, no system call at all.
#pragma once

#include "socket_address.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Net::Weather::detail {

// How long a name's addresses are kept: a changed answer (DNS, the hosts file) is
// seen at most this long after it changed.
inline constexpr std::chrono::seconds addressCacheTime{30};

// How many host and port pairs the process keeps addresses for at most.
inline constexpr std::size_t addressCacheEntries = 64;

// CLOCK_MONOTONIC_COARSE: read in the vDSO, without a system call, and a few
// milliseconds coarse, which is nothing next to how long addresses are kept.
struct CoarseClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<CoarseClock>;
  static constexpr bool is_steady = true;

  [[nodiscard]] static time_point now() noexcept;
};

// Addresses by host and port, safe to share between threads. A find takes the lock
// shared, so hits on many threads do not wait for one another.
class AddressCache {
 public:
  using Clock = CoarseClock;

  explicit AddressCache(std::size_t capacity) : capacity_(capacity) {}

  // The addresses kept for `host` at `port`, in the order they were stored, if they
  // were stored less than `keptFor` before `now`.
  [[nodiscard]] std::optional<std::vector<SocketAddress>> find(std::string_view host, std::string_view port,
                                                               Clock::time_point now, Clock::duration keptFor) const;
  // Keeps `addresses` for `host` at `port` as of `now`, in place of any kept before.
  // When every entry is taken, the one stored longest ago gives way.
  void store(std::string_view host, std::string_view port, std::vector<SocketAddress> addresses, Clock::time_point now);
  // Drops what is kept for `host` at `port`, if anything.
  void forget(std::string_view host, std::string_view port);

 private:
  struct Entry {
    std::string host;
    std::string port;
    std::vector<SocketAddress> addresses;
    Clock::time_point stored;
  };

  // The entry for `host` at `port`, or entries_.end(); under the lock.
  [[nodiscard]] std::vector<Entry>::const_iterator entryOf(std::string_view host, std::string_view port) const;

  const std::size_t capacity_;
  mutable std::shared_mutex mutex_;
  // A few entries, looked through in turn: cheaper than hashing at this size, and
  // no key to build for a lookup.
  std::vector<Entry> entries_;
};

}  // namespace Net::Weather::detail
