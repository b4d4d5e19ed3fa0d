// Kept connections and resumed sessions over TLS, against the loopback TLS server
// and the stand-in service, which record each handshake and whether it resumed:
// a kept connection carries the next exchange, a new one resumes the session of an
// earlier one with the same host and port and no other, a resumed session never
// vouches for a certificate that no longer matches, and the CA store is loaded once
// per file. The certificates are made for the run (support/make-test-certificates).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../src/http/connection_pool.hpp"
#include "../src/http/exchange.hpp"
#include "../src/transport/tls.hpp"
#include "support/scripted_server.hpp"
#include "support/stand_in_service.hpp"
#include "support/tls_server.hpp"

#include <openssl/ssl.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Net::Weather::detail::ConnectionPool;
using Net::Weather::detail::Deadline;
using Net::Weather::detail::exchange;
using Net::Weather::detail::ExchangeSettings;
using Net::Weather::detail::HttpReply;
using Net::Weather::detail::PoolLimits;
using Net::Weather::detail::Result;
using Net::Weather::detail::ServiceOrigin;
using Net::Weather::detail::TlsContext;
using Net::Weather::testing::httpReply;
using Net::Weather::testing::ServerIdentity;
using Net::Weather::testing::StandInService;
using Net::Weather::testing::TlsServer;
using Net::Weather::testing::TlsServerSettings;
using ::testing::ElementsAre;
using ::testing::SizeIs;
using namespace std::chrono_literals;

const std::string certificates = NET_WEATHER_TLS_CERTIFICATES;

ServerIdentity identity(const std::string& stem) { return Net::Weather::testing::identityIn(certificates, stem); }

std::shared_ptr<const TlsContext> trustingTestCa() {
  auto made = TlsContext::make(certificates + "/ca.pem");
  if (!made.ok()) throw std::runtime_error(made.failure());
  return std::move(made).value();
}

ServiceOrigin httpsOrigin(const std::string& host, const std::string& port = "443") { return {host, port, host, true}; }

TlsServerSettings serving(const std::string& stem, const std::string& body) {
  TlsServerSettings settings;
  settings.defaultIdentity = identity(stem);
  settings.reply = httpReply(200, body);
  return settings;
}

// "<reused|new> <version> <resumed|full> <body>" for a reply, else the failure's text.
std::string outcomeText(const Result<HttpReply>& outcome) {
  if (!outcome) return outcome.failure().text();
  const auto& use = outcome.value().connection;
  return std::string(use.reused ? "reused " : "new ") + use.tlsVersion + (use.tlsResumed ? " resumed " : " full ") +
         outcome.value().body;
}

class TlsExchanges {
 public:
  explicit TlsExchanges(PoolLimits limits = {}) : pool(limits) {}

  std::string get(const ServiceOrigin& origin, const Deadline& deadline = Deadline::after(20s)) {
    return outcomeText(exchange(origin, "/", ExchangeSettings{deadline, context.get(), {}, &pool}));
  }

  std::shared_ptr<const TlsContext> context = trustingTestCa();
  ConnectionPool pool;
};

TEST(TlsKeptConnection, CarriesTheNextExchangeWithoutAHandshake) {
  auto settings = serving("tls-test", "kept");
  settings.keepsConnections = true;
  settings.tls13Only = true;
  TlsServer server(settings);
  TlsExchanges client;
  EXPECT_EQ(client.get(httpsOrigin("tls.test")), "new TLSv1.3 full kept");
  EXPECT_EQ(client.get(httpsOrigin("tls.test")), "reused TLSv1.3 full kept");
  EXPECT_EQ(server.connections(), 1U);
  EXPECT_THAT(server.resumedHandshakes(), ElementsAre(false));
  EXPECT_THAT(server.requests(), SizeIs(2));
}

TEST(TlsKeptConnection, KeepsToEachExchangesOwnDeadline) {
  auto settings = serving("tls-test", "in time");
  settings.keepsConnections = true;
  TlsServer server(settings);
  TlsExchanges client;
  EXPECT_EQ(client.get(httpsOrigin("tls.test"), Deadline::after(300ms)), "new TLSv1.3 full in time");
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(client.get(httpsOrigin("tls.test"), Deadline()), "reused TLSv1.3 full in time");
  EXPECT_EQ(server.connections(), 1U);
}

// The server ends each connection after its reply with close_notify: the kept
// connection is found closed, and the next exchange goes over a new one that
// resumes its session.
TEST(TlsKeptConnection, ClosedByTheServerGivesWayToAResumedOne) {
  TlsServer server(serving("tls-test", "once"));
  TlsExchanges client;
  EXPECT_EQ(client.get(httpsOrigin("tls.test")), "new TLSv1.3 full once");
  EXPECT_EQ(client.get(httpsOrigin("tls.test")), "new TLSv1.3 resumed once");
  EXPECT_THAT(server.resumedHandshakes(), ElementsAre(false, true));
}

struct VersionCase {
  const char* name;
  int version;
  const char* versionName;
};

void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.name; }

class TlsResumption : public ::testing::TestWithParam<VersionCase> {};

// No connection is kept (a zero idle timeout): each exchange makes a new one, and
// every one after the first resumes.
TEST_P(TlsResumption, NewConnectionsResumeTheFirstOnesSession) {
  const auto& c = GetParam();
  auto settings = serving("tls-test", "resumable");
  settings.onlyVersion = c.version;
  TlsServer server(settings);
  TlsExchanges client(PoolLimits{8, 0ms});
  const std::string version = c.versionName;
  EXPECT_EQ(client.get(httpsOrigin("tls.test")), "new " + version + " full resumable");
  EXPECT_EQ(client.get(httpsOrigin("tls.test")), "new " + version + " resumed resumable");
  EXPECT_EQ(client.get(httpsOrigin("tls.test")), "new " + version + " resumed resumable");
  EXPECT_THAT(server.resumedHandshakes(), ElementsAre(false, true, true));
}

const VersionCase versionCases[] = {
    {"Tls12", TLS1_2_VERSION, "TLSv1.2"},
    {"Tls13", TLS1_3_VERSION, "TLSv1.3"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TlsResumption, ::testing::ValuesIn(versionCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// One pool, one server whose certificate holds tls.test and localhost, not the
// address: a session made with tls.test is offered to tls.test alone, so the
// address is still checked, and refused.
TEST(TlsResumptionPeer, IsOnlyTheHostAndPortTheSessionWasMadeWith) {
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    auto settings = serving("tls-test", "peer");
    settings.onlyVersion = version;
    TlsServer server(settings);
    TlsExchanges client(PoolLimits{8, 0ms});
    const std::string name = version == TLS1_2_VERSION ? "TLSv1.2" : "TLSv1.3";
    EXPECT_EQ(client.get(httpsOrigin("tls.test")), "new " + name + " full peer");
    EXPECT_EQ(client.get(httpsOrigin("127.0.0.1")),
              "tls with 127.0.0.1 port 443: certificate verify failed: IP address mismatch (expected 127.0.0.1)");
    EXPECT_EQ(client.get(httpsOrigin("localhost")), "new " + name + " full peer");
    EXPECT_EQ(client.get(httpsOrigin("tls.test")), "new " + name + " resumed peer");
  }
}

TEST(TlsResumptionPeer, OfAnotherPortIsNotOffered) {
  TlsServer server(serving("tls-test", "443"));
  TlsServer other(serving("tls-test", "8443"), 8443);
  TlsExchanges client(PoolLimits{8, 0ms});
  EXPECT_EQ(client.get(httpsOrigin("tls.test")), "new TLSv1.3 full 443");
  EXPECT_EQ(client.get(httpsOrigin("tls.test", "8443")), "new TLSv1.3 full 8443");
  EXPECT_EQ(client.get(httpsOrigin("tls.test", "8443")), "new TLSv1.3 resumed 8443");
  EXPECT_EQ(client.get(httpsOrigin("tls.test")), "new TLSv1.3 resumed 443");
  EXPECT_THAT(server.resumedHandshakes(), ElementsAre(false, true));
  EXPECT_THAT(other.resumedHandshakes(), ElementsAre(false, true));
}

// The server restarts with a certificate for another name: the session offered is
// no proof of it, the full handshake finds the name wrong, and the sessions of that
// peer are dropped.
TEST(TlsResumptionPeer, WhoseCertificateNoLongerMatchesIsRefused) {
  TlsExchanges client(PoolLimits{8, 0ms});
  {
    TlsServer server(serving("tls-test", "before"));
    EXPECT_EQ(client.get(httpsOrigin("tls.test")), "new TLSv1.3 full before");
  }
  ASSERT_GT(client.pool.tlsSessions()->size(), 0U);
  TlsServer changed(serving("other-name", "after"));
  EXPECT_EQ(client.get(httpsOrigin("tls.test")),
            "tls with tls.test port 443: certificate verify failed: hostname mismatch (expected tls.test)");
  EXPECT_EQ(client.pool.tlsSessions()->size(), 0U);
  EXPECT_THAT(changed.resumedHandshakes(), ElementsAre());
}

// The stand-in service, another TLS server altogether, logs each connection with
// its version and whether it resumed.
TEST(TlsResumptionStandIn, LogsOneConnectionKeptAndThenNewThenResumed) {
  const auto lines = [](const std::string& file, const std::string& event) {
    std::vector<std::string> found;
    std::ifstream log(file);
    for (std::string line; std::getline(log, line);) {
      const auto at = line.find('\t' + event + '\t');
      if (at != std::string::npos) found.push_back(line.substr(at + 1));
    }
    return found;
  };
  const std::vector<std::string> tls = {"--tls-cert", identity("tls-test").certificateFile, "--tls-key",
                                        identity("tls-test").keyFile};
  const ServiceOrigin origin = httpsOrigin("tls.test", "80");
  {
    StandInService service("resumption-key", tls);
    TlsExchanges kept;
    const auto reused = [&] {
      const auto outcome =
          exchange(origin, "/elsewhere", ExchangeSettings{Deadline::after(20s), kept.context.get(), {}, &kept.pool});
      return outcome && outcome.value().connection.reused;
    };
    EXPECT_FALSE(reused());
    EXPECT_TRUE(reused());
    service.stop();
    EXPECT_THAT(lines(service.logFile(), "connect"), ElementsAre("connect\t1\tTLSv1.3\tnew"));
    EXPECT_THAT(lines(service.logFile(), "request"), SizeIs(2));
  }
  StandInService service("resumption-key", tls);
  TlsExchanges unkept(PoolLimits{8, 0ms});
  for (int i = 0; i < 2; ++i) {
    const auto outcome =
        exchange(origin, "/elsewhere", ExchangeSettings{Deadline::after(20s), unkept.context.get(), {}, &unkept.pool});
    ASSERT_TRUE(outcome.ok()) << outcome.failure().text();
    EXPECT_EQ(outcome.value().connection.tlsResumed, i == 1);
  }
  service.stop();
  EXPECT_THAT(lines(service.logFile(), "connect"),
              ElementsAre("connect\t1\tTLSv1.3\tnew", "connect\t2\tTLSv1.3\tresumed"));
}

TEST(TlsContextStore, IsLoadedOncePerCaFileWhileHeld) {
  const auto system = TlsContext::make("");
  ASSERT_TRUE(system.ok()) << system.failure();
  const auto systemAgain = TlsContext::make("");
  ASSERT_TRUE(systemAgain.ok());
  EXPECT_EQ(systemAgain.value().get(), system.value().get());
  const auto testCa = trustingTestCa();
  EXPECT_EQ(trustingTestCa().get(), testCa.get());
  EXPECT_NE(testCa.get(), system.value().get());
  // A file that cannot be used is tried again each time, never kept.
  EXPECT_FALSE(TlsContext::make(certificates + "/empty.pem").ok());
  EXPECT_FALSE(TlsContext::make(certificates + "/empty.pem").ok());
}

TEST(TlsContextStore, IsTheSameForThreadsMakingItAtOnce) {
  constexpr int threads = 8;
  std::vector<std::shared_ptr<const TlsContext>> held(threads);
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      auto context = TlsContext::make(certificates + "/ca.pem");
      if (context) held[static_cast<std::size_t>(t)] = std::move(context).value();
    });
  }
  for (auto& thread : running) thread.join();
  std::set<const TlsContext*> distinct;
  for (const auto& context : held) distinct.insert(context.get());
  EXPECT_EQ(distinct.size(), 1U);
  EXPECT_EQ(distinct.count(nullptr), 0U);
}

}  // namespace
