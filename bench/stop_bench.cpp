// What a Client call's stop_token costs and how soon a stop ends a call:
// - from request_stop() on another thread to the call's return, for a call stalled
//   in the read (a reply that never comes) and one in the pause before a retry; the
//   time per iteration is that latency, with its median and worst as counters;
// - a call on a kept HTTPS connection without a token, with a default token and with
//   a std::stop_source's token that is never stopped; the time per iteration is the
//   calling thread's CPU time, which the loopback server's threads do not add to.
// Run inside a private network namespace with NET_WEATHER_TLS_CERTIFICATES naming
// the folder support/make-test-certificates wrote (scripts/bench).
#include <net/weather/client.hpp>

#include <benchmark/benchmark.h>

#include "realistic_reply.hpp"
#include "support/scripted_server.hpp"
#include "support/tls_server.hpp"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Net::Weather::Client;
using Net::Weather::ClientOptions;
using Net::Weather::testing::httpReply;
using Net::Weather::testing::ScriptedServer;

const std::string apiKey = "bench-key-0123456789";

std::string certificateFolder() {
  const char* folder = std::getenv("NET_WEATHER_TLS_CERTIFICATES");
  if (folder == nullptr) throw std::runtime_error("NET_WEATHER_TLS_CERTIFICATES names no folder");
  return folder;
}

// Waits until `server` has read `count` requests; false after 10 s.
bool untilRequests(const ScriptedServer& server, std::size_t count) {
  for (int i = 0; i < 10'000 && server.requests().size() < count; ++i) std::this_thread::sleep_for(1ms);
  return server.requests().size() >= count;
}

// Calls `client` on a thread of its own, stops it once `server` has its request and
// the call has settled into its wait, and times the stop to the call's return.
void stopToReturn(benchmark::State& state, const ClientOptions& options, ScriptedServer::Script script) {
  ScriptedServer server(std::move(script), 8080);
  const Client client(options);
  std::vector<double> latencies;
  std::size_t requests = 0;
  for (auto _ : state) {
    std::stop_source source;
    std::atomic<Clock::rep> returned{0};
    std::jthread call([&] {
      try {
        (void)client.getConditions(apiKey, "Strelsau", "Ruritania", source.get_token());
      } catch (const Net::Weather::IOError&) {
      }
      returned = Clock::now().time_since_epoch().count();
    });
    if (!untilRequests(server, ++requests)) {
      state.SkipWithError("the server saw no request");
      source.request_stop();
      break;
    }
    std::this_thread::sleep_for(5ms);  // into the wait: the read's poll, or the pause
    const auto stoppedAt = Clock::now();
    source.request_stop();
    call.join();
    const std::chrono::duration<double> latency(Clock::time_point(Clock::duration(returned.load())) - stoppedAt);
    state.SetIterationTime(latency.count());
    latencies.push_back(latency.count() * 1e3);
  }
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  state.counters["median_ms"] = latencies[latencies.size() / 2];
  state.counters["worst_ms"] = latencies.back();
}

void BM_StopToReturnInTheRead(benchmark::State& state) {
  stopToReturn(state, {.service = "http://127.0.0.1:8080", .timeout = 60s}, ScriptedServer::sendingAndHolding(""));
}
BENCHMARK(BM_StopToReturnInTheRead)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

void BM_StopToReturnInARetryPause(benchmark::State& state) {
  // A pause of at least 10 s before each retry of a 503.
  stopToReturn(state,
               {.service = "http://127.0.0.1:8080",
                .timeout = 60s,
                .retry = {.attempts = 2, .maxDelay = 30s, .maxCooldown = 0s}},
               ScriptedServer::replying(httpReply(503, "{}", "application/json", "Retry-After: 10\r\n")));
}
BENCHMARK(BM_StopToReturnInARetryPause)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

// The calling thread's CPU time so far.
double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

enum class Token { none, defaulted, neverStopped };

// One call on a kept HTTPS connection, the server's threads aside.
void keptHttpsCall(benchmark::State& state, Token token) {
  Net::Weather::testing::TlsServerSettings settings;
  settings.defaultIdentity = Net::Weather::testing::identityIn(certificateFolder(), "ip-address");
  settings.reply = httpReply(200, Net::Weather::bench::realisticReply());
  settings.keepsConnections = true;
  settings.tls13Only = true;
  const Net::Weather::testing::TlsServer server(settings, 8443);
  const Client client({.service = "https://127.0.0.1:8443", .timeout = 20s, .caFile = certificateFolder() + "/ca.pem"});
  std::stop_source source;
  const auto call = [&] {
    switch (token) {
      case Token::none: return client.getConditions(apiKey, "Strelsau", "Ruritania");
      case Token::defaulted: return client.getConditions(apiKey, "Strelsau", "Ruritania", std::stop_token{});
      case Token::neverStopped: return client.getConditions(apiKey, "Strelsau", "Ruritania", source.get_token());
    }
    return client.getConditions(apiKey, "Strelsau", "Ruritania");
  };
  if (!call()) {  // the connection made and kept before the timing
    state.SkipWithError("no observation");
    return;
  }
  for (auto _ : state) {
    const double before = threadCpuSeconds();
    benchmark::DoNotOptimize(call());
    state.SetIterationTime(threadCpuSeconds() - before);
  }
}

void BM_KeptHttpsCallWithoutAToken(benchmark::State& state) { keptHttpsCall(state, Token::none); }
void BM_KeptHttpsCallWithADefaultToken(benchmark::State& state) { keptHttpsCall(state, Token::defaulted); }
void BM_KeptHttpsCallWithANeverStoppedToken(benchmark::State& state) { keptHttpsCall(state, Token::neverStopped); }
BENCHMARK(BM_KeptHttpsCallWithoutAToken)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeptHttpsCallWithADefaultToken)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeptHttpsCallWithANeverStoppedToken)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
