// The text form: show of one observation, showList of many, and how the cost grows
// with the length written (it must grow linearly: each piece is appended once).
#include <net/weather.hpp>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using Net::Weather::Observation;

Observation typical() {
  return {
      "Last Updated on March 4, 7:15 AM RMT", "Light Drizzle", 51.8F, "87%", "From the SW at 6 MPH", "51.8 F (11.0 C)"};
}

Observation withTextsOf(std::size_t length) {
  // Mostly plain ASCII with a few characters that need escaping or are multi-byte.
  std::string text;
  while (text.size() < length) text += "Light drizzle \"and\" caf\xc3\xa9\n";
  text.resize(length);
  return {text, text, -3.25F, text, text, text};
}

void runShow(benchmark::State& state, const Observation& observation) {
  std::size_t written = 0;
  for (auto _ : state) {
    const std::string form = Net::Weather::show(observation);
    written += form.size();
    benchmark::DoNotOptimize(form.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(written));
}

void Show_Typical(benchmark::State& state) { runShow(state, typical()); }

// The cost of one form as its texts grow: expected O(N).
void Show_TextLength(benchmark::State& state) {
  runShow(state, withTextsOf(static_cast<std::size_t>(state.range(0))));
  state.SetComplexityN(state.range(0));
}

// showList of N observations into one text: expected O(N).
void ShowList_Count(benchmark::State& state) {
  const std::vector<Observation> observations(static_cast<std::size_t>(state.range(0)), typical());
  std::size_t written = 0;
  for (auto _ : state) {
    std::string out;
    Net::Weather::showList(observations, out);
    written += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(written));
  state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(Show_Typical);
BENCHMARK(Show_TextLength)->RangeMultiplier(10)->Range(10, 1000000)->Complexity(benchmark::oN);
BENCHMARK(ShowList_Count)->RangeMultiplier(10)->Range(10, 10000)->Complexity(benchmark::oN);
BENCHMARK_MAIN();
