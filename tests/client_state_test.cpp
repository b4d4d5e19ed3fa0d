// What a Client's options leave out of its calls: a stage that is off is not there
// at all, so that a call takes no lock of it (the free getConditions' Client, shared
// by every thread of a process, has neither a cooldown nor kept connections).
#include "../src/client/client_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Net::Weather::ClientOptions;
using Net::Weather::detail::ClientState;
using Net::Weather::detail::parseOrigin;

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

}  // namespace
