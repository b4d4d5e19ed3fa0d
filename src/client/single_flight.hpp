// One fetch for many askers: calls for a key that come while a fetch for it runs wait
// for that fetch and share its result instead of making their own.
#pragma once

#include <net/weather/errors.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace Net::Weather::detail {

// Every member may be called from any number of threads at once. A key is in flight
// from the moment its first caller (the leader) starts its fetch until that fetch
// returns or throws; then the key is forgotten, and the next call starts a new fetch.
class SingleFlight {
 public:
  SingleFlight() = default;
  SingleFlight(const SingleFlight&) = delete;
  SingleFlight& operator=(const SingleFlight&) = delete;

  // Calls `fetch` if no call for `key` is in flight, else waits for the one that is.
  // Every caller of one flight gets the same value, or the leader's failure: the
  // leader its own exception, each waiter a copy of it when it is an IOError (or a
  // TimeoutError) or std::bad_alloc, so that no two threads share one exception
  // object, and the leader's own object otherwise. A waiter still waiting at
  // `deadline` gives up alone and throws TimeoutError ("read: timed out"); the leader
  // does not watch `deadline` (its fetch has a deadline of its own).
  template <class Fetch>
  std::shared_ptr<const std::remove_cvref_t<std::invoke_result_t<Fetch&>>> run(
      std::string_view key, std::chrono::steady_clock::time_point deadline, Fetch&& fetch) {
    using Value = std::remove_cvref_t<std::invoke_result_t<Fetch&>>;
    auto joined = join(key);
    if (!joined.leads) return std::static_pointer_cast<const Value>(await(*joined.flight, deadline));
    std::shared_ptr<const Value> value;
    try {
      value = std::make_shared<const Value>(std::invoke(fetch));
    } catch (...) {
      land(joined.flight, nullptr, std::current_exception());
      throw;
    }
    land(joined.flight, value, nullptr);
    return value;
  }

  // How many callers wait for the fetch of `key` now, its leader aside.
  [[nodiscard]] std::size_t waiting(std::string_view key) const;
  // How many keys are in flight now.
  [[nodiscard]] std::size_t flights() const;

  // The leader's failure, as each waiter throws it again (public for the functions
  // of the source that make and throw it).
  struct Failure {
    enum class Kind { none, io, timeout, memory, other };
    Kind kind = Kind::none;
    std::string message;  // of io and timeout, with their step and code
    IoStep step = IoStep::read;
    std::error_code code;
    std::exception_ptr other;  // the leader's own exception, of other
  };

 private:
  struct Flight {
    std::string key;
    std::condition_variable landed;
    bool done = false;
    std::size_t waiting = 0;
    std::shared_ptr<const void> value;
    Failure failure;
  };
  struct Joined {
    std::shared_ptr<Flight> flight;
    bool leads = false;
  };

  Joined join(std::string_view key);
  // Hands the leader's outcome to the flight's waiters and forgets its key.
  void land(const std::shared_ptr<Flight>& flight, std::shared_ptr<const void> value, const std::exception_ptr& error);
  std::shared_ptr<const void> await(Flight& flight, std::chrono::steady_clock::time_point deadline);

  mutable std::mutex mutex_;
  std::unordered_map<std::string_view, std::shared_ptr<Flight>> flights_;  // views of the flights' own keys
};

}  // namespace Net::Weather::detail
