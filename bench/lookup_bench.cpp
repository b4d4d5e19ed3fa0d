// What a deadline costs a call that looks up a host name: a Client with a timeout
// against the same Client without one, both asking for http://localhost, which the
// tests' hosts file maps to the loopback server, on a new connection per call (the
// server closes each), so that every call resolves the name. Beside them the same
// pair asks for http://127.0.0.1, which needs no lookup: what a timeout costs there
// is the connection's and the exchange's, and the rest of the name pair's difference
// is the lookup's. And the handoff alone: a pool of lookup threads whose lookup
// answers at once, so that what a lookup with a deadline costs beyond getaddrinfo
// shows on its own. The process's CPU time per call on one thread (the caller's and
// any lookup thread's), and calls per second of 8 and 16 threads sharing one Client.
// The server is a child process, so no figure counts its CPU. Run inside a private
// network namespace with the tests' hosts file (scripts/bench).
#include <net/weather/client.hpp>

#include <benchmark/benchmark.h>

#include "../src/transport/lookup_pool.hpp"
#include "realistic_reply.hpp"
#include "support/accept_loop.hpp"

#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string replyBytes() {
  const std::string body = Net::Weather::bench::realisticReply();
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The server's process: threads that each accept a connection, read the request,
// send the reply and close, until the benchmark's process ends it (or ends itself).
[[noreturn]] void serveForever(const std::vector<int>& listeners) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const std::string reply = replyBytes();
  std::vector<std::thread> threads;
  for (const int listener : listeners) {
    for (int i = 0; i < 16; ++i) {
      threads.emplace_back([listener, &reply] {
        char buffer[4096];
        for (;;) {
          const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
          if (fd < 0) continue;
          std::string request;
          while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
          }
          ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
          ::close(fd);
        }
      });
    }
  }
  for (auto& thread : threads) thread.join();
  ::_exit(0);
}

Net::Weather::ClientOptions options(const char* service, std::chrono::milliseconds timeout) {
  Net::Weather::ClientOptions options;
  options.service = service;
  options.timeout = timeout;
  options.idleTimeout = 0ms;
  return options;
}

void callsOf(benchmark::State& state, const Net::Weather::Client& client) {
  for (auto _ : state) {
    auto observation = client.getConditions("bench-key", "Strelsau", "Ruritania");
    if (!observation) state.SkipWithError("no observation");
    benchmark::DoNotOptimize(observation);
  }
  state.SetItemsProcessed(state.iterations());
}

// One Client of each kind, shared by a benchmark's threads.
const Net::Weather::Client& clientWithTimeout() {
  static const Net::Weather::Client client(options("http://localhost", 20s));
  return client;
}

const Net::Weather::Client& clientWithoutTimeout() {
  static const Net::Weather::Client client(options("http://localhost", 0ms));
  return client;
}

const Net::Weather::Client& literalClientWithTimeout() {
  static const Net::Weather::Client client(options("http://127.0.0.1", 20s));
  return client;
}

const Net::Weather::Client& literalClientWithoutTimeout() {
  static const Net::Weather::Client client(options("http://127.0.0.1", 0ms));
  return client;
}

void Lookup_ClientWithTimeout(benchmark::State& state) { callsOf(state, clientWithTimeout()); }
void Lookup_ClientWithoutTimeout(benchmark::State& state) { callsOf(state, clientWithoutTimeout()); }
void Lookup_LiteralWithTimeout(benchmark::State& state) { callsOf(state, literalClientWithTimeout()); }
void Lookup_LiteralWithoutTimeout(benchmark::State& state) { callsOf(state, literalClientWithoutTimeout()); }

// A pool like the process's, whose lookup gives one address without asking anyone.
Net::Weather::detail::LookupPool& answeringPool() {
  using Net::Weather::detail::LookupPool;
  static LookupPool pool(4, [](const std::string&, const std::string&) -> LookupPool::Addresses {
    Net::Weather::detail::SocketAddress address;
    address.family = AF_INET;
    return std::vector{address};
  });
  return pool;
}

void Lookup_PoolHandoff(benchmark::State& state) {
  auto& pool = answeringPool();
  for (auto _ : state) {
    auto addresses = pool.resolve("localhost", "80", Net::Weather::detail::Deadline::after(20s));
    if (!addresses) state.SkipWithError("no address");
    benchmark::DoNotOptimize(addresses);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(Lookup_PoolHandoff)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Lookup_PoolHandoff)->Threads(8)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Lookup_PoolHandoff)->Threads(16)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Lookup_ClientWithTimeout)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Lookup_ClientWithoutTimeout)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Lookup_ClientWithTimeout)->Threads(8)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Lookup_ClientWithoutTimeout)->Threads(8)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Lookup_ClientWithTimeout)->Threads(16)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Lookup_ClientWithoutTimeout)->Threads(16)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Lookup_LiteralWithTimeout)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Lookup_LiteralWithoutTimeout)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Lookup_LiteralWithTimeout)->Threads(8)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Lookup_LiteralWithoutTimeout)->Threads(8)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Lookup_LiteralWithTimeout)->Threads(16)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Lookup_LiteralWithoutTimeout)->Threads(16)->MeasureProcessCPUTime()->UseRealTime();

// The server is forked before any thread starts, and ended by its process id.
int main(int argc, char** argv) {
  std::vector<int> listeners;
  for (const int family : {AF_INET, AF_INET6}) {
    if (const int fd = Net::Weather::testing::listenOnLoopback(family, 80); fd >= 0) listeners.push_back(fd);
  }
  if (listeners.empty()) return std::perror("lookup_bench: cannot listen on port 80"), 2;
  const pid_t server = ::fork();
  if (server < 0) return std::perror("lookup_bench: fork"), 2;
  if (server == 0) serveForever(listeners);
  for (const int fd : listeners) ::close(fd);

  benchmark::Initialize(&argc, argv);
  int status = 0;
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    status = 1;
  } else {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
  return status;
}
