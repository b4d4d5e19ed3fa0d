// Merging calls for one key: one fetch while it is in flight, its value (a failure
// too) for every caller, a leader's exception its own, each waiter's own deadline,
// and a new fetch once it has landed.
#include "../src/client/single_flight.hpp"

#include <net/weather/client.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

using namespace std::chrono;
using Net::Weather::IOError;
using Net::Weather::detail::Deadline;
using Net::Weather::detail::SingleFlight;

const std::string key = "/api/k3y-0f-test/conditions/q/Ruritania/Strelsau.json";

// Far enough off never to pass in a test that works: one that hangs ends there.
Deadline patient() { return Deadline::after(20s); }

// Callers on threads of their own, and a fetch that runs until the test lets it go.
class Crowd : public ::testing::Test {
 protected:
  SingleFlight flights;
  std::atomic<int> fetches{0};
  std::vector<std::thread> threads;

  std::string heldFetch() {
    ++fetches;
    release_->wait();
    return "reply";
  }

  void letGo() {
    if (!released_.exchange(true)) release_->count_down();
  }

  // A caller on a thread of its own for each of `results`, which waits for the held
  // fetch and puts what it got there.
  void startCallers(std::vector<std::shared_ptr<const std::string>>& results) {
    for (auto& result : results) {
      threads.emplace_back([&] { result = flights.run(key, patient(), [&] { return heldFetch(); }); });
    }
  }

  // Lets the fetch go and waits for every caller's thread.
  void letGoAndJoin() {
    letGo();
    for (auto& thread : threads) thread.join();
    threads.clear();
  }

  // Whether, within a bound, `count` callers come to wait for the flight of `key`.
  bool untilWaiting(std::size_t count) const {
    const auto giveUp = steady_clock::now() + 20s;
    while (flights.waiting(key) != count || flights.flights() != 1) {
      if (steady_clock::now() > giveUp) return false;
      std::this_thread::yield();
    }
    return true;
  }

  // A new round: no fetch yet, and the next one held.
  void SetUp() override {
    fetches = 0;
    release_ = std::make_unique<std::latch>(1);
    released_ = false;
  }

  void TearDown() override { letGoAndJoin(); }

 private:
  std::unique_ptr<std::latch> release_;
  std::atomic<bool> released_{false};
};

TEST_F(Crowd, EightCallersShareOneFetch) {
  std::vector<std::shared_ptr<const std::string>> results(8);
  startCallers(results);
  ASSERT_TRUE(untilWaiting(7));
  letGoAndJoin();
  EXPECT_EQ(fetches, 1);
  for (const auto& result : results) {
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result, results.front());
    EXPECT_EQ(*result, "reply");
  }
  EXPECT_EQ(flights.flights(), 0U);
}

TEST_F(Crowd, AWaiterPastItsDeadlineGivesUpAlone) {
  std::vector<std::shared_ptr<const std::string>> results(2);
  startCallers(results);
  ASSERT_TRUE(untilWaiting(1));

  std::promise<std::shared_ptr<const std::string>> late;
  auto gaveUp = late.get_future();
  threads.emplace_back([&] { late.set_value(flights.run(key, Deadline::after(10ms), [&] { return heldFetch(); })); });
  ASSERT_EQ(gaveUp.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(gaveUp.get(), nullptr);
  EXPECT_EQ(flights.waiting(key), 1U) << "the other waiter is still there";

  letGoAndJoin();
  EXPECT_EQ(fetches, 1);
  for (const auto& result : results) {
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(*result, "reply");
  }
}

// A fetch that may fail holds its failure in its value: every waiter reads the
// leader's one value, and nothing is thrown in any thread.
TEST_F(Crowd, TheLeadersFailureValueReachesEveryWaiter) {
  using Outcome = std::variant<std::string, IOError>;
  std::vector<std::shared_ptr<const Outcome>> results(8);
  for (auto& result : results) {
    threads.emplace_back([&] {
      result = flights.run(key, patient(), [&]() -> Outcome {
        (void)heldFetch();
        return IOError("connect: Connection refused");
      });
    });
  }
  ASSERT_TRUE(untilWaiting(7));
  letGoAndJoin();
  EXPECT_EQ(fetches, 1);
  for (const auto& result : results) {
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result, results.front());
    ASSERT_TRUE(std::holds_alternative<IOError>(*result));
    EXPECT_STREQ(std::get<IOError>(*result).what(), "connect: Connection refused");
  }
  EXPECT_EQ(flights.flights(), 0U);
}

// A leader that throws (memory ran out, say) rethrows alone: its waiters start over
// and fetch for themselves, each getting a value.
TEST_F(Crowd, ALeaderThatThrowsLeavesItsWaitersToFetchAgain) {
  std::atomic<bool> thrown{false};
  std::vector<std::string> got(8);
  for (auto& outcome : got) {
    threads.emplace_back([&] {
      try {
        const auto result = flights.run(key, patient(), [&] {
          auto reply = heldFetch();
          if (!thrown.exchange(true)) throw std::bad_alloc();
          return reply;
        });
        outcome = result ? *result : "null";
      } catch (const std::bad_alloc&) {
        outcome = "bad_alloc";
      }
    });
  }
  ASSERT_TRUE(untilWaiting(7));
  letGoAndJoin();
  EXPECT_GE(fetches, 2);
  EXPECT_EQ(std::count(got.begin(), got.end(), "bad_alloc"), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), "reply"), 7);
  EXPECT_EQ(flights.flights(), 0U);
}

TEST_F(Crowd, AnotherKeyDoesNotWait) {
  threads.emplace_back([&] { (void)flights.run(key, patient(), [&] { return heldFetch(); }); });
  ASSERT_TRUE(untilWaiting(0));
  const auto other = flights.run("/another", patient(), [&] { return std::string("other"); });
  EXPECT_EQ(*other, "other");
  EXPECT_EQ(flights.flights(), 1U);
}

TEST(SingleFlight, EachRoundAfterTheLastHasLandedFetchesAgain) {
  SingleFlight flights;
  int fetches = 0;
  const auto fetch = [&] { return ++fetches; };
  const auto first = flights.run(key, patient(), fetch);
  EXPECT_THROW((void)flights.run(key, patient(), [&]() -> int { throw IOError("read: bad chunk"); }), IOError);
  const auto second = flights.run(key, patient(), fetch);
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(*second, 2);
  EXPECT_EQ(flights.flights(), 0U);
  EXPECT_EQ(flights.waiting(key), 0U);
}

}  // namespace
