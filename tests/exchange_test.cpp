// The HTTP exchange over loopback, for what getConditions cannot reach with its
// fixed host: other hosts, IPv6 literals, ports, the fallback from one address to
// the next, name resolution failures, and the deadline in each step that waits.
// Names resolve as support/hosts says (see tests/CMakeLists.txt).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../src/http/exchange.hpp"
#include "support/scripted_server.hpp"
#include "support/stall_cases.hpp"
#include "support/uri_exchange.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Net::Weather::detail::Deadline;
using Net::Weather::detail::exchange;
using Net::Weather::detail::ExchangeSettings;
using Net::Weather::detail::HttpReply;
using Net::Weather::detail::Result;
using Net::Weather::detail::ServiceOrigin;
using Net::Weather::testing::exchange;
using Net::Weather::testing::httpReply;
using Net::Weather::testing::parseHttpUri;
using Net::Weather::testing::replyStallCases;
using Net::Weather::testing::ScriptedServer;
using Net::Weather::testing::SilentNameServer;
using Net::Weather::testing::UnacceptingListener;
using ::testing::StartsWith;
using namespace std::chrono_literals;

TEST(Exchange, ReachesIpv6AndIpv4LiteralsWithTheirHostHeader) {
  ScriptedServer server(ScriptedServer::replying(httpReply(200, "body bytes\x00\xff", "text/plain")));
  for (const char* url : {"http://[::1]/v6", "http://127.0.0.1/v4"}) {
    const auto outcome = exchange(*parseHttpUri(url));
    ASSERT_TRUE(outcome.ok()) << outcome.failure().text();
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_THAT(requests[0], StartsWith("GET /v6 HTTP/1.1\r\nHost: [::1]\r\n"));
  EXPECT_THAT(requests[1], StartsWith("GET /v4 HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
}

TEST(Exchange, BodyBytesPassThroughUnchanged) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  ScriptedServer server(ScriptedServer::replying(httpReply(200, bytes, "application/octet-stream")));
  const auto outcome = exchange(*parseHttpUri("http://127.0.0.1/"));
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.value().body, bytes);
}

TEST(Exchange, UsesThePortTheUriNames) {
  ScriptedServer server(ScriptedServer::replying(httpReply(200, "x")), 8080);
  const auto outcome = exchange(*parseHttpUri("http://127.0.0.1:8080/p"));
  ASSERT_TRUE(outcome.ok());
  EXPECT_THAT(server.requests().at(0), StartsWith("GET /p HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"));
}

TEST(Exchange, FallsBackToTheNextAddressWhenTheFirstRefuses) {
  // The name must resolve to ::1 first for the IPv4 listener to be a fallback.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  ASSERT_EQ(::getaddrinfo("dual-stack.test", "80", &hints, &found), 0);
  std::vector<int> families;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    families.push_back(address->ai_family);
  }
  ::freeaddrinfo(found);
  ASSERT_EQ(families, (std::vector<int>{AF_INET6, AF_INET}));

  ScriptedServer server(ScriptedServer::replying(httpReply(200, "from IPv4", "text/plain")), 80,
                        ScriptedServer::Listen::ipv4Only);
  const auto outcome = exchange(*parseHttpUri("http://dual-stack.test/fallback"));
  ASSERT_TRUE(outcome.ok()) << outcome.failure().text();
  EXPECT_EQ(outcome.value().body, "from IPv4");
  ASSERT_EQ(server.requests().size(), 1U);
  EXPECT_THAT(server.requests()[0], StartsWith("GET /fallback HTTP/1.1\r\nHost: dual-stack.test\r\n"));
}

TEST(Exchange, UnresolvableHostIsAResolveFailure) {
  const auto outcome = exchange(*parseHttpUri("http://no-such-host.invalid/"));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.failure().step, Net::Weather::IoStep::resolve);
  // No name server is reachable from the test's private network.
  EXPECT_THAT(outcome.failure().text(),
              ::testing::AnyOf("resolve no-such-host.invalid port 80: Temporary failure in name resolution",
                               "resolve no-such-host.invalid port 80: Name or service not known"));
}

// A plain-HTTP origin on port 80 named as the Host field names it.
ServiceOrigin plainOrigin(const std::string& host) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return {.host = host, .port = "80", .hostHeader = ipv6 ? "[" + host + "]" : host, .tls = false};
}

// An exchange's outcome ("body: ..." or the failure's text) and how long it took.
struct TimedOutcome {
  std::string text;
  bool timedOut = false;
  std::chrono::steady_clock::duration took;
};

TimedOutcome timedExchange(const ServiceOrigin& origin, const std::string& target, std::chrono::milliseconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  const auto outcome =
      exchange(origin, target, ExchangeSettings{.deadline = Deadline::after(timeout), .tls = nullptr, .limits = {}});
  TimedOutcome timed{.text = {}, .timedOut = false, .took = std::chrono::steady_clock::now() - start};
  if (outcome.ok()) {
    timed.text = "body: " + outcome.value().body;
  } else {
    timed.text = outcome.failure().text();
    timed.timedOut = outcome.failure().timedOut;
  }
  return timed;
}

// What makes a step wait: the servers of one case, kept while it runs.
using Stall = std::function<std::shared_ptr<void>()>;

template <class Server, class... Arguments>
Stall serving(Arguments... arguments) {
  return [=] { return std::make_shared<Server>(arguments...); };
}

// "HTTP/1.1 200" with the body, framed by its length, and no other field.
std::string bareReply(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

TEST(ExchangeDeadline, EachStallEndsAtTheDeadlineInTheStepThatWaits) {
  struct Case {
    std::string name;
    Stall stall;
    std::string host;
    std::string target;
    std::string expected;
  };
  // A request larger than both socket buffers together, to a peer that reads none of it.
  const std::string hugeTarget = "/" + std::string(std::size_t{64} * 1024 * 1024, 'r');
  std::vector<Case> cases = {
      {"a name server that never answers", serving<SilentNameServer>(), "unanswered.test", "/",
       "resolve unanswered.test port 80: timed out"},
      {"an address whose accept queue drops every SYN", serving<UnacceptingListener>(std::uint16_t{80}), "::1", "/",
       "connect to ::1 port 80: timed out"},
      {"a peer that takes no request", serving<ScriptedServer>(ScriptedServer::ignoringFor(2s)), "127.0.0.1",
       hugeTarget, "write: timed out"},
  };
  for (const auto& stall : replyStallCases(bareReply(std::string(100, 't')))) {
    cases.push_back({stall.name, serving<ScriptedServer>(stall.script), "127.0.0.1", "/", stall.failure});
  }
  constexpr auto timeout = 600ms;
  for (const auto& c : cases) {
    const auto servers = c.stall();
    const auto outcome = timedExchange(plainOrigin(c.host), c.target, timeout);
    EXPECT_EQ(outcome.text, c.expected) << c.name;
    EXPECT_TRUE(outcome.timedOut) << c.name;
    EXPECT_GE(outcome.took, timeout) << c.name;
    EXPECT_LT(outcome.took, timeout + 2s) << c.name;
  }
}

TEST(ExchangeDeadline, ASlowReplyThatEndsInTimeIsReadWhole) {
  ScriptedServer server(ScriptedServer::trickling(bareReply("slow"), 20ms));
  const auto outcome = timedExchange(plainOrigin("127.0.0.1"), "/", 10s);
  EXPECT_EQ(outcome.text, "body: slow");
}

TEST(ExchangeDeadline, AnAbandonedLookupEndsWithoutHarmToTheCaller) {
  SilentNameServer nameServer;
  std::vector<std::string> outcomes;
  for (int i = 0; i < 4; ++i) outcomes.push_back(timedExchange(plainOrigin("unanswered.test"), "/", 50ms).text);
  EXPECT_EQ(outcomes, std::vector<std::string>(4, "resolve unanswered.test port 80: timed out"));
  // support/resolv.conf gives a lookup one second: the abandoned ones end while this
  // process runs on, under the sanitizers' eyes, writing only to what they own.
  std::this_thread::sleep_for(2500ms);
}

TEST(ExchangeFallback, AnAddressThatNeverConnectsHoldsUpTheNextOneBriefly) {
  // dual-stack.test is ::1 first, where SYNs are dropped, then 127.0.0.1, which serves.
  UnacceptingListener blackHole;
  ScriptedServer server(ScriptedServer::replying(httpReply(200, "from IPv4", "text/plain")), 80,
                        ScriptedServer::Listen::ipv4Only);
  using Exchange = std::function<Result<HttpReply>()>;
  const std::vector<std::pair<std::string, Exchange>> cases = {
      {"without a deadline", [] { return exchange(*parseHttpUri("http://dual-stack.test/")); }},
      {"with a deadline",
       [] {
         return exchange(plainOrigin("dual-stack.test"), "/",
                         ExchangeSettings{.deadline = Deadline::after(20s), .tls = nullptr, .limits = {}});
       }},
  };
  for (const auto& [name, call] : cases) {
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = call();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(outcome.ok()) << name << ": " << outcome.failure().text();
    EXPECT_EQ(outcome.value().body, "from IPv4") << name;
    // Not after the SYN retries: the first of them alone comes a second after the SYN.
    EXPECT_LT(took, 2s) << name;
  }
}

TEST(ExchangeFailures, AreTheSameWithAndWithoutADeadline) {
  struct Case {
    std::string name;
    ServiceOrigin origin;
    std::string expected;
  };
  ServiceOrigin tlsWithoutContext = plainOrigin("127.0.0.1");
  tlsWithoutContext.tls = true;
  const std::vector<Case> cases = {
      {"every address refuses", plainOrigin("dual-stack.test"),
       "connect to dual-stack.test port 80: Connection refused"},
      {"an IP literal refuses", plainOrigin("::1"), "connect to ::1 port 80: Connection refused"},
      // Nothing listens on 127.0.0.1:53: the name server is refused at once.
      {"no name server", plainOrigin("unanswered.test"),
       "resolve unanswered.test port 80: Temporary failure in name resolution"},
      {"TLS asked for without a context", tlsWithoutContext, "tls: no TLS context"},
  };
  for (const auto& c : cases) {
    for (const std::chrono::milliseconds timeout : {0ms, 20000ms}) {
      const auto outcome = timedExchange(c.origin, "/", timeout);
      EXPECT_EQ(outcome.text, c.expected) << c.name << ", timeout " << timeout.count() << " ms";
      EXPECT_FALSE(outcome.timedOut) << c.name;
    }
  }
}

}  // namespace
