// Many threads calling getConditions at once against the stand-in service, every
// result checked, and the connections that threads polling one Client keep. Also run
// under ThreadSanitizer in CI.
#include <net/weather.hpp>

#include <gtest/gtest.h>

#include "support/stand_in_service.hpp"

#include <atomic>
#include <fstream>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Net::Weather::Client;
using Net::Weather::ClientOptions;
using Net::Weather::getConditions;
using Net::Weather::testing::StandInService;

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
  StandInService service(apiKey);
  const std::vector<Call> calls = {
      {"Strelsau", "Ruritania", strelsau},        {"Atlantis", "Ruritania", "absent"},
      {"not a place", "Ruritania", "InvalidUrl"}, {"reset", "Faults", "IOError: read: Connection reset by peer"},
      {"status500", "Faults", strelsau},          {"redirect", "Faults", "absent"},
  };
  const auto mismatches = runConcurrently(calls, callsPerThread);
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " wrong results, first: " << mismatches.front();

  service.stop();
  const std::vector<Call> refused = {
      {"Strelsau", "Ruritania", "IOError: connect to localhost port 80: Connection refused"},
      {"bad place", "Ruritania", "InvalidUrl"}};
  const auto refusedMismatches = runConcurrently(refused, 10);
  EXPECT_TRUE(refusedMismatches.empty()) << refusedMismatches.front();
}

// What the service saw of a polling program: its connections and requests, and the
// calls that got an observation.
struct PollingRun {
  int connections = 0;
  int requests = 0;
  int observed = 0;
};

// `threads` threads poll a place each through one Client, `rounds` times, all of a
// round's calls released at once. The service answers each after a pause, so that
// a round's calls are in flight together, as a poller's are.
PollingRun pollInRounds(const ClientOptions& options, int threads, int rounds) {
  StandInService service(apiKey, {"--any-place", "--delay", "0.2"});
  const Client client(options);
  std::atomic<int> observed{0};
  for (int round = 0; round < rounds; ++round) {
    std::latch start(threads);
    std::vector<std::thread> pollers;
    for (int t = 0; t < threads; ++t) {
      pollers.emplace_back([&, t] {
        start.arrive_and_wait();
        if (client.getConditions(apiKey, "Polder" + std::to_string(t), "Lowlands")) ++observed;
      });
    }
    for (auto& poller : pollers) poller.join();
  }
  service.stop();
  PollingRun run;
  run.observed = observed.load();
  std::ifstream log(service.logFile());
  for (std::string line; std::getline(log, line);) {
    run.connections += line.find("\tconnect\t") != std::string::npos ? 1 : 0;
    run.requests += line.find("\trequest\t") != std::string::npos ? 1 : 0;
  }
  return run;
}

// By default a Client keeps a connection for each call it had in flight, so later
// rounds open none; an explicit idleConnections still caps what stays between rounds.
TEST(Concurrency, ThreadsPollingOneClientKeepAConnectionEach) {
  constexpr int threads = 30;
  constexpr int rounds = 3;
  const auto byDefault = pollInRounds(ClientOptions{}, threads, rounds);
  EXPECT_EQ(byDefault.requests, threads * rounds);
  EXPECT_EQ(byDefault.observed, threads * rounds);
  EXPECT_GE(byDefault.connections, 1);
  EXPECT_LE(byDefault.connections, threads);

  const auto fourKept = pollInRounds(ClientOptions{.idleConnections = 4}, threads, rounds);
  EXPECT_EQ(fourKept.observed, threads * rounds);
  EXPECT_GT(fourKept.connections, threads);
}

}  // namespace
