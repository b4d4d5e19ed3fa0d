/*
 * Holds idle streams in one vector guarded by mutex_, the earliest kept first. keep appends at the
 * back and evicts from the front; take searches from the back and moves the stream out to the
 * caller, so a stream in use is not in the pool until it is kept again. Under the lock, both first
 * weed out entries stamped with another process's generation.
 */
#include "connection_pool.hpp"

#include "../transport/deadline.hpp"
#include "../transport/process_fork.hpp"

#include <algorithm>
#include <utility>

namespace Net::Weather::detail {
namespace {

bool sameOrigin(const ServiceOrigin& a, const ServiceOrigin& b) {
  return a.tls == b.tls && a.host == b.host && a.port == b.port;
}

}  // namespace

struct ConnectionPool::Idle {
  ServiceOrigin origin;
  std::string route;
  std::unique_ptr<ByteStream> stream;
  Clock::time_point until;                         // closed once this has passed
  std::uint64_t generation = processGeneration();  // the process that kept it
};

void ConnectionPool::dropForeign(std::vector<std::unique_ptr<ByteStream>>& closing) {
  const auto now = processGeneration();
  for (auto& idle : idle_) {
    if (idle.generation == now) continue;
    // The parent's connection: this child closes its descriptor and nothing more.
    idle.stream->abandon();
    closing.push_back(std::move(idle.stream));
  }
  // The move above left a null stream, which marks the entries to erase.
  std::erase_if(idle_, [](const Idle& idle) { return !idle.stream; });
}

ConnectionPool::ConnectionPool(PoolLimits limits)
    : limits_(limits), tlsSessions_(std::make_shared<TlsSessionCache>()) {}

ConnectionPool::~ConnectionPool() {
  // A child's copy of a client still holds its parent's connections: dropped unsent.
  std::vector<std::unique_ptr<ByteStream>> closing;
  dropForeign(closing);
}

std::unique_ptr<ByteStream> ConnectionPool::take(const ServiceOrigin& origin, std::string_view route) {
  // Streams are closed outside the lock: a TLS one sends close_notify.
  std::vector<std::unique_ptr<ByteStream>> closing;
  for (;;) {
    std::unique_ptr<ByteStream> candidate;
    {
      const std::lock_guard lock(mutex_);
      dropForeign(closing);
      const auto now = Clock::now();
      for (auto& idle : idle_) {
        if (idle.until <= now) closing.push_back(std::move(idle.stream));
      }
      std::erase_if(idle_, [](const Idle& idle) { return !idle.stream; });
      const auto newest = std::find_if(idle_.rbegin(), idle_.rend(), [&](const Idle& idle) {
        return idle.route == route && sameOrigin(idle.origin, origin);
      });
      if (newest == idle_.rend()) return nullptr;
      candidate = std::move(newest->stream);
      // base() of a reverse iterator points one past its element, hence the step: for the last of
      // three entries newest.base() is end(), and this erases index 2.
      idle_.erase(std::next(newest).base());
    }
    // Asked without the lock: the candidate has already left idle_, so no other thread can take
    // it. A closed one sends the loop on to the next newest match.
    if (candidate->idleAndOpen()) return candidate;
    closing.push_back(std::move(candidate));
  }
}

void ConnectionPool::keep(const ServiceOrigin& origin, std::unique_ptr<ByteStream> stream,
                          std::optional<std::chrono::seconds> keepAliveTimeout, std::string_view route) {
  auto timeout = limits_.idleTimeout;
  // A 30 s limit and a server's 5 s give 5000 ms.
  if (keepAliveTimeout) timeout = std::min<std::chrono::milliseconds>(timeout, *keepAliveTimeout);
  if (timeout <= std::chrono::milliseconds::zero() || limits_.idleConnections == 0) return;
  std::unique_ptr<ByteStream> dropped;  // closed outside the lock
  std::vector<std::unique_ptr<ByteStream>> foreign;
  // Declared after dropped and foreign, so it is released before their streams are destroyed.
  const std::lock_guard lock(mutex_);
  dropForeign(foreign);
  // The limit is not zero here, so a full pool has a front entry to drop.
  if (idle_.size() >= limits_.idleConnections) {
    dropped = std::move(idle_.front().stream);
    idle_.erase(idle_.begin());
  }
  idle_.push_back({origin, std::string(route), std::move(stream), laterBy(Clock::now(), timeout)});
}

std::size_t ConnectionPool::idle() const {
  const std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace Net::Weather::detail
