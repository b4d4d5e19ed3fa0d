// Connection racing over scripted attempts on a clock of the test's own: which
// attempts start when, which one wins and when, and the error when none does, with
// no network and no real waits.
#include "../src/transport/connection_race.hpp"

#include <gtest/gtest.h>

#include <boost/system/errc.hpp>

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using boost::system::error_code;
using Net::Weather::detail::connectionAttemptDelay;
using Net::Weather::detail::ConnectionAttempts;
using Net::Weather::detail::raceConnections;
using Net::Weather::detail::SocketAddress;
using Clock = ConnectionAttempts::Clock;
using std::chrono::milliseconds;

// How a scripted address answers a connect: `after` a while, or at once (zero) as
// connect(2) itself may; a silent one, whose SYNs are dropped, never answers.
struct Answer {
  enum class Kind { connects, fails, silent };
  Kind kind = Kind::silent;
  milliseconds after{0};
  int error = 0;  // the errno of a failure
};

Answer connectsAfter(milliseconds after) { return {Answer::Kind::connects, after, 0}; }
Answer failsAfter(milliseconds after, int error) { return {Answer::Kind::fails, after, error}; }
Answer refusedAfter(milliseconds after) { return failsAfter(after, ECONNREFUSED); }
Answer silent() { return {Answer::Kind::silent, 0ms, 0}; }

struct ScriptedAddress {
  int family = AF_UNSPEC;
  Answer answer;
};

ScriptedAddress v6(Answer answer) { return {AF_INET6, answer}; }
ScriptedAddress v4(Answer answer) { return {AF_INET, answer}; }

// An attempt the race started: its address's index and when, from the race's start.
struct Start {
  std::size_t address = 0;
  milliseconds at{0};
  bool operator==(const Start&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Start& start) {
  return out << "address " << start.address << " at " << start.at.count() << " ms";
}

// Attempts that answer as scripted, on a clock that moves only when the race waits:
// to the first answer due or the wait's limit, whichever comes first.
class ScriptedAttempts final : public ConnectionAttempts {
 public:
  // An arbitrary point for the race to start at.
  static constexpr Clock::time_point origin = Clock::time_point(1000h);

  explicit ScriptedAttempts(std::vector<Answer> answers, std::vector<milliseconds> signals = {})
      : answers_(std::move(answers)), signals_(signals.begin(), signals.end()) {}

  std::optional<error_code> start(std::size_t address) override {
    starts_.push_back({address, elapsed()});
    const Answer& answer = answers_.at(address);
    if (answer.kind != Answer::Kind::silent && answer.after == 0ms) return outcomeOf(answer);
    std::optional<Clock::time_point> answersAt;
    if (answer.kind != Answer::Kind::silent) answersAt = now_ + answer.after;
    underWay_.push_back({address, answersAt});
    return std::nullopt;
  }

  error_code wait(std::optional<Clock::time_point> until) override {
    // A race that waits on and on is a fault, not a reason to hang.
    if (++waits_ > 100) {
      ADD_FAILURE() << "the race keeps waiting";
      return make_error_code(boost::system::errc::resource_deadlock_would_occur);
    }
    std::optional<Clock::time_point> wake = until;
    for (const auto& attempt : underWay_) {
      if (attempt.answersAt && (!wake || *attempt.answersAt < *wake)) wake = attempt.answersAt;
    }
    if (!signals_.empty() && (!wake || origin + signals_.front() < *wake)) {
      wake = origin + signals_.front();
      signals_.pop_front();
    }
    if (!wake) {
      ADD_FAILURE() << "the race waits with no limit for attempts that never answer";
      return make_error_code(boost::system::errc::resource_deadlock_would_occur);
    }
    now_ = std::max(now_, *wake);
    for (auto attempt = underWay_.begin(); attempt != underWay_.end();) {
      if (attempt->answersAt && *attempt->answersAt <= now_) {
        ended_.push_back({attempt->address, outcomeOf(answers_.at(attempt->address))});
        attempt = underWay_.erase(attempt);
      } else {
        ++attempt;
      }
    }
    return {};
  }

  std::optional<Ended> takeEnded() override {
    if (ended_.empty()) return std::nullopt;
    const Ended ended = ended_.front();
    ended_.pop_front();
    return ended;
  }

  [[nodiscard]] Clock::time_point now() const override { return now_; }

  [[nodiscard]] milliseconds elapsed() const { return std::chrono::duration_cast<milliseconds>(now_ - origin); }
  [[nodiscard]] const std::vector<Start>& starts() const { return starts_; }

 private:
  struct UnderWay {
    std::size_t address = 0;
    std::optional<Clock::time_point> answersAt;  // none: silent
  };

  static error_code outcomeOf(const Answer& answer) {
    if (answer.kind == Answer::Kind::connects) return {};
    return {answer.error, boost::system::system_category()};
  }

  std::vector<Answer> answers_;
  std::deque<milliseconds> signals_;  // when a wait ends early with nothing ended, as at a signal
  Clock::time_point now_ = origin;
  std::vector<Start> starts_;
  std::vector<UnderWay> underWay_;
  std::deque<Ended> ended_;
  int waits_ = 0;
};

// The race's outcome and when it came: "address 1 connected at 260 ms", or the
// failure's text ("connect: timed out (deadline) at 1000 ms").
struct Race {
  std::vector<Start> starts;
  std::string outcome;
};

Race race(const std::vector<ScriptedAddress>& script, std::optional<milliseconds> deadline,
          std::vector<milliseconds> signals = {}) {
  std::vector<SocketAddress> addresses;
  std::vector<Answer> answers;
  for (const auto& address : script) {
    SocketAddress socketAddress;
    socketAddress.family = address.family;
    addresses.push_back(socketAddress);
    answers.push_back(address.answer);
  }
  ScriptedAttempts attempts(std::move(answers), std::move(signals));
  std::optional<Clock::time_point> deadlineAt;
  if (deadline) deadlineAt = ScriptedAttempts::origin + *deadline;
  const auto winner = raceConnections(addresses, deadlineAt, attempts);
  const std::string at = " at " + std::to_string(attempts.elapsed().count()) + " ms";
  if (winner) return {attempts.starts(), "address " + std::to_string(winner.value()) + " connected" + at};
  return {attempts.starts(), winner.failure().text() + (winner.failure().timedOut ? " (deadline)" : "") + at};
}

TEST(ConnectionRace, StartsWinsAndFailures) {
  struct Case {
    std::string name;
    std::vector<ScriptedAddress> addresses;
    std::optional<milliseconds> deadline;
    std::vector<Start> starts;
    std::string outcome;
  };
  static_assert(connectionAttemptDelay == 250ms, "the rows' start times step by the delay");
  const std::vector<Case> cases = {
      {"a silent first address holds up the second for the delay",
       {v6(silent()), v4(connectsAfter(10ms))},
       std::nullopt,
       {{0, 0ms}, {1, 250ms}},
       "address 1 connected at 260 ms"},
      {"a first address refused at once starts the second at once",
       {v6(refusedAfter(0ms)), v4(connectsAfter(10ms))},
       std::nullopt,
       {{0, 0ms}, {1, 0ms}},
       "address 1 connected at 10 ms"},
      {"a first address refused later starts the second then",
       {v6(refusedAfter(30ms)), v4(connectsAfter(10ms))},
       5s,
       {{0, 0ms}, {1, 30ms}},
       "address 1 connected at 40 ms"},
      {"a second address that connects first wins",
       {v6(connectsAfter(400ms)), v4(connectsAfter(20ms))},
       5s,
       {{0, 0ms}, {1, 250ms}},
       "address 1 connected at 270 ms"},
      {"a first address that connects after the second started still wins",
       {v6(connectsAfter(300ms)), v4(connectsAfter(100ms))},
       std::nullopt,
       {{0, 0ms}, {1, 250ms}},
       "address 0 connected at 300 ms"},
      {"every address silent: the race ends at the deadline",
       {v6(silent()), v4(silent())},
       1s,
       {{0, 0ms}, {1, 250ms}},
       "connect: timed out (deadline) at 1000 ms"},
      {"every address refused at once",
       {v6(refusedAfter(0ms)), v4(refusedAfter(0ms))},
       std::nullopt,
       {{0, 0ms}, {1, 0ms}},
       "connect: Connection refused at 0 ms"},
      {"every address fails: the error is the last to come, not the last started's",
       {v6(failsAfter(300ms, EHOSTUNREACH)), v4(refusedAfter(10ms))},
       std::nullopt,
       {{0, 0ms}, {1, 250ms}},
       "connect: No route to host at 300 ms"},
      {"the families take turns: the IPv4 address is the second attempt",
       {v6(silent()), v6(silent()), v4(connectsAfter(0ms))},
       5s,
       {{0, 0ms}, {2, 250ms}},
       "address 2 connected at 250 ms"},
      {"a refusal at once while an attempt is under way starts the next at once",
       {v6(silent()), v6(connectsAfter(0ms)), v4(refusedAfter(0ms))},
       std::nullopt,
       {{0, 0ms}, {2, 250ms}, {1, 250ms}},
       "address 1 connected at 250 ms"},
      {"a refusal later while an attempt is under way starts the next then, not at the next delay",
       {v6(silent()), v6(connectsAfter(0ms)), v4(refusedAfter(50ms))},
       std::nullopt,
       {{0, 0ms}, {2, 250ms}, {1, 300ms}},
       "address 1 connected at 300 ms"},
      {"the deadline passing mid-race ends it, and no attempt starts after it",
       {v6(silent()), v4(silent()), v6(connectsAfter(0ms))},
       400ms,
       {{0, 0ms}, {1, 250ms}},
       "connect: timed out (deadline) at 400 ms"},
      {"a connection the deadline comes before does not count",
       {v4(connectsAfter(500ms))},
       400ms,
       {{0, 0ms}},
       "connect: timed out (deadline) at 400 ms"},
  };
  for (const auto& c : cases) {
    const auto outcome = race(c.addresses, c.deadline);
    EXPECT_EQ(outcome.starts, c.starts) << c.name;
    EXPECT_EQ(outcome.outcome, c.outcome) << c.name;
  }
}

// A wait that ends with nothing ended, as poll(2) does at a signal, is no reason to
// start the next attempt early, nor to give up.
TEST(ConnectionRace, AWaitEndedEarlyChangesNothing) {
  const auto outcome = race({v6(silent()), v4(connectsAfter(10ms))}, 1s, {100ms, 240ms});
  EXPECT_EQ(outcome.starts, (std::vector<Start>{{0, 0ms}, {1, 250ms}}));
  EXPECT_EQ(outcome.outcome, "address 1 connected at 260 ms");
}

}  // namespace
