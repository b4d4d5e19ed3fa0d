// A Client's call stopped through its std::stop_token, over loopback: each wait of
// the call ends at the stop with CancelledError, a stop before the call sends
// nothing, a stopped exchange's connection is not kept, merged callers are stopped
// alone, and many stops at random points leave nothing behind. Names resolve as
// support/hosts says (see tests/CMakeLists.txt).
#include <net/weather.hpp>

#include <gtest/gtest.h>

#include "support/conditions_document.hpp"
#include "support/scripted_server.hpp"
#include "support/tls_server.hpp"

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Net::Weather::CancelledError;
using Net::Weather::Client;
using Net::Weather::ClientOptions;
using Net::Weather::Errc;
using Net::Weather::IOError;
using Net::Weather::IoStep;
using Net::Weather::TimeoutError;
using Net::Weather::testing::conditionsJson;
using Net::Weather::testing::httpReply;
using Net::Weather::testing::ScriptedServer;
using Net::Weather::testing::ServerConnection;
using Net::Weather::testing::SilentNameServer;
using Net::Weather::testing::TlsServer;
using Net::Weather::testing::TlsServerSettings;
using Net::Weather::testing::UnacceptingListener;
using Clock = std::chrono::steady_clock;

const std::string certificates = NET_WEATHER_TLS_CERTIFICATES;
const std::string secretKey = "k3y-5T0P-7e2a";
const std::string present = httpReply(200, conditionsJson);

// What a call came to: "present", "absent", or the exception's text, kind and code.
struct Outcome {
  std::string said;
  bool cancelled = false;
  bool timedOut = false;
  std::error_code code;
  IoStep step = IoStep::resolve;
};

Outcome callOf(const Client& client, std::stop_token stop, const std::string& leaf = "Strelsau") {
  try {
    return {client.getConditions(secretKey, leaf, "Ruritania", std::move(stop)) ? "present" : "absent",
            false,
            false,
            {},
            IoStep::resolve};
  } catch (const CancelledError& e) {
    return {e.what(), true, false, e.code(), e.step()};
  } catch (const TimeoutError& e) {
    return {e.what(), false, true, e.code(), e.step()};
  } catch (const IOError& e) {
    return {e.what(), false, false, e.code(), e.step()};
  }
}

// When a stopper stopped its source, for a bound on how long the call took after it.
using StopTime = std::atomic<Clock::rep>;

void stopNow(std::stop_source& source, StopTime* at) {
  if (at != nullptr) at->store(Clock::now().time_since_epoch().count());
  source.request_stop();
}

// Stops `source` after `delay`, from a thread of its own.
std::jthread stopAfter(std::stop_source& source, std::chrono::microseconds delay, StopTime* at = nullptr) {
  return std::jthread([&source, delay, at] {
    std::this_thread::sleep_for(delay);
    stopNow(source, at);
  });
}

// Stops `source` from a thread of its own once `reached` says the call has come to
// the wait it stalls in (its peer saw it), and a little later, so that the stop finds
// the call waiting there however slowly it runs (valgrind). At most 20 s.
std::jthread stopOnceReached(std::stop_source& source, std::function<bool()> reached, StopTime* at = nullptr) {
  return std::jthread([&source, reached = std::move(reached), at] {
    const auto giveUp = Clock::now() + 20s;
    while (!reached() && Clock::now() < giveUp) std::this_thread::sleep_for(2ms);
    std::this_thread::sleep_for(50ms);
    stopNow(source, at);
  });
}

// Waits (at most 10 s) until `server` has read `count` requests.
bool untilRequests(const ScriptedServer& server, std::size_t count) {
  for (int i = 0; i < 1000 && server.requests().size() < count; ++i) std::this_thread::sleep_for(10ms);
  return server.requests().size() >= count;
}

// A call of `client` on a thread of its own, which the holder's end stops.
struct BackgroundCall {
  std::optional<Outcome> outcome;
  std::jthread thread;

  explicit BackgroundCall(const Client& client)
      : thread([this, &client](std::stop_token stop) { outcome = callOf(client, std::move(stop)); }) {}
};

TEST(ClientStop, EachWaitOfACallEndsAtTheStop) {
  TlsServerSettings silentTls;
  silentTls.defaultIdentity = Net::Weather::testing::identityIn(certificates, "tls-test");
  silentTls.answersHandshakes = false;
  // A leaf larger than both socket buffers together, to a peer that reads none of it.
  const std::string hugeLeaf(std::size_t{64} * 1024 * 1024, 'r');
  const std::string retryLater =
      httpReply(503, R"({"response": {"error": {"description": "try later"}}})", "application/json");
  struct Case {
    std::string name;
    ClientOptions options;
    // Starts the peers (and whatever runs beside the call) for `client`; what it
    // returns lives until the call has returned.
    std::function<std::shared_ptr<void>(const Client&)> setUp;
    std::string leaf;
    std::string expected;
    // Whether the call has reached its wait, as its peers (setUp's) show it; none: it
    // is there 200 ms after it began.
    std::function<bool(const std::shared_ptr<void>&)> reached{};
  };
  // What a peer of setUp's has seen.
  const auto connected = [](const std::shared_ptr<void>& peer) {
    return std::static_pointer_cast<ScriptedServer>(peer)->connections() > 0;
  };
  const auto queried = [](const std::shared_ptr<void>& peer) {
    return std::static_pointer_cast<SilentNameServer>(peer)->queried();
  };
  const auto serving = [](auto make) { return [make](const Client&) -> std::shared_ptr<void> { return make(); }; };
  const std::vector<Case> cases = {
      {"a name server that never answers",
       {.service = "http://unanswered.test"},
       serving([] { return std::make_shared<SilentNameServer>(); }),
       "Strelsau",
       "resolve unanswered.test port 80: cancelled",
       queried},
      {"an address whose accept queue drops every SYN",
       {.service = "http://[::1]"},
       serving([] { return std::make_shared<UnacceptingListener>(std::uint16_t{80}); }),
       "Strelsau",
       "connect to ::1 port 80: cancelled"},
      {"a peer that never answers the handshake",
       {.service = "https://127.0.0.1", .caFile = certificates + "/ca.pem"},
       serving([&] { return std::make_shared<TlsServer>(silentTls); }),
       "Strelsau",
       "tls with 127.0.0.1 port 443: cancelled"},
      {"a peer that takes no request",
       {.service = "http://127.0.0.1"},
       serving([] { return std::make_shared<ScriptedServer>(ScriptedServer::ignoringFor(5s)); }),
       hugeLeaf,
       "write: cancelled",
       connected},
      {"a reply that never comes",
       {.service = "http://127.0.0.1"},
       serving([] { return std::make_shared<ScriptedServer>(ScriptedServer::sendingAndHolding("")); }),
       "Strelsau",
       "read: cancelled"},
      {"a body cut short",
       {.service = "http://127.0.0.1"},
       serving([] {
         return std::make_shared<ScriptedServer>(
             ScriptedServer::sendingAndHolding("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nab"));
       }),
       "Strelsau",
       "read: cancelled"},
      // Up to 20 s between attempts: the stop falls in a pause, whatever the jitter drew.
      {"the pause before a retry",
       {.service = "http://127.0.0.1", .retry = {.attempts = 10, .baseDelay = 20s, .maxDelay = 20s}},
       serving([=] { return std::make_shared<ScriptedServer>(ScriptedServer::replying(retryLater)); }),
       "Strelsau",
       "read: cancelled"},
      {"the pause a Retry-After asks for",
       {.service = "http://127.0.0.1", .retry = {.attempts = 2, .maxDelay = 60s, .maxCooldown = 0s}},
       serving([=] {
         return std::make_shared<ScriptedServer>(
             ScriptedServer::replying(httpReply(503, R"({"response": {"error": {"description": "try later"}}})",
                                                "application/json", "Retry-After: 20\r\n")));
       }),
       "Strelsau",
       "read: cancelled"},
      // One token in 20 s: the call before this one took it.
      {"the rate limit's wait for a token",
       {.service = "http://127.0.0.1", .rateLimit = {.perSecond = 0.05, .burst = 1}},
       [&](const Client& client) -> std::shared_ptr<void> {
         auto server = std::make_shared<ScriptedServer>(ScriptedServer::replying(present));
         EXPECT_EQ(callOf(client, {}).said, "present");
         return server;
       },
       "Strelsau",
       "read: cancelled"},
      // Another call of the same request is in flight, its reply held: this one waits for it.
      {"the wait for another call's fetch",
       {.service = "http://127.0.0.1", .cache = {.entries = 4}},
       [&](const Client& client) -> std::shared_ptr<void> {
         struct Peers {
           ScriptedServer server{ScriptedServer::sendingAndHolding("")};
           std::optional<BackgroundCall> leader;
         };
         auto peers = std::make_shared<Peers>();
         peers->leader.emplace(client);
         EXPECT_TRUE(untilRequests(peers->server, 1));
         return peers;
       },
       "Strelsau",
       "read: cancelled"},
  };
  // Without a deadline the stop alone ends a wait, as with one.
  for (const auto timeout : {0ms, 30'000ms}) {
    for (const auto& c : cases) {
      const auto named = c.name + (timeout > 0ms ? ", with a deadline" : ", without a deadline");
      auto options = c.options;
      options.timeout = timeout;
      const Client client(options);
      const auto peers = c.setUp(client);
      std::stop_source source;
      StopTime stoppedAt{0};
      auto stopper = c.reached ? stopOnceReached(
                                     source, [&] { return c.reached(peers); }, &stoppedAt)
                               : stopAfter(source, 200ms, &stoppedAt);
      const auto outcome = callOf(client, source.get_token(), c.leaf);
      const auto tookAfterStop = Clock::now() - Clock::time_point(Clock::duration(stoppedAt.load()));
      EXPECT_EQ(outcome.said, c.expected) << named;
      EXPECT_TRUE(outcome.cancelled) << named;
      EXPECT_EQ(outcome.code, Errc::cancelled) << named;
      // Well before any of these waits ends of its own: the stop ended it.
      EXPECT_LT(tookAfterStop, 2s) << named;
    }
  }
}

TEST(ClientStop, TheStepOfACancelledErrorIsTheOneTheCallWasIn) {
  ScriptedServer server(ScriptedServer::sendingAndHolding(""));
  const Client client(ClientOptions{.service = "http://127.0.0.1"});
  std::stop_source source;
  auto stopper = stopAfter(source, 100ms);
  const auto outcome = callOf(client, source.get_token());
  ASSERT_TRUE(outcome.cancelled) << outcome.said;
  EXPECT_EQ(outcome.step, IoStep::read);
}

TEST(ClientStop, TheDeadlineStillEndsAStoppableCall) {
  ScriptedServer server(ScriptedServer::sendingAndHolding(""));
  const Client client(ClientOptions{.service = "http://127.0.0.1", .timeout = 200ms});
  std::stop_source source;
  const auto outcome = callOf(client, source.get_token());
  EXPECT_EQ(outcome.said, "read: timed out");
  EXPECT_TRUE(outcome.timedOut);
}

TEST(ClientStop, ACallStoppedBeforeItStartsSendsNothingAndAsksNoCache) {
  ScriptedServer server(ScriptedServer::takingTurns(
      {{httpReply(200, conditionsJson, "application/json", "Cache-Control: max-age=600\r\n"), false}}));
  const Client client(ClientOptions{.service = "http://127.0.0.1", .cache = {.entries = 4}});
  // A fresh stored reply, and a kept connection, that the stopped calls must not use.
  ASSERT_EQ(callOf(client, {}).said, "present");
  ASSERT_EQ(client.fetchConditions(secretKey, "Strelsau", "Ruritania").cacheStatus(), Net::Weather::CacheStatus::hit);
  std::stop_source source;
  source.request_stop();
  for (const auto& leaf : {"Strelsau", "Zenda"}) {
    const auto outcome = callOf(client, source.get_token(), leaf);
    EXPECT_EQ(outcome.said, "read: cancelled") << leaf;
    EXPECT_TRUE(outcome.cancelled) << leaf;
    EXPECT_EQ(outcome.step, IoStep::read) << leaf;
  }
  EXPECT_EQ(server.requests().size(), 1U);
  EXPECT_EQ(server.connections(), 1U);
  // A token that was never stopped leaves the call as it was.
  std::stop_source never;
  EXPECT_EQ(callOf(client, never.get_token(), "Zenda").said, "present");
}

TEST(ClientStop, AStopAfterTheWriteClosesTheConnectionAndTheNextCallOpensANewOne) {
  // The second request is never answered: the stop comes while its reply is awaited.
  ScriptedServer server(ScriptedServer::takingTurns({{present, false}, {"", false}, {present, false}}));
  const Client client(ClientOptions{.service = "http://127.0.0.1"});
  ASSERT_EQ(callOf(client, {}).said, "present");
  std::stop_source source;
  auto stopper = stopOnceReached(source, [&server] { return server.requests().size() == 2; });
  EXPECT_EQ(callOf(client, source.get_token()).said, "read: cancelled");
  EXPECT_EQ(server.requests().size(), 2U);
  EXPECT_EQ(server.connections(), 1U) << "not tried again over a new connection";
  const auto next = client.fetchConditions(secretKey, "Strelsau", "Ruritania");
  EXPECT_EQ(next.status(), 200);
  EXPECT_FALSE(next.connectionReused());
  EXPECT_EQ(server.connections(), 2U);
}

// A server that holds its first reply: until the test lets it go (`untilReleased`),
// or until the client closes that connection, when it sends none. Every later
// connection is answered at once. It serves one connection at a time.
class HeldFirstReply {
 public:
  explicit HeldFirstReply(bool untilReleased)
      : server_([this, untilReleased](ServerConnection& connection) {
          (void)connection.readRequest();
          if (first_.exchange(false)) {
            if (!untilReleased) {
              (void)connection.awaitClose();
              return;
            }
            for (int i = 0; i < 1000 && !released_; ++i) std::this_thread::sleep_for(10ms);
          }
          (void)connection.send(present);
        }) {}
  void release() { released_ = true; }
  [[nodiscard]] const ScriptedServer& server() const { return server_; }

 private:
  std::atomic<bool> first_{true};
  std::atomic<bool> released_{false};
  ScriptedServer server_;
};

TEST(ClientStop, MergedCallersAreStoppedAlone) {
  // A stopped follower ends alone; the leader and another follower get the reply.
  {
    HeldFirstReply peer(true);
    const Client client(ClientOptions{.service = "http://127.0.0.1", .cache = {.entries = 4}});
    BackgroundCall leader(client);
    ASSERT_TRUE(untilRequests(peer.server(), 1));
    std::optional<Outcome> stayed;
    std::jthread staying([&] { stayed = callOf(client, {}); });
    std::stop_source source;
    std::optional<Outcome> stopped;
    std::jthread stopping([&] { stopped = callOf(client, source.get_token()); });
    // Time for both to join the leader's fetch, which the server holds.
    std::this_thread::sleep_for(200ms);
    source.request_stop();
    stopping.join();
    EXPECT_EQ(stopped->said, "read: cancelled");
    peer.release();
    staying.join();
    leader.thread.join();
    EXPECT_EQ(stayed->said, "present");
    EXPECT_EQ(leader.outcome->said, "present");
    EXPECT_EQ(peer.server().requests().size(), 1U) << "one fetch for all";
  }
  // A stopped leader ends alone; one of its followers fetches for the others.
  {
    HeldFirstReply peer(false);
    const Client client(ClientOptions{.service = "http://127.0.0.1", .cache = {.entries = 4}});
    std::stop_source source;
    std::optional<Outcome> leader;
    std::jthread leading([&] { leader = callOf(client, source.get_token()); });
    ASSERT_TRUE(untilRequests(peer.server(), 1));
    std::vector<std::optional<Outcome>> followers(2);
    std::vector<std::jthread> following;
    for (auto& follower : followers) following.emplace_back([&] { follower = callOf(client, {}); });
    std::this_thread::sleep_for(200ms);
    source.request_stop();
    leading.join();
    for (auto& thread : following) thread.join();
    EXPECT_EQ(leader->said, "read: cancelled");
    for (const auto& follower : followers) EXPECT_EQ(follower->said, "present");
    EXPECT_EQ(peer.server().requests().size(), 2U) << "the stopped fetch, then one for both followers";
  }
}

TEST(ClientStop, AJthreadsEndStopsItsCall) {
  ScriptedServer server(ScriptedServer::sendingAndHolding(""));
  const Client client(ClientOptions{.service = "http://127.0.0.1"});
  std::optional<Outcome> outcome;
  const auto start = Clock::now();
  {
    std::jthread polling([&](std::stop_token stop) { outcome = callOf(client, std::move(stop)); });
    ASSERT_TRUE(untilRequests(server, 1));
  }
  EXPECT_LT(Clock::now() - start, 5s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->said, "read: cancelled");
  EXPECT_TRUE(outcome->cancelled);
}

// The entries of a folder of /proc/self: descriptors or threads.
std::size_t entriesOf(const char* folder) {
  std::size_t count = 0;
  DIR* listing = ::opendir(folder);
  if (listing == nullptr) return 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(listing);
  return count;
}

TEST(ClientStop, ManyStopsAtRandomPointsLeaveNoDescriptorOrThreadBehind) {
  // A reply of some 80 ms, a byte a millisecond: stops fall in every step of it, and after.
  const std::string reply = httpReply(200, "{}", "application/json");
  ScriptedServer server(ScriptedServer::trickling(reply, 1ms));
  const Client client(ClientOptions{.service = "http://127.0.0.1", .idleTimeout = 0ms});
  // The thread's wake and any lookup workers are made once: before the count.
  std::stop_source warmUp;
  ASSERT_EQ(callOf(client, warmUp.get_token()).said, "absent");
  const auto countsNow = [] { return std::pair{entriesOf("/proc/self/fd"), entriesOf("/proc/self/task")}; };
  const auto before = countsNow();
  std::mt19937 random(20270104);
  std::uniform_int_distribution<int> delayUs(0, static_cast<int>(reply.size()) * 1500);
  int stopped = 0;
  for (int i = 0; i < 200; ++i) {
    std::stop_source source;
    auto stopper = stopAfter(source, std::chrono::microseconds(delayUs(random)));
    const auto outcome = callOf(client, source.get_token());
    if (outcome.said != "absent") {
      ASSERT_TRUE(outcome.cancelled) << outcome.said;
      ++stopped;
    }
  }
  EXPECT_GT(stopped, 20);
  EXPECT_LT(stopped, 180);
  // The server closes its side of the last connection in its own time.
  auto after = countsNow();
  for (int i = 0; i < 100 && after != before; ++i) {
    std::this_thread::sleep_for(20ms);
    after = countsNow();
  }
  EXPECT_EQ(after, before);
}

}  // namespace
