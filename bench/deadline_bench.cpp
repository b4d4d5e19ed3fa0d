// How far past its deadline an exchange ends when a step stalls: a name server that
// never answers, an address that drops SYNs, a peer that takes no request, a reply
// that never comes and one that trickles a byte every 100 ms. Each kind runs a fixed
// number of exchanges with a 200 ms deadline and reports the median and the largest
// overshoot. Run inside a private network namespace with the tests' hosts and
// resolv.conf (scripts/bench), on loopback only.
#include <benchmark/benchmark.h>

#include "../src/http/exchange.hpp"
#include "support/scripted_server.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Net::Weather::detail::Deadline;
using Net::Weather::detail::exchange;
using Net::Weather::detail::ExchangeSettings;
using Net::Weather::detail::ServiceOrigin;
using Net::Weather::testing::ScriptedServer;
using namespace std::chrono_literals;

constexpr auto deadline = 200ms;
constexpr int exchangesPerKind = 10;

// Runs the exchanges against what `stall` sets up, and reports their overshoot.
void measureOvershoot(benchmark::State& state, const std::function<std::shared_ptr<void>()>& stall,
                      const std::string& host, const std::string& target, const std::string& expected) {
  const auto servers = stall();
  const ServiceOrigin origin{.host = host, .port = "80", .hostHeader = host, .tls = false};
  std::vector<double> overshootMs;
  for (auto _ : state) {
    for (int i = 0; i < exchangesPerKind; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const auto outcome = exchange(
          origin, target, ExchangeSettings{.deadline = Deadline::after(deadline), .tls = nullptr, .limits = {}});
      const auto took = std::chrono::steady_clock::now() - start;
      if (outcome.ok() || outcome.failure().text() != expected) {
        state.SkipWithError(("not " + expected + ": " + (outcome.ok() ? "a reply" : outcome.failure().text())).c_str());
        return;
      }
      overshootMs.push_back(std::chrono::duration<double, std::milli>(took - deadline).count());
    }
  }
  std::sort(overshootMs.begin(), overshootMs.end());
  const std::size_t middle = overshootMs.size() / 2;
  state.counters["overshoot_median_ms"] =
      overshootMs.size() % 2 == 1 ? overshootMs[middle] : (overshootMs[middle - 1] + overshootMs[middle]) / 2;
  state.counters["overshoot_max_ms"] = overshootMs.back();
}

template <class Server, class... Arguments>
std::function<std::shared_ptr<void>()> serving(Arguments... arguments) {
  return [=] { return std::make_shared<Server>(arguments...); };
}

void Overshoot_Resolve(benchmark::State& state) {
  measureOvershoot(state, serving<Net::Weather::testing::SilentNameServer>(), "unanswered.test", "/",
                   "resolve unanswered.test port 80: timed out");
}

void Overshoot_Connect(benchmark::State& state) {
  measureOvershoot(state, serving<Net::Weather::testing::UnacceptingListener>(std::uint16_t{80}), "::1", "/",
                   "connect to ::1 port 80: timed out");
}

void Overshoot_Write(benchmark::State& state) {
  // Each connection is held a little longer than the deadline, one after another.
  const std::string hugeTarget = "/" + std::string(std::size_t{64} * 1024 * 1024, 'r');
  measureOvershoot(state, serving<ScriptedServer>(ScriptedServer::ignoringFor(deadline + 300ms)), "127.0.0.1",
                   hugeTarget, "write: timed out");
}

void Overshoot_SilentReply(benchmark::State& state) {
  measureOvershoot(state, serving<ScriptedServer>(ScriptedServer::sendingAndHolding("")), "127.0.0.1", "/",
                   "read: timed out");
}

void Overshoot_TricklingReply(benchmark::State& state) {
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, 't');
  measureOvershoot(state, serving<ScriptedServer>(ScriptedServer::trickling(reply, 100ms)), "127.0.0.1", "/",
                   "read: timed out");
}

}  // namespace

BENCHMARK(Overshoot_Resolve)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Overshoot_Connect)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Overshoot_Write)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Overshoot_SilentReply)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Overshoot_TricklingReply)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
