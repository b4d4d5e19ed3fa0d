// The pool of lookup threads, with a stand-in lookup the test holds and releases: how
// many workers it starts, what waits for one, what a caller that gives up leaves
// behind, the workers' signal mask, and stopping.
#include <gtest/gtest.h>

#include "../src/transport/lookup_pool.hpp"
#include "../src/transport/stop_wake.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace {

using Net::Weather::detail::CallStop;
using Net::Weather::detail::Deadline;
using Net::Weather::detail::LookupPool;
using Net::Weather::detail::SocketAddress;
using namespace std::chrono_literals;

// A stand-in for getaddrinfo: a lookup of "held" waits until the test opens the gate;
// any other name is answered at once. It records every lookup it makes, and where.
struct StandIn {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int heldRunning = 0;
  std::vector<std::string> looked;
  std::set<pthread_t> threads;
  std::vector<sigset_t> masks;

  LookupPool::Addresses lookUp(const std::string& host) {
    std::unique_lock lock(mutex);
    looked.push_back(host);
    threads.insert(::pthread_self());
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    masks.push_back(mask);
    if (host == "held") {
      ++heldRunning;
      changed.notify_all();
      changed.wait(lock, [&] { return open; });
      --heldRunning;
      changed.notify_all();
    }
    SocketAddress address;
    address.family = AF_INET;
    return std::vector<SocketAddress>{address};
  }

  // Waits (5 s at most) until `count` lookups of "held" are running; whether they are.
  bool awaitHeld(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return heldRunning == count; });
  }

  void openGate() {
    const std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }

  std::vector<std::string> lookups() {
    const std::lock_guard lock(mutex);
    return looked;
  }
};

class LookupPoolTest : public ::testing::Test {
 protected:
  // Shared with the pool's lookups, which may run on after the pool.
  std::shared_ptr<StandIn> standIn = std::make_shared<StandIn>();

  LookupPool::LookUp lookUp() {
    return [standIn = standIn](const std::string& host, const std::string&) { return standIn->lookUp(host); };
  }

  // What resolving `host` within `timeout` gave: "address", or the failure's text.
  static std::string outcome(LookupPool& pool, const std::string& host, std::chrono::milliseconds timeout) {
    const auto resolved = pool.resolve(host, "80", Deadline::after(timeout));
    return resolved.ok() ? "address" : resolved.failure().text();
  }

  void TearDown() override {
    standIn->openGate();
    ASSERT_TRUE(standIn->awaitHeld(0));
  }
};

TEST_F(LookupPoolTest, StartsNoMoreWorkersThanItsSizeAndALookupWaitsForOne) {
  LookupPool pool(2, lookUp());
  std::vector<std::string> heldOutcomes(2);
  std::vector<std::thread> callers;
  for (auto& heldOutcome : heldOutcomes) {
    callers.emplace_back([&] { heldOutcome = outcome(pool, "held", 10s); });
  }
  ASSERT_TRUE(standIn->awaitHeld(2));
  // Both workers are held: this one waits for a worker, then is withdrawn unmade.
  EXPECT_EQ(outcome(pool, "waiting", 100ms), "resolve: timed out");
  standIn->openGate();
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(heldOutcomes, std::vector<std::string>(2, "address"));
  EXPECT_EQ(outcome(pool, "answered", 5s), "address");
  EXPECT_EQ(standIn->lookups(), (std::vector<std::string>{"held", "held", "answered"}));
  EXPECT_EQ(standIn->threads.size(), 2U);
}

TEST_F(LookupPoolTest, AnAbandonedLookupHoldsItsWorkerUntilItEnds) {
  LookupPool pool(1, lookUp());
  EXPECT_EQ(outcome(pool, "held", 50ms), "resolve: timed out");
  ASSERT_TRUE(standIn->awaitHeld(1));
  EXPECT_EQ(outcome(pool, "waiting", 50ms), "resolve: timed out");
  standIn->openGate();
  ASSERT_TRUE(standIn->awaitHeld(0));
  // The worker is back, and the caller that gave up is not waited for.
  EXPECT_EQ(outcome(pool, "answered", 5s), "address");
  EXPECT_EQ(standIn->lookups(), (std::vector<std::string>{"held", "answered"}));
}

TEST_F(LookupPoolTest, AStopWakesACallerWaitingForAWorkerOrForItsLookup) {
  LookupPool pool(1, lookUp());
  // Stopped after `delay` from another thread, without a deadline and with a distant one.
  const auto stoppedLookup = [&pool](const std::string& host, const Deadline& deadline) {
    std::stop_source source;
    std::jthread stopper([&source] {
      std::this_thread::sleep_for(50ms);
      source.request_stop();
    });
    const CallStop stop(source.get_token());
    const auto resolved = pool.resolve(host, "80", deadline.stoppedBy(stop.wake()));
    return resolved.ok() ? "address" : resolved.failure().text();
  };
  for (const Deadline& deadline : {Deadline{}, Deadline::after(30s)}) {
    EXPECT_EQ(stoppedLookup("held", deadline), "resolve: cancelled");
    ASSERT_TRUE(standIn->awaitHeld(1));
    // The one worker is held: this one is withdrawn unmade.
    EXPECT_EQ(stoppedLookup("waiting", deadline), "resolve: cancelled");
    standIn->openGate();
    ASSERT_TRUE(standIn->awaitHeld(0));
    const std::lock_guard lock(standIn->mutex);
    standIn->open = false;
  }
  EXPECT_EQ(outcome(pool, "answered", 5s), "address");
  EXPECT_EQ(standIn->lookups(), (std::vector<std::string>{"held", "held", "answered"}));
}

TEST_F(LookupPoolTest, WorkersBlockEverySignalAndLeaveTheCallersMaskAsItWas) {
  sigset_t callerMask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &callerMask);
  ASSERT_FALSE(sigismember(&callerMask, SIGTERM));
  LookupPool pool(1, lookUp());
  ASSERT_EQ(outcome(pool, "answered", 5s), "address");
  ASSERT_EQ(standIn->masks.size(), 1U);
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGCHLD}) {
    EXPECT_TRUE(sigismember(&standIn->masks[0], signal)) << "signal " << signal;
  }
  sigset_t after;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &after);
  EXPECT_FALSE(sigismember(&after, SIGTERM));
}

TEST_F(LookupPoolTest, StopEndsTheIdleWorkersWithoutWaitingForOneInALookup) {
  auto pool = std::make_unique<LookupPool>(2, lookUp());
  EXPECT_EQ(outcome(*pool, "held", 50ms), "resolve: timed out");
  ASSERT_TRUE(standIn->awaitHeld(1));
  EXPECT_EQ(outcome(*pool, "answered", 5s), "address");  // on a second worker, idle after
  pool->stop();                                          // returns with the held lookup still running
  EXPECT_EQ(outcome(*pool, "after", 5s), "resolve: lookups have stopped");
  pool.reset();
  standIn->openGate();
  ASSERT_TRUE(standIn->awaitHeld(0));
  EXPECT_EQ(standIn->lookups(), (std::vector<std::string>{"held", "answered"}));
}

}  // namespace
