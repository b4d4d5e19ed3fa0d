// One conditions fetch end to end against a loopback HTTP server on port 80, against
// the floor: a raw POSIX socket client doing the same work (resolve the host name,
// connect, write the same GET, read the reply until the server closes). Both open a
// new connection per call. Run inside a private network namespace (scripts/bench).
#include <net/weather.hpp>

#include <benchmark/benchmark.h>

#include "../src/decoding/conditions_reply.hpp"
#include "../src/http/exchange.hpp"
#include "realistic_reply.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

// Every allocation in this binary is counted, with the bytes it asked for, to report
// allocations and heap bytes per call.
// (GCC takes the replaced operators' malloc and free for a mismatch.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> allocatedBytes{0};
}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  allocatedBytes += size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

const std::string apiKey = "bench-key";
const std::string place = "Strelsau";
const std::string region = "Ruritania";

std::string replyBytes() {
  const std::string body = Net::Weather::bench::realisticReply();
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Answers every connection with the same reply, then closes it. One thread per
// listening socket and four more on each, so eight clients are never kept waiting.
class LoopbackServer {
 public:
  LoopbackServer() : reply_(replyBytes()) {
    listen(AF_INET);
    listen(AF_INET6);
    for (const int fd : listeners_) {
      for (int i = 0; i < 5; ++i) threads_.emplace_back([this, fd] { serve(fd); });
    }
  }
  ~LoopbackServer() {
    stopping_ = true;
    for (auto& thread : threads_) thread.join();
    for (const int fd : listeners_) ::close(fd);
  }

 private:
  void listen(int family) {
    // Non-blocking, so that of the threads woken for one connection, those that lose
    // the race go back to polling and all of them see the stop.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(address);
      v4.sin_family = AF_INET;
      v4.sin_port = htons(80);
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof v4;
    } else {
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
      auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
      v6.sin6_family = AF_INET6;
      v6.sin6_port = htons(80);
      v6.sin6_addr = in6addr_loopback;
      length = sizeof v6;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 1024) != 0) {
      ::close(fd);
      return;
    }
    listeners_.push_back(fd);
  }

  void serve(int listener) {
    char buffer[4096];
    while (!stopping_) {
      pollfd ready{listener, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) continue;
      const int blocking = 0;
      ::ioctl(fd, FIONBIO, &blocking);
      std::string request;
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      ::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  }

  std::string reply_;
  std::vector<int> listeners_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopping_{false};
};

LoopbackServer& server() {
  static LoopbackServer instance;
  return instance;
}

// The floor: what any client must do for one call. Returns the reply's bytes.
std::string rawSocketFetch() {
  static const std::string request = "GET /api/" + apiKey + "/conditions/q/" + region + "/" + place +
                                     ".json HTTP/1.1\r\nHost: localhost\r\nUser-Agent: netweather/" +
                                     Net::Weather::libraryVersion + "\r\n\r\n";
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  if (::getaddrinfo("localhost", "80", &hints, &addresses) != 0) return {};
  int fd = -1;
  for (addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(addresses);
  if (fd < 0) return {};
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[16384];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return reply;
}

void Fetch_RawSocket(benchmark::State& state) {
  server();
  for (auto _ : state) {
    if (rawSocketFetch().empty()) state.SkipWithError("the raw fetch failed");
  }
  state.SetItemsProcessed(state.iterations());
}

// The floor plus the library's decode of the body: where the time beyond the floor
// goes, for comparison (no goal is set on it).
void Fetch_RawSocketAndDecode(benchmark::State& state) {
  server();
  for (auto _ : state) {
    const std::string reply = rawSocketFetch();
    const auto bodyStart = reply.find("\r\n\r\n");
    if (bodyStart == std::string::npos) state.SkipWithError("the raw fetch failed");
    auto observation = Net::Weather::detail::decodeReplyBody(std::string_view(reply).substr(bodyStart + 4)).observation;
    if (!observation) state.SkipWithError("no observation");
    benchmark::DoNotOptimize(observation);
  }
  state.SetItemsProcessed(state.iterations());
}

// The library's exchange alone (resolve, connect, write, read the reply) without the
// decode: where the time beyond the floor goes, for comparison (no goal is set on it).
void Fetch_Exchange(benchmark::State& state) {
  server();
  const Net::Weather::detail::ServiceOrigin origin{
      .host = "localhost", .port = "80", .hostHeader = "localhost", .tls = false};
  const std::string target = "/api/" + apiKey + "/conditions/q/" + region + "/" + place + ".json";
  for (auto _ : state) {
    auto outcome = Net::Weather::detail::exchange(origin, target, Net::Weather::detail::ExchangeSettings{});
    if (!outcome.ok()) state.SkipWithError("the exchange failed");
    benchmark::DoNotOptimize(outcome);
  }
  state.SetItemsProcessed(state.iterations());
}

void Fetch_Library(benchmark::State& state) {
  server();
  const std::uint64_t before = allocations.load();
  const std::uint64_t bytesBefore = allocatedBytes.load();
  for (auto _ : state) {
    auto observation = Net::Weather::getConditions(apiKey, place, region);
    if (!observation) state.SkipWithError("no observation");
    benchmark::DoNotOptimize(observation);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.threads() == 1) {
    const auto calls = static_cast<double>(state.iterations());
    state.counters["allocs_per_call"] = static_cast<double>(allocations.load() - before) / calls;
    state.counters["heap_bytes_per_call"] = static_cast<double>(allocatedBytes.load() - bytesBefore) / calls;
  }
}

// Kilobytes of the process's peak resident memory so far.
double peakResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr);
  }
  return 0;
}

void Memory_TenThousandCalls(benchmark::State& state) {
  server();
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) (void)Net::Weather::getConditions(apiKey, place, region);
    const double afterThousand = peakResidentKilobytes();
    for (int i = 1000; i < 10000; ++i) (void)Net::Weather::getConditions(apiKey, place, region);
    state.counters["peak_rss_kb_after_1000"] = afterThousand;
    state.counters["peak_rss_kb_after_10000"] = peakResidentKilobytes();
  }
}

}  // namespace

BENCHMARK(Fetch_Library)->UseRealTime();
BENCHMARK(Fetch_RawSocket)->UseRealTime();
BENCHMARK(Fetch_RawSocketAndDecode)->UseRealTime();
BENCHMARK(Fetch_Exchange)->UseRealTime();
BENCHMARK(Fetch_Library)->Threads(8)->UseRealTime();
BENCHMARK(Fetch_RawSocket)->Threads(8)->UseRealTime();
BENCHMARK(Fetch_RawSocketAndDecode)->Threads(8)->UseRealTime();
BENCHMARK(Fetch_Exchange)->Threads(8)->UseRealTime();
BENCHMARK(Memory_TenThousandCalls)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
