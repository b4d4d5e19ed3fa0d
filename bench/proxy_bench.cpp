// What a proxy costs the client, side by side in one process: the library's exchange
// with one loopback TLS server (TLS 1.3 alone, keeping connections, verified as
// localhost against the test CA), directly and through a tunnel of squid's, over a
// kept connection and over a new one with a full handshake each time. (Squid, not
// tinyproxy: tinyproxy's relay writes a reply in pieces that wait for the client's
// delayed ACK, some 40 ms a call, which would hide what the client does.) The
// client's CPU time per call is the figure to compare: the proxy's own work is
// another process's, and its relay shows in the real time alone. Run inside a
// private network namespace with NET_WEATHER_TLS_CERTIFICATES naming the folder
// support/make-test-certificates wrote (scripts/bench).
#include <benchmark/benchmark.h>

#include "../src/http/connection_pool.hpp"
#include "../src/http/exchange.hpp"
#include "../src/http/proxy_url.hpp"
#include "../src/transport/deadline.hpp"
#include "../src/transport/tls.hpp"
#include "realistic_reply.hpp"
#include "support/real_proxy.hpp"
#include "support/scripted_server.hpp"
#include "support/tls_server.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using Net::Weather::detail::ConnectionPool;
using Net::Weather::detail::Deadline;
using Net::Weather::detail::ProxyServer;
using Net::Weather::detail::TlsContext;

std::string certificateFolder() {
  const char* folder = std::getenv("NET_WEATHER_TLS_CERTIFICATES");
  if (folder == nullptr) throw std::runtime_error("NET_WEATHER_TLS_CERTIFICATES names no folder");
  return folder;
}

Net::Weather::testing::TlsServer& service() {
  static Net::Weather::testing::TlsServer instance(
      [] {
        Net::Weather::testing::TlsServerSettings settings;
        settings.defaultIdentity = Net::Weather::testing::identityIn(certificateFolder(), "tls-test");
        settings.reply = Net::Weather::testing::httpReply(200, Net::Weather::bench::realisticReply());
        settings.tls13Only = true;
        settings.keepsConnections = true;
        return settings;
      }(),
      8443);
  return instance;
}

// Started once for every run that goes through it, and stopped at exit.
const ProxyServer& proxy() {
  static const Net::Weather::testing::RealProxy running(
      {.kind = Net::Weather::testing::RealProxy::Kind::squid, .port = 3128});
  static const ProxyServer parsed = [] {
    auto made = Net::Weather::detail::parseProxy("http://127.0.0.1:3128");
    if (!made) throw std::runtime_error(made.failure());
    return std::move(made).value();
  }();
  return parsed;
}

// The library's exchange with the service, over `pool` (none: a new connection and a
// full handshake each time), through `via` when it is not null.
void exchangeEach(benchmark::State& state, ConnectionPool* pool, const ProxyServer* via) {
  service();
  auto made = TlsContext::make(certificateFolder() + "/ca.pem");
  if (!made.ok()) {
    state.SkipWithError(made.failure().c_str());
    return;
  }
  const auto context = std::move(made).value();
  const Net::Weather::detail::ServiceOrigin origin{"localhost", "8443", "localhost:8443", true};
  for (auto _ : state) {
    Net::Weather::detail::ExchangeSettings settings{Deadline::after(std::chrono::seconds(10)), context.get(), {}, pool};
    settings.proxy = via;
    const auto outcome = Net::Weather::detail::exchange(origin, "/conditions", settings);
    if (!outcome.ok() || outcome.value().status != 200) {
      state.SkipWithError(outcome.ok() ? "no 200 reply" : outcome.failure().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(outcome.value().body.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void Proxy_KeptDirect(benchmark::State& state) {
  ConnectionPool pool;
  exchangeEach(state, &pool, nullptr);
}

void Proxy_KeptTunnel(benchmark::State& state) {
  ConnectionPool pool;
  exchangeEach(state, &pool, &proxy());
}

void Proxy_NewDirect(benchmark::State& state) { exchangeEach(state, nullptr, nullptr); }

void Proxy_NewTunnel(benchmark::State& state) { exchangeEach(state, nullptr, &proxy()); }

BENCHMARK(Proxy_KeptDirect)->UseRealTime();
BENCHMARK(Proxy_KeptTunnel)->UseRealTime();
BENCHMARK(Proxy_NewDirect)->UseRealTime();
BENCHMARK(Proxy_NewTunnel)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
