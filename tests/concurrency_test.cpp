// Many threads calling getConditions at once against the stand-in service, every
// result checked. Also run under ThreadSanitizer in CI.
#include <net/weather.hpp>

#include <gtest/gtest.h>

#include "support/stand_in_service.hpp"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Net::Weather::getConditions;

constexpr int threadCount = 64;
constexpr int callsPerThread = 50;
const std::string apiKey = "concurrency-key-7d1e";

const std::string strelsau =
    R"(Observation {obsTime = "Last Updated on March 4, 7:15 AM RMT", obsWeather = "Light Drizzle", )"
    R"form(obsTemp = 51.8, obsRelHumidity = "87%", obsWind = "From the SW at 6 MPH", obsFeelsLike = "51.8 F (11.0 C)"})form";

// What a call gave, as text: the observation's form, "absent", or the exception.
std::string outcomeOf(const std::string& place, const std::string& region) {
  // Any other exception type would leave the thread's function and end the whole process through
  // std::terminate.
  try {
    const auto observation = getConditions(apiKey, place, region);
    return observation ? Net::Weather::show(*observation) : "absent";
  } catch (const Net::Weather::IOError& error) {
    return std::string("IOError: ") + error.what();
  } catch (const Net::Weather::InvalidUrl&) {
    return "InvalidUrl";
  }
}

struct Call {
  std::string place, region, expected;
};

// Runs `calls[(thread + i) % size]` for each call of each thread; returns the mismatches.
std::vector<std::string> runConcurrently(const std::vector<Call>& calls, int perThread) {
  std::mutex mutex;
  std::vector<std::string> mismatches;
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t) {
    // `t` is copied because the loop changes it while threads run; the references stay valid
    // because every thread is joined before the return.
    threads.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        // Neighbouring threads start on different entries: with six calls, thread 3 at i = 4 takes
        // 7 % 6 = 1. `calls` must not be empty.
        const Call& call = calls[static_cast<std::size_t>(t + i) % calls.size()];
        const std::string outcome = outcomeOf(call.place, call.region);
        if (outcome != call.expected) {
          const std::lock_guard lock(mutex);
          mismatches.push_back(call.place + ": " + outcome);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return mismatches;
}

TEST(Concurrency, SixtyFourThreadsOfFiftyMixedCalls) {
  Net::Weather::testing::StandInService service(apiKey);
  const std::vector<Call> calls = {
      {"Strelsau", "Ruritania", strelsau},        {"Atlantis", "Ruritania", "absent"},
      {"not a place", "Ruritania", "InvalidUrl"}, {"reset", "Faults", "IOError: read: Connection reset by peer"},
      {"status500", "Faults", strelsau},          {"redirect", "Faults", "absent"},
  };
  const auto mismatches = runConcurrently(calls, callsPerThread);
  // The streamed part runs only on failure, so front() is never called on an empty vector.
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " wrong results, first: " << mismatches.front();

  // InvalidUrl is still expected below with the service stopped.
  service.stop();
  const std::vector<Call> refused = {
      {"Strelsau", "Ruritania", "IOError: connect to localhost port 80: Connection refused"},
      {"bad place", "Ruritania", "InvalidUrl"}};
  const auto refusedMismatches = runConcurrently(refused, 10);
  EXPECT_TRUE(refusedMismatches.empty()) << refusedMismatches.front();
}

}  // namespace
