#include "exchange.hpp"

#include "connector.hpp"
#include "request_writer.hpp"

#include <memory>
#include <utility>

namespace Net::Weather::detail {
namespace {

// The request written and the reply read over `stream`.
Result<HttpReply> requestOver(ByteStream& stream, const std::string& request, const ExchangeSettings& settings,
                              ConnectionAfterReply& after) {
  if (const auto ec = stream.writeAll(request)) {
    if (ec == callStopped()) return cancelled(IoStep::write);
    return ec == deadlinePassed() ? timedOut(IoStep::write) : systemFailure(IoStep::write, ec, Errc::tlsFailed);
  }
  return readReply(stream, settings.limits, &after);
}

// Whether a kept connection failed as one the server closed while it was idle: the
// request did not go out, or no byte of a reply came back, with time still left and
// no stop.
bool closedWhileIdle(const StepFailure& failure) {
  return !failure.timedOut && !failure.cancelled &&
         (failure.step == IoStep::write || (failure.step == IoStep::read && !failure.replyStarted));
}

// The reply, with how its connection was had; the connection goes back to the pool
// when the reply leaves it reusable.
Result<HttpReply> finish(Result<HttpReply> outcome, std::unique_ptr<ByteStream> stream, bool reused,
                         const ServiceOrigin& origin, std::string_view route, const ExchangeSettings& settings,
                         const ConnectionAfterReply& after) {
  if (!outcome) return outcome;
  auto& use = outcome.value().connection;
  use.reused = reused;
  if (const auto handshake = stream->tlsHandshake()) {
    use.tlsVersion = handshake->version;
    use.tlsResumed = handshake->resumed;
  }
  if (settings.pool != nullptr && after.reusable)
    settings.pool->keep(origin, std::move(stream), after.keepAliveTimeout, route);
  return outcome;
}

}  // namespace

Result<HttpReply> exchange(const ServiceOrigin& origin, std::string_view target, const ExchangeSettings& settings) {
  // Known before any lookup: no connection is made for nothing.
  if (origin.tls && settings.tls == nullptr) return libraryFailure(IoStep::tls, Errc::tlsFailed, "no TLS context");
  // Stopped already: no kept connection is spent on it, no new one made.
  if (settings.deadline.stopped()) {
    auto failure = cancelled(IoStep::resolve);
    const ServiceOrigin& first = settings.proxy != nullptr ? settings.proxy->origin : origin;
    failure.where = first.host + " port " + first.port;
    return failure;
  }
  const std::string request = getRequestVia(settings.proxy, origin, target, settings.extraFields);
  ConnectionAfterReply after;
  const std::string route = settings.pool != nullptr ? routeName(settings.proxy) : std::string();

  if (settings.pool != nullptr) {
    if (auto kept = settings.pool->take(origin, route)) {
      kept->rebind(settings.deadline);
      auto outcome = requestOver(*kept, request, settings, after);
      // GET is safe to repeat: a connection the server closed meanwhile costs one
      // more, and the caller never sees it.
      if (outcome || !closedWhileIdle(outcome.failure())) {
        return finish(std::move(outcome), std::move(kept), true, origin, route, settings, after);
      }
    }
  }

  auto opened = connect(origin, settings);
  if (!opened) return std::move(opened).failure();
  auto outcome = requestOver(*opened.value(), request, settings, after);
  return finish(std::move(outcome), std::move(opened).value(), false, origin, route, settings, after);
}

}  // namespace Net::Weather::detail
