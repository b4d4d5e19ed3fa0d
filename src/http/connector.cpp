#include "connector.hpp"

#include "../transport/connection_race.hpp"
#include "../transport/plain_stream.hpp"
#include "../transport/resolver.hpp"
#include "../transport/tls.hpp"
#include "proxy_tunnel.hpp"

#include <utility>

namespace Net::Weather::detail {
namespace {

// `failure` located at `peer`: the steps that reach a host say which, never the
// target, which holds the key.
StepFailure locatedAt(const ServiceOrigin& peer, StepFailure failure) {
  failure.where = peer.host + " port " + peer.port;
  return failure;
}

// A socket connected to `peer`, the first of its addresses to answer.
Result<OwnedFd> connectTo(const ServiceOrigin& peer, const Deadline& deadline) {
  auto addresses = resolve(peer.host, peer.port, deadline);
  if (!addresses) return locatedAt(peer, std::move(addresses).failure());
  auto socket = connectToAny(addresses.value(), deadline);
  if (!socket) {
    // No address took the connection in time: the next call looks the name up again,
    // in case the host has moved. A stop says nothing of the addresses.
    if (!socket.failure().cancelled) forgetAddresses(peer.host, peer.port);
    return locatedAt(peer, std::move(socket).failure());
  }
  return socket;
}

// TLS with the origin over `socket`, however it reaches the origin.
Result<std::unique_ptr<ByteStream>> startTlsWith(OwnedFd socket, const ServiceOrigin& origin,
                                                 const ExchangeSettings& settings) {
  if (settings.pool == nullptr) return startTls(std::move(socket), *settings.tls, origin.host, settings.deadline);
  const TlsResumption resumption{settings.pool->tlsSessions(), origin.port, routeName(settings.proxy)};
  return startTls(std::move(socket), *settings.tls, origin.host, settings.deadline, &resumption);
}

Result<std::unique_ptr<ByteStream>> connectDirectly(const ServiceOrigin& origin, const ExchangeSettings& settings) {
  auto socket = connectTo(origin, settings.deadline);
  if (!socket) return std::move(socket).failure();
  if (!origin.tls) return plainStream(std::move(socket).value(), settings.deadline);
  auto opened = startTlsWith(std::move(socket).value(), origin, settings);
  if (!opened) return locatedAt(origin, std::move(opened).failure());
  return opened;
}

Result<std::unique_ptr<ByteStream>> connectThrough(const ProxyServer& proxy, const ServiceOrigin& origin,
                                                   const ExchangeSettings& settings) {
  auto socket = connectTo(proxy.origin, settings.deadline);
  if (!socket) return std::move(socket).failure();
  // An http origin's requests go to the proxy itself, which reads them.
  if (!origin.tls) return plainStream(std::move(socket).value(), settings.deadline);
  auto tunnel = openTunnel(std::move(socket).value(), proxy, origin, settings.deadline, settings.limits);
  if (!tunnel) return std::move(tunnel).failure();
  auto opened = startTlsWith(std::move(tunnel).value(), origin, settings);
  if (!opened) return locatedAt(origin, std::move(opened).failure());
  return opened;
}

}  // namespace

Result<std::unique_ptr<ByteStream>> connect(const ServiceOrigin& origin, const ExchangeSettings& settings) {
  if (settings.proxy != nullptr) return connectThrough(*settings.proxy, origin, settings);
  return connectDirectly(origin, settings);
}

}  // namespace Net::Weather::detail
