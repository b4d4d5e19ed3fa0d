// A call's stop as the transport sees it: the wake a stop_token raises, lent to one
// call at a time and clean for the next, the deadline's verdict when both a stop and
// the deadline came, and the pause and condition wait that end with the stop.
#include <gtest/gtest.h>

#include "../src/transport/stop_wake.hpp"
#include "../src/transport/stoppable_wait.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace {

using Net::Weather::detail::CallStop;
using Net::Weather::detail::callStopped;
using Net::Weather::detail::Deadline;
using Net::Weather::detail::deadlinePassed;
using Net::Weather::detail::sleepUntil;
using Net::Weather::detail::waitUntilReady;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string said(const boost::system::error_code& ec) { return ec ? ec.message() : "done"; }

TEST(CallStop, ATokenThatCannotStopListensToNothing) {
  const CallStop none{std::stop_token{}};
  EXPECT_EQ(none.wake(), nullptr);
  EXPECT_FALSE(Deadline{}.stoppedBy(none.wake()).interruptible());
}

TEST(CallStop, APauseEndsAtTheStopAtItsTimeOrAtTheDeadline) {
  struct Case {
    std::string name;
    std::chrono::milliseconds pause;
    std::chrono::milliseconds timeout;  // 0: none
    std::chrono::milliseconds stopAfter;
    bool stoppedBefore;
    std::string expected;
  };
  const Case cases[] = {
      {"stopped from another thread", 20s, 0ms, 50ms, false, "cancelled"},
      {"stopped before it began", 20s, 30s, 0ms, true, "cancelled"},
      {"never stopped", 30ms, 30s, 0ms, false, "done"},
      {"the deadline first", 20s, 40ms, 0ms, false, "timed out"},
  };
  for (const auto& c : cases) {
    std::stop_source source;
    if (c.stoppedBefore) source.request_stop();
    std::jthread stopper;
    if (c.stopAfter > 0ms) {
      stopper = std::jthread([&source, &c] {
        std::this_thread::sleep_for(c.stopAfter);
        source.request_stop();
      });
    }
    const CallStop stop(source.get_token());
    const Deadline deadline = (c.timeout > 0ms ? Deadline::after(c.timeout) : Deadline{}).stoppedBy(stop.wake());
    const auto start = Clock::now();
    EXPECT_EQ(said(sleepUntil(start + c.pause, deadline)), c.expected) << c.name;
    EXPECT_LT(Clock::now() - start, 10s) << c.name;
    if (c.expected == "done") {
      EXPECT_GE(Clock::now() - start, c.pause) << c.name;
    }
  }
}

TEST(CallStop, TheThreadsWakeIsCleanForTheNextCallAfterAStop) {
  {
    std::stop_source source;
    source.request_stop();
    const CallStop stop(source.get_token());
    EXPECT_TRUE(Deadline{}.stoppedBy(stop.wake()).stopped());
  }
  std::stop_source fresh;
  const CallStop next(fresh.get_token());
  const Deadline deadline = Deadline{}.stoppedBy(next.wake());
  EXPECT_FALSE(deadline.stopped());
  EXPECT_EQ(said(sleepUntil(Clock::now() + 20ms, deadline)), "done");
}

TEST(CallStop, ACallWithinACallHasAWakeOfItsOwn) {
  std::stop_source outer;
  std::stop_source inner;
  const CallStop outerStop(outer.get_token());
  {
    const CallStop innerStop(inner.get_token());
    ASSERT_NE(innerStop.wake(), outerStop.wake());
    inner.request_stop();
    EXPECT_TRUE(Deadline{}.stoppedBy(innerStop.wake()).stopped());
  }
  EXPECT_FALSE(Deadline{}.stoppedBy(outerStop.wake()).stopped());
}

TEST(CallStop, WhicheverCameFirstOfTheStopAndTheDeadlineWins) {
  std::stop_source source;
  const CallStop stop(source.get_token());
  const Deadline early = Deadline::after(1ms).stoppedBy(stop.wake());
  const Deadline late = Deadline::after(30s).stoppedBy(stop.wake());
  std::this_thread::sleep_for(10ms);
  source.request_stop();
  EXPECT_EQ(early.ended(), deadlinePassed());
  EXPECT_EQ(late.ended(), callStopped());
}

TEST(CallStop, AConditionWaitEndsAtTheStopWhenReadyOrAtTheDeadline) {
  struct Case {
    std::string name;
    std::chrono::milliseconds timeout;  // 0: none
    bool stop;
    bool makeReady;
    std::string expected;
  };
  const Case cases[] = {
      {"stopped, no deadline", 0ms, true, false, "cancelled"},
      {"stopped before a distant deadline", 30s, true, false, "cancelled"},
      {"made ready", 30s, false, true, "done"},
      {"the deadline first", 40ms, false, false, "timed out"},
  };
  for (const auto& c : cases) {
    std::stop_source source;
    std::mutex mutex;
    std::condition_variable_any changed;
    bool ready = false;
    std::jthread other([&] {
      std::this_thread::sleep_for(50ms);
      if (c.stop) source.request_stop();
      if (c.makeReady) {
        const std::lock_guard lock(mutex);
        ready = true;
        changed.notify_all();
      }
    });
    const CallStop stop(source.get_token());
    const Deadline deadline = (c.timeout > 0ms ? Deadline::after(c.timeout) : Deadline{}).stoppedBy(stop.wake());
    std::unique_lock lock(mutex);
    EXPECT_EQ(said(waitUntilReady(changed, lock, deadline, [&] { return ready; })), c.expected) << c.name;
  }
}

}  // namespace

// A stop callback registered after the call's own runs first (in either order, the
// call's waits must see the stop): the lookup pool wakes its waiter from one such,
// and that waiter must read its wake as cancelled, not as a deadline passed.
TEST(CallStop, AWaitWokenByAnotherCallbackSeesTheStop) {
  std::stop_source source;
  const CallStop stop(source.get_token());
  const Deadline deadline = Deadline{}.stoppedBy(stop.wake());
  bool stoppedSeen = false;
  boost::system::error_code endedSeen;
  const std::stop_callback other(source.get_token(), [&] {
    stoppedSeen = deadline.stopped();
    endedSeen = deadline.ended();
  });
  source.request_stop();
  EXPECT_TRUE(stoppedSeen);
  EXPECT_EQ(endedSeen, callStopped());
}
