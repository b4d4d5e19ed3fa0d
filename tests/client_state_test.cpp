// What a Client's options leave out of its calls: a stage that is off is not there
// at all, so that a call takes no lock of it (the free getConditions' Client, shared
// by every thread of a process, has neither a cooldown nor kept connections); and how
// many idle connections its pool keeps.
#include "../src/client/client_state.hpp"
#include "../src/transport/plain_stream.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Net::Weather::ClientOptions;
using Net::Weather::detail::ClientState;
using Net::Weather::detail::Deadline;
using Net::Weather::detail::OwnedFd;
using Net::Weather::detail::parseOrigin;
using Net::Weather::detail::plainStream;

TEST(ClientState, AStageThatIsOffIsLeftOut) {
  struct Case {
    std::string name;
    std::string service;
    ClientOptions options;
    bool cooldown;
    bool pool;
  };
  const std::vector<Case> cases = {
      {"the defaults", "http://weather.example", {}, true, true},
      {"the free getConditions' options",
       "http://weather.example",
       {.retry = {.maxCooldown = 0s}, .idleTimeout = 0ms},
       false,
       false},
      {"no idle connection kept", "http://weather.example", {.idleConnections = 0}, true, false},
      {"https, whose TLS sessions are kept without connections",
       "https://weather.example",
       {.retry = {.maxCooldown = 0s}, .idleTimeout = 0ms},
       false,
       true},
  };
  for (const auto& c : cases) {
    auto origin = parseOrigin(c.service);
    ASSERT_TRUE(origin) << c.name;
    const ClientState state(std::move(origin).value(), std::nullopt, c.options, nullptr);
    EXPECT_EQ(state.cooldown != nullptr, c.cooldown) << c.name;
    EXPECT_EQ(state.exchangePool() != nullptr, c.pool) << c.name;
    EXPECT_EQ(state.cache, nullptr) << c.name;
  }
}

// The pool is handed connections as many exchanges in flight at once would give
// back (streams on socket pairs whose peer ends the case holds): by default it keeps
// one for each, up to the cap, and an explicit idleConnections still limits it.
TEST(ClientState, ItsPoolKeepsTheIdleConnectionsTheOptionsAllow) {
  struct Case {
    std::string name;
    ClientOptions options;
    std::size_t givenBack;
    std::size_t kept;
  };
  const std::size_t cap = Net::Weather::idleConnectionsForCallsInFlight;
  const std::vector<Case> cases = {
      {"the default, for 30 calls in flight", {}, 30, 30},
      {"the default, past its cap", {}, cap + 1, cap},
      {"an explicit limit", {.idleConnections = 3}, 30, 3},
      {"an explicit limit above the default's cap", {.idleConnections = cap + 10}, cap + 5, cap + 5},
  };
  for (const auto& c : cases) {
    auto origin = parseOrigin("http://weather.example");
    ASSERT_TRUE(origin) << c.name;
    const auto served = origin.value();
    const ClientState state(std::move(origin).value(), std::nullopt, c.options, nullptr);
    std::vector<OwnedFd> peers;
    for (std::size_t i = 0; i < c.givenBack; ++i) {
      int ends[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
      peers.emplace_back(ends[1]);
      state.pool.keep(served, plainStream(OwnedFd(ends[0]), Deadline()), std::nullopt);
    }
    EXPECT_EQ(state.pool.idle(), c.kept) << c.name;
  }
}

}  // namespace
