#include "exchange.hpp"

#include "../transport/connection_race.hpp"
#include "../transport/plain_stream.hpp"
#include "../transport/resolver.hpp"
#include "../transport/tls.hpp"

#include <net/weather/version.hpp>

#include <memory>
#include <span>
#include <utility>
#include <variant>

namespace Net::Weather::detail {
namespace {

constexpr std::string_view userAgent = "netweather/" NET_WEATHER_VERSION_STRING;

// The request, as Beast's serializer would write it for a GET with an empty body and
// these two fields, made at once so that it goes out in one send.
std::string getRequest(std::string_view target, std::string_view hostHeader, std::span<const ReplyField> extra) {
  constexpr std::string_view method = "GET ";
  constexpr std::string_view version = " HTTP/1.1\r\nHost: ";
  constexpr std::string_view agentField = "\r\nUser-Agent: ";
  constexpr std::string_view separator = ": ";
  constexpr std::string_view lineEnd = "\r\n";
  std::size_t size = method.size() + target.size() + version.size() + hostHeader.size() + agentField.size() +
                     userAgent.size() + 2 * lineEnd.size();
  for (const auto& field : extra) size += lineEnd.size() + field.name.size() + separator.size() + field.value.size();
  std::string request;
  request.reserve(size);
  request.append(method).append(target).append(version).append(hostHeader);
  request.append(agentField).append(userAgent);
  for (const auto& field : extra) request.append(lineEnd).append(field.name).append(separator).append(field.value);
  request.append(lineEnd).append(lineEnd);
  return request;
}

// The stream the exchange goes over: the socket itself, or TLS over it (with the
// context the caller checked for), resuming a session of the pool's when it has one.
Result<std::unique_ptr<ByteStream>> openStream(OwnedFd socket, const ServiceOrigin& origin,
                                               const ExchangeSettings& settings) {
  if (!origin.tls) return plainStream(std::move(socket), settings.deadline);
  if (settings.pool == nullptr) return startTls(std::move(socket), *settings.tls, origin.host, settings.deadline);
  const TlsResumption resumption{settings.pool->tlsSessions(), origin.port};
  return startTls(std::move(socket), *settings.tls, origin.host, settings.deadline, &resumption);
}

// A new connection to the origin, ready for a request.
Result<std::unique_ptr<ByteStream>> connect(const ServiceOrigin& origin, const ExchangeSettings& settings) {
  // The steps that reach the service say where it is: never the target, which holds the key.
  const auto located = [&origin](StepFailure failure) {
    failure.where = origin.host + " port " + origin.port;
    return failure;
  };
  auto addresses = resolve(origin.host, origin.port, settings.deadline);
  if (!addresses) return located(std::move(addresses).failure());

  auto socket = connectToAny(addresses.value(), settings.deadline);
  if (!socket) return located(std::move(socket).failure());

  auto opened = openStream(std::move(socket).value(), origin, settings);
  if (!opened) return located(std::move(opened).failure());
  return opened;
}

// The request written and the reply read over `stream`.
Result<HttpReply> requestOver(ByteStream& stream, const std::string& request, const ExchangeSettings& settings,
                              ConnectionAfterReply& after) {
  if (const auto ec = stream.writeAll(request)) {
    if (ec == callStopped()) return cancelled("write");
    return ec == deadlinePassed() ? timedOut("write") : systemFailure("write", ec, Errc::tlsFailed);
  }
  return readReply(stream, settings.limits, nullptr, &after);
}

// Whether a kept connection failed as one the server closed while it was idle: the
// request did not go out, or no byte of a reply came back, with time still left and
// no stop.
bool closedWhileIdle(const StepFailure& failure) {
  return !failure.timedOut && !failure.cancelled &&
         (failure.step == "write" || (failure.step == "read" && !failure.replyStarted));
}

// The reply, with how its connection was had; the connection goes back to the pool
// when the reply leaves it reusable.
Result<HttpReply> finish(Result<HttpReply> outcome, std::unique_ptr<ByteStream> stream, bool reused,
                         const ServiceOrigin& origin, const ExchangeSettings& settings,
                         const ConnectionAfterReply& after) {
  if (!outcome) return outcome;
  auto& use = outcome.value().connection;
  use.reused = reused;
  if (const auto handshake = stream->tlsHandshake()) {
    use.tlsVersion = handshake->version;
    use.tlsResumed = handshake->resumed;
  }
  if (settings.pool != nullptr && after.reusable)
    settings.pool->keep(origin, std::move(stream), after.keepAliveTimeout);
  return outcome;
}

}  // namespace

Result<HttpReply> exchange(const ServiceOrigin& origin, std::string_view target, const ExchangeSettings& settings) {
  // Known before any lookup: no connection is made for nothing.
  if (origin.tls && settings.tls == nullptr) {
    return StepFailure{"tls", "no TLS context", false, make_error_code(Errc::tlsFailed), {}, false};
  }
  // Stopped already: no kept connection is spent on it, no new one made.
  if (settings.deadline.stopped()) {
    auto failure = cancelled("resolve");
    failure.where = origin.host + " port " + origin.port;
    return failure;
  }
  const std::string request = getRequest(target, origin.hostHeader, settings.extraFields);
  ConnectionAfterReply after;

  if (settings.pool != nullptr) {
    if (auto kept = settings.pool->take(origin)) {
      kept->rebind(settings.deadline);
      auto outcome = requestOver(*kept, request, settings, after);
      // GET is safe to repeat: a connection the server closed meanwhile costs one
      // more, and the caller never sees it.
      if (outcome || !closedWhileIdle(outcome.failure())) {
        return finish(std::move(outcome), std::move(kept), true, origin, settings, after);
      }
    }
  }

  auto opened = connect(origin, settings);
  if (!opened) return std::move(opened).failure();
  auto outcome = requestOver(*opened.value(), request, settings, after);
  return finish(std::move(outcome), std::move(opened).value(), false, origin, settings, after);
}

}  // namespace Net::Weather::detail
