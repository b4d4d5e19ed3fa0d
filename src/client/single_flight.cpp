/*
 * Keeps the table of running fetches behind one mutex. The caller that finds no flight for its key
 * in join leads and must call land, even when its fetch fails; the others sleep in awaitLanding on
 * that flight's own condition.
 */
#include "single_flight.hpp"

#include "../transport/stoppable_wait.hpp"

#include <utility>

namespace Net::Weather::detail {

SingleFlight::Joined SingleFlight::join(std::string_view key) {
  std::shared_ptr<Flight> parents;  // let go outside the lock
  const std::lock_guard lock(mutex_);
  if (const auto found = flights_.find(key); found != flights_.end()) {
    if (found->second->generation == processGeneration()) {
      ++found->second->waiting;
      return {found->second, false};
    }
    // Holding the flight here also keeps its key's text alive through the erase, since the map's
    // key is a view of it.
    parents = std::move(found->second);
    flights_.erase(found);
  }
  auto flight = std::make_shared<Flight>();
  flight->key = std::string(key);
  // The view must be of the flight's copy, as the caller's key may be gone after the call.
  flights_.emplace(flight->key, flight);
  return {std::move(flight), true};
}

void SingleFlight::land(const std::shared_ptr<Flight>& flight, std::shared_ptr<const void> value) {
  {
    const std::lock_guard lock(mutex_);
    flight->done = true;
    flight->value = std::move(value);
    // Waiters still hold the flight, so they can read its value after this.
    flights_.erase(flight->key);
  }
  flight->landed.notify_all();
}

SingleFlight::Landing SingleFlight::awaitLanding(Flight& flight, const Deadline& deadline) {
  std::unique_lock lock(mutex_);
  (void)waitUntilReady(flight.landed, lock, deadline, [&] { return flight.done; });
  --flight.waiting;
  // A landing that coincides with the deadline still counts; done with a null value makes run
  // start over.
  return {flight.done, flight.done ? flight.value : nullptr};
}

std::size_t SingleFlight::waiting(std::string_view key) const {
  const std::lock_guard lock(mutex_);
  const auto found = flights_.find(key);
  return found == flights_.end() ? 0 : found->second->waiting;
}

std::size_t SingleFlight::flights() const {
  const std::lock_guard lock(mutex_);
  return flights_.size();
}

}  // namespace Net::Weather::detail
