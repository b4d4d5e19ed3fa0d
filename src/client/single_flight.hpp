// One fetch for many askers: calls for a key that come while a fetch for it runs wait
// for that fetch and share its value instead of making their own.
#pragma once

#include "../transport/deadline.hpp"
#include "../transport/process_fork.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
  // Every caller of one flight gets the same value, which a fetch that may fail
  // holds its failure in: no exception crosses from one thread to another. A leader
  // whose fetch throws rethrows it alone, and one whose value `shareable` refuses
  // (a fetch its own stop ended) keeps it alone; its waiters then start over, one of
  // them leading a fetch of its own. A waiter still waiting when `deadline` passes
  // or its stop comes gives up alone and gets null; the leader does not watch
  // `deadline`, its fetch keeps to the caller's own. A child of fork() never waits
  // for a flight its parent started, whose leader is a thread the child does not
  // have: it leads a fetch of its own.
  template <class Fetch, class Shareable>
  std::shared_ptr<const std::remove_cvref_t<std::invoke_result_t<Fetch&>>> run(std::string_view key,
                                                                               const Deadline& deadline, Fetch&& fetch,
                                                                               Shareable&& shareable) {
    using Value = std::remove_cvref_t<std::invoke_result_t<Fetch&>>;
    for (;;) {
      auto joined = join(key);
      if (joined.leads) return lead<Value>(joined.flight, fetch, shareable);
      const auto landed = awaitLanding(*joined.flight, deadline);
      if (landed.value) return std::static_pointer_cast<const Value>(landed.value);
      if (!landed.done) return nullptr;
      // The leader gave up without a value: fetch afresh.
    }
  }

  // As above, every value shared.
  template <class Fetch>
  std::shared_ptr<const std::remove_cvref_t<std::invoke_result_t<Fetch&>>> run(std::string_view key,
                                                                               const Deadline& deadline,
                                                                               Fetch&& fetch) {
    return run(key, deadline, std::forward<Fetch>(fetch), [](const auto&) { return true; });
  }

  // How many callers wait for the fetch of `key` now, its leader aside.
  [[nodiscard]] std::size_t waiting(std::string_view key) const;
  // How many keys are in flight now.
  [[nodiscard]] std::size_t flights() const;

 private:
  struct Flight {
    std::string key;
    std::condition_variable_any landed;  // for the stop_token wait of waitUntilReady
    bool done = false;
    std::size_t waiting = 0;
    std::shared_ptr<const void> value;               // null when the leader gave up
    std::uint64_t generation = processGeneration();  // the process whose leader fetches
  };
  struct Joined {
    std::shared_ptr<Flight> flight;
    bool leads = false;
  };
  struct Landing {
    bool done = false;
    std::shared_ptr<const void> value;
  };

  template <class Value, class Fetch, class Shareable>
  std::shared_ptr<const Value> lead(const std::shared_ptr<Flight>& flight, Fetch& fetch, Shareable& shareable) {
    std::shared_ptr<const Value> value;
    try {
      value = std::make_shared<const Value>(std::invoke(fetch));
    } catch (...) {
      land(flight, nullptr);
      throw;
    }
    land(flight, std::invoke(shareable, *value) ? value : nullptr);
    return value;
  }

  Joined join(std::string_view key);
  // Hands the leader's value (null: none) to the flight's waiters and forgets its key.
  void land(const std::shared_ptr<Flight>& flight, std::shared_ptr<const void> value);
  // The one wait of a merged call: for the leader's landing, until `deadline` or its stop.
  Landing awaitLanding(Flight& flight, const Deadline& deadline);

  mutable std::mutex mutex_;
  std::unordered_map<std::string_view, std::shared_ptr<Flight>> flights_;  // views of the flights' own keys
};

}  // namespace Net::Weather::detail
