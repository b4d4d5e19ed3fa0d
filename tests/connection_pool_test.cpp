// Kept connections over plain HTTP: which replies leave a connection for the next
// exchange, how long an idle one is kept, what happens when the server closed it
// meanwhile, and that each exchange on it keeps to its own deadline and limits. The
// loopback servers count connections and record requests: they are the evidence.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../src/http/connection_pool.hpp"
#include "../src/http/exchange.hpp"
#include "../src/http/keep_alive.hpp"
#include "../src/transport/plain_stream.hpp"
#include "support/scripted_server.hpp"
#include "support/stand_in_service.hpp"

#include <net/weather/version.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Net::Weather::detail::ConnectionPool;
using Net::Weather::detail::Deadline;
using Net::Weather::detail::exchange;
using Net::Weather::detail::ExchangeSettings;
using Net::Weather::detail::HttpReply;
using Net::Weather::detail::keepAliveTimeout;
using Net::Weather::detail::OwnedFd;
using Net::Weather::detail::plainStream;
using Net::Weather::detail::PoolLimits;
using Net::Weather::detail::ReplyLimits;
using Net::Weather::detail::Result;
using Net::Weather::detail::ServiceOrigin;
using Net::Weather::testing::chunkedReply;
using Net::Weather::testing::chunkedReplyHead;
using Net::Weather::testing::httpReply;
using Net::Weather::testing::ScriptedServer;
using Net::Weather::testing::StandInService;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using Turn = ScriptedServer::Turn;
using namespace std::chrono_literals;

const ServiceOrigin loopback{"127.0.0.1", "80", "127.0.0.1", false};

Result<HttpReply> get(ConnectionPool& pool, const std::string& target, const Deadline& deadline = Deadline::after(20s),
                      const ReplyLimits& limits = {}) {
  return exchange(loopback, target, ExchangeSettings{deadline, nullptr, limits, &pool});
}

// "reused <body>" or "new <body>" for a reply, else the failure's text.
std::string outcomeText(const Result<HttpReply>& outcome) {
  if (!outcome) return outcome.failure().text();
  return (outcome.value().connection.reused ? "reused " : "new ") + outcome.value().body;
}

TEST(KeptConnection, CarriesTheNextExchangeWithTheSameRequestFields) {
  ScriptedServer server(ScriptedServer::takingTurns({{httpReply(200, "first")}, {httpReply(200, "second")}}));
  ConnectionPool pool;
  EXPECT_EQ(outcomeText(get(pool, "/a")), "new first");
  EXPECT_EQ(pool.idle(), 1U);
  EXPECT_EQ(outcomeText(get(pool, "/b")), "reused second");
  EXPECT_EQ(server.connections(), 1U);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  // No Connection field: HTTP/1.1 keeps a connection without one.
  EXPECT_EQ(requests[1],
            "GET /b HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: netweather/" NET_WEATHER_VERSION_STRING "\r\n\r\n");
}

TEST(KeptConnection, WithoutAPoolEachExchangeHasItsOwn) {
  ScriptedServer server(ScriptedServer::takingTurns({{httpReply(200, "own")}}));
  for (int i = 0; i < 2; ++i) {
    const auto outcome = exchange(loopback, "/", ExchangeSettings{Deadline::after(20s), nullptr, {}, nullptr});
    EXPECT_EQ(outcomeText(outcome), "new own");
  }
  EXPECT_EQ(server.connections(), 2U);
}

// The first reply decides whether the second exchange may use its connection. The
// server leaves the connection open unless the case closes it, so that only the
// client's reading of the reply tells the two apart.
struct ReplyEndCase {
  const char* name;
  std::string reply;
  bool serverCloses;
  bool kept;
};

void PrintTo(const ReplyEndCase& c, std::ostream* out) { *out << c.name; }

class KeptConnectionAfter : public ::testing::TestWithParam<ReplyEndCase> {};

TEST_P(KeptConnectionAfter, AReplyThatLeavesItReusable) {
  const auto& c = GetParam();
  ScriptedServer server(ScriptedServer::takingTurns({{c.reply, c.serverCloses}, {httpReply(200, "next")}}));
  ConnectionPool pool;
  const auto first = get(pool, "/first");
  ASSERT_TRUE(first.ok()) << first.failure().text();
  EXPECT_EQ(outcomeText(get(pool, "/second")), c.kept ? "reused next" : "new next");
  EXPECT_EQ(server.connections(), c.kept ? 1U : 2U);
  EXPECT_EQ(server.requests().size(), 2U);
}

const ReplyEndCase replyEndCases[] = {
    {"ContentLength", httpReply(200, "framed"), false, true},
    {"Chunked", chunkedReply("chunked body", 5), false, true},
    {"NoContent", "HTTP/1.1 204 No Content\r\n\r\n", false, true},
    {"InterimThenFinal", "HTTP/1.1 100 Continue\r\n\r\n" + httpReply(200, "final"), false, true},
    {"Http10WithKeepAlive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok", false, true},
    {"ConnectionClose", httpReply(200, "closing", "text/plain", "Connection: close\r\n"), false, false},
    {"ConnectionCloseAmongOtherOptions", httpReply(200, "closing", "text/plain", "Connection: te, CLOSE\r\n"), false,
     false},
    {"CloseDelimited", "HTTP/1.1 200 OK\r\n\r\nuntil the end", true, false},
    {"Http10", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false, false},
    {"BytesPastTheReply", httpReply(200, "framed") + "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nextra", false, false},
    {"KeepAliveTimeoutZero", httpReply(200, "brief", "text/plain", "Keep-Alive: timeout=0\r\n"), false, false},
    // A trailer's fields say nothing of the connection: only the header's do.
    {"ConnectionCloseInTheTrailer", chunkedReply(chunkedReplyHead(), "trailed", 4, "Connection: close\r\n"), false,
     true},
    {"KeepAliveTimeoutZeroInTheTrailer", chunkedReply(chunkedReplyHead(), "trailed", 4, "Keep-Alive: timeout=0\r\n"),
     false, true},
    {"Http10WithKeepAliveInTheTrailer",
     chunkedReply("HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "trailed", 4, "Connection: keep-alive\r\n"),
     false, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, KeptConnectionAfter, ::testing::ValuesIn(replyEndCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(KeptConnection, AReplyPastALimitIsFailedThereAndItsConnectionClosed) {
  ScriptedServer server(ScriptedServer::takingTurns({{httpReply(200, "ten bytes!")}}));
  ConnectionPool pool;
  EXPECT_EQ(outcomeText(get(pool, "/1")), "new ten bytes!");
  // The limits are this exchange's own, on a kept connection too.
  ReplyLimits small;
  small.bodyBytes = 4;
  EXPECT_EQ(outcomeText(get(pool, "/2", Deadline::after(20s), small)), "read: body limit exceeded");
  EXPECT_EQ(pool.idle(), 0U);
  EXPECT_EQ(outcomeText(get(pool, "/3")), "new ten bytes!");
  EXPECT_EQ(server.connections(), 2U);
}

// A kept connection idle past its time is closed: the pool's own idle timeout, or a
// shorter one the server gave in Keep-Alive (which it then outlasts: the client keeps
// to what it said).
TEST(KeptConnection, IsClosedOnceIdleLongerThanItsTime) {
  struct Case {
    std::string name;
    std::string fields;
    PoolLimits limits;
    std::chrono::milliseconds idle;
  };
  const std::vector<Case> cases = {
      {"the pool's idle timeout", "", PoolLimits{8, 500ms}, 700ms},
      {"the server's Keep-Alive timeout", "Keep-Alive: timeout=1\r\n", PoolLimits{}, 1100ms},
  };
  for (const auto& c : cases) {
    ScriptedServer server(ScriptedServer::takingTurns({{httpReply(200, "x", "text/plain", c.fields)}}));
    ConnectionPool pool(c.limits);
    EXPECT_EQ(outcomeText(get(pool, "/1")), "new x") << c.name;
    EXPECT_EQ(outcomeText(get(pool, "/2")), "reused x") << c.name;
    std::this_thread::sleep_for(c.idle);
    EXPECT_EQ(outcomeText(get(pool, "/3")), "new x") << c.name;
    EXPECT_EQ(server.connections(), 2U) << c.name;
  }
}

TEST(KeptConnection, NoneIsKeptWithAZeroIdleTimeout) {
  ScriptedServer server(ScriptedServer::takingTurns({{httpReply(200, "x")}}));
  ConnectionPool pool(PoolLimits{8, 0ms});
  EXPECT_EQ(outcomeText(get(pool, "/1")), "new x");
  EXPECT_EQ(pool.idle(), 0U);
  EXPECT_EQ(outcomeText(get(pool, "/2")), "new x");
  EXPECT_EQ(server.connections(), 2U);
}

TEST(KeptConnection, ClosedByTheServerWhileIdleGivesWayToANewOne) {
  ScriptedServer server(ScriptedServer::takingTurns({{httpReply(200, "then closed"), true}, {httpReply(200, "x")}}));
  ConnectionPool pool;
  EXPECT_EQ(outcomeText(get(pool, "/1")), "new then closed");
  EXPECT_EQ(outcomeText(get(pool, "/2")), "new x");
  EXPECT_EQ(server.connections(), 2U);
  EXPECT_EQ(server.requests().size(), 2U);
}

TEST(KeptConnection, ClosedAfterTheRequestWithoutAReplyByteIsRetriedOnceOnANewOne) {
  ScriptedServer server(
      ScriptedServer::takingTurns({{httpReply(200, "first")}, {"", true}, {httpReply(200, "over a new one")}}));
  ConnectionPool pool;
  EXPECT_EQ(outcomeText(get(pool, "/1")), "new first");
  EXPECT_EQ(outcomeText(get(pool, "/2")), "new over a new one");
  EXPECT_EQ(server.connections(), 2U);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_THAT(requests[1], StartsWith("GET /2 "));
  EXPECT_THAT(requests[2], StartsWith("GET /2 "));
}

TEST(KeptConnection, ANewConnectionClosedWithoutAReplyIsNotRetried) {
  ScriptedServer server(ScriptedServer::takingTurns({{"", true}, {httpReply(200, "never asked for")}}));
  ConnectionPool pool;
  EXPECT_EQ(outcomeText(get(pool, "/1")), "read: end of stream");
  EXPECT_EQ(server.requests().size(), 1U);
}

// A kept stream waits within each exchange's deadline, not the one it was made
// with: a stall ends at the new deadline ("timed out"), and an old deadline passed
// meanwhile fails nothing. The stalling server closes after 5 s, which a stream
// still without a deadline would report as the reply's end instead.
TEST(KeptConnection, KeepsToEachExchangesOwnDeadline) {
  ScriptedServer server(ScriptedServer::takingTurns({{httpReply(200, "x")}, {""}, {httpReply(200, "x")}}));
  {
    ConnectionPool pool;
    EXPECT_EQ(outcomeText(get(pool, "/1", Deadline())), "new x");
    const auto stalled = get(pool, "/2", Deadline::after(300ms));
    EXPECT_EQ(outcomeText(stalled), "read: timed out");
    EXPECT_TRUE(!stalled && stalled.failure().timedOut);
  }
  ConnectionPool pool;
  EXPECT_EQ(outcomeText(get(pool, "/3", Deadline::after(300ms))), "new x");
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(outcomeText(get(pool, "/4", Deadline())), "reused x");
  EXPECT_EQ(outcomeText(get(pool, "/5", Deadline::after(20s))), "reused x");
}

// Many threads share one pool against the stand-in service, which serves connections
// side by side: no more connections are made than threads call at once.
TEST(KeptConnection, OnePoolServesManyThreads) {
  constexpr int threads = 4;
  constexpr int exchangesEach = 10;
  StandInService service("pool-key");
  ConnectionPool pool;
  std::atomic<int> replied{0};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&] {
      for (int i = 0; i < exchangesEach; ++i) {
        const auto outcome = get(pool, "/api/pool-key/conditions/q/Ruritania/Zenda.json");
        if (outcome && outcome.value().status == 200) ++replied;
      }
    });
  }
  for (auto& thread : running) thread.join();
  EXPECT_EQ(replied.load(), threads * exchangesEach);
  service.stop();
  std::ifstream log(service.logFile());
  int connects = 0;
  int requests = 0;
  for (std::string line; std::getline(log, line);) {
    connects += line.find("\tconnect\t") != std::string::npos ? 1 : 0;
    requests += line.find("\trequest\t") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(requests, threads * exchangesEach);
  EXPECT_GE(connects, 1);
  EXPECT_LE(connects, threads);
}

// The pool on its own, over streams on socket pairs: the test holds the peer ends.
class PoolOfPairs : public ::testing::Test {
 protected:
  struct Pair {
    Net::Weather::detail::ByteStream* stream;  // owned by the pool or the test
    int peer;
  };

  ~PoolOfPairs() override {
    for (const int fd : peers_) ::close(fd);
  }

  Pair keep(ConnectionPool& pool, const ServiceOrigin& origin = loopback,
            std::optional<std::chrono::seconds> keepAlive = std::nullopt) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
    peers_.push_back(ends[1]);
    auto stream = plainStream(OwnedFd(ends[0]), Deadline());
    Pair pair{stream.get(), ends[1]};
    pool.keep(origin, std::move(stream), keepAlive);
    return pair;
  }

  // Whether the pool closed the stream whose peer end is `peer`: its end, or a
  // reset when it closed with bytes unread.
  static bool closed(int peer) {
    pollfd ready{peer, POLLIN, 0};
    char byte = 0;
    return ::poll(&ready, 1, 0) == 1 && ::recv(peer, &byte, 1, MSG_DONTWAIT) <= 0;
  }

 private:
  std::vector<int> peers_;
};

TEST_F(PoolOfPairs, GivesTheMostRecentlyKeptFirst) {
  ConnectionPool pool;
  const auto older = keep(pool);
  const auto newer = keep(pool);
  EXPECT_EQ(pool.take(loopback).get(), newer.stream);
  EXPECT_EQ(pool.take(loopback).get(), older.stream);
  EXPECT_EQ(pool.take(loopback), nullptr);
}

TEST_F(PoolOfPairs, KeepsAtMostItsLimitDroppingTheLeastRecentlyUsed) {
  ConnectionPool pool(PoolLimits{2, 30s});
  const auto first = keep(pool);
  const auto second = keep(pool);
  const auto third = keep(pool);
  EXPECT_EQ(pool.idle(), 2U);
  EXPECT_TRUE(closed(first.peer));
  EXPECT_FALSE(closed(second.peer));
  EXPECT_EQ(pool.take(loopback).get(), third.stream);
  EXPECT_EQ(pool.take(loopback).get(), second.stream);
}

TEST_F(PoolOfPairs, GivesAConnectionOnlyToItsOwnOrigin) {
  ConnectionPool pool;
  const ServiceOrigin otherPort{"127.0.0.1", "8080", "127.0.0.1:8080", false};
  const ServiceOrigin overTls{"127.0.0.1", "80", "127.0.0.1", true};
  const auto kept = keep(pool);
  EXPECT_EQ(pool.take(otherPort), nullptr);
  EXPECT_EQ(pool.take(overTls), nullptr);
  EXPECT_EQ(pool.take(loopback).get(), kept.stream);
}

TEST_F(PoolOfPairs, DropsAConnectionItsPeerEndedOrSentBytesOn) {
  ConnectionPool pool;
  const auto open = keep(pool);
  const auto talkative = keep(pool);
  const auto ended = keep(pool);
  ASSERT_EQ(::send(talkative.peer, "x", 1, 0), 1);
  ::shutdown(ended.peer, SHUT_WR);
  EXPECT_EQ(pool.take(loopback).get(), open.stream);
  EXPECT_TRUE(closed(talkative.peer));
  EXPECT_TRUE(closed(ended.peer));
  EXPECT_EQ(pool.idle(), 0U);
}

TEST_F(PoolOfPairs, ClosesAConnectionPastItsTime) {
  ConnectionPool pool(PoolLimits{8, 100ms});
  const auto kept = keep(pool);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(pool.take(loopback), nullptr);
  EXPECT_TRUE(closed(kept.peer));
}

TEST_F(PoolOfPairs, KeepsNothingTheServerKeepsNoTimeAtAll) {
  ConnectionPool pool;
  const auto kept = keep(pool, loopback, 0s);
  EXPECT_EQ(pool.idle(), 0U);
  EXPECT_TRUE(closed(kept.peer));
}

TEST(KeepAliveField, TimeoutIsReadFromItsParameters) {
  const struct {
    const char* value;
    std::optional<std::chrono::seconds> timeout;
  } cases[] = {
      {"timeout=5", 5s},
      {"timeout=5, max=100", 5s},
      {"max=100,timeout=7", 7s},
      {" Timeout = 3 ", 3s},
      {"timeout=\"4\"", 4s},
      {"timeout=\"4", std::nullopt},
      {"timeout=4 x, timeout=6", std::nullopt},
      {"timeout, timeout=8", 8s},
      {"x=\"a, timeout=9\", timeout=6", 6s},
      {"timeout=0", 0s},
      {"timeout=99999999999999999999", 86400s},
      {"timeout=", std::nullopt},
      {"timeout=-1", std::nullopt},
      {"timeout=1.5", std::nullopt},
      {"timeouts=5", std::nullopt},
      {"max=5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(keepAliveTimeout(c.value), c.timeout) << c.value;
}

}  // namespace
