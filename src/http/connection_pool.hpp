// Idle connections kept open between exchanges, so that the next exchange with the
// same origin over the same route skips the lookup, the connect (and any CONNECT to
// a proxy) and the TLS handshake; and the TLS sessions that let a new connection
// resume an earlier handshake.
#pragma once

#include "../transport/byte_stream.hpp"
#include "../transport/tls_session_cache.hpp"
#include "uri.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Net::Weather::detail {

struct PoolLimits {
  // Idle connections kept at most; the least recently used goes first.
  std::size_t idleConnections = 8;
  // How long an idle connection is kept at most (less when the server's Keep-Alive
  // field says so); zero: none is kept, and the pool only keeps TLS sessions.
  std::chrono::milliseconds idleTimeout{30'000};
};

// Shared by all threads and copies of one client: every member is thread-safe.
class ConnectionPool {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ConnectionPool(PoolLimits limits = {});
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  ~ConnectionPool();

  // The idle connection to `origin` over `route` (routeName: empty directly, else
  // the proxy) kept most recently that is within its time and still open
  // (ByteStream::idleAndOpen); those past their time or found closed on the way are
  // closed. Nothing when none is left: a connection of another route never serves.
  // In a child of fork(), the connections its parent kept are dropped unused,
  // without a byte sent (ByteStream::abandon), here and in keep: they are the
  // parent's.
  [[nodiscard]] std::unique_ptr<ByteStream> take(const ServiceOrigin& origin, std::string_view route = {});
  // Keeps `stream`, to `origin` over `route` and idle after a reply that leaves it
  // reusable, for the pool's idle timeout or the server's `keepAliveTimeout` if that
  // is shorter; with either zero it is closed at once. When the pool is full the
  // least recently used goes.
  void keep(const ServiceOrigin& origin, std::unique_ptr<ByteStream> stream,
            std::optional<std::chrono::seconds> keepAliveTimeout, std::string_view route = {});
  // Idle connections now kept, those past their time included until the next take.
  [[nodiscard]] std::size_t idle() const;

  // The sessions new TLS connections of the pool's client resume.
  [[nodiscard]] const std::shared_ptr<TlsSessionCache>& tlsSessions() const { return tlsSessions_; }

 private:
  struct Idle;
  // Under the lock: moves the connections another process kept to `closing`, abandoned.
  void dropForeign(std::vector<std::unique_ptr<ByteStream>>& closing);

  const PoolLimits limits_;
  const std::shared_ptr<TlsSessionCache> tlsSessions_;
  mutable std::mutex mutex_;
  std::vector<Idle> idle_;  // the least recently used first
};

}  // namespace Net::Weather::detail
