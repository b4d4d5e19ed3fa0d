// A Client with a reply cache and kept connections, against scripted servers on
// loopback: what the server saw (its requests and connections) is the evidence.
// Runs inside a private network namespace (see tests/CMakeLists.txt).
#include <net/weather.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/conditions_document.hpp"
#include "support/scripted_server.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Net::Weather::CacheStatus;
using Net::Weather::Client;
using Net::Weather::ClientOptions;
using Net::Weather::ConditionsReply;
using Net::Weather::IOError;
using Net::Weather::testing::conditionsJson;
using Net::Weather::testing::httpReply;
using Net::Weather::testing::ScriptedServer;
using Net::Weather::testing::ServerConnection;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string secretKey = "k3y-5ECRET-c4c8";

// fields is a run of whole header lines, each ending in "\r\n". They decide how long the reply may
// be stored, while status and body stay the same for each test.
std::string present(std::string_view fields) { return httpReply(200, conditionsJson, "application/json", fields); }

// Without kept connections: a server that goes away mid-test then waits for no
// idle connection of the client's.
ClientOptions caching(std::size_t entries = 8, std::chrono::seconds staleIfError = 0s) {
  // The staleIfError default of zero means a failed fetch is not covered up by a stored reply.
  // Tests that want that ask for a window.
  return {.service = "http://127.0.0.1:8080",
          .timeout = 10s,
          .idleTimeout = 0ms,
          .cache = {.entries = entries, .staleIfError = staleIfError}};
}

// A server that answers the n-th request with the n-th reply (the last one again
// after the list ends), over as many requests per connection as the client sends.
ScriptedServer serving(std::vector<std::string> replies) {
  std::vector<ScriptedServer::Turn> turns;
  for (auto& reply : replies) turns.push_back({std::move(reply), false});
  // Returned as a temporary, so the server is built directly in the caller's variable and doesn't
  // have to be movable.
  return ScriptedServer(ScriptedServer::takingTurns(std::move(turns)), 8080);
}

// Key and region are fixed, so place alone decides whether two calls have the same target and can
// share a stored reply.
ConditionsReply fetch(const Client& client, std::string_view place = "Strelsau") {
  return client.fetchConditions(secretKey, place, "Ruritania");
}

TEST(ClientCache, EachFreshnessFormAnswersAsTheServiceSays) {
  const auto inAMinute = [] {
    // Read before now, so if a second ticks over in between, Expires minus Date is 59 s instead of
    // 60. Either is ample for the second call to find the reply fresh.
    const std::time_t when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + 60s);
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm expires{};
    std::tm date{};
    // HTTP dates are in GMT, so local time would shift both fields while still labelling them GMT.
    gmtime_r(&when, &expires);
    gmtime_r(&now, &date);
    char text[128];
    char dateText[64];
    std::strftime(text, sizeof text, "Expires: %a, %d %b %Y %H:%M:%S GMT\r\n", &expires);
    std::strftime(dateText, sizeof dateText, "Date: %a, %d %b %Y %H:%M:%S GMT\r\n", &date);
    return std::string(text) + dateText;
  }();
  struct Case {
    std::string name;
    std::string fields;
    CacheStatus second;
    std::size_t requests;
  };
  // In the last case the reply has already spent 60 of its 60 seconds on the way, so nothing is
  // left. With no-store, the max-age beside it must not count.
  const std::vector<Case> cases = {
      {"max-age", "Cache-Control: max-age=60\r\n", CacheStatus::hit, 1},
      {"several directives, any case", "Cache-Control: public, MAX-AGE=\"60\"\r\n", CacheStatus::hit, 1},
      {"Expires minus Date", inAMinute, CacheStatus::hit, 1},
      {"no-store", "Cache-Control: no-store, max-age=60\r\n", CacheStatus::miss, 2},
      {"no freshness and no validator", "", CacheStatus::miss, 2},
      {"an Age that uses up max-age", "Cache-Control: max-age=60\r\nAge: 60\r\n", CacheStatus::miss, 2},
  };
  for (const auto& c : cases) {
    auto server = serving({present(c.fields)});
    const Client client(caching());
    const auto first = fetch(client);
    EXPECT_EQ(first.cacheStatus(), CacheStatus::miss) << c.name;
    const auto second = fetch(client);
    EXPECT_EQ(second.cacheStatus(), c.second) << c.name;
    EXPECT_TRUE(second.observation()) << c.name;
    EXPECT_EQ(server.requests().size(), c.requests) << c.name;
    // A hit is answered without a request, so it reports zero attempts; a miss reports the one it
    // made.
    EXPECT_EQ(second.attempts(), c.second == CacheStatus::hit ? 0 : 1) << c.name;
  }
}

// Freshness is the header's: a chunked body's trailer neither gives a reply a
// lifetime nor ages it.
TEST(ClientCache, ATrailerSaysNothingOfFreshness) {
  struct Case {
    std::string name;
    std::string headerFields;
    std::string trailerFields;
    CacheStatus second;
    std::size_t requests;
  };
  // Each case would turn out the other way if trailers counted: the first would become a hit, and
  // in the second an Age of 60 would use up the max-age of 60 and make a miss.
  const std::vector<Case> cases = {
      {"max-age only in the trailer", "", "Cache-Control: max-age=60\r\n", CacheStatus::miss, 2},
      {"an Age in the trailer", "Cache-Control: max-age=60\r\n", "Age: 60\r\n", CacheStatus::hit, 1},
  };
  for (const auto& c : cases) {
    auto server = serving({Net::Weather::testing::chunkedReply(
        Net::Weather::testing::chunkedReplyHead(200, "Content-Type: application/json\r\n" + c.headerFields),
        conditionsJson, 100, c.trailerFields)});
    const Client client(caching());
    EXPECT_EQ(fetch(client).cacheStatus(), CacheStatus::miss) << c.name;
    const auto second = fetch(client);
    EXPECT_EQ(second.cacheStatus(), c.second) << c.name;
    EXPECT_TRUE(second.observation()) << c.name;
    // Zero in both cases: the miss has just arrived, and the hit must not take on the 60 s named
    // in the trailer.
    EXPECT_EQ(second.age(), 0s) << c.name;
    EXPECT_EQ(server.requests().size(), c.requests) << c.name;
  }
}

TEST(ClientCache, AStaleReplyIsRevalidatedWithItsValidators) {
  struct Case {
    std::string name;
    std::string fields;
    std::string conditional;
  };
  // The first two replies state no lifetime, so the validator is the only reason to keep them. The
  // third has 600 s left, but no-cache demands a check with the service before each use.
  const std::vector<Case> cases = {
      {"an ETag", "ETag: \"v7\"\r\n", "If-None-Match: \"v7\"\r\n"},
      {"a Last-Modified", "Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT\r\n",
       "If-Modified-Since: Tue, 01 Dec 2026 10:00:00 GMT\r\n"},
      {"no-cache with an ETag, however fresh", "Cache-Control: no-cache, max-age=600\r\nETag: \"v8\"\r\n",
       "If-None-Match: \"v8\"\r\n"},
  };
  for (const auto& c : cases) {
    // The 304 has no body, so the status 200 and the observation checked below can only come from
    // the stored reply. The age of 4 s comes from the 304's own Age field.
    auto server = serving({present(c.fields), "HTTP/1.1 304 Not Modified\r\nAge: 4\r\n\r\n"});
    const Client client(caching());
    EXPECT_EQ(fetch(client).cacheStatus(), CacheStatus::miss) << c.name;
    const auto second = fetch(client);
    EXPECT_EQ(second.cacheStatus(), CacheStatus::revalidated) << c.name;
    EXPECT_EQ(second.status(), 200) << c.name;
    EXPECT_TRUE(second.observation()) << c.name;
    EXPECT_EQ(second.age(), 4s) << c.name;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2U) << c.name;
    // Nothing is stored before the first call, so it must not be conditional; a 304 to it would
    // leave the client with no body to return.
    EXPECT_THAT(requests[0], Not(HasSubstr("If-"))) << c.name;
    EXPECT_THAT(requests[1], HasSubstr(c.conditional)) << c.name;
  }
}

TEST(ClientCache, TheLeastRecentlyUsedGoesFirst) {
  auto server = serving({present("Cache-Control: max-age=600\r\n")});
  // Room for two replies. The server sees A, B, C and then B again, which makes the 4 requests
  // counted at the end; both hits on A send nothing.
  const Client client(caching(2));
  (void)fetch(client, "A");
  (void)fetch(client, "B");
  EXPECT_EQ(fetch(client, "A").cacheStatus(), CacheStatus::hit);
  (void)fetch(client, "C");  // B goes: A was used since
  EXPECT_EQ(fetch(client, "A").cacheStatus(), CacheStatus::hit);
  EXPECT_EQ(fetch(client, "B").cacheStatus(), CacheStatus::miss);
  EXPECT_EQ(server.requests().size(), 4U);
}

// The key is part of what was asked: a reply fetched with one key never answers a
// call made with another.
TEST(ClientCache, AReplyFetchedWithOneKeyNeverAnswersAnother) {
  auto server = serving({present("Cache-Control: max-age=600\r\n")});
  const Client client(caching());
  EXPECT_EQ(client.fetchConditions("key-one", "Strelsau", "Ruritania").cacheStatus(), CacheStatus::miss);
  EXPECT_EQ(client.fetchConditions("key-two", "Strelsau", "Ruritania").cacheStatus(), CacheStatus::miss);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_THAT(requests[0], HasSubstr("GET /api/key-one/conditions/q/Ruritania/Strelsau.json "));
  EXPECT_THAT(requests[1], HasSubstr("GET /api/key-two/conditions/q/Ruritania/Strelsau.json "));
}

// A call that cannot fetch (held by the cooldown or the rate limit, an IOError, a
// final 429) is answered by a stored reply within staleIfError, which says how it
// came; a held call with nothing stored says it was held.
TEST(ClientCache, AStaleCopyAnswersACallThatCannotFetch) {
  using Net::Weather::Held;
  struct Answer {
    std::string place;
    int status;
    CacheStatus cacheStatus;
    Held held;
    int attempts;
    std::optional<std::chrono::seconds> retryAfter;
  };
  struct Case {
    std::string name;
    ClientOptions options;
    std::vector<ScriptedServer::Turn> turnsAfterTheFirst;
    std::vector<Answer> answers;  // of the calls after the first, which stores Strelsau
  };
  const std::string limited = httpReply(429, R"({"error": "slow down"})", "application/json", "Retry-After: 60\r\n");
  auto noCooldown = caching(8, 600s);
  noCooldown.retry.maxCooldown = 0s;
  auto rateLimited = caching(8, 600s);
  rateLimited.timeout = 500ms;
  rateLimited.rateLimit = {.perSecond = 0.01, .burst = 1};
  const std::vector<Case> cases = {
      {"a final 429", noCooldown, {{limited, false}}, {{"Strelsau", 200, CacheStatus::stale, Held::no, 1, 60s}}},
      {"the cooldown a 429 started",
       caching(8, 600s),
       {{limited, false}},
       {{"Strelsau", 200, CacheStatus::stale, Held::no, 1, 60s},
        {"Strelsau", 200, CacheStatus::stale, Held::cooldown, 0, 60s},
        {"Zenda", 429, CacheStatus::miss, Held::cooldown, 0, 60s}}},
      {"the rate limit",
       rateLimited,
       {},
       {{"Strelsau", 200, CacheStatus::stale, Held::rateLimit, 0, std::nullopt},
        {"Zenda", 0, CacheStatus::miss, Held::rateLimit, 0, std::nullopt}}},
      {"an IOError",
       caching(8, 600s),
       {{"", true}},
       {{"Strelsau", 200, CacheStatus::stale, Held::no, 1, std::nullopt}}},
  };
  for (const auto& c : cases) {
    std::vector<ScriptedServer::Turn> turns{{present("Cache-Control: max-age=0\r\nETag: \"h1\"\r\n"), false}};
    turns.insert(turns.end(), c.turnsAfterTheFirst.begin(), c.turnsAfterTheFirst.end());
    ScriptedServer server(ScriptedServer::takingTurns(std::move(turns)), 8080);
    const Client client(c.options);
    ASSERT_EQ(fetch(client).cacheStatus(), CacheStatus::miss) << c.name;
    for (const auto& expected : c.answers) {
      const auto answered = fetch(client, expected.place);
      const auto named = c.name + ", " + expected.place;
      EXPECT_EQ(answered.status(), expected.status) << named;
      EXPECT_EQ(answered.cacheStatus(), expected.cacheStatus) << named;
      EXPECT_EQ(answered.held(), expected.held) << named;
      EXPECT_EQ(answered.attempts(), expected.attempts) << named;
      EXPECT_EQ(answered.observation().has_value(), expected.status == 200) << named;
      // A cooldown's time left is whole seconds, rounded up: 60 while less than a second has gone.
      EXPECT_EQ(answered.retryAfter(), expected.retryAfter) << named;
    }
  }
}

TEST(ClientCache, AStaleReplyAnswersAFailedFetchWithinStaleIfError) {
  // Stale at once (max-age=0), so the second call must fetch; its 503 is answered
  // from the store, and so is a refused connection once the server is gone.
  {
    auto server =
        serving({present("Cache-Control: max-age=0\r\nETag: \"s1\"\r\n"), httpReply(503, R"({"error": "down"})")});
    // The 60 s window starts after the reply's lifetime, which is zero here, so the second call
    // falls well inside it.
    const Client client(caching(8, 60s));
    EXPECT_EQ(fetch(client).cacheStatus(), CacheStatus::miss);
    const auto answered = fetch(client);
    EXPECT_EQ(answered.cacheStatus(), CacheStatus::stale);
    EXPECT_EQ(answered.status(), 200);
    EXPECT_TRUE(answered.observation());
    EXPECT_EQ(server.requests().size(), 2U);
  }
  // Held outside the block so that the client, and with it the stored reply, outlives the server.
  // The next call then finds nothing listening.
  std::optional<Client> client;
  {
    auto server = serving({present("Cache-Control: max-age=0\r\nETag: \"s2\"\r\n")});
    client.emplace(caching(8, 60s));
    (void)fetch(*client);
  }
  EXPECT_EQ(fetch(*client).cacheStatus(), CacheStatus::stale);
  // Without staleIfError the failure is the caller's.
  std::optional<Client> strict;
  {
    auto server = serving({present("Cache-Control: max-age=0\r\nETag: \"s3\"\r\n")});
    strict.emplace(caching(8, 0s));
    (void)fetch(*strict);
  }
  // The same stale reply is in store, but with a window of 0 s it may not stand in, so the refused
  // connection reaches the caller.
  EXPECT_THROW((void)fetch(*strict), IOError);
}

// One deadline and one count of exchanges for the whole call: the unconditional GET
// that follows a 304 naming another reply keeps to the deadline the call began with.
TEST(ClientCache, AFetchAfterA304ForAnotherReplyKeepsToTheCallsDeadline) {
  struct Case {
    std::string name;
    std::chrono::milliseconds delay;  // before each answer after the first
    bool timesOut;
  };
  const std::vector<Case> cases = {
      {"answers in time", 0ms, false},
      {"two answers that together outlast the timeout", 700ms, true},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> replies = {present("ETag: \"a\"\r\nCache-Control: no-cache\r\n"),
                                              "HTTP/1.1 304 Not Modified\r\nETag: \"b\"\r\n\r\n",
                                              present("ETag: \"b\"\r\nCache-Control: no-cache\r\n")};
    std::atomic<std::size_t> served{0};
    ScriptedServer server(
        [&](ServerConnection& connection) {
          while (connection.readNextRequest()) {
            const auto n = served++;
            if (n > 0) std::this_thread::sleep_for(c.delay);
            if (!connection.send(replies[std::min(n, replies.size() - 1)])) return;
          }
        },
        8080);
    auto options = caching();
    options.timeout = 1000ms;
    const Client client(options);
    ASSERT_EQ(fetch(client).cacheStatus(), CacheStatus::miss) << c.name;
    if (c.timesOut) {
      EXPECT_THROW((void)fetch(client), Net::Weather::TimeoutError) << c.name;
    } else {
      const auto second = fetch(client);
      EXPECT_EQ(second.attempts(), 2) << c.name;
      EXPECT_EQ(second.cacheStatus(), CacheStatus::miss) << c.name;
      EXPECT_TRUE(second.observation()) << c.name;
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3U) << c.name;
    EXPECT_THAT(requests[1], HasSubstr("If-None-Match: \"a\"")) << c.name;
    EXPECT_THAT(requests[2], Not(HasSubstr("If-"))) << c.name;
  }
}

// The reply may not be stored (no-store), so a late caller would make a request of
// its own: only merging leaves the server one. The server holds its reply until
// every caller has begun its call.
// A caller that joined another's fetch keeps to its own deadline: when the other's
// deadline ends that fetch first, the caller fetches itself within what it has left.
TEST(ClientCache, AWaiterOutlivingTheLeadersDeadlineFetchesItself) {
  // The first request is never answered (its connection ends when the client gives
  // up on it); the second is answered at once.
  ScriptedServer server(ScriptedServer::takingTurns({{"", false}, {present("Cache-Control: max-age=600\r\n"), false}}),
                        8080);
  auto options = caching();
  options.timeout = 2s;
  const Client client(options);
  std::atomic<bool> leaderTimedOut{false};
  std::jthread leader([&] {
    try {
      (void)fetch(client);
    } catch (const Net::Weather::TimeoutError&) {
      leaderTimedOut = true;
    }
  });
  for (int i = 0; i < 1000 && server.requests().empty(); ++i) std::this_thread::sleep_for(5ms);
  // Joined half a second later: its deadline ends half a second after the leader's.
  std::this_thread::sleep_for(500ms);
  std::optional<ConditionsReply> reply;
  EXPECT_NO_THROW(reply = fetch(client));
  leader.join();
  EXPECT_TRUE(leaderTimedOut);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->observation());
  EXPECT_EQ(reply->cacheStatus(), CacheStatus::miss);
  EXPECT_EQ(server.requests().size(), 2U);
}

TEST(ClientCache, CallsForOneTargetAtOnceShareOneRequest) {
  constexpr int callers = 8;
  std::atomic<int> calling{0};
  ScriptedServer server(
      [&](ServerConnection& connection) {
        while (connection.readNextRequest()) {
          const auto giveUp = std::chrono::steady_clock::now() + 10s;
          while (calling.load() < callers && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(1ms);
          }
          std::this_thread::sleep_for(200ms);  // from its start to its wait, each call takes far less
          if (!connection.send(present("Cache-Control: no-store\r\n"))) return;
        }
      },
      8080);
  const Client client(caching());
  std::vector<std::optional<ConditionsReply>> replies(callers);
  std::vector<std::thread> threads;
  for (auto& reply : replies) {
    threads.emplace_back([&client, &reply, &calling] {
      ++calling;
      reply = fetch(client);
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& reply : replies) {
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->observation());
    EXPECT_EQ(reply->cacheStatus(), CacheStatus::miss);
    EXPECT_EQ(reply->attempts(), 1);
  }
  EXPECT_EQ(server.requests().size(), 1U);
}

TEST(KeptConnections, ALaterCallGoesOverTheConnectionAnEarlierOneLeft) {
  {
    auto server = serving({present("")});
    // Sets no idleTimeout and no cache, so the default has to keep the connection and both calls
    // must reach the server. The client is declared after the server and so goes first, closing
    // the kept connection before the server stops.
    const Client client(ClientOptions{.service = "http://127.0.0.1:8080", .timeout = 10s});
    EXPECT_FALSE(fetch(client).connectionReused());
    const auto second = fetch(client);
    EXPECT_TRUE(second.connectionReused());
    // none says that no cache is in use, unlike miss, which means that one was asked and had no
    // answer.
    EXPECT_EQ(second.cacheStatus(), CacheStatus::none);
    EXPECT_EQ(server.connections(), 1U);
    EXPECT_EQ(server.requests().size(), 2U);
  }
  // Without idle time, each call has a connection of its own.
  auto server = serving({present("")});
  const Client unkept(ClientOptions{.service = "http://127.0.0.1:8080", .idleTimeout = 0ms});
  (void)fetch(unkept);
  // With an idle time of zero the first connection is closed after its reply, so the server counts
  // two.
  EXPECT_FALSE(fetch(unkept).connectionReused());
  EXPECT_EQ(server.connections(), 2U);
}

}  // namespace
