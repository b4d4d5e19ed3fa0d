#include "exchange.hpp"

#include "../transport/connection_race.hpp"
#include "../transport/plain_stream.hpp"
#include "../transport/resolver.hpp"
#include "../transport/tls.hpp"

#include <net/weather/version.hpp>

#include <memory>
#include <utility>
#include <variant>

namespace Net::Weather::detail {
namespace {

constexpr std::string_view userAgent = "netweather/" NET_WEATHER_VERSION_STRING;

// The request, as Beast's serializer would write it for a GET with an empty body and
// these two fields, made at once so that it goes out in one send.
std::string getRequest(std::string_view target, std::string_view hostHeader) {
  constexpr std::string_view method = "GET ";
  constexpr std::string_view version = " HTTP/1.1\r\nHost: ";
  constexpr std::string_view agentField = "\r\nUser-Agent: ";
  constexpr std::string_view end = "\r\n\r\n";
  std::string request;
  request.reserve(method.size() + target.size() + version.size() + hostHeader.size() + agentField.size() +
                  userAgent.size() + end.size());
  request.append(method).append(target).append(version).append(hostHeader);
  request.append(agentField).append(userAgent).append(end);
  return request;
}

// The stream the exchange goes over: the socket itself, or TLS over it (with the
// context the caller checked for).
Result<std::unique_ptr<ByteStream>> openStream(OwnedFd socket, const ServiceOrigin& origin,
                                               const ExchangeSettings& settings) {
  if (!origin.tls) return plainStream(std::move(socket), settings.deadline);
  return startTls(std::move(socket), *settings.tls, origin.host, settings.deadline);
}

}  // namespace

Result<HttpReply> exchange(const ServiceOrigin& origin, std::string_view target, const ExchangeSettings& settings) {
  // Known before any lookup: no connection is made for nothing.
  if (origin.tls && settings.tls == nullptr) {
    return StepFailure{"tls", "no TLS context", false, make_error_code(Errc::tlsFailed), {}, false};
  }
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
  ByteStream& stream = *opened.value();

  if (const auto ec = stream.writeAll(getRequest(target, origin.hostHeader))) {
    return ec == deadlinePassed() ? timedOut("write") : systemFailure("write", ec, Errc::tlsFailed);
  }
  return readReply(stream, settings.limits);
}

}  // namespace Net::Weather::detail
