// What a Client and its copies share: where the service is, how calls to it are
// bounded and retried, and the pacing every call of theirs heeds.
#pragma once

#include <net/weather/client.hpp>

#include "../http/connection_pool.hpp"
#include "../http/exchange.hpp"
#include "../http/proxy_url.hpp"
#include "../http/uri.hpp"
#include "pacing.hpp"
#include "reply_cache.hpp"
#include "single_flight.hpp"

#include <chrono>
#include <memory>
#include <optional>

namespace Net::Weather::detail {

struct ClientState {
  ClientState(ServiceOrigin serviceOrigin, std::optional<ProxyServer> route, const ClientOptions& options,
              std::shared_ptr<const TlsContext> context)
      : origin(std::move(serviceOrigin)),
        proxy(std::move(route)),
        timeout(options.timeout),
        retry(options.retry),
        tls(std::move(context)),
        cooldown(options.retry.maxCooldown > std::chrono::seconds::zero()
                     ? std::make_unique<Cooldown>(options.retry.maxCooldown)
                     : nullptr),
        rateLimiter(options.rateLimit.perSecond, options.rateLimit.burst),
        pool(PoolLimits{options.idleConnections, options.idleTimeout}),
        keepsConnections(options.idleTimeout > std::chrono::milliseconds::zero() && options.idleConnections > 0),
        cache(options.cache.entries > 0 ? std::make_unique<ReplyCache>(ReplyCacheLimits{
                                              options.cache.entries, options.cache.bytes, options.cache.staleIfError})
                                        : nullptr) {}

  // The pool an exchange goes through: none when it would keep nothing, neither a
  // connection nor (over plain HTTP) a TLS session, so that such a call takes no lock of it.
  [[nodiscard]] ConnectionPool* exchangePool() const { return keepsConnections || origin.tls ? &pool : nullptr; }

  const ServiceOrigin origin;
  const std::optional<ProxyServer> proxy;  // the calls' route through a proxy; none: directly
  const std::chrono::milliseconds timeout;
  const RetryPolicy retry;
  const std::shared_ptr<const TlsContext> tls;  // for https only
  const std::unique_ptr<Cooldown> cooldown;     // thread-safe: shared by all calls; none without maxCooldown
  mutable RateLimiter rateLimiter;              // thread-safe: shared by all calls
  mutable ConnectionPool pool;                  // thread-safe: idle connections and TLS sessions
  const bool keepsConnections;                  // idleTimeout and idleConnections both above zero
  const std::unique_ptr<ReplyCache> cache;      // thread-safe; none without CachePolicy::entries
  mutable SingleFlight flights;                 // thread-safe: one fetch per target at a time, with a cache
};

}  // namespace Net::Weather::detail
