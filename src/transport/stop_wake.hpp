// A call's stop as the transport's waits see it: a descriptor that turns readable
// once the call's std::stop_token is asked to stop, so that every poll(2) of the
// call wakes with it.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

namespace Net::Weather::detail {

// What the waits of one call share: an eventfd, raised by the stop callback, and
// when the stop came. Each thread keeps one and lends it to one call at a time,
// so that a token that is never stopped costs no system call.
class StopWake {
 public:
  using Clock = std::chrono::steady_clock;

  StopWake();
  StopWake(const StopWake&) = delete;
  StopWake& operator=(const StopWake&) = delete;
  ~StopWake();

  // The eventfd to poll for POLLIN; -1 when none could be made, and then waits
  // look at raised() every few milliseconds instead.
  [[nodiscard]] int descriptor() const { return fd_; }
  // Whether the call's token was asked to stop. The token says so before any stop
  // callback runs, so a wait that another callback woke (the lookup pool's) sees the
  // stop even while this one's raise() has yet to run.
  [[nodiscard]] bool raised() const { return raised_.load(std::memory_order_acquire) || token_.stop_requested(); }
  // When the stop came, once raised(): now, while raise() has yet to note it.
  [[nodiscard]] Clock::time_point raisedAt() const {
    if (!raised_.load(std::memory_order_acquire)) return Clock::now();
    return Clock::time_point(Clock::duration(raisedAt_.load(std::memory_order_relaxed)));
  }
  // The token of the call it is lent to, for waits that take one
  // (std::condition_variable_any).
  [[nodiscard]] const std::stop_token& token() const { return token_; }

 private:
  friend class CallStop;

  // The stop callback's whole work, on the stopping thread: a time, a flag and an
  // 8-byte write to the eventfd, which never blocks.
  void raise() noexcept;
  // Back to unraised once the callback can no longer run: the eventfd read empty.
  void lower() noexcept;
  // Made anew in a child of fork(), which shares the parent's eventfd otherwise.
  void renewAfterFork();

  int fd_ = -1;
  unsigned generation_ = 0;  // the fork generation fd_ was made in
  bool lent_ = false;
  std::atomic<bool> raised_{false};
  std::atomic<Clock::rep> raisedAt_{0};
  std::stop_token token_;
};

// Listens to one call's stop_token for as long as the call lasts, on the call's
// thread: a Deadline made stoppedBy(wake()) wakes every wait when the token is
// asked to stop. A token that can never stop (a default std::stop_token) listens
// to nothing and wake() is null. Once this is gone its callback can no longer run,
// so the wake is lent to the thread's next call clean; Deadline copies kept past
// it (a kept connection's) must be rebound before they wait again.
class CallStop {
 public:
  explicit CallStop(std::stop_token token);
  CallStop(const CallStop&) = delete;
  CallStop& operator=(const CallStop&) = delete;
  ~CallStop();

  [[nodiscard]] const StopWake* wake() const { return wake_; }

 private:
  struct Raise {
    StopWake* wake;
    void operator()() const noexcept { wake->raise(); }
  };

  StopWake* wake_ = nullptr;
  std::unique_ptr<StopWake> own_;  // when the thread's wake is lent already (a call within a call)
  std::optional<std::stop_callback<Raise>> callback_;
};

}  // namespace Net::Weather::detail
