// Stopping an exchange over loopback from another thread: each step that waits
// wakes for the stop, a stop that came first sends nothing, a stopped connection is
// never kept, and nothing is left behind after many stops at random points.
// Names resolve as support/hosts says (see tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include "../src/http/exchange.hpp"
#include "../src/transport/stop_wake.hpp"
#include "support/scripted_server.hpp"
#include "support/tls_server.hpp"

#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace {

using Net::Weather::detail::CallStop;
using Net::Weather::detail::ConnectionPool;
using Net::Weather::detail::Deadline;
using Net::Weather::detail::exchange;
using Net::Weather::detail::ExchangeSettings;
using Net::Weather::detail::HttpReply;
using Net::Weather::detail::Result;
using Net::Weather::detail::ServiceOrigin;
using Net::Weather::detail::TlsContext;
using Net::Weather::testing::httpReply;
using Net::Weather::testing::ScriptedServer;
using Net::Weather::testing::SilentNameServer;
using Net::Weather::testing::TlsServer;
using Net::Weather::testing::TlsServerSettings;
using Net::Weather::testing::UnacceptingListener;
using namespace std::chrono_literals;

const std::string certificates = NET_WEATHER_TLS_CERTIFICATES;

ServiceOrigin origin(const std::string& host, bool tls = false) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return {.host = host, .port = tls ? "443" : "80", .hostHeader = ipv6 ? "[" + host + "]" : host, .tls = tls};
}

// The exchange, held to `deadline` and to `token`'s stop, as a call holds them.
Result<HttpReply> stoppableExchange(const ServiceOrigin& to, const std::string& target, Deadline deadline,
                                    std::stop_token token, ConnectionPool* pool = nullptr,
                                    const TlsContext* tls = nullptr) {
  const CallStop stop(std::move(token));
  return exchange(
      to, target,
      ExchangeSettings{.deadline = deadline.stoppedBy(stop.wake()), .tls = tls, .limits = {}, .pool = pool});
}

// Stops `source` after `delay`, from a thread of its own.
std::jthread stopAfter(std::stop_source& source, std::chrono::microseconds delay) {
  return std::jthread([&source, delay] {
    std::this_thread::sleep_for(delay);
    source.request_stop();
  });
}

// Stops `source` from a thread of its own once `reached` says the exchange has come
// to the step it stalls in (its server saw it), and a little later, so that the stop
// finds the exchange waiting there however slowly it runs (valgrind). At most 20 s.
std::jthread stopOnceReached(std::stop_source& source, std::function<bool()> reached) {
  return std::jthread([&source, reached = std::move(reached)] {
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (!reached() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(2ms);
    std::this_thread::sleep_for(50ms);
    source.request_stop();
  });
}

// A stalling server, and whether the exchange has reached it.
struct Stalled {
  std::shared_ptr<void> server;
  std::function<bool()> reached;
};
using Stall = std::function<Stalled()>;

// A server whose first connection shows the exchange in the stalled step.
template <class Server, class... Arguments>
Stall serving(Arguments... arguments) {
  return [=] {
    auto server = std::make_shared<Server>(arguments...);
    return Stalled{server, [server] { return server->connections() > 0; }};
  };
}

// A name server whose first query shows the lookup under way.
Stall servingNames() {
  return [] {
    auto server = std::make_shared<SilentNameServer>();
    return Stalled{server, [server] { return server->queried(); }};
  };
}

// A listener that shows nothing: the connect it stalls comes at once after a
// literal address, so a moment's wait finds it there.
Stall unaccepting() {
  return [] {
    const auto since = std::chrono::steady_clock::now();
    return Stalled{std::make_shared<UnacceptingListener>(std::uint16_t{80}),
                   [since] { return std::chrono::steady_clock::now() - since > 150ms; }};
  };
}

TEST(ExchangeStop, EachStepThatWaitsEndsAtTheStop) {
  auto context = TlsContext::make(certificates + "/ca.pem");
  ASSERT_TRUE(context.ok()) << context.failure();
  TlsServerSettings silentTls;
  silentTls.defaultIdentity = Net::Weather::testing::identityIn(certificates, "tls-test");
  silentTls.answersHandshakes = false;
  struct Case {
    std::string name;
    Stall stall;
    ServiceOrigin to;
    std::string target;
    std::string expected;
  };
  // A request larger than both socket buffers together, to a peer that reads none of it.
  const std::string hugeTarget = "/" + std::string(std::size_t{64} * 1024 * 1024, 'r');
  const std::vector<Case> cases = {
      {"a name server that never answers", servingNames(), origin("unanswered.test"), "/",
       "resolve unanswered.test port 80: cancelled"},
      {"an address whose accept queue drops every SYN", unaccepting(), origin("::1"), "/",
       "connect to ::1 port 80: cancelled"},
      {"a peer that never answers the handshake", serving<TlsServer>(silentTls), origin("127.0.0.1", true), "/",
       "tls with 127.0.0.1 port 443: cancelled"},
      {"a peer that takes no request", serving<ScriptedServer>(ScriptedServer::ignoringFor(3s)), origin("127.0.0.1"),
       hugeTarget, "write: cancelled"},
      {"a reply that never comes", serving<ScriptedServer>(ScriptedServer::sendingAndHolding("")), origin("127.0.0.1"),
       "/", "read: cancelled"},
      {"a body cut short",
       serving<ScriptedServer>(ScriptedServer::sendingAndHolding("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nab")),
       origin("127.0.0.1"), "/", "read: cancelled"},
  };
  // Without a deadline the stop alone may end a wait: the socket is polled, the
  // lookup handed to a worker, as with one.
  for (const auto& [deadlineName, deadline] :
       {std::pair{"no deadline", Deadline{}}, std::pair{"a distant deadline", Deadline::after(30s)}}) {
    for (const auto& c : cases) {
      const auto stalled = c.stall();
      std::stop_source source;
      const auto start = std::chrono::steady_clock::now();
      auto stopper = stopOnceReached(source, stalled.reached);
      const auto outcome =
          stoppableExchange(c.to, c.target, deadline, source.get_token(), nullptr, context.value().get());
      const auto took = std::chrono::steady_clock::now() - start;
      ASSERT_FALSE(outcome.ok()) << c.name << ", " << deadlineName;
      EXPECT_EQ(outcome.failure().text(), c.expected) << c.name << ", " << deadlineName;
      EXPECT_TRUE(outcome.failure().cancelled) << c.name << ", " << deadlineName;
      EXPECT_FALSE(outcome.failure().timedOut) << c.name << ", " << deadlineName;
      EXPECT_EQ(outcome.failure().code, Net::Weather::Errc::cancelled) << c.name << ", " << deadlineName;
      // Well before any stall of these ends of its own.
      EXPECT_LT(took, 3s) << c.name << ", " << deadlineName;
    }
  }
}

TEST(ExchangeStop, TheDeadlineStillEndsAStoppableExchange) {
  ScriptedServer server(ScriptedServer::sendingAndHolding(""));
  std::stop_source source;
  const auto outcome = stoppableExchange(origin("127.0.0.1"), "/", Deadline::after(200ms), source.get_token());
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.failure().text(), "read: timed out");
  EXPECT_FALSE(outcome.failure().cancelled);
}

TEST(ExchangeStop, AStopThatCameFirstSendsNothingAndSpendsNoKeptConnection) {
  ScriptedServer server(ScriptedServer::takingTurns({{httpReply(200, "kept"), false}}));
  ConnectionPool pool;
  ASSERT_TRUE(stoppableExchange(origin("127.0.0.1"), "/first", Deadline::after(20s), {}, &pool).ok());
  ASSERT_EQ(pool.idle(), 1U);
  for (const auto& [name, into] : {std::pair{"with a kept connection", &pool},
                                   std::pair{"without a pool", static_cast<ConnectionPool*>(nullptr)}}) {
    std::stop_source source;
    source.request_stop();
    const auto outcome =
        stoppableExchange(origin("127.0.0.1"), "/stopped", Deadline::after(20s), source.get_token(), into);
    ASSERT_FALSE(outcome.ok()) << name;
    EXPECT_EQ(outcome.failure().text(), "resolve 127.0.0.1 port 80: cancelled") << name;
  }
  EXPECT_EQ(pool.idle(), 1U);
  EXPECT_EQ(server.requests().size(), 1U);
  EXPECT_EQ(server.connections(), 1U);
}

TEST(ExchangeStop, AConnectionStoppedInTheReadIsClosedAndNotTriedAgain) {
  // The first request is answered, the second never: its reply is waited for when the stop comes.
  ScriptedServer server(ScriptedServer::takingTurns({{httpReply(200, "kept"), false}, {"", false}}));
  ConnectionPool pool;
  ASSERT_TRUE(stoppableExchange(origin("127.0.0.1"), "/first", Deadline::after(20s), {}, &pool).ok());
  std::stop_source source;
  auto stopper = stopOnceReached(source, [&server] { return server.requests().size() == 2; });
  const auto outcome =
      stoppableExchange(origin("127.0.0.1"), "/second", Deadline::after(20s), source.get_token(), &pool);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.failure().text(), "read: cancelled");
  EXPECT_EQ(pool.idle(), 0U);
  // Not gone on over a new connection, as for a server that closed a kept one.
  EXPECT_EQ(server.connections(), 1U);
  EXPECT_EQ(server.requests().size(), 2U);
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

TEST(ExchangeStop, ManyStopsAtRandomPointsLeaveNoDescriptorOrThreadBehind) {
  // A reply of some 40 ms, a byte a millisecond: stops fall in every step of it, and after.
  ScriptedServer server(ScriptedServer::trickling("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", 1ms));
  // The thread's wake and the lookup workers are made once: before the count.
  std::stop_source warmUp;
  ASSERT_TRUE(stoppableExchange(origin("127.0.0.1"), "/", Deadline::after(20s), warmUp.get_token()).ok());
  const auto countsNow = [] { return std::pair{entriesOf("/proc/self/fd"), entriesOf("/proc/self/task")}; };
  const auto before = countsNow();
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> delayUs(0, 60'000);
  int stopped = 0;
  for (int i = 0; i < 200; ++i) {
    std::stop_source source;
    auto stopper = stopAfter(source, std::chrono::microseconds(delayUs(random)));
    const auto outcome = stoppableExchange(origin("127.0.0.1"), "/", Deadline::after(20s), source.get_token());
    if (!outcome.ok()) {
      ASSERT_TRUE(outcome.failure().cancelled) << outcome.failure().text();
      ++stopped;
    }
  }
  // Both ways out are taken often.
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
