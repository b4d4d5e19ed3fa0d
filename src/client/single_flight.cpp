/*
 * Lets concurrent calls for one key share a single fetch. The first caller through join leads and
 * runs the fetch, while later ones find its flight in the map and block in await until land
 * publishes a value or a failure. One mutex guards the map and every flight's state. The leader
 * must land its flight even when the fetch throws, since nothing else takes the key out of the
 * map.
 */
#include "single_flight.hpp"

#include <net/weather/client.hpp>

#include <new>
#include <utility>

namespace Net::Weather::detail {
namespace {

SingleFlight::Failure failureOf(const std::exception_ptr& error) {
  using Kind = SingleFlight::Failure::Kind;
  if (!error) return {};
  // The timeout handler comes first because one for IOError would also take a TimeoutError, and
  // waiters would lose the distinction.
  try {
    std::rethrow_exception(error);
  } catch (const TimeoutError& e) {
    return {Kind::timeout, e.what(), e.step(), e.code(), nullptr};
  } catch (const IOError& e) {
    return {Kind::io, e.what(), e.step(), e.code(), nullptr};
  } catch (const std::bad_alloc&) {
    return {Kind::memory, {}, IoStep::read, {}, nullptr};
  } catch (...) {
    return {Kind::other, {}, IoStep::read, {}, error};
  }
}

[[noreturn]] void raise(const SingleFlight::Failure& failure) {
  using Kind = SingleFlight::Failure::Kind;
  switch (failure.kind) {
    case Kind::timeout: throw TimeoutError(failure.step, failure.code, failure.message);
    case Kind::io: throw IOError(failure.step, failure.code, failure.message);
    case Kind::memory: throw std::bad_alloc();
    case Kind::none:
    case Kind::other: break;
  }
  // Only other gets here: await raises nothing for none, whose exception pointer is null and must
  // not be rethrown.
  std::rethrow_exception(failure.other);
}

}  // namespace

SingleFlight::Joined SingleFlight::join(std::string_view key) {
  const std::lock_guard lock(mutex_);
  if (const auto found = flights_.find(key); found != flights_.end()) {
    ++found->second->waiting;
    return {found->second, false};
  }
  auto flight = std::make_shared<Flight>();
  flight->key = std::string(key);
  // The map's key is a view of the flight's own string, so that string is set first and must not
  // change while mapped.
  flights_.emplace(flight->key, flight);
  return {std::move(flight), true};
}

void SingleFlight::land(const std::shared_ptr<Flight>& flight, std::shared_ptr<const void> value,
                        const std::exception_ptr& error) {
  // Before the lock, as it rethrows to see the kind. A flight must land, so with no
  // memory to copy a message the waiters share the leader's exception instead.
  Failure failure;
  try {
    failure = failureOf(error);
  } catch (...) {
    failure = {Failure::Kind::other, {}, IoStep::read, {}, error};
  }
  {
    const std::lock_guard lock(mutex_);
    flight->done = true;
    flight->value = std::move(value);
    flight->failure = std::move(failure);
    // Waiters hold their own pointers to the flight, so they still read its result after this.
    flights_.erase(flight->key);
  }
  flight->landed.notify_all();
}

std::shared_ptr<const void> SingleFlight::await(Flight& flight, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // The result is the predicate's last value, so a flight that landed by the deadline's wake-up
  // still counts as done.
  const bool done = flight.landed.wait_until(lock, deadline, [&] { return flight.done; });
  --flight.waiting;
  // The wait is for a reply the leader reads: a read that timed out, for this caller.
  if (!done) throw TimeoutError(IoStep::read, make_error_code(Errc::timedOut), "read: timed out");
  if (flight.failure.kind != Failure::Kind::none) raise(flight.failure);
  return flight.value;
}

std::size_t SingleFlight::waiting(std::string_view key) const {
  const std::lock_guard lock(mutex_);
  const auto found = flights_.find(key);
  // Zero means either no flight or a leader without waiters.
  return found == flights_.end() ? 0 : found->second->waiting;
}

std::size_t SingleFlight::flights() const {
  const std::lock_guard lock(mutex_);
  return flights_.size();
}

}  // namespace Net::Weather::detail
