// A Client's retries, cooldown and rate limit, and what its replies and errors say,
// against scripted servers on loopback. The servers' own record of when each request
// arrived is the evidence of pacing, not the test's clock. Runs inside a private
// network namespace (see tests/CMakeLists.txt).
#include <net/weather.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/conditions_document.hpp"
#include "support/scripted_server.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Net::Weather::Client;
using Net::Weather::ClientOptions;
using Net::Weather::ConditionsReply;
using Net::Weather::Errc;
using Net::Weather::IOError;
using Net::Weather::IoStep;
using Net::Weather::RateLimit;
using Net::Weather::RetryPolicy;
using Net::Weather::TimeoutError;
using Net::Weather::testing::conditionsJson;
using Net::Weather::testing::httpReply;
using Net::Weather::testing::ScriptedServer;
using Net::Weather::testing::ServerConnection;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

// Passed as the key of the calls below. The IoErrorCodes table also searches the error messages
// for it, so it has to be a text that no message could contain by chance.
const std::string secretKey = "k3y-5ECRET-9d1e";
// A complete 200 reply whose body yields an observation. Scripts put it after a failing step, so a
// call that goes on to a second request ends in success and can be told from one that stopped.
const std::string present = httpReply(200, conditionsJson);
// The port must be the one SequenceServer listens on. Since it is fixed, two servers can't live at
// once: tests that need several end each one's scope before making the next.
const std::string service = "http://127.0.0.1:8080";

// The body is valid JSON but describes an error, so a reply made here has no observation.
// extraHeaders is a run of whole header lines, each with its own "\r\n", as in "Retry-After:
// 1\r\n".
std::string statusReply(int status, std::string_view extraHeaders = "") {
  return httpReply(status, R"({"response": {"error": {"description": "try later"}}})", "application/json",
                   extraHeaders);
}

// A server on port 8080 whose n-th connection gets the n-th step of its script (the
// last step again once the script ends), and which notes when each request arrived.
class SequenceServer {
 public:
  using Step = std::function<void(ServerConnection&)>;

  // steps must hold at least one step, because answer() subtracts one from its unsigned size and
  // an empty script would wrap to a huge index. The handler captures this, so the object has to
  // stay where it was built; its mutex already rules out copying and moving.
  explicit SequenceServer(std::vector<Step> steps)
      : steps_(std::move(steps)), server_([this](ServerConnection& connection) { answer(connection); }, 8080) {}

  // A step that reads the request and sends `reply`.
  static Step replying(std::string reply) {
    // The step owns its reply text, so it can be answered again after the caller's string is gone.
    // Results are ignored because a client that has hung up is no failure of the server; what the
    // client made of it is checked by the test.
    return [reply = std::move(reply)](ServerConnection& connection) {
      (void)connection.readRequest();
      (void)connection.send(reply);
    };
  }
  // A step that reads the request and resets the connection: no byte of a reply.
  static Step resetting() {
    return [](ServerConnection& connection) {
      (void)connection.readRequest();
      // Resetting only after the request was read makes the client fail while it waits for the
      // reply, not while it connects or sends. The IoErrorCodes table relies on this when it
      // expects IoStep::read.
      connection.reset();
    };
  }

  // Returns a copy made under the lock, since connections may still be adding to the record while
  // a test looks at it. A test that indexes several entries should take one copy and check its
  // size first.
  [[nodiscard]] std::vector<Clock::time_point> arrivals() const {
    const std::lock_guard lock(mutex_);
    return arrivals_;
  }
  // Counts connections handed to answer(), which equals the number of requests as long as each
  // connection carries one. The steps here read a single request and return.
  [[nodiscard]] std::size_t requests() const { return arrivals().size(); }

 private:
  // Picks the step and notes the time before the step reads anything, so a request is on record
  // even if its step then blocks or resets.
  void answer(ServerConnection& connection) {
    std::size_t index = 0;
    {
      const std::lock_guard lock(mutex_);
      // The number of earlier arrivals is the index, held at the last step: with two steps,
      // connections 0, 1, 2 and 3 get steps 0, 1, 1 and 1. Reading the size and adding the arrival
      // under one lock keeps two simultaneous connections from getting the same turn.
      index = std::min(arrivals_.size(), steps_.size() - 1);
      arrivals_.push_back(Clock::now());
    }
    // Runs outside the lock, because a step may wait until the client closes. Holding the mutex
    // meanwhile would block arrivals() and the other connections.
    steps_[index](connection);
  }

  // Not changed after construction, so answer() reads it without the lock.
  std::vector<Step> steps_;
  // Guards arrivals_. Mutable so that the const arrivals() can lock it.
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> arrivals_;
  // Being last also means it is built last, so a connection accepted at once finds the script, the
  // mutex and the record ready.
  ScriptedServer server_;  // last: it calls answer() until it is gone
};

// Options for the retry tests. The 1 ms baseDelay keeps retries without a Retry-After quick, while
// the 2 s maxDelay is the bound that the Retry-After cases are chosen around. No rate limit is
// set, so pauses come from the retry policy.
ClientOptions retrying(int attempts, std::chrono::milliseconds timeout = 10s) {
  return {.service = service,
          .timeout = timeout,
          .retry = {.attempts = attempts, .baseDelay = 1ms, .maxDelay = 2s, .maxCooldown = 300s}};
}

TEST(Retry, EachRetriedStatusIsRetriedAndNoOtherIs) {
  // retried tells whether the first reply should lead to a second request, and the expected
  // attempts, requests, status and observation all follow from it.
  struct Case {
    int status;
    bool retried;
  };
  const std::vector<Case> cases = {{408, true},  {429, true},  {500, true},  {502, true},  {503, true},
                                   {504, true},  {400, false}, {401, false}, {403, false}, {404, false},
                                   {501, false}, {505, false}, {302, false}};
  for (const auto& c : cases) {
    // Server and client are new for each status, so neither a script position nor a cooldown
    // carries over. Three attempts are allowed but two expected: a retried 503 meets the 200 next
    // and must stop there, while a 404 must come back as it is, with the 200 never asked for.
    SequenceServer server({SequenceServer::replying(statusReply(c.status)), SequenceServer::replying(present)});
    const Client client(retrying(3));
    const auto reply = client.fetchConditions(secretKey, "Strelsau", "Ruritania");
    EXPECT_EQ(reply.attempts(), c.retried ? 2 : 1) << c.status;
    EXPECT_EQ(server.requests(), c.retried ? 2U : 1U) << c.status;
    EXPECT_EQ(reply.status(), c.retried ? 200 : c.status) << c.status;
    EXPECT_EQ(reply.observation().has_value(), c.retried) << c.status;
  }
}

TEST(Retry, StopsAfterItsAttemptsWithTheLastReply) {
  {
    // A script of one step answers 503 each time, so only the attempt limit can end the call. The
    // block around it frees the port for the server below.
    SequenceServer server({SequenceServer::replying(statusReply(503))});
    const Client client(retrying(3));
    const auto reply = client.fetchConditions(secretKey, "Strelsau", "Ruritania");
    EXPECT_EQ(reply.status(), 503);
    EXPECT_EQ(reply.attempts(), 3);
    EXPECT_EQ(server.requests(), 3U);
  }
  // The defaults make one attempt.
  SequenceServer server({SequenceServer::replying(statusReply(503))});
  EXPECT_EQ(Client(ClientOptions{.service = service}).fetchConditions(secretKey, "Strelsau", "Ruritania").attempts(),
            1);
  EXPECT_EQ(server.requests(), 1U);
}

// Once part of a reply has arrived the request was surely handled, so the client reports the
// failure instead of sending again. Before the first byte it may try once more.
TEST(Retry, AFailureBeforeAnyReplyByteIsRetriedAndOneAfterIsNot) {
  struct Case {
    std::string name;
    SequenceServer::Step first;
    bool retried;
  };
  // The empty reply ends the connection with nothing sent. The shortened body lacks its last 5
  // bytes, and the bad reply has the letter O twice in its status where digits belong; in both of
  // these, bytes did reach the client.
  const std::vector<Case> cases = {
      {"reset before a reply", SequenceServer::resetting(), true},
      {"closed before a reply", SequenceServer::replying(""), true},
      {"a body cut short", SequenceServer::replying(present.substr(0, present.size() - 5)), false},
      {"a bad reply", SequenceServer::replying("HTTP/1.1 2OO OK\r\n\r\n"), false},
  };
  for (const auto& c : cases) {
    // The second step would succeed, so a wrong retry shows up twice: no IOError is thrown, and
    // the server counts two requests.
    SequenceServer server({c.first, SequenceServer::replying(present)});
    const Client client(retrying(2));
    if (c.retried) {
      const auto reply = client.fetchConditions(secretKey, "Strelsau", "Ruritania");
      EXPECT_EQ(reply.attempts(), 2) << c.name;
      EXPECT_TRUE(reply.observation()) << c.name;
    } else {
      EXPECT_THROW((void)client.fetchConditions(secretKey, "Strelsau", "Ruritania"), IOError) << c.name;
    }
    EXPECT_EQ(server.requests(), c.retried ? 2U : 1U) << c.name;
  }
}

TEST(Retry, ADeadlinePassedIsNotRetried) {
  // The server takes the request and then stays silent until the client closes, so the call can
  // end only by its 300 ms timeout. Two attempts are still unused by then, but the deadline
  // belongs to the whole call and leaves no time for them.
  SequenceServer server({[](ServerConnection& connection) {
    (void)connection.readRequest();
    (void)connection.awaitClose();
  }});
  const Client client(retrying(3, 300ms));
  EXPECT_THROW((void)client.fetchConditions(secretKey, "Strelsau", "Ruritania"), TimeoutError);
  EXPECT_EQ(server.requests(), 1U);
}

TEST(Retry, ARetryAfterSetsThePauseOrEndsTheCallAtOnce) {
  struct Case {
    std::string name;
    std::string retryAfter;
    std::chrono::milliseconds timeout;
    std::size_t requests;
  };
  // With maxDelay at 2 s, a wait of 1 s fits both limits and 5 s exceeds maxDelay despite the 10 s
  // deadline. A wait of 2 s is not longer than maxDelay, so in the last case only the 1500 ms
  // deadline can rule it out.
  const std::vector<Case> cases = {
      {"within maxDelay and the deadline", "1", 10s, 2},
      {"longer than maxDelay", "5", 10s, 1},
      {"past the deadline", "2", 1500ms, 1},
  };
  for (const auto& c : cases) {
    SequenceServer server({SequenceServer::replying(statusReply(503, "Retry-After: " + c.retryAfter + "\r\n")),
                           SequenceServer::replying(present)});
    const Client client(retrying(2, c.timeout));
    const auto reply = client.fetchConditions(secretKey, "Strelsau", "Ruritania");
    const auto arrivals = server.arrivals();
    // Must be fatal: the branch below reads arrivals[1], which doesn't exist if the retry was not
    // sent.
    ASSERT_EQ(arrivals.size(), c.requests) << c.name;
    if (c.requests == 2) {
      // Never sooner than the service asked.
      EXPECT_GE(arrivals[1] - arrivals[0], 1s) << c.name;
      // The upper bound lies under the 2 s maxDelay, so it also shows that the pause came from the
      // Retry-After of 1 s and not from the longest pause allowed.
      EXPECT_LT(arrivals[1] - arrivals[0], 1800ms) << c.name;
      EXPECT_EQ(reply.status(), 200) << c.name;
    } else {
      // The last reply, with its Retry-After, and no pause at all: the call returned
      // well before the service's time was up.
      EXPECT_EQ(reply.status(), 503) << c.name;
      EXPECT_EQ(reply.attempts(), 1) << c.name;
      EXPECT_EQ(reply.retryAfter(), std::chrono::seconds(std::stoi(c.retryAfter))) << c.name;
      // The waits refused here are 5 s and 2 s, so returning within 900 ms of the arrival proves
      // that neither was begun.
      EXPECT_LT(Clock::now() - arrivals[0], 900ms) << c.name;
    }
  }
}

TEST(Cooldown, HoldsEveryCallOfTheClientAndItsCopiesUntilTheTimeAsked) {
  SequenceServer server(
      {SequenceServer::replying(statusReply(429, "Retry-After: 1\r\n")), SequenceServer::replying(present)});
  // The default policy makes one attempt, so the 429 goes straight to the caller. What is tested
  // is its effect on later calls, not a retry within the first.
  const Client client(ClientOptions{.service = service});
  EXPECT_EQ(client.fetchConditions(secretKey, "Strelsau", "Ruritania").status(), 429);
  const Client copy = client;  // NOLINT(performance-unnecessary-copy-initialization): copies share the cooldown
  std::vector<ConditionsReply> held;
  // Another thread, another Client object and another place, yet the call must be held: the
  // cooldown belongs to the state the copies share, not to a target. The join comes before the
  // next push_back, so held needs no lock.
  std::thread other([&] { held.push_back(copy.fetchConditions(secretKey, "Zenda", "Ruritania")); });
  other.join();
  held.push_back(client.fetchConditions(secretKey, "Strelsau", "Ruritania"));
  for (const auto& reply : held) {
    // Zero attempts marks a reply made by the client itself. It repeats the 429 that began the
    // cooldown and says how long to wait, but has no body, since nothing was received for this
    // call.
    EXPECT_EQ(reply.attempts(), 0);
    EXPECT_EQ(reply.status(), 429);
    EXPECT_EQ(reply.retryAfter(), 1s);
    EXPECT_EQ(reply.failure(), "the service asked to wait 1 s");
    EXPECT_TRUE(reply.body().empty());
  }
  // getConditions() reports a held call as no observation rather than by throwing. The count
  // below, still 1, shows that it sent nothing either.
  EXPECT_EQ(client.getConditions(secretKey, "Strelsau", "Ruritania"), std::nullopt);
  EXPECT_EQ(server.requests(), 1U);
  // Once the time has passed, calls go again.
  std::this_thread::sleep_until(server.arrivals()[0] + 1100ms);
  // The sleep counts from the request's arrival, but the cooldown can't start before the reply
  // reaches the client a little later. The extra 100 ms cover that gap.
  EXPECT_TRUE(client.getConditions(secretKey, "Strelsau", "Ruritania"));
  EXPECT_EQ(server.requests(), 2U);
}

// Any 429 with a Retry-After starts the cooldown, one its call then retries past
// included: the service limits the key, not the place.
TEST(Cooldown, ARetried429HoldsEveryOtherPlace) {
  SequenceServer server(
      {SequenceServer::replying(statusReply(429, "Retry-After: 1\r\n")), SequenceServer::replying(present)});
  const Client client(retrying(2));
  std::optional<ConditionsReply> retried;
  std::thread first([&] { retried = client.fetchConditions(secretKey, "Strelsau", "Ruritania"); });
  for (int i = 0; i < 1000 && server.requests() == 0; ++i) std::this_thread::sleep_for(5ms);
  // The first call waits out its Retry-After now, before its retry.
  std::this_thread::sleep_for(100ms);
  const auto other = client.fetchConditions(secretKey, "Zenda", "Ruritania");
  first.join();
  EXPECT_EQ(other.held(), Net::Weather::Held::cooldown);
  EXPECT_EQ(other.status(), 429);
  EXPECT_EQ(other.attempts(), 0);
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->status(), 200);
  EXPECT_EQ(retried->attempts(), 2);
  EXPECT_EQ(retried->held(), Net::Weather::Held::no);
  EXPECT_EQ(server.requests(), 2U);
}

// Callers waiting for the rate limit's tokens when a 429 starts a cooldown send
// nothing once their token comes.
TEST(Cooldown, HoldsTheCallsThatWaitedForATokenMeanwhile) {
  SequenceServer server(
      {SequenceServer::replying(statusReply(429, "Retry-After: 60\r\n")), SequenceServer::replying(present)});
  const Client client(ClientOptions{.service = service, .timeout = 10s, .rateLimit = {.perSecond = 4, .burst = 1}});
  std::vector<std::jthread> callers;
  std::atomic<int> held{0};
  for (int i = 0; i < 6; ++i) {
    callers.emplace_back([&] {
      if (client.fetchConditions(secretKey, "Strelsau", "Ruritania").held() == Net::Weather::Held::cooldown) ++held;
    });
  }
  callers.clear();  // joins them
  EXPECT_EQ(server.requests(), 1U);
  EXPECT_EQ(held.load(), 5);
}

TEST(Cooldown, IsCappedAndOnlyFollowsA429OrA503WithRetryAfter) {
  struct Case {
    std::string name;
    std::string first;
    std::chrono::seconds maxCooldown;
    bool held;
  };
  // Each case but the first lacks one condition: the header, a status that starts cooldowns, or a
  // maxCooldown above zero. The 30 s asked for far outlast the test, so a held second call can't
  // slip through because the time ran out.
  const std::vector<Case> cases = {
      {"a 503 with Retry-After", statusReply(503, "Retry-After: 30\r\n"), 300s, true},
      {"a 429 without Retry-After", statusReply(429), 300s, false},
      {"a 500 with Retry-After", statusReply(500, "Retry-After: 30\r\n"), 300s, false},
      {"no cooldown", statusReply(429, "Retry-After: 30\r\n"), 0s, false},
  };
  for (const auto& c : cases) {
    SequenceServer server({SequenceServer::replying(c.first), SequenceServer::replying(present)});
    const Client client(ClientOptions{.service = service, .retry = {.maxCooldown = c.maxCooldown}});
    (void)client.fetchConditions(secretKey, "Strelsau", "Ruritania");
    const auto second = client.fetchConditions(secretKey, "Strelsau", "Ruritania");
    // A held call makes no attempt and leaves the server at one request. Otherwise the second call
    // takes the script's second step, for two in all.
    EXPECT_EQ(second.attempts(), c.held ? 0 : 1) << c.name;
    EXPECT_EQ(server.requests(), c.held ? 1U : 2U) << c.name;
  }
  // A cooldown lasts maxCooldown at most, whatever the service asked.
  SequenceServer server(
      {SequenceServer::replying(statusReply(429, "Retry-After: 3600\r\n")), SequenceServer::replying(present)});
  const Client client(ClientOptions{.service = service, .retry = {.maxCooldown = 1s}});
  (void)client.fetchConditions(secretKey, "Strelsau", "Ruritania");
  // The reply tells the cooldown's own length, cut from 3600 s to 1 s, and not the figure the
  // service sent.
  EXPECT_EQ(client.fetchConditions(secretKey, "Strelsau", "Ruritania").retryAfter(), 1s);
  std::this_thread::sleep_until(server.arrivals()[0] + 1100ms);
  EXPECT_TRUE(client.getConditions(secretKey, "Strelsau", "Ruritania"));
}

// A chunked body's trailer fields are not the reply's header: a Retry-After sent
// there is no Retry-After, neither for retryAfter() and header() nor for the cooldown.
TEST(Cooldown, FollowsOnlyTheHeadersRetryAfterNotATrailers) {
  struct Case {
    std::string name;
    std::string headerFields;
    std::optional<std::chrono::seconds> retryAfter;
    bool held;
  };
  // The trailer asks for 1 s in both cases. In the second the header's 30 s must survive, which
  // shows that the trailer neither adds a value nor replaces one.
  const std::vector<Case> cases = {
      {"Retry-After only in the trailer", "", std::nullopt, false},
      {"Retry-After in the header and the trailer", "Retry-After: 30\r\n", 30s, true},
  };
  const std::string words = R"({"response": {"error": {"description": "try later"}}})";
  for (const auto& c : cases) {
    const std::string first = Net::Weather::testing::chunkedReply(
        Net::Weather::testing::chunkedReplyHead(503, "Content-Type: application/json\r\n" + c.headerFields), words, 16,
        "Retry-After: 1\r\nX-Request-Id: trailed\r\n");
    SequenceServer server({SequenceServer::replying(first), SequenceServer::replying(present)});
    const Client client(ClientOptions{.service = service, .retry = {.maxCooldown = 300s}});
    const auto reply = client.fetchConditions(secretKey, "Strelsau", "Ruritania");
    EXPECT_EQ(reply.status(), 503) << c.name;
    // The chunks must come back joined, without their framing and without the trailer's text.
    EXPECT_EQ(reply.body(), words) << c.name;
    EXPECT_EQ(reply.retryAfter(), c.retryAfter) << c.name;
    EXPECT_EQ(reply.header("Retry-After").has_value(), c.retryAfter.has_value()) << c.name;
    // A field that is in the trailer alone stays invisible under its own name too, so the rule is
    // not special to Retry-After.
    EXPECT_EQ(reply.header("X-Request-Id"), std::nullopt) << c.name;
    const auto second = client.fetchConditions(secretKey, "Strelsau", "Ruritania");
    EXPECT_EQ(second.attempts(), c.held ? 0 : 1) << c.name;
    EXPECT_EQ(server.requests(), c.held ? 1U : 2U) << c.name;
  }
}

TEST(RateLimit, SpacesTheRequestsAsTheServerSeesThem) {
  SequenceServer server({SequenceServer::replying(present)});
  // 20 tokens a second is one every 50 ms, and the bucket holds 2. The 10 s timeout is far more
  // than the roughly 200 ms that six requests need, so none is refused for its deadline.
  const Client client(ClientOptions{.service = service, .timeout = 10s, .rateLimit = {.perSecond = 20, .burst = 2}});
  // Taken before the first call, so it is no later than the moment the bucket begins to refill,
  // and the lower bounds below hold however slowly the test runs.
  const auto start = Clock::now();
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(client.getConditions(secretKey, "Strelsau", "Ruritania"));
  const auto arrivals = server.arrivals();
  ASSERT_EQ(arrivals.size(), 6U);
  // Two at once from a full bucket, then one every 50 ms: request i is sent no
  // sooner than (i - 1) * 50 ms after the first, and arrives no sooner than it is
  // sent. Measured from the test's start, not between arrivals, whose gaps a server
  // thread scheduled late (under valgrind, say) shortens without any fault.
  for (std::size_t i = 2; i < arrivals.size(); ++i) {
    // For i = 5 the bound is 4 * 50 - 1 = 199 ms. The cast keeps the duration's count signed, and
    // the 1 ms is slack for rounding.
    EXPECT_GE(arrivals[i] - start, static_cast<int>(i - 1) * 50ms - 1ms) << i;
  }
}

TEST(RateLimit, ACallWhoseTokenWouldComeAfterItsDeadlineSendsNothing) {
  SequenceServer server({SequenceServer::replying(present)});
  // Half a token a second means 2 s between requests. The first call takes the token at hand, and
  // the next comes long after the second call's 500 ms deadline.
  const Client client(ClientOptions{.service = service, .timeout = 500ms, .rateLimit = {.perSecond = 0.5}});
  EXPECT_EQ(client.fetchConditions(secretKey, "Strelsau", "Ruritania").attempts(), 1);
  const auto started = Clock::now();
  const auto refused = client.fetchConditions(secretKey, "Strelsau", "Ruritania");
  EXPECT_LT(Clock::now() - started, 250ms);  // at once, not after waiting out its deadline
  EXPECT_EQ(refused.attempts(), 0);
  // No reply was received and no cooldown is being reported, so there is no status to give; a call
  // held by a cooldown shows 429 instead.
  EXPECT_EQ(refused.status(), 0);
  EXPECT_EQ(refused.failure(), "the rate limit leaves no request before the deadline");
  EXPECT_EQ(server.requests(), 1U);
}

TEST(PoliteClient, ManyThreadsShareRetriesCooldownAndRateLimit) {
  // The replies after the 429 come late, so that no thread finishes a call while
  // the thread that got the 429 has yet to note its cooldown.
  const SequenceServer::Step late = [](ServerConnection& connection) {
    (void)connection.readRequest();
    std::this_thread::sleep_for(100ms);
    (void)connection.send(present);
  };
  SequenceServer server({SequenceServer::replying(statusReply(503)), SequenceServer::replying(present),
                         SequenceServer::replying(statusReply(429, "Retry-After: 60\r\n")), late});
  const Client client(ClientOptions{.service = service,
                                    .timeout = 10s,
                                    .retry = {.attempts = 3, .baseDelay = 1ms, .maxDelay = 100ms},
                                    .rateLimit = {.perSecond = 200, .burst = 4}});
  constexpr int threadCount = 8;
  constexpr int callsEach = 5;
  // Per thread, whether each of its calls was held (sent nothing).
  std::vector<std::vector<bool>> held(threadCount, std::vector<bool>(callsEach));
  std::vector<std::thread> threads;
  for (auto& calls : held) {
    threads.emplace_back([&client, &calls] {
      for (auto&& call : calls) call = client.fetchConditions(secretKey, "Strelsau", "Ruritania").attempts() == 0;
    });
  }
  for (auto& thread : threads) thread.join();
  // The 429 started a cooldown of 60 s that held every call after it: each thread
  // was in one call at most when it came, and only the 200 before it ended a call,
  // so no thread sent more than two calls' requests, and none sent after a call of
  // its own was held.
  EXPECT_LE(server.requests(), 8U * 3U);
  int heldCalls = 0;
  for (const auto& calls : held) {
    EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end())) << "a call sent after the cooldown held one before it";
    heldCalls += static_cast<int>(std::count(calls.begin(), calls.end(), true));
  }
  EXPECT_GE(heldCalls, threadCount * (callsEach - 2));
}

TEST(ServiceWords, TheFinalRepliesBodyAndHeaderAsTheyArrived) {
  const std::string words = R"({"response": {"error": {"description": "this key does not exist"}}})";
  SequenceServer server({SequenceServer::replying(httpReply(
      401, words, "application/json", "X-Request-Id: first\r\nx-request-id: second\r\nWarning:  spaced  \r\n"))});
  const auto reply = Client(ClientOptions{.service = service}).fetchConditions(secretKey, "Strelsau", "Ruritania");
  EXPECT_EQ(reply.status(), 401);
  EXPECT_EQ(reply.body(), words);
  // Each field's value, or "(none)".
  const auto field = [&reply](std::string_view name) { return std::string(reply.header(name).value_or("(none)")); };
  // Names match whatever their case, and the first of two equal names wins. The value of Warning
  // loses the spaces around it, and X-Request finds nothing because a mere prefix of X-Request-Id
  // is no match.
  EXPECT_EQ(field("x-REQUEST-id"), "first");
  EXPECT_EQ(field("Content-Type"), "application/json");
  EXPECT_EQ(field("warning"), "spaced");
  EXPECT_EQ(field("Retry-After"), "(none)");
  EXPECT_EQ(field("X-Request"), "(none)");
}

// The step, code and message of what a call against `service` with `options` throws.
struct Thrown {
  IoStep step;
  std::error_code code;
  std::string message;
};

// Copies what it needs before the exception ends, since the text behind what() goes with it. The
// deadline's TimeoutError is caught here too, as an IOError.
Thrown thrownBy(const ClientOptions& options) {
  try {
    (void)Client(options).fetchConditions(secretKey, "Strelsau", "Ruritania");
  } catch (const IOError& error) {
    return {error.step(), error.code(), error.what()};
  }
  // Records the failure without leaving the function. A fatal assertion can't be used here,
  // because it returns no value and this function must return one.
  ADD_FAILURE() << "no IOError";
  return {};
}

TEST(IoErrorCodes, SayTheStepAndWhyWithoutReadingText) {
  struct Case {
    std::string name;
    // Empty where nothing may listen on the port, as for the refused connection.
    std::optional<SequenceServer::Step> server;
    ClientOptions options;
    IoStep step;
    std::error_code code;
    // Only the start of the message is compared, so an entry such as "read: " leaves the rest of
    // the wording free.
    std::string message;
  };
  // The oversized body is never sent: its Content-Length alone is past the limit, so the client
  // must refuse on the header. The silent server in the last case makes the 200 ms timeout the
  // only way out.
  const std::vector<Case> cases = {
      // The private network has no name server to say the name is unknown: the
      // resolver fails for want of one.
      {"a name no resolver answers for",
       std::nullopt,
       {.service = "http://no-such-host.invalid:8080"},
       IoStep::resolve,
       Errc::resolveFailed,
       "resolve no-such-host.invalid port 8080: "},
      {"nothing listening",
       std::nullopt,
       {.service = service},
       IoStep::connect,
       std::make_error_code(std::errc::connection_refused),
       "connect to 127.0.0.1 port 8080: Connection refused"},
      {"a reset before a reply",
       SequenceServer::resetting(),
       {.service = service},
       IoStep::read,
       std::make_error_code(std::errc::connection_reset),
       "read: Connection reset by peer"},
      {"a body past the limit",
       SequenceServer::replying("HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n"),
       {.service = service},
       IoStep::read,
       Errc::replyLimitExceeded,
       "read: body limit exceeded"},
      {"no HTTP",
       SequenceServer::replying("SSH-2.0-OpenSSH\r\n\r\n"),
       {.service = service},
       IoStep::read,
       Errc::badReply,
       "read: "},
      {"a deadline passed",
       SequenceServer::Step([](ServerConnection& connection) { (void)connection.awaitClose(); }),
       {.service = service, .timeout = 200ms},
       IoStep::read,
       Errc::timedOut,
       "read: timed out"},
  };
  for (const auto& c : cases) {
    std::optional<SequenceServer> server;
    // Built in place, since a SequenceServer can't be moved. It goes at the end of the round,
    // which frees the port before the next case.
    if (c.server) server.emplace(std::vector<SequenceServer::Step>{*c.server});
    const auto thrown = thrownBy(c.options);
    EXPECT_EQ(thrown.step, c.step) << c.name;
    // A system error compares by its condition: the library reports it in the
    // system's category, the table names it by std::errc.
    EXPECT_EQ(thrown.code, c.code.default_error_condition()) << c.name << ": " << thrown.code.message();
    EXPECT_THAT(thrown.message, ::testing::StartsWith(c.message)) << c.name;
    EXPECT_THAT(thrown.message, Not(HasSubstr(secretKey))) << c.name;
  }
}

TEST(IoErrorCodes, TheLibrarysCategoryNamesEachCode) {
  EXPECT_STREQ(Net::Weather::errorCategory().name(), "netweather");
  std::vector<std::string> messages;
  for (const Errc code :
       {Errc::timedOut, Errc::hostNotFound, Errc::resolveFailed, Errc::certificateRejected, Errc::tlsFailed,
        Errc::replyLimitExceeded, Errc::badReply, Errc::proxyAuthRequired, Errc::proxyRefused, Errc::cancelled}) {
    const std::error_code made = code;
    EXPECT_EQ(&made.category(), &Net::Weather::errorCategory());
    messages.push_back(made.message());
  }
  // Each its own words.
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(std::unique(messages.begin(), messages.end()), messages.end());
  EXPECT_EQ(std::error_code(Errc::timedOut).message(), "timed out");
}

}  // namespace
