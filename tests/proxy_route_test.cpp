// Exchanges of two routes to one service, direct and through a proxy, sharing one
// pool: a kept connection serves only exchanges of its own route, and a TLS session
// resumes only over the route it was made on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../src/http/exchange.hpp"
#include "../src/http/proxy_url.hpp"
#include "../src/transport/tls.hpp"
#include "support/real_proxy.hpp"
#include "support/scripted_server.hpp"
#include "support/tls_server.hpp"

#include <chrono>
#include <stdexcept>
#include <string>

namespace {

using Net::Weather::detail::ConnectionPool;
using Net::Weather::detail::Deadline;
using Net::Weather::detail::ExchangeSettings;
using Net::Weather::detail::HttpReply;
using Net::Weather::detail::PoolLimits;
using Net::Weather::detail::ProxyServer;
using Net::Weather::detail::Result;
using Net::Weather::detail::ServiceOrigin;
using Net::Weather::testing::httpReply;
using Net::Weather::testing::RealProxy;
using Net::Weather::testing::ScriptedServer;
using Net::Weather::testing::TlsServer;
using ::testing::ElementsAre;
using ::testing::SizeIs;
using ::testing::StartsWith;
using namespace std::chrono_literals;

const std::string certificates = NET_WEATHER_TLS_CERTIFICATES;

template <class Parsed>
auto valueOf(Parsed parsed, const std::string& text) {
  if (!parsed) throw std::runtime_error(text + ": " + parsed.failure());
  return std::move(parsed).value();
}

ProxyServer proxyAt(const std::string& url) { return valueOf(Net::Weather::detail::parseProxy(url), url); }
ServiceOrigin originOf(const std::string& url) { return valueOf(Net::Weather::detail::parseOrigin(url), url); }

// "<reused|new> <resumed|full> <body>" for a reply, else the failure's text.
std::string outcomeText(const Result<HttpReply>& outcome) {
  if (!outcome) return outcome.failure().text();
  const auto& use = outcome.value().connection;
  return std::string(use.reused ? "reused " : "new ") + (use.tlsResumed ? "resumed " : "full ") + outcome.value().body;
}

struct Exchanges {
  explicit Exchanges(PoolLimits limits = {}) : pool(limits) {}

  std::string get(const ServiceOrigin& origin, const ProxyServer* proxy) {
    ExchangeSettings settings{Deadline::after(20s), context.get(), {}, &pool};
    settings.proxy = proxy;
    return outcomeText(Net::Weather::detail::exchange(origin, "/route", settings));
  }

  std::shared_ptr<const Net::Weather::detail::TlsContext> context =
      valueOf(Net::Weather::detail::TlsContext::make(certificates + "/ca.pem"), "the test CA");
  ConnectionPool pool;
};

TEST(ProxyRoute, AKeptConnectionServesOnlyItsOwnRoute) {
  const ScriptedServer service(ScriptedServer::takingTurns({{httpReply(200, "direct")}}), 80,
                               ScriptedServer::Listen::ipv4Only);
  const ScriptedServer proxy(ScriptedServer::takingTurns({{httpReply(200, "proxied")}}), 3128,
                             ScriptedServer::Listen::ipv4Only);
  const auto origin = originOf("http://127.0.0.1");
  const auto viaProxy = proxyAt("http://127.0.0.1:3128");
  Exchanges exchanges;
  EXPECT_EQ(exchanges.get(origin, nullptr), "new full direct");
  EXPECT_EQ(exchanges.get(origin, &viaProxy), "new full proxied");
  EXPECT_EQ(exchanges.get(origin, nullptr), "reused full direct");
  EXPECT_EQ(exchanges.get(origin, &viaProxy), "reused full proxied");
  EXPECT_EQ(service.connections(), 1U);
  EXPECT_EQ(proxy.connections(), 1U);
  EXPECT_THAT(service.requests(), ElementsAre(StartsWith("GET /route "), StartsWith("GET /route ")));
  EXPECT_THAT(proxy.requests(),
              ElementsAre(StartsWith("GET http://127.0.0.1/route "), StartsWith("GET http://127.0.0.1/route ")));
}

TEST(ProxyRoute, ATlsSessionResumesOnlyOverItsOwnRoute) {
  Net::Weather::testing::TlsServerSettings settings;
  settings.defaultIdentity = Net::Weather::testing::identityIn(certificates, "tls-test");
  settings.reply = httpReply(200, "tls");
  const TlsServer service(settings);
  const RealProxy proxy({.kind = RealProxy::Kind::tinyproxy, .port = 3128});
  const auto origin = originOf("https://localhost");
  const auto viaProxy = proxyAt("http://127.0.0.1:3128");
  // No connection kept: each exchange makes a handshake, and offers what it may.
  Exchanges exchanges(PoolLimits{8, 0ms});
  EXPECT_EQ(exchanges.get(origin, nullptr), "new full tls");
  EXPECT_EQ(exchanges.get(origin, &viaProxy), "new full tls");
  EXPECT_EQ(exchanges.get(origin, &viaProxy), "new resumed tls");
  EXPECT_EQ(exchanges.get(origin, nullptr), "new resumed tls");
  EXPECT_THAT(service.resumedHandshakes(), ElementsAre(false, false, true, true));
}

}  // namespace
