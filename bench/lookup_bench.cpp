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
// network namespace with the tests' hosts file (scripts/bench). The calls to a name
// find its addresses kept after the first (see resolve): what a kept name's lookup
// costs is shown alone too.
//
// With --syscall-window=LOOKUPS it runs no benchmark: it looks localhost up once with
// a deadline, then LOOKUPS times on one thread and on each of 8 threads (each
// thread's first made before), each batch between two marker writes to fd -1
// ("lookups-begin ..." and "lookups-end"), so that a system call tracer's log
// (strace -f) shows what a kept name's lookup calls: nothing between the markers
// means no system call. Exit status 0 when every lookup gave an address.
#include <net/weather/client.hpp>

#include <benchmark/benchmark.h>

#include "../src/transport/lookup_pool.hpp"
#include "../src/transport/resolver.hpp"
#include "realistic_reply.hpp"
#include "support/accept_loop.hpp"

#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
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

// A lookup of a name whose addresses the process keeps, with a deadline: what a call
// to a name costs beyond a call to an address.
void Lookup_KeptName(benchmark::State& state) {
  const auto deadline = Net::Weather::detail::Deadline::after(20s);
  if (!Net::Weather::detail::resolve("localhost", "80", deadline)) state.SkipWithError("no address");
  for (auto _ : state) {
    auto addresses = Net::Weather::detail::resolve("localhost", "80", deadline);
    if (!addresses) state.SkipWithError("no address");
    benchmark::DoNotOptimize(addresses);
  }
  state.SetItemsProcessed(state.iterations());
}

// A marker a system call tracer shows: a write to no file.
void mark(const std::string& text) { (void)!::write(-1, text.data(), text.size()); }

// The --syscall-window run (see the top of this file).
int syscallWindow(long lookups) {
  using Net::Weather::detail::resolve;
  const auto deadline = Net::Weather::detail::Deadline::after(60s);
  std::atomic<long> failed{0};
  const auto lookUp = [&] {
    if (!resolve("localhost", "80", deadline)) ++failed;
  };
  lookUp();
  mark("lookups-begin threads=1 calls=" + std::to_string(lookups));
  for (long i = 0; i < lookups; ++i) lookUp();
  mark("lookups-end");
  constexpr int threads = 8;
  std::atomic<bool> go{false};
  std::atomic<int> ready{0};
  std::atomic<int> done{0};
  std::atomic<bool> finish{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      lookUp();  // a thread's first allocation makes its malloc arena (mmap): before the window
      ++ready;
      while (!go.load()) {
      }
      for (long i = 0; i < lookups; ++i) lookUp();
      ++done;
      while (!finish.load()) {  // a thread's end calls the system: after the window
      }
    });
  }
  while (ready.load() < threads) {
  }
  mark("lookups-begin threads=8 calls=" + std::to_string(threads * lookups));
  go = true;
  while (done.load() < threads) {
  }
  mark("lookups-end");
  finish = true;
  for (auto& worker : workers) worker.join();
  std::printf("%ld lookups, %ld failed\n", (1 + threads) * lookups, failed.load());
  return failed.load() == 0 ? 0 : 1;
}

}  // namespace

BENCHMARK(Lookup_KeptName)->UseRealTime();
BENCHMARK(Lookup_KeptName)->Threads(8)->UseRealTime();
BENCHMARK(Lookup_KeptName)->Threads(16)->UseRealTime();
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
  constexpr std::string_view windowOption = "--syscall-window=";
  if (argc == 2 && std::string_view(argv[1]).starts_with(windowOption)) {
    const long lookups = std::strtol(argv[1] + windowOption.size(), nullptr, 10);
    const int status = syscallWindow(lookups > 0 ? lookups : 1);
    std::fflush(stdout);
    std::_Exit(status);  // the lookup threads go with the process
  }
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
