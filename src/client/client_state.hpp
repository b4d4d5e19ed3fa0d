// What a Client and its copies share: where the service is, how calls to it are
// bounded and retried, and the pacing every call of theirs heeds.
#pragma once

#include <net/weather/client.hpp>

#include "../http/exchange.hpp"
#include "../http/uri.hpp"
#include "pacing.hpp"

#include <chrono>
#include <memory>

namespace Net::Weather::detail {

struct ClientState {
  ClientState(ServiceOrigin serviceOrigin, const ClientOptions& options, std::shared_ptr<const TlsContext> context)
      : origin(std::move(serviceOrigin)),
        timeout(options.timeout),
        retry(options.retry),
        tls(std::move(context)),
        cooldown(options.retry.maxCooldown),
        rateLimiter(options.rateLimit.perSecond, options.rateLimit.burst) {}

  const ServiceOrigin origin;
  const std::chrono::milliseconds timeout;
  const RetryPolicy retry;
  const std::shared_ptr<const TlsContext> tls;  // for https only
  mutable Cooldown cooldown;                    // thread-safe: shared by all calls
  mutable RateLimiter rateLimiter;              // thread-safe: shared by all calls
};

}  // namespace Net::Weather::detail
