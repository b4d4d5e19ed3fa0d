// The pacing of a call's exchanges: backoff, retry decisions, the cooldown and the
// rate limit, over a clock the tests drive.
#include "../src/client/pacing.hpp"
#include "../src/transport/stop_wake.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;
using namespace Net::Weather::detail;
using TimePoint = SteadyClock::time_point;

// A driven clock's "now", far enough from its epoch that no offset goes below it.
const TimePoint start = TimePoint{} + hours{1};

// Retry n is bounded by base * 2^(n-1), cut at max: retry 3 on 250 ms gives 250 * 4 = 1000 ms.
// Retries below 1 count as the first, and a negative base or maximum gives a bound of zero.
TEST(Backoff, TheBoundDoublesUpToTheMaximumWithoutOverflow) {
  constexpr auto most = milliseconds::max();
  struct Case {
    int retry;
    milliseconds base;
    milliseconds max;
    milliseconds bound;
  };
  // The last two rows sit on either side of the overflow limit. Doubling most / 2 + 1, which is
  // 2^62, would give 2^63, one more than a 64-bit count holds, so the bound becomes the maximum.
  // Four times most / 4 still fits and has to come out exact, three below the maximum.
  const std::vector<Case> cases = {
      {1, 250ms, 30s, 250ms},
      {2, 250ms, 30s, 500ms},
      {3, 250ms, 30s, 1s},
      {7, 250ms, 30s, 16s},
      {8, 250ms, 30s, 30s},  // 32 s, cut
      {0, 250ms, 30s, 250ms},
      {-3, 250ms, 30s, 250ms},
      {64, 250ms, 30s, 30s},
      {INT_MAX, 250ms, 30s, 30s},
      {1, 5s, 1s, 1s},
      {3, 250ms, 0ms, 0ms},
      {2, -5ms, 1s, 0ms},
      {3, 250ms, -1s, 0ms},
      {INT_MAX, 0ms, 30s, 0ms},
      {63, 1ms, most, milliseconds{milliseconds::rep{1} << 62}},
      {64, 1ms, most, most},  // 2^63 ms would overflow
      {INT_MAX, 1ms, most, most},
      {2, most / 2 + milliseconds{1}, most, most},
      {3, most / 4, most, most / 4 * 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backoffBound(c.retry, c.base, c.max), c.bound)
        << "retry " << c.retry << ", base " << c.base.count() << " ms, max " << c.max.count() << " ms";
  }
}

// The bound is taken from backoffBound itself, so this test pins how pauses lie within it, while
// the table in the test before pins the bound's own value.
TEST(Backoff, PausesSpreadOverTheWholeBound) {
  struct Case {
    int retry;
    milliseconds base;
    milliseconds max;
  };
  const std::vector<Case> cases = {
      {1, 250ms, 30s}, {4, 250ms, 30s}, {20, 250ms, 30s}, {2, 1ms, 30s}, {INT_MAX, 1ms, milliseconds::max()},
  };
  for (const auto& c : cases) {
    const auto bound = backoffBound(c.retry, c.base, c.max);
    // A fixed seed makes the draws the same in each run, so the checks on spread below cannot fail
    // by chance now and then.
    BackoffRandom random{20260101};
    std::set<milliseconds> seen;
    for (int draw = 0; draw < 2000; ++draw) {
      const auto pause = backoffPause(c.retry, c.base, c.max, random);
      ASSERT_GE(pause, 0ms) << "retry " << c.retry;
      ASSERT_LE(pause, bound) << "retry " << c.retry;
      seen.insert(pause);
    }
    // Full jitter: near nothing and near the bound both come up, and no value
    // takes over (a bound of 2 ms has only three values).
    const auto tenth = static_cast<double>(bound.count()) / 10;
    // With a bound of 2 ms a tenth is 0.2 ms, so in whole milliseconds these two checks demand
    // that both 0 and 2 were drawn.
    EXPECT_LE(static_cast<double>(seen.begin()->count()), tenth) << "retry " << c.retry;
    EXPECT_GE(static_cast<double>(seen.rbegin()->count()), 9 * tenth) << "retry " << c.retry;
    // A bound of 2 ms must yield 0, 1 and 2, and the larger bounds at least three different
    // values. The count is cast to unsigned before 1 is added, because the last case's bound is
    // the largest signed value and would overflow.
    EXPECT_GE(seen.size(), std::min<std::size_t>(3, static_cast<std::size_t>(bound.count()) + 1))
        << "retry " << c.retry;
  }
}

// The bound stays zero however often zero is doubled, so the retry number must not matter, even at
// INT_MAX.
TEST(Backoff, AZeroBaseDelayNeverPauses) {
  BackoffRandom random{7};
  for (const int retry : {1, 2, 40, INT_MAX}) {
    for (int draw = 0; draw < 50; ++draw) EXPECT_EQ(backoffPause(retry, 0ms, 30s, random), 0ms) << retry;
  }
}

TEST(Backoff, TheSameSeedDrawsTheSamePausesAndEachThreadHasItsOwnSource) {
  BackoffRandom first{42};
  BackoffRandom second{42};
  for (int draw = 0; draw < 20; ++draw) {
    EXPECT_EQ(backoffPause(5, 250ms, 30s, first), backoffPause(5, 250ms, 30s, second));
  }
  BackoffRandom* mine = &threadBackoffRandom();
  EXPECT_EQ(&threadBackoffRandom(), mine);
  BackoffRandom* other = nullptr;
  // The thread is joined before the pointers are compared, so `other` is set by then. It is
  // compared but not followed, since what it points to may have ended with its thread.
  std::thread([&] { other = &threadBackoffRandom(); }).join();
  EXPECT_NE(other, mine);
}

// The 5xx statuses are not retried as a class: 501, 505, 511 and 599 are refused beside 500, 502,
// 503 and 504. Numbers that are no HTTP status, 0 and -503, are refused as well.
TEST(RetryDecision, StatusesTheServiceMayAnswerDifferentlyLater) {
  const std::vector<std::pair<int, bool>> cases = {
      {408, true},  {429, true},  {500, true},  {502, true},  {503, true},  {504, true},   {200, false}, {204, false},
      {301, false}, {400, false}, {401, false}, {403, false}, {404, false}, {407, false},  {409, false}, {425, false},
      {501, false}, {505, false}, {511, false}, {599, false}, {0, false},   {-503, false},
  };
  for (const auto& [status, retry] : cases) EXPECT_EQ(mayRetryStatus(status), retry) << status;
}

// Every step may be retried when no flag is set, and any one flag set to true rules the retry out.
// The initialisers are positional, so a change to the order of ExchangeFailure's members changes
// what these rows mean.
TEST(RetryDecision, FailuresBeforeAnyReplyByteExceptTheHopelessOnes) {
  using enum Net::Weather::IoStep;
  struct Case {
    ExchangeFailure failure;
    bool retry;
  };
  const std::vector<Case> cases = {
      {{resolve}, true},
      {{connect}, true},
      {{tls}, true},  // cut off
      {{write}, true},
      {{read}, true},  // closed before any reply byte
      {{tls, false, true}, false},
      {{read, true}, false},
      {{resolve, false, false, true}, false},
      {{connect, false, false, true}, false},
      {{tls, false, false, true}, false},
      {{write, false, false, true}, false},
      {{read, false, false, true}, false},
      {{proxy}, true},  // the CONNECT refused or cut off
      {{proxy, false, false, false, true}, false},
      {{proxy, false, false, true}, false},
  };
  for (const auto& c : cases) {
    const auto& f = c.failure;
    EXPECT_EQ(mayRetry(f), c.retry) << "step " << static_cast<int>(f.step) << ", reply bytes " << f.replyBytesArrived
                                    << ", certificate rejected " << f.certificateRejected << ", deadline passed "
                                    << f.deadlinePassed << ", proxy authentication required " << f.proxyAuthRequired;
  }
}

// A backoff is clamped into the range from zero to the maximum, but a Retry-After over the maximum
// gives up instead of being shortened, because an earlier retry would ignore what the service
// asked. Whichever wait is chosen must then end strictly before the deadline.
TEST(RetryPlan, PauseOrGiveUp) {
  struct Case {
    std::string what;
    milliseconds backoff;
    std::optional<seconds> retryAfter;
    milliseconds maxDelay;
    // Empty means that the call has no deadline; zero or a negative value means that it has
    // already passed.
    std::optional<SteadyClock::duration> timeLeft;
    // Empty means give up, which differs from a pause of 0 ms: that one retries at once.
    std::optional<milliseconds> pause;
  };
  // The rows with a maximum of 30.5 s catch a comparison in rounded units: 30 s fits and 31 s does
  // not. seconds::max() has no value in milliseconds, so it must be compared with the maximum
  // before any conversion to them.
  const std::vector<Case> cases = {
      {"backoff", 300ms, {}, 30s, {}, 300ms},
      {"backoff over the maximum", 40s, {}, 30s, {}, 30s},
      {"negative backoff", -1ms, {}, 30s, {}, 0ms},
      {"Retry-After replaces the backoff", 300ms, 5s, 30s, {}, 5s},
      {"Retry-After of zero", 300ms, 0s, 30s, {}, 0ms},
      {"Retry-After at the maximum", 300ms, 30s, 30s, {}, 30s},
      {"Retry-After over the maximum", 300ms, 31s, 30s, {}, {}},
      {"Retry-After within a maximum of part seconds", 300ms, 30s, 30500ms, {}, 30s},
      {"Retry-After over a maximum of part seconds", 300ms, 31s, 30500ms, {}, {}},
      {"Retry-After too long for milliseconds", 300ms, seconds::max(), milliseconds::max(), {}, {}},
      {"long Retry-After, no maximum to speak of", 300ms, 1000s, milliseconds::max(), {}, 1000s},
      {"fits before the deadline", 300ms, {}, 30s, 1s, 300ms},
      {"ends at the deadline", 300ms, {}, 30s, 300ms, {}},
      {"ends a nanosecond before it", 300ms, {}, 30s, 300ms + 1ns, 300ms},
      {"ends a nanosecond after it", 300ms, {}, 30s, 300ms - 1ns, {}},
      {"deadline passed", 0ms, {}, 30s, 0ns, {}},
      {"deadline long passed", 0ms, {}, 30s, -5s, {}},
      {"Retry-After past the deadline", 300ms, 2s, 30s, 1s, {}},
      {"Retry-After, far deadline", 300ms, 2s, 30s, nanoseconds::max(), 2s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(planRetryPause(c.backoff, c.retryAfter, c.maxDelay, c.timeLeft), c.pause) << c.what;
  }
}

// A cooldown needs status 429 or 503, a Retry-After above zero and a maximum above zero. Its
// length is the smaller of the two times, so 1000 s under a maximum of 300 s lasts 300 s. An end
// beyond the clock's range stops at TimePoint::max() instead of wrapping into the past.
TEST(Cooldown, WhichRepliesStartOneAndForHowLong) {
  struct Case {
    int status;
    std::optional<seconds> retryAfter;
    seconds maxCooldown;
    std::optional<SteadyClock::duration> left;
  };
  const std::vector<Case> cases = {
      {429, 30s, 300s, 30s},    {503, 30s, 300s, 30s},
      {503, 1000s, 300s, 300s}, {429, seconds::max(), seconds::max(), TimePoint::max() - start},
      {429, 0s, 300s, {}},      {429, {}, 300s, {}},
      {503, {}, 300s, {}},      {500, 30s, 300s, {}},
      {502, 30s, 300s, {}},     {200, 30s, 300s, {}},
      {429, 30s, 0s, {}},       {429, 30s, -1s, {}},
  };
  for (const auto& c : cases) {
    // Each row gets a new Cooldown, because one kept from an earlier row would still be running at
    // `start`.
    Cooldown cooldown{c.maxCooldown};
    cooldown.noteReply(c.status, c.retryAfter, start);
    const auto wait = cooldown.waitAt(start);
    // A mismatch ends the test here, so *c.left below is read only when it holds a value.
    ASSERT_EQ(wait.has_value(), c.left.has_value()) << c.status;
    if (wait) {
      EXPECT_EQ(wait->left, *c.left) << c.status;
      EXPECT_EQ(wait->status, c.status);
    }
  }
}

// The end itself is outside the cooldown: one nanosecond before 30 s there is still 1 ns left, and
// at 30 s a request may go.
TEST(Cooldown, LastsUntilItsEnd) {
  Cooldown cooldown{300s};
  EXPECT_FALSE(cooldown.waitAt(start));
  cooldown.noteReply(429, 30s, start);
  const auto during = cooldown.waitAt(start + 10s);
  ASSERT_TRUE(during);
  EXPECT_EQ(during->left, 20s);
  EXPECT_EQ(during->status, 429);
  const auto lastMoment = cooldown.waitAt(start + 30s - 1ns);
  ASSERT_TRUE(lastMoment);
  EXPECT_EQ(lastMoment->left, 1ns);
  EXPECT_FALSE(cooldown.waitAt(start + 30s));
}

// The later end wins, and the status reported belongs to the reply that set it. The first reply
// ends at 60 s and the second at 5 + 10 = 15 s, so at 20 s there are 40 s left, from the 503.
TEST(Cooldown, ALaterShorterAskDoesNotShortenIt) {
  Cooldown cooldown{300s};
  cooldown.noteReply(503, 60s, start);
  cooldown.noteReply(429, 10s, start + 5s);
  auto wait = cooldown.waitAt(start + 20s);
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->left, 40s);
  EXPECT_EQ(wait->status, 503);

  // This one ends at 10 + 120 = 130 s, past the 60 s in force, so it takes over both the end and
  // the status: 110 s are left at 20 s.
  cooldown.noteReply(429, 120s, start + 10s);
  wait = cooldown.waitAt(start + 20s);
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->left, 110s);
  EXPECT_EQ(wait->status, 429);
}

TEST(Cooldown, SharedByThreads) {
  Cooldown cooldown{300s};
  constexpr int threads = 8;
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&cooldown, i] {
      for (int round = 0; round < 100; ++round) {
        cooldown.noteReply(i % 2 == 0 ? 429 : 503, seconds{10 * (i + 1)}, start);
        // Thread i has just asked for a cooldown until 10 * (i + 1) s and looks 10 s before that.
        // Other threads can only move the end later, so this holds in any interleaving.
        EXPECT_TRUE(cooldown.waitAt(start + seconds{10 * i}));
      }
    });
  }
  for (auto& worker : workers) worker.join();
  const auto wait = cooldown.waitAt(start);
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->left, seconds{10 * threads});
  // The longest ask, 80 s, comes from thread 7 alone, and odd threads send 503, so the final
  // status does not depend on which thread ran last.
  EXPECT_EQ(wait->status, 503);
}

// Requests made one after another on one bucket: when each was made, its deadline
// (as offsets from `start`), and when it may go.
struct Request {
  SteadyClock::duration made;
  std::optional<SteadyClock::duration> deadline;
  std::optional<SteadyClock::duration> sendAt;  // nothing: refused
};

// The requests of a case run in order on one bucket, so a row's expected time depends on the rows
// before it.
struct BucketCase {
  std::string what;
  double perSecond;
  int burst;
  std::vector<Request> requests;
};

// A request that finds part of a token waits for the rest. At 2 a second, 300 ms after the bucket
// was emptied it holds 0.6 of a token; the missing 0.4 takes 200 ms, hence 500 ms. A deadline
// counts only when there is a wait, and the token must come strictly before it. Rates that are
// zero, negative, infinite or not a number set no limit.
TEST(TokenBucket, ReservationsOverADrivenClock) {
  constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
  constexpr auto inf = std::numeric_limits<double>::infinity();
  const std::vector<BucketCase> cases = {
      {"a full bucket's burst, then its rate",
       2,
       3,
       {{0s, {}, 0s}, {0s, {}, 0s}, {0s, {}, 0s}, {0s, {}, 500ms}, {0s, {}, 1s}}},
      {"steady spacing", 4, 1, {{0s, {}, 0s}, {0s, {}, 250ms}, {0s, {}, 500ms}, {600ms, {}, 750ms}, {2s, {}, 2s}}},
      {"a deadline too near takes no token",
       1,
       1,
       {{0s, {}, 0s},
        {0s, 500ms, {}},
        {0s, 1s, {}},
        {0s, 1s + 1ns, 1s},
        {0s, {}, 2s},
        {100ms, 2s, {}},
        {100ms, 10s, 3s}}},
      {"a token at hand goes whatever the deadline", 1, 1, {{5s, 5s, 5s}, {6s, 1s, 6s}}},
      {"idle refill stops at the burst",
       2,
       2,
       {{0s, {}, 0s}, {0s, {}, 0s}, {100s, {}, 100s}, {100s, {}, 100s}, {100s, {}, 100500ms}}},
      {"half a token a second",
       0.5,
       1,
       {{0s, {}, 0s}, {0s, {}, 2s}, {1s, {}, 4s}, {10s, {}, 10s}, {10s, {}, 12s}, {11s, 13s, {}}}},
      {"part of a token refilled", 2, 1, {{0s, {}, 0s}, {300ms, {}, 500ms}, {300ms, {}, 1s}, {1250ms, {}, 1500ms}}},
      {"a request made before the bucket's last one", 1, 1, {{5s, {}, 5s}, {4s, {}, 6s}, {4s, 6s, {}}}},
      {"a burst below one counts as one", 1, 0, {{0s, {}, 0s}, {0s, {}, 1s}}},
      {"no rate, no limit", 0, 1, {{0s, {}, 0s}, {0s, {}, 0s}, {0s, 0s, 0s}}},
      {"a negative rate", -2, 1, {{0s, {}, 0s}, {0s, {}, 0s}}},
      {"an infinite rate", inf, 1, {{0s, {}, 0s}, {0s, {}, 0s}}},
      {"no rate at all", nan, 1, {{0s, {}, 0s}, {0s, {}, 0s}}},
  };
  for (const auto& c : cases) {
    auto bucket = fullBucket(c.burst);
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
      const auto& request = c.requests[i];
      const auto deadline = request.deadline ? std::optional{start + *request.deadline} : std::nullopt;
      const auto reservation = reserveToken(bucket, c.perSecond, c.burst, start + request.made, deadline);
      ASSERT_EQ(reservation.has_value(), request.sendAt.has_value()) << c.what << ", request " << i;
      // A refusal brings no new bucket, so the next request is made on the one from before it.
      // That is how the rows show that a refused request costs no token.
      if (!reservation) continue;
      EXPECT_EQ(reservation->sendAt - start, *request.sendAt)
          << c.what << ", request " << i << ": " << duration<double>(reservation->sendAt - start).count() << " s";
      // Without carrying the new bucket over, each request would find the bucket full again.
      bucket = reservation->bucket;
    }
  }
}

TEST(RateLimiter, ThreadsReservingAtOnceAreSpacedByTheRate) {
  RateLimiter limiter{10, 2};
  constexpr int threads = 8;
  constexpr int each = 4;
  // Sized before the threads start, so the references they take stay valid; each thread appends to
  // its own vector and needs no lock.
  std::vector<std::vector<TimePoint>> sendTimes(threads);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&limiter, &mine = sendTimes[static_cast<std::size_t>(i)]] {
      for (int n = 0; n < each; ++n) {
        const auto sendAt = limiter.reserve(start, std::nullopt);
        // In a worker this assertion leaves just the lambda; the count of all the times, checked
        // after the join, also shows a reservation that is missing.
        ASSERT_TRUE(sendAt);
        mine.push_back(*sendAt);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  std::vector<TimePoint> all;
  for (const auto& mine : sendTimes) all.insert(all.end(), mine.begin(), mine.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), std::size_t{threads * each});
  // Two at once, then one each tenth of a second: no two waiters share a token.
  for (std::size_t i = 0; i < all.size(); ++i) {
    // All requests are made at `start`, so no time passes to refill the bucket between them: index
    // 2 goes at 100 ms and index 31 at 3 s.
    const auto expected = i < 2 ? start : start + (static_cast<int>(i) - 1) * 100ms;
    EXPECT_EQ(all[i], expected) << i;
  }
}

TEST(RateLimiter, AcquireSleepsUntilItsToken) {
  constexpr double perSecond = 20'000;  // a token each 50 us
  constexpr int threads = 4;
  constexpr int each = 25;
  RateLimiter limiter{perSecond, 1};
  const auto begin = SteadyClock::now();
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&limiter] {
      for (int n = 0; n < each; ++n) EXPECT_EQ(limiter.acquire(Deadline{}), TokenWait::taken);
    });
  }
  for (auto& worker : workers) worker.join();
  // A sleep never ends early, so the last token cannot have been taken sooner.
  const duration<double> least{(threads * each - 1) / perSecond};
  // The first of the 100 tokens is at hand and the other 99 come 50 us apart, so at least 4.95 ms
  // must pass. There is no upper limit, since a busy machine may wake the threads late.
  EXPECT_GE(SteadyClock::now() - begin, least);
}

TEST(RateLimiter, AcquireRefusesWithoutTakingATokenWhenItWouldComeTooLate) {
  // A token each 10000 s, and a deadline an hour ahead: an acquire that waited
  // for either would outlast the test's time limit.
  RateLimiter limiter{0.0001, 1};
  ASSERT_EQ(limiter.acquire(Deadline{}), TokenWait::taken);
  // An hour is 3600 s, well short of the 10000 s to the next token, so the refusal is known at
  // once, without sleeping.
  EXPECT_EQ(limiter.acquire(Deadline::after(hours{1})), TokenWait::tooLate);
  // The next token is still the first to come, not one after a refused request's.
  const auto now = SteadyClock::now();
  const auto sendAt = limiter.reserve(now, std::nullopt);
  ASSERT_TRUE(sendAt);
  // Had the refused request taken a token, this one would come nearly 20000 s ahead. The lower
  // limit below shows that the first token was really spent, and allows 10 s for the test's own
  // running time.
  EXPECT_LE(*sendAt - now, 10000s);
  EXPECT_GT(*sendAt - now, 9990s);
}

}  // namespace

TEST(RateLimiter, AWaitEndedByTheStopGivesItsTokenBack) {
  // A token each 10000 s: the first is taken, the second waited for until the stop.
  RateLimiter limiter{0.0001, 1};
  ASSERT_EQ(limiter.acquire(Deadline{}), TokenWait::taken);
  std::stop_source source;
  // Requested before the wait begins, so the acquire finds the stop already made and the test
  // needs no second thread.
  source.request_stop();
  const CallStop stop(source.get_token());
  EXPECT_EQ(limiter.acquire(Deadline{}.stoppedBy(stop.wake())), TokenWait::stopped);
  // The next request's token is the one the stopped wait gave back, not one after it.
  const auto now = SteadyClock::now();
  const auto sendAt = limiter.reserve(now, std::nullopt);
  ASSERT_TRUE(sendAt);
  // If the stopped wait had kept its token, this one would be due nearly 20000 s from now.
  EXPECT_LE(*sendAt - now, 10000s);
}
