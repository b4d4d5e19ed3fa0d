// The reply cache's hit, the path a call takes when a fresh reply is kept: on one
// thread, and from eight threads at once on one target (all calls for the same
// place) and on 64 targets. Each hit reads the steady clock as a call does. And the
// heap a full cache holds against its `bytes`: realistic replies for many places,
// and replies of as many empty header fields as a reply may have.
#include <benchmark/benchmark.h>

#include "../src/client/reply_cache.hpp"
#include "../src/http/reply_reader.hpp"
#include "realistic_reply.hpp"

#include <malloc.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

// Every allocation in this binary is counted, to report allocations per hit.
// (GCC takes the replaced operators' malloc and free for a mismatch.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
std::atomic<std::uint64_t> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace Net::Weather::detail;
using std::chrono::steady_clock;

std::string targetOf(std::size_t place) {
  return "/api/bench-key-0123456789/conditions/q/Ruritania/Place" + std::to_string(place) + ".json";
}

StoredReply freshReply() {
  return {200,
          {{"Content-Type", "application/json"},
           {"Cache-Control", "public, max-age=3600"},
           {"ETag", "\"5f3a-b2c1\""},
           {"Date", "Mon, 02 Mar 2026 10:00:00 GMT"},
           {"Content-Length", "3400"}},
          Net::Weather::bench::realisticReply()};
}

// One cache for all the threads of a benchmark, filled with `places` fresh replies.
ReplyCache& filledCache(std::size_t places) {
  static ReplyCache cache({256, 8 << 20, std::chrono::seconds{0}});
  const ReplyArrival now{std::chrono::system_clock::now(), steady_clock::now()};
  for (std::size_t i = 0; i < places; ++i) cache.store(targetOf(i), freshReply(), now);
  return cache;
}

void hits(benchmark::State& state, std::size_t places) {
  static ReplyCache* cache = nullptr;
  if (state.thread_index() == 0) cache = &filledCache(places);
  std::vector<std::string> targets;
  for (std::size_t i = 0; i < places; ++i) targets.push_back(targetOf(i));
  std::size_t next = static_cast<std::size_t>(state.thread_index());
  const auto allocationsBefore = allocations.load();
  for (auto _ : state) {
    auto found = cache->lookup(targets[next++ % places], steady_clock::now());
    if (found.outcome != LookupOutcome::hit) state.SkipWithError("not a hit");
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  if (state.threads() == 1) {
    state.counters["allocations_per_hit"] = benchmark::Counter(
        static_cast<double>(allocations.load() - allocationsBefore) / static_cast<double>(state.iterations()));
  }
}

void ReplyCache_Hit_OneTarget(benchmark::State& state) { hits(state, 1); }
void ReplyCache_Hit_64Targets(benchmark::State& state) { hits(state, 64); }

BENCHMARK(ReplyCache_Hit_OneTarget)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(ReplyCache_Hit_64Targets)->Threads(1)->Threads(8)->UseRealTime();

// The heap in use, as glibc's malloc counts it (every operator new above is a malloc).
std::size_t heapInUse() { return ::mallinfo2().uordblks; }

// A reply as the reader leaves it with the most fields it lets one have, all empty:
// the reply whose text says least of what it holds.
StoredReply emptyFieldsReply() {
  StoredReply reply{200, {{"Cache-Control", "max-age=3600"}}, "{}"};
  reply.fields.resize(ReplyLimits{}.headerFields);
  return reply;
}

// Fills a cache of the default 8 MiB with `places` replies made by `make`, and reports
// how much the heap grew against the cache's `bytes` (heap_per_limit: at most a small
// multiple of 1 is the goal) and how many replies it kept.
void filledHeap(benchmark::State& state, StoredReply (*make)(), std::size_t places) {
  constexpr std::size_t limit = std::size_t{8} << 20;
  std::size_t growth = 0;
  std::size_t kept = 0;
  for (auto _ : state) {
    const auto before = heapInUse();
    {
      ReplyCache cache({places, limit, std::chrono::seconds{0}});
      const ReplyArrival now{std::chrono::system_clock::now(), steady_clock::now()};
      for (std::size_t i = 0; i < places; ++i) cache.store(targetOf(i), make(), now);
      growth = heapInUse() - before;
      kept = cache.entries();
    }
  }
  state.counters["heap_per_limit"] = static_cast<double>(growth) / static_cast<double>(limit);
  state.counters["heap_mib"] = static_cast<double>(growth) / static_cast<double>(std::size_t{1} << 20);
  state.counters["entries_kept"] = static_cast<double>(kept);
}

void ReplyCache_Heap_RealisticReplies(benchmark::State& state) { filledHeap(state, freshReply, 100'000); }
void ReplyCache_Heap_EmptyFieldReplies(benchmark::State& state) { filledHeap(state, emptyFieldsReply, 20'000); }

BENCHMARK(ReplyCache_Heap_RealisticReplies)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ReplyCache_Heap_EmptyFieldReplies)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
