#include "lookup_pool.hpp"

#include <pthread.h>
#include <semaphore.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <utility>

namespace Net::Weather::detail {
namespace {

// A semaphore of the C library's: a post wakes a waiter only when there is one, and a
// wait that finds the count above zero takes it without sleeping. Unlike a condition
// variable it brings no mutex back with it, whose next unlock glibc makes a system
// call whether or not anyone waits.
class Semaphore {
 public:
  Semaphore() { ::sem_init(&semaphore_, 0, 0); }
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
  ~Semaphore() { ::sem_destroy(&semaphore_); }

  void post() { ::sem_post(&semaphore_); }
  void wait() {
    while (::sem_wait(&semaphore_) != 0 && errno == EINTR) {
    }
  }
  bool tryWait() { return ::sem_trywait(&semaphore_) == 0; }
  // Whether it took a count before `until`, on the steady clock (CLOCK_MONOTONIC).
  bool waitUntil(std::chrono::steady_clock::time_point until) {
    const auto sinceEpoch = until.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    timespec at{};
    at.tv_sec = static_cast<time_t>(seconds.count());
    at.tv_nsec = static_cast<long>(std::chrono::nanoseconds(sinceEpoch - seconds).count());
    for (;;) {
      if (::sem_clockwait(&semaphore_, CLOCK_MONOTONIC, &at) == 0) return true;
      if (errno != EINTR) return false;
    }
  }

 private:
  sem_t semaphore_{};
};

// One lookup, shared by its caller and the worker that makes it: a caller that gave up
// leaves the worker something of its own to write the outcome to.
struct Lookup {
  Lookup(std::string hostName, std::string portText) : host(std::move(hostName)), port(std::move(portText)) {}

  const std::string host;
  const std::string port;
  Semaphore done;                                // posted once the outcome is set
  std::optional<LookupPool::Addresses> outcome;  // set once, under the pool's mutex
};

struct Worker {
  pthread_t thread{};
  bool busy = false;  // in a lookup, not waiting for one
};

}  // namespace

struct LookupPool::State {
  State(std::size_t workersAtMost, LookUp lookUpWith) : maxWorkers(workersAtMost), lookUp(std::move(lookUpWith)) {}

  const std::size_t maxWorkers;
  const LookUp lookUp;
  // Posted once per lookup queued and once per idle worker when the pool stops, so that
  // each post wakes one worker at most, and none while there is nothing to take. A
  // withdrawn lookup takes its post back when no worker has taken it yet.
  Semaphore work;
  std::mutex mutex;
  std::deque<std::shared_ptr<Lookup>> waiting;  // for a worker, oldest first
  std::vector<Worker> workers;                  // each started, and not ended by stop()
  std::size_t idle = 0;                         // workers waiting for a lookup
  bool stopping = false;
};

namespace {

using State = LookupPool::State;

struct WorkerStart {
  std::shared_ptr<State> state;
  std::size_t index;
};

// A worker: the oldest waiting lookup, made without the lock, its outcome handed to
// its caller (who may have gone), again until the pool stops. A worker that finds
// another lookup queued as it ends one takes it without sleeping.
void* work(void* argument) {
  const std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(argument));
  State& state = *start->state;
  for (;;) {
    state.work.wait();
    std::unique_lock lock(state.mutex);
    if (state.stopping) break;
    // A post whose lookup was withdrawn after this worker took it: nothing to do.
    if (state.waiting.empty()) continue;
    const auto lookup = std::move(state.waiting.front());
    state.waiting.pop_front();
    --state.idle;
    state.workers[start->index].busy = true;
    lock.unlock();
    auto outcome = state.lookUp(lookup->host, lookup->port);
    lock.lock();
    lookup->outcome = std::move(outcome);
    const bool stopping = state.stopping;
    if (!stopping) {
      state.workers[start->index].busy = false;
      ++state.idle;
    }
    // Woken after the lock is let go, the caller does not wake only to wait for it.
    lock.unlock();
    lookup->done.post();
    if (stopping) return nullptr;  // stop() has let go of this worker: it ends unwaited for
  }
  return nullptr;
}

// Starts one more worker, with every signal blocked so that the process's signals go
// to its own threads, never to one that may be in a lookup for seconds. 0, or the
// error of pthread_create.
int startWorker(const std::shared_ptr<State>& state) {
  auto start = std::make_unique<WorkerStart>(WorkerStart{state, state->workers.size()});
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread{};
  const int error = ::pthread_create(&thread, nullptr, work, start.get());
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (error != 0) return error;
  static_cast<void>(start.release());  // the worker's own now
  state->workers.push_back(Worker{thread, false});
  ++state->idle;
  return 0;
}

}  // namespace

LookupPool::LookupPool(std::size_t workers, LookUp lookUp)
    : state_(std::make_shared<State>(workers, std::move(lookUp))) {}

LookupPool::~LookupPool() { stop(); }

LookupPool::Addresses LookupPool::resolve(const std::string& host, const std::string& port, const Deadline& deadline) {
  auto lookup = std::make_shared<Lookup>(host, port);
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->stopping) return libraryFailure(IoStep::resolve, Errc::resolveFailed, "lookups have stopped");
    state_->waiting.push_back(lookup);
    if (state_->waiting.size() > state_->idle && state_->workers.size() < state_->maxWorkers) {
      // Without a worker of its own the lookup waits for a busy one, unless there is none.
      if (const int error = startWorker(state_); error != 0 && state_->workers.empty()) {
        state_->waiting.pop_back();
        return systemFailure(IoStep::resolve, error);
      }
    }
  }
  state_->work.post();  // as the worker's post: after the lock is let go
  {
    // The stop posts the lookup's own signal, as its worker would: the wait ends
    // either way, and the outcome (set or not) says which.
    const auto wakeOnStop = [&lookup] { lookup->done.post(); };
    std::optional<std::stop_callback<decltype(wakeOnStop)>> onStop;
    if (deadline.stop() != nullptr) onStop.emplace(deadline.stop()->token(), wakeOnStop);
    if (deadline.bounded()) {
      static_cast<void>(lookup->done.waitUntil(*deadline.at()));
    } else {
      lookup->done.wait();
    }
  }
  const std::lock_guard lock(state_->mutex);
  if (!lookup->outcome) {
    // Still waiting for a worker, it is withdrawn with its post, so that no worker
    // takes it or wakes for it; one already running runs on to its end.
    const auto queued = std::find(state_->waiting.begin(), state_->waiting.end(), lookup);
    if (queued != state_->waiting.end()) {
      state_->waiting.erase(queued);
      static_cast<void>(state_->work.tryWait());
    }
    return deadline.ended() == callStopped() ? cancelled(IoStep::resolve) : timedOut(IoStep::resolve);
  }
  return std::move(*lookup->outcome);
}

void LookupPool::stop() {
  std::vector<pthread_t> ending;
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->stopping = true;
    for (const Worker& worker : state_->workers) {
      if (worker.busy) {
        ::pthread_detach(worker.thread);
      } else {
        ending.push_back(worker.thread);
      }
    }
    state_->workers.clear();
  }
  for (std::size_t i = 0; i < ending.size(); ++i) state_->work.post();
  for (const pthread_t thread : ending) ::pthread_join(thread, nullptr);
}

}  // namespace Net::Weather::detail
