// A Client's calls through an HTTP proxy, end to end: through tinyproxy and squid
// (an https service by a tunnel kept across calls, an http one by requests in
// absolute form), with Basic credentials right and wrong, against proxies that
// refuse, stall, close, send garbage or intercept TLS, and past the proxy for a host
// noProxy names. Neither the credentials nor the API key show in any message, and
// the credentials never reach the service.
#include <net/weather.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/conditions_document.hpp"
#include "support/hostile_proxy_cases.hpp"
#include "support/real_proxy.hpp"
#include "support/scripted_server.hpp"
#include "support/tls_server.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Net::Weather::Client;
using Net::Weather::ClientOptions;
using Net::Weather::Errc;
using Net::Weather::IOError;
using Net::Weather::IoStep;
using Net::Weather::TimeoutError;
using Net::Weather::testing::conditionsJson;
using Net::Weather::testing::expectedObservation;
using Net::Weather::testing::httpReply;
using Net::Weather::testing::RealProxy;
using Net::Weather::testing::ScriptedServer;
using Net::Weather::testing::TlsServer;
using Net::Weather::testing::TlsServerSettings;
using ::testing::AllOf;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

const std::string certificates = NET_WEATHER_TLS_CERTIFICATES;
const std::string secretKey = "k3y-5ECRET-proxy-77a1";
constexpr std::uint16_t proxyPort = 3128;
const std::string proxyUrl = "http://127.0.0.1:3128";
// Credentials no message may show, and their Basic token.
const std::string password = "hunter2";
const std::string token = "dTpodW50ZXIy";  // "u:hunter2"
const std::string withCredentials = "http://u:hunter2@127.0.0.1:3128";

TlsServerSettings serviceSettings(const std::string& stem = "tls-test") {
  TlsServerSettings settings;
  settings.defaultIdentity = Net::Weather::testing::identityIn(certificates, stem);
  settings.reply = httpReply(200, conditionsJson);
  settings.keepsConnections = true;
  return settings;
}

ClientOptions through(std::string proxy, std::string service = "https://localhost", int attempts = 1,
                      std::chrono::milliseconds timeout = 20s) {
  std::string caFile = service.starts_with("https") ? certificates + "/ca.pem" : std::string();
  return ClientOptions{.service = std::move(service),
                       .timeout = timeout,
                       .caFile = std::move(caFile),
                       .retry = {.attempts = attempts, .baseDelay = 1ms, .maxDelay = 1ms},
                       .proxy = std::move(proxy)};
}

// What a call failed with, or nothing when it had an observation.
struct Failure {
  IoStep step;
  std::error_code code;
  std::string message;
  bool timedOut;
};

std::optional<Failure> failureOf(const Client& client) {
  try {
    const auto observation = client.getConditions(secretKey, "Strelsau", "Ruritania");
    if (observation == expectedObservation) return std::nullopt;
    return Failure{IoStep::read, {}, "not the observation served", false};
  } catch (const TimeoutError& error) {
    return Failure{error.step(), error.code(), error.what(), true};
  } catch (const IOError& error) {
    return Failure{error.step(), error.code(), error.what(), false};
  }
}

std::string describe(const std::optional<Failure>& failure) { return failure ? failure->message : "present"; }

TEST(ProxiedClient, EachHostileProxyEndsTheCallAsDocumentedAndRetriesOnlyWhatMayPass) {
  // The header limit of docs/reply-limits.md, which the CONNECT's reply keeps to as every reply does.
  constexpr std::size_t headerLimit = std::size_t{1024} * 1024;
  for (const auto& c : Net::Weather::testing::hostileProxyCases("localhost port 443", headerLimit)) {
    const ScriptedServer proxy(c.script, proxyPort, ScriptedServer::Listen::ipv4Only);
    const Client client(through(withCredentials, "https://localhost", 2, c.stalls ? 300ms : 20s));
    const auto failure = failureOf(client);
    ASSERT_TRUE(failure) << c.name;
    EXPECT_EQ(failure->step, IoStep::proxy) << c.name;
    EXPECT_EQ(failure->code, c.code) << c.name;
    EXPECT_EQ(failure->timedOut, c.stalls) << c.name;
    EXPECT_EQ(failure->message, "proxy 127.0.0.1 port 3128: " + c.failure) << c.name;
    EXPECT_THAT(failure->message, AllOf(Not(HasSubstr(password)), Not(HasSubstr(token)), Not(HasSubstr(secretKey))))
        << c.name;
    // A CONNECT refused may pass on another try; a 407 asks for other credentials,
    // and a deadline that passed is spent.
    const bool retried = c.code != Errc::proxyAuthRequired && !c.stalls;
    EXPECT_EQ(proxy.connections(), retried ? 2U : 1U) << c.name;
  }
}

TEST(ProxiedClient, ATunnelThatIsNoTlsOrShowsTheProxysOwnCertificateFailsTheHandshake) {
  // The tunnel's far end is the proxy itself: after its 2xx, bytes that are no TLS,
  // or a handshake with a certificate of a CA the client does not trust.
  const ScriptedServer notTls(ScriptedServer::replying("HTTP/1.1 200 OK\r\n\r\nHTTP/1.1 200 OK\r\n\r\nplain"),
                              proxyPort, ScriptedServer::Listen::ipv4Only);
  const auto garbled = failureOf(Client(through(proxyUrl, "https://localhost", 2)));
  ASSERT_TRUE(garbled);
  EXPECT_EQ(garbled->step, IoStep::tls) << garbled->message;
  EXPECT_EQ(garbled->code, Errc::tlsFailed) << garbled->message;
  EXPECT_THAT(garbled->message, StartsWith("tls with localhost port 443: "));
  EXPECT_EQ(notTls.connections(), 2U) << "a failed handshake is retried";
}

TEST(ProxiedClient, AProxyThatInterceptsTlsIsARejectedCertificateNeverRetried) {
  TlsServerSettings intercepting = serviceSettings("untrusted");
  intercepting.connectReply = "HTTP/1.1 200 Connection established\r\n\r\n";
  const TlsServer proxy(intercepting, proxyPort);
  const auto failure = failureOf(Client(through(withCredentials, "https://localhost", 3)));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->step, IoStep::tls) << failure->message;
  EXPECT_EQ(failure->code, Errc::certificateRejected) << failure->message;
  EXPECT_THAT(failure->message, StartsWith("tls with localhost port 443: certificate verify failed"));
  EXPECT_EQ(proxy.connections(), 1U);
  ASSERT_THAT(proxy.requests(), SizeIs(1));
  EXPECT_EQ(
      proxy.requests()[0],
      "CONNECT localhost:443 HTTP/1.1\r\nHost: localhost:443\r\nProxy-Authorization: Basic " + token + "\r\n\r\n");
}

TEST(ProxiedClient, ThroughAnHttpProxyThe407IsTheReplyWithTheProxysBody) {
  const ScriptedServer proxy(ScriptedServer::replying(httpReply(407, "who goes there", "text/plain",
                                                                "Proxy-Authenticate: Basic realm=\"p\"\r\n")),
                             proxyPort, ScriptedServer::Listen::ipv4Only);
  const Client client(through(withCredentials, "http://weather.example:8080", 3));
  const auto reply = client.fetchConditions(secretKey, "Strelsau", "Ruritania");
  EXPECT_EQ(reply.status(), 407);
  EXPECT_EQ(reply.body(), "who goes there");
  EXPECT_EQ(proxy.connections(), 1U) << "a 407 is a final reply";
  ASSERT_THAT(proxy.requests(), SizeIs(1));
  EXPECT_THAT(proxy.requests()[0],
              AllOf(StartsWith("GET http://weather.example:8080/api/" + secretKey +
                               "/conditions/q/Ruritania/Strelsau.json HTTP/1.1\r\nHost: weather.example:8080\r\n"),
                    HasSubstr("\r\nProxy-Authorization: Basic " + token + "\r\n")));
}

TEST(ProxiedClient, NeverFallsBackToADirectConnection) {
  // The service answers directly; the proxy is not there.
  const ScriptedServer service(ScriptedServer::replying(httpReply(200, conditionsJson)));
  const Client client(through(proxyUrl, "http://localhost", 2, 10s));
  EXPECT_EQ(client.proxy(), proxyUrl);
  const auto failure = failureOf(client);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->step, IoStep::connect);
  EXPECT_EQ(failure->message, "connect to 127.0.0.1 port 3128: Connection refused");
  EXPECT_EQ(service.connections(), 0U);
}

TEST(ProxiedClient, AHostNoProxyNamesIsReachedDirectly) {
  const ScriptedServer service(ScriptedServer::replying(httpReply(200, conditionsJson)));
  // A proxy that would answer every request, so that only a direct call succeeds.
  const ScriptedServer proxy(ScriptedServer::replying(httpReply(503, "not me")), proxyPort,
                             ScriptedServer::Listen::ipv4Only);
  auto options = through(proxyUrl, "http://localhost");
  options.noProxy = "weather.example, .localhost";
  const Client client(options);
  EXPECT_EQ(client.proxy(), "");
  EXPECT_EQ(describe(failureOf(client)), "present");
  EXPECT_EQ(proxy.connections(), 0U);
  ASSERT_THAT(service.requests(), SizeIs(1));
  EXPECT_THAT(service.requests()[0], StartsWith("GET /api/" + secretKey + "/conditions/q/Ruritania/Strelsau.json "));
}

// How often `text` holds `part`.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The proxy's log once it names `part`: squid logs a tunnel when it closes. At most 10 s.
std::string logOnceItNames(const RealProxy& proxy, const std::string& part) {
  std::string log = proxy.log();
  for (int look = 0; look < 200 && log.find(part) == std::string::npos; ++look) {
    std::this_thread::sleep_for(50ms);
    log = proxy.log();
  }
  return log;
}

class ThroughRealProxy : public ::testing::TestWithParam<RealProxy::Kind> {};

TEST_P(ThroughRealProxy, CallsToAnHttpsServiceShareOneTunnel) {
  const TlsServer service(serviceSettings());
  const RealProxy proxy({.kind = GetParam(), .port = proxyPort});
  {
    const Client client(through(proxyUrl));
    EXPECT_EQ(client.proxy(), proxyUrl);
    for (int call = 0; call < 3; ++call) EXPECT_EQ(describe(failureOf(client)), "present") << "call " << call;
  }
  // One tunnel, so one CONNECT in the proxy's log: the service saw one connection
  // carry every request, verified by its own name, and nothing meant for the proxy.
  const std::string connect = "CONNECT localhost:443 ";
  const std::string log = logOnceItNames(proxy, connect);
  EXPECT_EQ(occurrences(log, connect), 1U) << log;
  EXPECT_EQ(service.connections(), 1U);
  EXPECT_THAT(service.serverNames(), ::testing::ElementsAre("localhost"));
  EXPECT_THAT(service.requests(), AllOf(SizeIs(3), Each(StartsWith("GET /api/" + secretKey + "/conditions/"))));
  EXPECT_THAT(service.requests(), Each(Not(HasSubstr("Proxy-Authorization"))));
}

TEST_P(ThroughRealProxy, CallsToAnHttpServiceGoInAbsoluteForm) {
  const ScriptedServer service(ScriptedServer::takingTurns({{httpReply(200, conditionsJson)}}));
  const RealProxy proxy({.kind = GetParam(), .port = proxyPort});
  const Client client(through(proxyUrl, "http://localhost"));
  for (int call = 0; call < 2; ++call) EXPECT_EQ(describe(failureOf(client)), "present") << "call " << call;
  // The proxy took the absolute form and sent the service the origin form, saying
  // it passed it on.
  EXPECT_THAT(service.requests(), AllOf(SizeIs(2), Each(StartsWith("GET /api/" + secretKey + "/conditions/")),
                                        Each(HasSubstr("\r\nVia: "))));
}

INSTANTIATE_TEST_SUITE_P(Each, ThroughRealProxy, ::testing::Values(RealProxy::Kind::tinyproxy, RealProxy::Kind::squid),
                         [](const ::testing::TestParamInfo<RealProxy::Kind>& kind) {
                           return std::string(RealProxy::name(kind.param));
                         });

TEST(ProxiedClientCredentials, GoToTheProxyAloneAndAWrongOneIsRefused) {
  const TlsServer tlsService(serviceSettings());
  const ScriptedServer plainService(ScriptedServer::takingTurns({{httpReply(200, conditionsJson)}}));
  const RealProxy proxy({.kind = RealProxy::Kind::tinyproxy, .port = proxyPort, .user = "u", .password = password});

  for (const std::string service : {"https://localhost", "http://localhost"}) {
    const Client client(through(withCredentials, service, 2));
    EXPECT_EQ(client.proxy(), proxyUrl) << service;
    EXPECT_EQ(describe(failureOf(client)), "present") << service;
  }
  const std::string log = logOnceItNames(proxy, "CONNECT localhost:443 ");
  EXPECT_EQ(occurrences(log, "CONNECT localhost:443 "), 1U) << log;
  // The services' own record of what they received.
  for (const auto& requests : {tlsService.requests(), plainService.requests()}) {
    ASSERT_THAT(requests, SizeIs(1));
    EXPECT_THAT(requests[0], AllOf(Not(HasSubstr("Proxy-Authorization")), Not(HasSubstr(token))));
  }
  EXPECT_THAT(plainService.requests()[0], HasSubstr("\r\nVia: "));

  // No credentials: tinyproxy asks for them (407), never retried; wrong ones: it
  // refuses them (401).
  const auto none = failureOf(Client(through(proxyUrl, "https://localhost", 3)));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->code, Errc::proxyAuthRequired) << none->message;
  EXPECT_EQ(none->message,
            "proxy 127.0.0.1 port 3128: CONNECT localhost port 443 refused: HTTP 407 Proxy "
            "Authentication Required");
  const auto wrong = failureOf(Client(through("http://u:hunter3@127.0.0.1:3128", "https://localhost")));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->code, Errc::proxyRefused) << wrong->message;
  EXPECT_THAT(wrong->message, AllOf(HasSubstr("refused: HTTP 401"), Not(HasSubstr("hunter3"))));
  const auto plain = Client(through("http://u:hunter3@127.0.0.1:3128", "http://localhost"))
                         .fetchConditions(secretKey, "Strelsau", "Ruritania");
  EXPECT_EQ(plain.status(), 401);
  EXPECT_THAT(plain.failure(), Not(HasSubstr("hunter3")));
}

}  // namespace
