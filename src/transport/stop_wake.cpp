#include "stop_wake.hpp"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace Net::Weather::detail {
namespace {

// Counts the fork() children this process descends from, so that a thread's wake
// made before one is made again in it.
std::atomic<unsigned> forkGeneration{0};

unsigned currentGeneration() {
  static const bool registered = [] {
    ::pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1, std::memory_order_relaxed); });
    return true;
  }();
  static_cast<void>(registered);
  return forkGeneration.load(std::memory_order_relaxed);
}

int makeEventFd() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

// The wake this thread lends its calls, made on its first stoppable call.
StopWake& threadWake() {
  thread_local StopWake wake;
  return wake;
}

}  // namespace

StopWake::StopWake() : fd_(makeEventFd()), generation_(currentGeneration()) {}

StopWake::~StopWake() {
  if (fd_ >= 0) ::close(fd_);
}

void StopWake::raise() noexcept {
  raisedAt_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  raised_.store(true, std::memory_order_release);
  if (fd_ >= 0) {
    const std::uint64_t one = 1;
    // Only full (2^64 - 2 raises) could fail it; lower() keeps it near empty.
    static_cast<void>(::write(fd_, &one, sizeof one));
  }
}

void StopWake::lower() noexcept {
  if (!raised_.load(std::memory_order_acquire)) return;
  if (fd_ >= 0) {
    std::uint64_t count = 0;
    static_cast<void>(::read(fd_, &count, sizeof count));
  }
  raised_.store(false, std::memory_order_relaxed);
}

void StopWake::renewAfterFork() {
  const unsigned generation = currentGeneration();
  if (generation == generation_) return;
  if (fd_ >= 0) ::close(fd_);
  fd_ = makeEventFd();
  generation_ = generation;
  raised_.store(false, std::memory_order_relaxed);
}

CallStop::CallStop(std::stop_token token) {
  if (!token.stop_possible()) return;
  StopWake& thread = threadWake();
  if (thread.lent_) {
    own_ = std::make_unique<StopWake>();
    wake_ = own_.get();
  } else {
    thread.renewAfterFork();
    // A descriptor that could not be made before may be had now.
    if (thread.fd_ < 0) thread.fd_ = makeEventFd();
    thread.lent_ = true;
    wake_ = &thread;
  }
  wake_->token_ = token;
  // Runs raise() at once when the token is stopped already.
  callback_.emplace(std::move(token), Raise{wake_});
}

CallStop::~CallStop() {
  if (wake_ == nullptr) return;
  // Once the callback is gone it has run to its end or never will: nothing raises
  // the wake after this.
  callback_.reset();
  wake_->lower();
  wake_->token_ = {};
  if (!own_) wake_->lent_ = false;
}

}  // namespace Net::Weather::detail
