// A Client's deadline against peers that make progress late and then stall: each wait
// of a call lasts only as long as the deadline leaves, however late in the call it
// starts, so the call ends at its deadline and not a whole timeout after the last
// bytes came; and a limit too far away ever to come is one that never comes, not one
// that has passed already. Runs inside a private network namespace where tls.test names 127.0.0.1
// and dual-stack.test names ::1, then 127.0.0.1 (support/hosts).
#include <net/weather.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/conditions_document.hpp"
#include "support/scripted_server.hpp"
#include "support/tls_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Net::Weather::Client;
using Net::Weather::ClientOptions;
using Net::Weather::IOError;
using Net::Weather::TimeoutError;
using Net::Weather::testing::conditionsJson;
using Net::Weather::testing::ScriptedServer;
using Net::Weather::testing::TlsServer;
using Net::Weather::testing::TlsServerSettings;
using Net::Weather::testing::UnacceptingListener;

const std::string certificates = NET_WEATHER_TLS_CERTIFICATES;

// A TCP relay at 127.0.0.1:`port` to the server at 127.0.0.1:`upstreamPort`. It passes
// the client's bytes on as they come, but holds the server's until `holdFor` after the
// client connected, then passes on all of them but the last `withheld`, and nothing
// after: to the client, a peer whose bytes come late and stop short. One connection at
// a time, each held until the client closes it (at most 10 s).
class LateRelay {
 public:
  LateRelay(std::uint16_t port, std::uint16_t upstreamPort, std::chrono::milliseconds holdFor, std::size_t withheld)
      : listener_(Net::Weather::testing::listenOnLoopback(AF_INET, port)),
        upstreamPort_(upstreamPort),
        holdFor_(holdFor),
        withheld_(withheld) {
    if (listener_ < 0) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    thread_ = std::thread([this] { serve(); });
  }
  LateRelay(const LateRelay&) = delete;
  LateRelay& operator=(const LateRelay&) = delete;
  ~LateRelay() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
  }

  // When the held bytes last went out, if they did.
  [[nodiscard]] std::optional<Clock::time_point> passedAt() const {
    const std::lock_guard lock(mutex_);
    return passedAt_;
  }

 private:
  void serve() {
    while (!stopping_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      relay(client);
      ::close(client);
    }
  }

  // A blocking connection to the server, or -1.
  [[nodiscard]] int connectUpstream() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(upstreamPort_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  void relay(int client) {
    const auto connected = Clock::now();
    const auto passAt = connected + holdFor_;
    int upstream = connectUpstream();
    std::string held;
    bool passed = false;
    char buffer[16 * 1024];
    while (!stopping_ && Clock::now() < connected + 10s) {
      const auto now = Clock::now();
      if (!passed && now >= passAt && held.size() > withheld_) {
        passed = true;
        (void)::send(client, held.data(), held.size() - withheld_, MSG_NOSIGNAL);
        const std::lock_guard lock(mutex_);
        passedAt_ = Clock::now();
      }
      int wait = 20;
      if (!passed && now < passAt) {
        wait = static_cast<int>(std::min<std::chrono::milliseconds::rep>(
            wait, std::chrono::ceil<std::chrono::milliseconds>(passAt - now).count()));
      }
      pollfd ready[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};  // poll passes over a closed upstream's -1
      if (::poll(ready, 2, wait) <= 0) continue;
      if (ready[0].revents != 0) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;  // the client has gone
        if (upstream >= 0) (void)::send(upstream, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
      }
      if (ready[1].revents != 0) {
        const ssize_t n = ::recv(upstream, buffer, sizeof buffer, 0);
        if (n <= 0) {
          ::close(upstream);  // its end is not passed on: the client's connection stays open
          upstream = -1;
        } else if (!passed) {
          held.append(buffer, static_cast<std::size_t>(n));
        }
      }
    }
    if (upstream >= 0) ::close(upstream);
  }

  int listener_;
  std::uint16_t upstreamPort_;
  std::chrono::milliseconds holdFor_;
  std::size_t withheld_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> passedAt_;
  std::thread thread_;
};

// The servers of one case, kept while it runs.
using Servers = std::function<std::shared_ptr<void>()>;

// Servers kept alive together.
std::shared_ptr<void> together(std::vector<std::shared_ptr<void>> servers) {
  return std::make_shared<std::vector<std::shared_ptr<void>>>(std::move(servers));
}

// How a call ends: "present", "absent", or the exception's type and message.
std::string outcomeOf(const Client& client) {
  try {
    const auto observation = client.getConditions("k3y-5ECRET-deadline-51c7", "Strelsau", "Ruritania");
    return observation ? "present" : "absent";
  } catch (const TimeoutError& error) {
    return std::string("TimeoutError: ") + error.what();
  } catch (const IOError& error) {
    return std::string("IOError: ") + error.what();
  }
}

// How long the last wait of a step may take past the deadline: the time to wake and
// unwind, with room for valgrind, and far less than any whole timeout.
constexpr auto lateness = 60ms;

TEST(CallDeadline, AWaitThatStartsLateEndsAtTheDeadline) {
  // The server's bytes, held after the client connects, then passed on short of what
  // the step needs.
  struct Relayed {
    std::uint16_t port;
    std::uint16_t upstreamPort;
    std::chrono::milliseconds held;
    std::size_t withheld;  // bytes of the server's kept back
  };
  struct Case {
    std::string name;
    Servers servers;
    std::string service;
    std::chrono::milliseconds timeout;
    std::optional<Relayed> relayed;  // the service's port relayed late to the servers'
    std::string expected;
  };
  const std::string reply = Net::Weather::testing::httpReply(200, R"({"current_observation": {}})");
  const std::size_t headBytes = reply.find("\r\n\r\n") + 4;
  TlsServerSettings tls;
  tls.defaultIdentity = Net::Weather::testing::identityIn(certificates, "tls-test");
  tls.reply = reply;
  const std::vector<Case> cases = {
      {"half a reply head, 500 ms into 600",
       [&]() -> std::shared_ptr<void> {
         return std::make_shared<ScriptedServer>(ScriptedServer::replying(reply), 8080,
                                                 ScriptedServer::Listen::ipv4Only);
       },
       "http://127.0.0.1", 600ms, Relayed{80, 8080, 500ms, reply.size() - headBytes / 2},
       "TimeoutError: read: timed out"},
      // The attempt to 127.0.0.1 starts 250 ms in, when the one to ::1 has had its
      // time: 50 ms before the deadline, with both addresses dropping every SYN.
      {"a second address's attempt, 250 ms into 300",
       [] {
         return together({std::make_shared<UnacceptingListener>(std::uint16_t{80}, AF_INET6),
                          std::make_shared<UnacceptingListener>(std::uint16_t{80}, AF_INET)});
       },
       "http://dual-stack.test", 300ms, std::nullopt, "TimeoutError: connect to dual-stack.test port 80: timed out"},
      // The server's handshake messages, all but the last byte of its last record. The
      // client's work on them (the key exchange, the certificate's checks) must end
      // before the deadline for the wait after it to show, and takes tens of ms under
      // valgrind: they come at 350 ms.
      {"the server's handshake messages but their last byte, 350 ms into 600",
       [&]() -> std::shared_ptr<void> { return std::make_shared<TlsServer>(tls, 8443); }, "https://tls.test", 600ms,
       Relayed{443, 8443, 350ms, 1}, "TimeoutError: tls with tls.test port 443: timed out"},
  };
  {
    // One call first, a handshake and a failure, so that what a process does once
    // (OpenSSL's first look-ups of its algorithms, the first exception's unwinding)
    // stays out of the timings below, where valgrind makes it take tens of ms.
    TlsServerSettings cut = tls;
    cut.reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{";
    cut.ending = TlsServerSettings::Ending::tcpOnly;
    const TlsServer server(cut, 8443);
    ASSERT_EQ(outcomeOf(Client(ClientOptions{
                  .service = "https://tls.test:8443", .timeout = 20s, .caFile = certificates + "/ca.pem"})),
              "IOError: read: stream truncated");
  }
  for (const auto& c : cases) {
    const auto servers = c.servers();
    std::optional<LateRelay> relay;
    if (c.relayed) relay.emplace(c.relayed->port, c.relayed->upstreamPort, c.relayed->held, c.relayed->withheld);
    const bool https = c.service.starts_with("https:");
    const Client client(
        ClientOptions{.service = c.service, .timeout = c.timeout, .caFile = https ? certificates + "/ca.pem" : ""});

    const auto start = Clock::now();
    const std::string outcome = outcomeOf(client);
    const auto took = Clock::now() - start;

    EXPECT_EQ(outcome, c.expected) << c.name;
    EXPECT_GE(took, c.timeout) << c.name;
    EXPECT_LT(took, c.timeout + lateness)
        << c.name << ": ended " << std::chrono::duration_cast<std::chrono::milliseconds>(took - c.timeout).count()
        << " ms past the deadline";
    if (relay) {
      // Else the step waited for bytes that never came, and the case shows nothing new.
      const auto passed = relay->passedAt();
      ASSERT_TRUE(passed.has_value()) << c.name << ": the server's bytes never went out";
      EXPECT_LT(*passed - start, c.timeout) << c.name << ": the server's bytes went out after the deadline";
    }
  }
}

// A limit far beyond any call's length, up to the largest a duration holds, is a
// limit that is never reached: the call's deadline, the wait for a fetch that a
// cache shares, and the time a connection is kept idle all lie at the clock's end
// rather than wrapping round to the past.
TEST(CallDeadline, AHugeLimitIsOneFarAway) {
  struct Case {
    std::string name;
    std::chrono::milliseconds timeout;
    std::chrono::milliseconds idleTimeout;
    std::size_t cacheEntries;
  };
  constexpr auto biggest = std::chrono::milliseconds::max();
  // Past what the clock's nanoseconds reach from now, some 292 years.
  constexpr auto centuries = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::hours{24 * 366 * 300});
  const std::vector<Case> cases = {
      {"the largest timeout", biggest, 30s, 0},
      {"a timeout of 300 years", centuries, 30s, 0},
      {"the largest timeout, with a cache", biggest, 30s, 4},
      {"the largest idle timeout", 0ms, biggest, 0},
      {"a 300-year idle timeout", 20s, centuries, 0},
  };
  for (const auto& c : cases) {
    // Every reply kept alive, and none stored by a cache (no freshness, no validator):
    // the second call goes to the server over the connection the first one left.
    const ScriptedServer server(ScriptedServer::takingTurns({{Net::Weather::testing::httpReply(200, conditionsJson)}}),
                                80, ScriptedServer::Listen::ipv4Only);
    ClientOptions options;
    options.service = "http://127.0.0.1";
    options.timeout = c.timeout;
    options.idleTimeout = c.idleTimeout;
    options.cache.entries = c.cacheEntries;
    const Client client(options);
    for (int call = 1; call <= 2; ++call) {
      try {
        const auto reply = client.fetchConditions("k3y-5ECRET-deadline-51c7", "Strelsau", "Ruritania");
        EXPECT_TRUE(reply.observation().has_value()) << c.name << ", call " << call << ": " << reply.failure();
        EXPECT_EQ(reply.connectionReused(), call == 2) << c.name << ", call " << call;
      } catch (const IOError& error) {
        ADD_FAILURE() << c.name << ", call " << call << ": " << error.what();
      }
    }
  }
}

// A body whose decode outlasts what the deadline leaves when its last byte comes:
// the call ends at the deadline as a read that outlasted it would, however it is
// made. The body is 16 MiB of the values slowest to decode (one digit each), some
// 50 ms of decoding at the least; its last byte comes 30 ms before the deadline, all
// the others as fast as the client reads them (under valgrind, in a second or two).
TEST(CallDeadline, ADecodeThatOutlastsTheDeadlineEndsAtIt) {
  constexpr auto timeout = 4s;
  constexpr auto lastByteAhead = 30ms;
  std::string digits = "[";
  digits.reserve(std::size_t{17} << 20);
  while (digits.size() < (std::size_t{16} << 20)) digits += "1,";
  digits += "1]";
  const std::string reply = Net::Weather::testing::httpReply(
      200, R"({"digits": )" + digits + R"(, "current_observation": )" + Net::Weather::testing::observationJson + "}",
      "application/json", "Connection: close\r\n");
  digits.clear();

  std::mutex mutex;
  Clock::time_point callStart;  // the deadline is timeout after it
  std::optional<Clock::time_point> lastByteAt;
  const ScriptedServer server(
      [&](Net::Weather::testing::ServerConnection& connection) {
        connection.readRequest();
        if (!connection.send(std::string_view(reply).substr(0, reply.size() - 1))) return;
        Clock::time_point lastByteDue;
        {
          const std::lock_guard lock(mutex);
          lastByteDue = callStart + timeout - lastByteAhead;
        }
        std::this_thread::sleep_until(lastByteDue);
        {
          const std::lock_guard lock(mutex);
          lastByteAt = Clock::now();
        }
        if (connection.send(std::string_view(reply).substr(reply.size() - 1))) connection.awaitClose();
      },
      80, ScriptedServer::Listen::ipv4Only);

  struct Case {
    std::string name;
    ClientOptions options;
    std::function<std::string(const Client&)> call;
  };
  const auto fetched = [](const Client& client) {
    try {
      return client.fetchConditions("k3y-5ECRET-deadline-51c7", "Strelsau", "Ruritania").observation()
                 ? std::string("present")
                 : std::string("absent");
    } catch (const TimeoutError& error) {
      return std::string("TimeoutError: ") + error.what();
    }
  };
  ClientOptions plain{.service = "http://127.0.0.1", .timeout = timeout};
  ClientOptions cached = plain;
  cached.cache.entries = 4;
  const std::vector<Case> cases = {
      {"getConditions", plain, outcomeOf},
      {"fetchConditions", plain, fetched},
      {"getConditions through the reply cache", cached, outcomeOf},
  };
  // A first failure, so that the unwinding a process does once stays out of the
  // timings below, where valgrind makes it take tens of ms.
  ASSERT_THAT(outcomeOf(Client(ClientOptions{.service = "http://127.0.0.1:81", .timeout = timeout})),
              ::testing::StartsWith("IOError: connect to 127.0.0.1 port 81"));
  for (const auto& c : cases) {
    const Client client(c.options);
    const auto start = Clock::now();
    {
      const std::lock_guard lock(mutex);
      callStart = start;
      lastByteAt.reset();
    }
    const std::string outcome = c.call(client);
    const auto took = Clock::now() - start;

    EXPECT_EQ(outcome, "TimeoutError: read: timed out") << c.name;
    EXPECT_LT(took, timeout + lateness) << c.name << ": ended "
                                        << std::chrono::duration_cast<std::chrono::milliseconds>(took - timeout).count()
                                        << " ms past the deadline";
    // Else the read, not the decode, met the deadline, and the case shows nothing new.
    const std::lock_guard lock(mutex);
    ASSERT_TRUE(lastByteAt.has_value()) << c.name << ": the last byte never went out";
    EXPECT_LT(*lastByteAt - start, timeout) << c.name << ": the last byte went out after the deadline";
  }
}

}  // namespace
