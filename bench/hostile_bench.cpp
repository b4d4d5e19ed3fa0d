// Hostile replies must cost time in proportion to their size. Each family is decoded,
// or read as HTTP, at two sizes, ten to a hundred times apart; scripts/bench compares
// the time per byte at the larger size with that at the smaller.
#include <net/weather.hpp>

#include <benchmark/benchmark.h>

#include "../src/decoding/conditions_reply.hpp"
#include "../src/http/reply_reader.hpp"
#include "support/memory_reply_source.hpp"
#include "support/scripted_server.hpp"

#include <functional>
#include <string>

namespace {

using Make = std::function<std::string(std::size_t)>;

std::string nestedArrays(std::size_t n) { return std::string(n, '[') + std::string(n, ']'); }

std::string manyMembers(std::size_t n) {
  std::string text = "{";
  for (std::size_t i = 0; i < n; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return text + "\"current_observation\":null}";
}

std::string repeatedKey(std::size_t n) {
  std::string text = "{\"current_observation\":{";
  for (std::size_t i = 0; i < n; ++i) text += "\"temp_f\":" + std::to_string(i) + ",";
  return text + "\"weather\":\"w\"}}";
}

std::string longNumber(std::size_t n) {
  return R"({"current_observation":{"observation_time":"t","weather":"w","temp_f":1)" + std::string(n, '3') +
         R"(,"relative_humidity":"h","wind_string":"w","feelslike_string":"f"}})";
}

std::string longString(std::size_t n) {
  std::string text(n, 'x');
  for (std::size_t i = 0; i < n; i += 64) text[i] = '\xc3', text[i + 1 < n ? i + 1 : i] = '\xa9';
  if (n > 0 && static_cast<unsigned char>(text.back()) == 0xc3) text.back() = 'x';
  return R"({"current_observation":{"observation_time":"t","weather":")" + text +
         R"(","temp_f":1,"relative_humidity":"h","wind_string":"w","feelslike_string":"f"}})";
}

// A chunked reply whose last chunk-size line is half of it (leading zeros and an
// extension) and whose trailer is the other half, in short fields.
std::string longLastChunkLine(std::size_t n) {
  using Net::Weather::testing::chunkedReplyHead;
  using Net::Weather::testing::repeated;
  const std::string fieldLine = "T: t\r\n";
  return chunkedReplyHead() + "2\r\nok\r\n" + std::string(n / 4, '0') + ";e=" + std::string(n / 4, 'e') + "\r\n" +
         repeated(fieldLine, n / 2 / fieldLine.size()) + "\r\n";
}

// Reads the reply from memory one byte at a time, as a slow peer would send it.
void readFamily(benchmark::State& state, const Make& make) {
  const std::string reply = make(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Net::Weather::testing::MemoryReplySource source(reply, 1);
    auto outcome = Net::Weather::detail::readReply(source);
    if (!outcome.ok()) state.SkipWithError("not read");
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reply.size()));
  state.counters["bytes"] = static_cast<double>(reply.size());
}

void decodeFamily(benchmark::State& state, const Make& make) {
  const std::string body = make(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto observation = Net::Weather::detail::decodeReplyBody(body).observation;
    benchmark::DoNotOptimize(observation);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
  state.counters["bytes"] = static_cast<double>(body.size());
}

}  // namespace

BENCHMARK_CAPTURE(decodeFamily, Hostile_NestedArrays, Make(nestedArrays))->Arg(100000)->Arg(10000000);
BENCHMARK_CAPTURE(decodeFamily, Hostile_ManyMembers, Make(manyMembers))->Arg(10000)->Arg(1000000);
BENCHMARK_CAPTURE(decodeFamily, Hostile_RepeatedKey, Make(repeatedKey))->Arg(10000)->Arg(1000000);
BENCHMARK_CAPTURE(decodeFamily, Hostile_LongNumber, Make(longNumber))->Arg(10000)->Arg(1000000);
// Both sizes well past the caches, so that the comparison shows the algorithm alone.
BENCHMARK_CAPTURE(decodeFamily, Hostile_LongString, Make(longString))->Arg(10000000)->Arg(100000000);
BENCHMARK_CAPTURE(readFamily, Hostile_LongLastChunkLine, Make(longLastChunkLine))->Arg(20000)->Arg(400000);
BENCHMARK_MAIN();
