// TLS sessions kept for resuming later connections to the same peer: only sessions
// of handshakes that passed verification, each offered only to the host name and
// port it was made with, over the same route.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct ssl_session_st;  // OpenSSL's SSL_SESSION

namespace Net::Weather::detail {

// A few sessions, the newest first, shared by all threads of one client. A TLS 1.3
// session (a ticket) is handed out once, as RFC 8446 appendix C.4 asks of clients;
// a TLS 1.2 one stays for further connections. Thread-safe.
class TlsSessionCache {
 public:
  static constexpr std::size_t defaultCapacity = 4;

  explicit TlsSessionCache(std::size_t capacity = defaultCapacity);
  TlsSessionCache(const TlsSessionCache&) = delete;
  TlsSessionCache& operator=(const TlsSessionCache&) = delete;
  ~TlsSessionCache();

  // The key a session is kept under: the host as verified, the port, and the route
  // the connection took to them (empty: directly), so that a session made over one
  // route never resumes over another.
  [[nodiscard]] static std::string peerKey(const std::string& host, const std::string& port,
                                           const std::string& route = {});

  // Keeps a copy of `session`, which a verified handshake with `peer` made; the
  // oldest session goes when the cache is full.
  void keep(const std::string& peer, ssl_session_st* session);
  // The newest session kept for `peer`, a reference that is the caller's to free;
  // null when there is none. A child of fork() takes none its parent kept.
  [[nodiscard]] ssl_session_st* take(const std::string& peer);
  // Drops every session kept for `peer`: one whose offer ended in a failed handshake.
  void forget(const std::string& peer);
  [[nodiscard]] std::size_t size() const;

 private:
  struct Kept;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Kept>> kept_;  // the oldest first
};

}  // namespace Net::Weather::detail
