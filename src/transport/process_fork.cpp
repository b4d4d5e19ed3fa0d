#include "process_fork.hpp"

#include <pthread.h>

#include <atomic>

namespace Net::Weather::detail {
namespace {

std::atomic<std::uint64_t> generation{0};

// Registered once, before any state that asks can have been kept: as the library
// loads, or at the first ask should that come first.
struct CountForks {
  CountForks() {
    ::pthread_atfork(nullptr, nullptr, [] { generation.fetch_add(1, std::memory_order_relaxed); });
  }
};

}  // namespace

std::uint64_t processGeneration() noexcept {
  static const CountForks counting;
  return generation.load(std::memory_order_relaxed);
}

namespace {

// Registered as the library loads, before the program has threads that fork.
[[maybe_unused]] const std::uint64_t generationAtLoad = processGeneration();

}  // namespace

}  // namespace Net::Weather::detail
