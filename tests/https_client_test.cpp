// A Client over HTTPS end to end, against a loopback TLS server and certificates
// this test run makes (support/make-test-certificates): verification, SNI, the end
// of a body, the deadline, and one Client shared by threads (client_options_test
// has the CA files a Client refuses). Runs inside a private network namespace where
// tls.test names 127.0.0.1 (support/hosts).
#include <net/weather.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/certificate_cases.hpp"
#include "support/conditions_document.hpp"
#include "support/stand_in_service.hpp"
#include "support/tls_server.hpp"

#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Net::Weather::Client;
using Net::Weather::ClientOptions;
using Net::Weather::IOError;
using Net::Weather::TimeoutError;
using Net::Weather::testing::certificateCases;
using Net::Weather::testing::conditionsJson;
using Net::Weather::testing::expectedObservation;
using Net::Weather::testing::ServerIdentity;
using Net::Weather::testing::StandInService;
using Net::Weather::testing::TlsServer;
using Net::Weather::testing::TlsServerSettings;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string certificates = NET_WEATHER_TLS_CERTIFICATES;
const std::string secretKey = "k3y-5ECRET-tls-0c1d";

ServerIdentity identity(const std::string& stem) { return Net::Weather::testing::identityIn(certificates, stem); }

std::string framedReply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}
// A body that ends with the connection, as HTTP/1.0 servers send it.
std::string closeDelimitedReply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + body;
}

TlsServerSettings servingWith(const std::string& stem, std::string reply = framedReply(conditionsJson)) {
  TlsServerSettings settings;
  settings.defaultIdentity = identity(stem);
  settings.reply = std::move(reply);
  return settings;
}

// A handshake's failure as a Client over https says it: at the service's host and port.
std::string atService(const std::string& failure, const std::string& host, const std::string& port) {
  const std::string step = "tls: ";
  return failure.starts_with(step) ? "tls with " + host + " port " + port + ": " + failure.substr(step.size())
                                   : failure;
}

Client clientOf(const std::string& service, std::chrono::milliseconds timeout = 0ms) {
  return Client(ClientOptions{.service = service, .timeout = timeout, .caFile = certificates + "/ca.pem"});
}

// How a call against `service` ends: "present", "absent", or the exception's type and message.
std::string outcomeOf(const Client& client) {
  try {
    const auto observation = client.getConditions(secretKey, "Strelsau", "Ruritania");
    if (!observation) return "absent";
    return *observation == expectedObservation ? "present" : "another observation";
  } catch (const TimeoutError& error) {
    return std::string("TimeoutError: ") + error.what();
  } catch (const IOError& error) {
    return std::string("IOError: ") + error.what();
  } catch (const std::exception& error) {
    return std::string("escaped: ") + typeid(error).name() + ": " + error.what();
  }
}

// The peer's certificate checks (support/certificate_cases), for a service that
// names the case's host; the name resolves as support/hosts says. The services end
// in the "/" a service may have, the other tests' do not.
TEST(HttpsClient, ThePeerIsVerifiedByChainNameAndAddress) {
  for (const auto& c : certificateCases()) {
    const std::string authority = c.host.find(':') != std::string::npos ? "[" + c.host + "]" : c.host;
    TlsServer server(servingWith(c.certificate), 8443);
    const std::string outcome = outcomeOf(clientOf("https://" + authority + ":8443/"));
    EXPECT_EQ(outcome, c.failure.empty() ? "present" : "IOError: " + atService(c.failure, c.host, "8443")) << c.name;
    EXPECT_THAT(outcome, Not(HasSubstr(secretKey))) << c.name;
  }
}

TEST(HttpsClient, TheSystemsCasDoNotTrustATestCa) {
  TlsServer server(servingWith("tls-test"), 8443);
  EXPECT_EQ(outcomeOf(Client(ClientOptions{.service = "https://tls.test:8443"})),
            "IOError: tls with tls.test port 8443: certificate verify failed: unable to get local issuer certificate");
}

TEST(HttpsClient, SendsTheServerNameForANameOnly) {
  // Without the right name the server shows another name's certificate.
  TlsServerSettings settings = servingWith("other-name");
  settings.byServerName["tls.test"] = identity("tls-test");
  settings.byServerName["127.0.0.1"] = identity("ip-address");
  TlsServer server(settings, 8443);
  EXPECT_EQ(outcomeOf(clientOf("https://tls.test:8443")), "present");
  EXPECT_EQ(
      outcomeOf(clientOf("https://127.0.0.1:8443")),
      "IOError: tls with 127.0.0.1 port 8443: certificate verify failed: IP address mismatch (expected 127.0.0.1)");
  // A name's absolute form is sent without its final dot, and kept in the Host field.
  EXPECT_EQ(outcomeOf(clientOf("https://tls.test.:8443")), "present");
  EXPECT_EQ(server.serverNames(), (std::vector<std::string>{"tls.test", "", "tls.test"}));
  const std::string request = "GET /api/" + secretKey + "/conditions/q/Ruritania/Strelsau.json HTTP/1.1\r\n";
  EXPECT_THAT(server.requests(), ElementsAre(StartsWith(request + "Host: tls.test:8443\r\n"),
                                             StartsWith(request + "Host: tls.test.:8443\r\n")));
}

TEST(HttpsClient, ABodyEndingWithTheConnectionNeedsCloseNotify) {
  struct Case {
    std::string name, reply;
    TlsServerSettings::Ending ending;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"close-delimited, close_notify", closeDelimitedReply(conditionsJson), TlsServerSettings::Ending::closeNotify,
       "present"},
      {"close-delimited, cut without close_notify", closeDelimitedReply(conditionsJson),
       TlsServerSettings::Ending::tcpOnly, "IOError: read: stream truncated"},
      {"close-delimited, cut inside the body", closeDelimitedReply(conditionsJson.substr(0, 50)),
       TlsServerSettings::Ending::tcpOnly, "IOError: read: stream truncated"},
      {"framed by its length, no close_notify", framedReply(conditionsJson), TlsServerSettings::Ending::tcpOnly,
       "present"},
  };
  for (const auto& c : cases) {
    TlsServerSettings settings = servingWith("tls-test", c.reply);
    settings.ending = c.ending;
    TlsServer server(settings, 8443);
    EXPECT_EQ(outcomeOf(clientOf("https://tls.test:8443")), c.expected) << c.name;
  }
}

TEST(HttpsClient, AHandshakeThatNeverAnswersEndsAtTheDeadline) {
  TlsServerSettings settings = servingWith("tls-test");
  settings.answersHandshakes = false;
  TlsServer server(settings, 8443);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(outcomeOf(clientOf("https://tls.test:8443", 300ms)),
            "TimeoutError: tls with tls.test port 8443: timed out");
  // Generous: it catches a call that waits for the server, not a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

// A peer that sends TLS records carrying no application data (here KeyUpdates, in
// large writes) keeps OpenSSL's read busy with no reply byte for a reply limit to
// count. Past 1 MiB of them (maxTlsBytesWithoutData, each receive counted as at
// least 512 bytes) the read fails, deadline or not; one that slips a byte of reply
// between them, so that the count starts again, still ends at the deadline. A server
// that does answer after some is read as usual, each reply of a kept connection
// counted afresh.
TEST(HttpsClient, RecordsWithoutReplyDataEndAtTheirLimitOrTheDeadline) {
  struct Case {
    std::string name;
    std::size_t keyUpdatesBefore;
    std::size_t keyUpdatesBetweenBytes;
    std::size_t padding;
    bool replies;
    std::chrono::milliseconds timeout;
    std::vector<std::string> expected;  // one call each on one Client
  };
  const std::string limitPassed = "IOError: read: too many TLS bytes without reply data";
  const std::vector<Case> cases = {
      // 64 MiB in records of 16 KiB.
      {"4096 padded KeyUpdates and no reply", 4096, 0, 16384, false, 0ms, {limitPassed}},
      // About 1 MB, more than a thousand records.
      {"40000 KeyUpdates and no reply", 40000, 0, 0, false, 0ms, {limitPassed}},
      {"4096 padded KeyUpdates and no reply, 20 s deadline", 4096, 0, 16384, false, 20s, {limitPassed}},
      // Some 800 KiB counted before each byte, tens of ms of work each: the reply
      // would take seconds.
      {"the reply a byte at a time, 800 KeyUpdates before each, 500 ms deadline",
       0,
       800,
       0,
       true,
       500ms,
       {"TimeoutError: read: timed out"}},
      // Some 135 KB in small records: within the budget by their size, past it as
      // each receive counts at least 512 bytes.
      {"5000 KeyUpdates before the reply", 5000, 0, 0, true, 0ms, {limitPassed}},
      // 48 records of 16 KiB before each reply, 1.5 MiB over the connection.
      {"48 padded KeyUpdates before each of two replies", 48, 0, 16384, true, 0ms, {"present", "present"}},
  };
  for (const auto& c : cases) {
    TlsServerSettings settings = servingWith("tls-test");
    settings.tls13Only = true;
    settings.keepsConnections = c.replies;
    settings.keyUpdatesBeforeReply = c.keyUpdatesBefore;
    settings.keyUpdatesBetweenReplyBytes = c.keyUpdatesBetweenBytes;
    settings.keyUpdatePadding = c.padding;
    settings.repliesAfterKeyUpdates = c.replies;
    TlsServer server(settings, 8443);
    const Client client = clientOf("https://tls.test:8443", c.timeout);
    std::vector<std::string> outcomes;
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t call = 0; call < c.expected.size(); ++call) {
      try {
        const auto observation = client.getConditions(secretKey, "Strelsau", "Ruritania");
        outcomes.emplace_back(observation && *observation == expectedObservation ? "present" : "another outcome");
      } catch (const IOError& error) {
        outcomes.push_back(std::string(dynamic_cast<const TimeoutError*>(&error) ? "TimeoutError: " : "IOError: ") +
                           error.what());
        EXPECT_EQ(error.step(), Net::Weather::IoStep::read) << c.name;
        EXPECT_EQ(error.code(), dynamic_cast<const TimeoutError*>(&error) ? Net::Weather::Errc::timedOut
                                                                          : Net::Weather::Errc::replyLimitExceeded)
            << c.name;
      }
    }
    EXPECT_EQ(outcomes, c.expected) << c.name;
    // Generous: it catches a call held past its deadline, not a slow machine.
    if (c.timeout > 0ms) {
      EXPECT_LT(std::chrono::steady_clock::now() - started, c.timeout + 3s) << c.name;
    }
    EXPECT_EQ(server.connections(), 1U) << c.name;
  }
}

// One Client, shared by threads that call it at once, each on its own connection
// and handshake.
TEST(HttpsClient, ManyThreadsShareOneClient) {
  TlsServer server(servingWith("tls-test"), 8443);
  // A connection, and a handshake, per call: this server ends each after its reply.
  const Client client(ClientOptions{
      .service = "https://tls.test:8443", .timeout = 60s, .caFile = certificates + "/ca.pem", .idleTimeout = 0ms});
  constexpr int threadCount = 8;
  constexpr int callsEach = 10;
  std::vector<std::vector<std::string>> outcomes(threadCount);
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t) {
    threads.emplace_back([&client, &mine = outcomes[static_cast<std::size_t>(t)]] {
      for (int i = 0; i < callsEach; ++i) mine.push_back(outcomeOf(client));
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& mine : outcomes) {
    EXPECT_EQ(mine, std::vector<std::string>(callsEach, "present"));
  }
  EXPECT_EQ(server.connections(), std::size_t{threadCount * callsEach});
}

// A new Client's first handshakes, made by many threads at once against a server
// that answers them together: each verifies the peer against the CA store they
// share and keeps the sessions it is sent in the cache they share, from which other
// threads take and drop them. Nothing shared may be written while another thread
// reads it (ThreadSanitizer, which CI runs this test under, tells).
TEST(HttpsClient, ManyThreadsMakeTheirFirstHandshakesAtOnce) {
  StandInService service(secretKey, {"--port", "8443", "--tls-cert", identity("tls-test").certificateFile, "--tls-key",
                                     identity("tls-test").keyFile});
  const Client client(
      ClientOptions{.service = "https://tls.test:8443", .timeout = 60s, .caFile = certificates + "/ca.pem"});
  constexpr int threadCount = 16;
  std::latch ready(threadCount);
  std::vector<std::string> outcomes(threadCount);
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t) {
    threads.emplace_back([&client, &ready, &mine = outcomes[static_cast<std::size_t>(t)]] {
      ready.arrive_and_wait();
      try {
        const auto observation = client.getConditions(secretKey, "Strelsau", "Ruritania");
        mine = observation ? observation->obsWeather() : "absent";
      } catch (const std::exception& error) {
        mine = error.what();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The stand-in's observation for Strelsau.
  EXPECT_EQ(outcomes, std::vector<std::string>(threadCount, "Light Drizzle"));
}

// A certificate that fails verification is never retried, whatever the policy, and
// says so in its code; nor is a handshake that outlasts the deadline.
TEST(HttpsClient, NeitherARejectedCertificateNorADeadlineInTheHandshakeIsRetried) {
  const ClientOptions retrying{.service = "https://tls.test:8443",
                               .caFile = certificates + "/ca.pem",
                               .retry = {.attempts = 3, .baseDelay = 1ms}};
  {
    TlsServer server(servingWith("expired"), 8443);
    try {
      (void)Client(retrying).getConditions(secretKey, "Strelsau", "Ruritania");
      ADD_FAILURE() << "no IOError";
    } catch (const IOError& error) {
      EXPECT_EQ(error.step(), Net::Weather::IoStep::tls);
      EXPECT_EQ(error.code(), Net::Weather::Errc::certificateRejected);
    }
    EXPECT_EQ(server.connections(), 1U);
  }
  TlsServerSettings cut = servingWith("tls-test");
  cut.answersHandshakes = false;
  TlsServer server(cut, 8443);
  auto bounded = retrying;
  bounded.timeout = 300ms;
  EXPECT_THROW((void)Client(bounded).getConditions(secretKey, "Strelsau", "Ruritania"), TimeoutError);
  // A deadline that passed in the handshake is not retried either.
  EXPECT_EQ(server.connections(), 1U);
}

}  // namespace
