#include "connector.hpp"

#include "../transport/connection_race.hpp"
#include "../transport/plain_stream.hpp"
#include "../transport/resolver.hpp"
#include "../transport/tls.hpp"

#include <utility>

namespace Net::Weather::detail {
namespace {

// The stream over `socket`: the socket itself, or TLS over it.
Result<std::unique_ptr<ByteStream>> openStream(OwnedFd socket, const ServiceOrigin& origin,
                                               const ExchangeSettings& settings) {
  if (!origin.tls) return plainStream(std::move(socket), settings.deadline);
  if (settings.pool == nullptr) return startTls(std::move(socket), *settings.tls, origin.host, settings.deadline);
  const TlsResumption resumption{settings.pool->tlsSessions(), origin.port};
  return startTls(std::move(socket), *settings.tls, origin.host, settings.deadline, &resumption);
}

}  // namespace

Result<std::unique_ptr<ByteStream>> connect(const ServiceOrigin& origin, const ExchangeSettings& settings) {
  // The steps that reach the service say where it is: never the target, which holds the key.
  const auto located = [&origin](StepFailure failure) {
    failure.where = origin.host + " port " + origin.port;
    return failure;
  };
  auto addresses = resolve(origin.host, origin.port, settings.deadline);
  if (!addresses) return located(std::move(addresses).failure());

  auto socket = connectToAny(addresses.value(), settings.deadline);
  if (!socket) {
    // No address took the connection in time: the next call looks the name up again,
    // in case the service has moved. A stop says nothing of the addresses.
    if (!socket.failure().cancelled) forgetAddresses(origin.host, origin.port);
    return located(std::move(socket).failure());
  }

  auto opened = openStream(std::move(socket).value(), origin, settings);
  if (!opened) return located(std::move(opened).failure());
  return opened;
}

}  // namespace Net::Weather::detail
