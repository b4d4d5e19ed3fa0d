#include "single_flight.hpp"

#include <net/weather/client.hpp>

#include <utility>

namespace Net::Weather::detail {

SingleFlight::Joined SingleFlight::join(std::string_view key) {
  const std::lock_guard lock(mutex_);
  if (const auto found = flights_.find(key); found != flights_.end()) {
    ++found->second->waiting;
    return {found->second, false};
  }
  auto flight = std::make_shared<Flight>();
  flight->key = std::string(key);
  flights_.emplace(flight->key, flight);
  return {std::move(flight), true};
}

void SingleFlight::land(const std::shared_ptr<Flight>& flight, std::shared_ptr<const void> value,
                        std::exception_ptr error) {
  {
    const std::lock_guard lock(mutex_);
    flight->done = true;
    flight->value = std::move(value);
    flight->error = std::move(error);
    flights_.erase(flight->key);
  }
  flight->landed.notify_all();
}

std::shared_ptr<const void> SingleFlight::await(Flight& flight, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  const bool done = flight.landed.wait_until(lock, deadline, [&] { return flight.done; });
  --flight.waiting;
  if (!done) throw TimeoutError("wait: timed out");
  if (flight.error) std::rethrow_exception(flight.error);
  return flight.value;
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
