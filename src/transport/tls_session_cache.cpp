#include "tls_session_cache.hpp"

#include "process_fork.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace Net::Weather::detail {

struct TlsSessionCache::Kept {
  Kept(std::string key, SSL_SESSION* kept) : peer(std::move(key)), session(kept), generation(processGeneration()) {}
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  ~Kept() { SSL_SESSION_free(session); }

  std::string peer;
  SSL_SESSION* session;
  std::uint64_t generation;  // the process that kept it
};

TlsSessionCache::TlsSessionCache(std::size_t capacity) : capacity_(capacity) {}
TlsSessionCache::~TlsSessionCache() = default;

std::string TlsSessionCache::peerKey(const std::string& host, const std::string& port, const std::string& route) {
  // Neither a host nor a port holds a space: the key is one triple and no other.
  std::string key = host + ' ' + port;
  if (!route.empty()) key.append(" ").append(route);
  return key;
}

void TlsSessionCache::keep(const std::string& peer, SSL_SESSION* session) {
  if (capacity_ == 0 || session == nullptr) return;
  // A copy, not another reference: the connection goes on reading its session (each
  // later ticket starts as a copy of it) while the kept one may be taken, or dropped
  // and freed, by another thread. The cache's lock hands the copy from thread to
  // thread, as a thread checker sees; a shared session would be ordered by OpenSSL's
  // reference counts alone, which it does not see.
  SSL_SESSION* copy = SSL_SESSION_dup(session);
  if (copy == nullptr) return;
  auto kept = std::make_unique<Kept>(peer, copy);
  std::unique_ptr<Kept> dropped;  // freed outside the lock
  const std::lock_guard lock(mutex_);
  if (kept_.size() == capacity_) {
    dropped = std::move(kept_.front());
    kept_.erase(kept_.begin());
  }
  kept_.push_back(std::move(kept));
}

SSL_SESSION* TlsSessionCache::take(const std::string& peer) {
  std::vector<std::unique_ptr<Kept>> foreign;  // freed outside the lock
  const std::lock_guard lock(mutex_);
  // A child of fork() resumes none of its parent's sessions: a TLS 1.3 ticket is for
  // one use, and the parent may use it too.
  const auto now = processGeneration();
  const auto others =
      std::stable_partition(kept_.begin(), kept_.end(), [&](const auto& kept) { return kept->generation == now; });
  std::move(others, kept_.end(), std::back_inserter(foreign));
  kept_.erase(others, kept_.end());
  const auto newest = std::find_if(kept_.rbegin(), kept_.rend(), [&](const auto& kept) { return kept->peer == peer; });
  if (newest == kept_.rend()) return nullptr;
  SSL_SESSION* session = (*newest)->session;
  if (SSL_SESSION_get_protocol_version(session) >= TLS1_3_VERSION) {
    // The cache's reference becomes the caller's.
    (*newest)->session = nullptr;
    kept_.erase(std::next(newest).base());
    return session;
  }
  return SSL_SESSION_up_ref(session) == 1 ? session : nullptr;
}

void TlsSessionCache::forget(const std::string& peer) {
  std::vector<std::unique_ptr<Kept>> dropped;
  const std::lock_guard lock(mutex_);
  const auto forPeer =
      std::stable_partition(kept_.begin(), kept_.end(), [&](const auto& kept) { return kept->peer != peer; });
  std::move(forPeer, kept_.end(), std::back_inserter(dropped));
  kept_.erase(forPeer, kept_.end());
}

std::size_t TlsSessionCache::size() const {
  const std::lock_guard lock(mutex_);
  return kept_.size();
}

}  // namespace Net::Weather::detail
