// The CONNECT tunnel over a socket connected to a proxy: against scripted proxies
// that refuse, stall, close or send what no proxy should, and through tinyproxy and
// squid to a loopback TLS server, with the TLS handshake inside the tunnel; and a
// request in absolute form through each real proxy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../src/http/proxy_tunnel.hpp"
#include "../src/http/proxy_url.hpp"
#include "../src/http/reply_reader.hpp"
#include "../src/transport/connection_race.hpp"
#include "../src/transport/plain_stream.hpp"
#include "../src/transport/resolver.hpp"
#include "../src/transport/socket_io.hpp"
#include "../src/transport/tls.hpp"
#include "support/hostile_proxy_cases.hpp"
#include "support/real_proxy.hpp"
#include "support/scripted_server.hpp"
#include "support/tls_server.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace {

using Net::Weather::Errc;
using Net::Weather::detail::Deadline;
using Net::Weather::detail::OwnedFd;
using Net::Weather::detail::ProxyServer;
using Net::Weather::detail::ReplyLimits;
using Net::Weather::detail::Result;
using Net::Weather::detail::ServiceOrigin;
using Net::Weather::detail::StepFailure;
using Net::Weather::testing::httpReply;
using Net::Weather::testing::RealProxy;
using Net::Weather::testing::ScriptedServer;
using Net::Weather::testing::TlsServer;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
using Net::Weather::IoStep;

const std::string certificates = NET_WEATHER_TLS_CERTIFICATES;
constexpr std::uint16_t proxyPort = 3128;
// Credentials no message may show, and their Basic token.
constexpr std::string_view password = "hunter2";
constexpr std::string_view token = "dTpodW50ZXIy";  // "u:hunter2"

ProxyServer proxyAt(const std::string& url) {
  auto parsed = Net::Weather::detail::parseProxy(url);
  if (!parsed) throw std::runtime_error(url + ": " + parsed.failure());
  return std::move(parsed).value();
}

ServiceOrigin originOf(const std::string& url) {
  auto parsed = Net::Weather::detail::parseOrigin(url);
  if (!parsed) throw std::runtime_error(url + ": " + parsed.failure());
  return std::move(parsed).value();
}

// A socket connected to the proxy, as the library connects one.
OwnedFd connectedTo(const ProxyServer& proxy, const Deadline& deadline) {
  auto addresses = Net::Weather::detail::resolve(proxy.origin.host, proxy.origin.port, deadline);
  if (!addresses) throw std::runtime_error(addresses.failure().text());
  auto socket = Net::Weather::detail::connectToAny(addresses.value(), deadline);
  if (!socket) throw std::runtime_error(socket.failure().text());
  return std::move(socket).value();
}

Result<OwnedFd> tunnel(const ProxyServer& proxy, const std::string& service, const Deadline& deadline,
                       const ReplyLimits& limits = {}) {
  return Net::Weather::detail::openTunnel(connectedTo(proxy, deadline), proxy, originOf(service), deadline, limits);
}

std::shared_ptr<const Net::Weather::detail::TlsContext> trustingTestCa() {
  auto made = Net::Weather::detail::TlsContext::make(certificates + "/ca.pem");
  if (!made) throw std::runtime_error(made.failure());
  return std::move(made).value();
}

// What arrives on `socket` until its end or `deadline`.
std::string rest(const OwnedFd& socket, const Deadline& deadline) {
  std::string bytes;
  char piece[256];
  for (;;) {
    auto got = Net::Weather::detail::receiveSome(socket, piece, sizeof piece, deadline);
    if (!got || got.value() == 0) return bytes;
    bytes.append(piece, got.value());
  }
}

TEST(ProxyTunnel, AFailedConnectNamesTheProxyTheTargetAndTheStatus) {
  const ReplyLimits limits{.headerBytes = 1024};
  for (const auto& c : Net::Weather::testing::hostileProxyCases("localhost port 443", limits.headerBytes)) {
    const ScriptedServer proxy(c.script, proxyPort, ScriptedServer::Listen::ipv4Only);
    const auto outcome = tunnel(proxyAt("http://u:hunter2@127.0.0.1:3128"), "https://localhost",
                                Deadline::after(c.stalls ? 300ms : 10s), limits);
    ASSERT_FALSE(outcome.ok()) << c.name;
    const StepFailure& failure = outcome.failure();
    EXPECT_EQ(failure.step, IoStep::proxy) << c.name;
    EXPECT_EQ(failure.text(), "proxy 127.0.0.1 port 3128: " + c.failure) << c.name;
    EXPECT_EQ(failure.code, c.code) << c.name;
    EXPECT_EQ(failure.timedOut, c.stalls) << c.name;
    EXPECT_THAT(failure.text(), Not(HasSubstr(password))) << c.name;
    EXPECT_THAT(failure.text(), Not(HasSubstr(token))) << c.name;
  }
}

TEST(ProxyTunnel, SendsTheConnectWithTheCredentialsAndLeavesTheTunnelsBytesUnread) {
  // The proxy's 2xx and the first tunnel bytes at once, and a byte at a time.
  const std::string reply = "HTTP/1.1 200 Connection established\r\nVia: 1.1 scripted\r\n\r\nnot TLS at all";
  for (const bool trickled : {false, true}) {
    const ScriptedServer proxy(trickled ? ScriptedServer::trickling(reply, 1ms) : ScriptedServer::replying(reply),
                               proxyPort, ScriptedServer::Listen::ipv4Only);
    const auto deadline = Deadline::after(10s);
    auto outcome = tunnel(proxyAt("http://u:hunter2@127.0.0.1:3128"), "https://localhost:8443", deadline);
    ASSERT_TRUE(outcome.ok()) << outcome.failure().text();
    EXPECT_EQ(rest(outcome.value(), deadline), "not TLS at all") << "trickled " << trickled;
    ASSERT_EQ(proxy.requests().size(), 1U);
    EXPECT_EQ(proxy.requests()[0],
              "CONNECT localhost:8443 HTTP/1.1\r\nHost: localhost:8443\r\nProxy-Authorization: Basic " +
                  std::string(token) + "\r\n\r\n");
  }
}

TEST(ProxyTunnel, BytesAfterThe2xxThatAreNotTlsFailTheHandshake) {
  const ScriptedServer proxy(ScriptedServer::replying("HTTP/1.1 200 OK\r\n\r\nHTTP/1.1 200 OK\r\n\r\nplain text"),
                             proxyPort, ScriptedServer::Listen::ipv4Only);
  const auto deadline = Deadline::after(10s);
  auto socket = tunnel(proxyAt("http://127.0.0.1:3128"), "https://localhost", deadline);
  ASSERT_TRUE(socket.ok()) << socket.failure().text();
  const auto context = trustingTestCa();
  const auto stream = Net::Weather::detail::startTls(std::move(socket).value(), *context, "localhost", deadline);
  ASSERT_FALSE(stream.ok());
  EXPECT_EQ(stream.failure().step, IoStep::tls);
}

// One GET of "/through" over `stream`, as "<status> <body>" or the failure's text.
std::string getOver(Net::Weather::detail::ByteStream& stream, const std::string& target, const std::string& host) {
  if (const auto ec =
          stream.writeAll("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n")) {
    return "write: " + ec.message();
  }
  auto reply = Net::Weather::detail::readReply(stream);
  if (!reply) return reply.failure().text();
  return std::to_string(reply.value().status) + " " + reply.value().body;
}

class RealProxies : public ::testing::TestWithParam<RealProxy::Kind> {};

TEST_P(RealProxies, TunnelToATlsServerVerifiedInside) {
  Net::Weather::testing::TlsServerSettings settings;
  settings.defaultIdentity = Net::Weather::testing::identityIn(certificates, "tls-test");
  settings.reply = httpReply(200, "through the tunnel");
  const TlsServer service(settings);
  const RealProxy proxy({.kind = GetParam(), .port = proxyPort});

  const auto deadline = Deadline::after(20s);
  auto socket = tunnel(proxyAt("http://127.0.0.1:3128"), "https://localhost", deadline);
  ASSERT_TRUE(socket.ok()) << socket.failure().text();
  const auto context = trustingTestCa();
  auto stream = Net::Weather::detail::startTls(std::move(socket).value(), *context, "localhost", deadline);
  ASSERT_TRUE(stream.ok()) << stream.failure().text();
  EXPECT_EQ(getOver(*stream.value(), "/through", "localhost"), "200 through the tunnel");
  EXPECT_THAT(service.serverNames(), ::testing::ElementsAre("localhost"));
  ASSERT_EQ(service.requests().size(), 1U);
  EXPECT_THAT(service.requests()[0], ::testing::StartsWith("GET /through HTTP/1.1\r\n"));
}

TEST_P(RealProxies, AnAbsoluteFormRequestReachesThePlainService) {
  const ScriptedServer service(ScriptedServer::replying(httpReply(200, "plain")), 80, ScriptedServer::Listen::ipv4Only);
  const RealProxy proxy({.kind = GetParam(), .port = proxyPort});
  const auto deadline = Deadline::after(20s);
  const auto origin = originOf("http://127.0.0.1");
  auto stream = Net::Weather::detail::plainStream(connectedTo(proxyAt("http://127.0.0.1:3128"), deadline), deadline);
  EXPECT_EQ(getOver(*stream, Net::Weather::detail::absoluteFormTarget(origin, "/api/x.json"), origin.hostHeader),
            "200 plain");
  ASSERT_EQ(service.requests().size(), 1U);
  EXPECT_THAT(service.requests()[0], ::testing::StartsWith("GET /api/x.json HTTP/1.1\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Each, RealProxies, ::testing::Values(RealProxy::Kind::tinyproxy, RealProxy::Kind::squid),
                         [](const ::testing::TestParamInfo<RealProxy::Kind>& kind) {
                           return std::string(RealProxy::name(kind.param));
                         });

TEST(RealProxyCredentials, TinyproxyTakesTheBasicTokenAndRefusesAWrongOne) {
  Net::Weather::testing::TlsServerSettings settings;
  settings.defaultIdentity = Net::Weather::testing::identityIn(certificates, "tls-test");
  settings.reply = httpReply(200, "let in");
  const TlsServer service(settings);
  const RealProxy proxy({.kind = RealProxy::Kind::tinyproxy, .port = proxyPort, .user = "u", .password = "hunter2"});

  const auto deadline = Deadline::after(20s);
  // Without credentials tinyproxy asks for them; with wrong ones it says 401, a
  // refusal like any other.
  const auto none = tunnel(proxyAt("http://127.0.0.1:3128"), "https://localhost", deadline);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.failure().code, Errc::proxyAuthRequired) << none.failure().text();
  EXPECT_THAT(none.failure().text(), HasSubstr("CONNECT localhost port 443 refused: HTTP 407"));
  const auto wrong = tunnel(proxyAt("http://u:wrong@127.0.0.1:3128"), "https://localhost", deadline);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.failure().code, Errc::proxyRefused) << wrong.failure().text();
  EXPECT_THAT(wrong.failure().text(), HasSubstr("CONNECT localhost port 443 refused: HTTP 401"));

  auto socket = tunnel(proxyAt("http://u:hunter2@127.0.0.1:3128"), "https://localhost", deadline);
  ASSERT_TRUE(socket.ok()) << socket.failure().text();
  const auto context = trustingTestCa();
  auto stream = Net::Weather::detail::startTls(std::move(socket).value(), *context, "localhost", deadline);
  ASSERT_TRUE(stream.ok()) << stream.failure().text();
  EXPECT_EQ(getOver(*stream.value(), "/in", "localhost"), "200 let in");
  // Nothing of the credentials went through the tunnel.
  ASSERT_EQ(service.requests().size(), 1U);
  EXPECT_THAT(service.requests()[0], Not(HasSubstr("Proxy-Authorization")));
}

}  // namespace
