// What a Client saves by keeping connections, resuming TLS sessions, sharing its CA
// store and caching replies, side by side in one process:
// - a call on a kept HTTPS connection, by Client::getConditions and by the library's
//   exchange alone, against libcurl's reused easy handle and a minimal OpenSSL client
//   that writes the request and reads the reply over one connection; one thread,
//   and 8 threads (the Client shared, each peer thread with a handle or connection of
//   its own); the client's CPU time per call (the benchmark thread's) and the heap it
//   asks for (operator new and OpenSSL's allocations, counted on that thread only);
// - a new HTTPS connection per call through the Client (idleTimeout 0): a resumed
//   session against a full handshake (a new Client for each call, its CA store held);
// - a cache hit by getConditions and fetchConditions, one thread and 8;
// - a Client for the system's store: the first, which loads it, and a second while
//   the first is held.
// The server is a loopback TLS 1.3 server in threads of its own, whose CPU time no
// client figure counts. Run inside a private network namespace with
// NET_WEATHER_TLS_CERTIFICATES naming the folder support/make-test-certificates wrote
// (scripts/bench).
//
// With --syscall-window=HITS it runs no benchmark: it fills a cache from the server,
// stops the server, then makes HITS hits by getConditions and HITS by
// fetchConditions on one thread, and HITS by getConditions on each of 8 threads
// (each thread's first hit made before), each batch between two marker writes to
// fd -1 ("hits-begin ..." and "hits-end"), so that a system call tracer's log
// (strace -f) shows what the hits call: nothing between the markers means no system
// call. Exit status 0 when every answer was a hit.
#include <net/weather/client.hpp>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "../src/http/connection_pool.hpp"
#include "../src/http/exchange.hpp"
#include "../src/transport/tls.hpp"
#include "realistic_reply.hpp"
#include "support/accept_loop.hpp"
#include "support/scripted_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Every allocation of each thread is counted on that thread, with the bytes it asked
// for, so that a benchmark counts its own thread's and not the server's.
// (GCC takes the replaced operators' malloc and free for a mismatch.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
struct HeapCount {
  std::uint64_t allocations = 0;
  std::uint64_t bytes = 0;
};
thread_local HeapCount newCount;
thread_local HeapCount openSslCount;
bool openSslCounted = false;
}  // namespace

void* operator new(std::size_t size) {
  ++newCount.allocations;
  newCount.bytes += size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

void* countedMalloc(std::size_t size, const char* /*file*/, int /*line*/) {
  ++openSslCount.allocations;
  openSslCount.bytes += size;
  return std::malloc(size);
}
void* countedRealloc(void* p, std::size_t size, const char* /*file*/, int /*line*/) {
  ++openSslCount.allocations;
  openSslCount.bytes += size;
  return std::realloc(p, size);
}
void countedFree(void* p, const char* /*file*/, int /*line*/) { std::free(p); }

using namespace std::chrono_literals;

constexpr std::uint16_t port = 8443;
const std::string apiKey = "bench-key-0123456789";
const std::string place = "Strelsau";
const std::string region = "Ruritania";
const std::string target = "/api/" + apiKey + "/conditions/q/" + region + "/" + place + ".json";

std::string certificateFolder() {
  const char* folder = std::getenv("NET_WEATHER_TLS_CERTIFICATES");
  if (folder == nullptr) throw std::runtime_error("NET_WEATHER_TLS_CERTIFICATES names no folder");
  return folder;
}

std::string caFile() { return certificateFolder() + "/ca.pem"; }

// A loopback TLS 1.3 server on 127.0.0.1 (its certificate names that address) that
// keeps each connection for request after request, each answered with the same
// cacheable reply, on a fixed set of threads: each takes one connection at a time,
// until the client ends it or sends nothing for a minute. Every wait is a poll of
// at most 50 ms, so that the server stops soon.
class KeepingServer {
 public:
  static constexpr int threadCount = 40;  // more than the connections the benchmarks hold at once

  KeepingServer()
      : reply_(Net::Weather::testing::httpReply(200, Net::Weather::bench::realisticReply(), "application/json",
                                                "Cache-Control: max-age=3600\r\n")),
        context_(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free) {
    const std::string folder = certificateFolder();
    if (!context_ || SSL_CTX_set_min_proto_version(context_.get(), TLS1_3_VERSION) != 1 ||
        SSL_CTX_use_certificate_chain_file(context_.get(), (folder + "/ip-address.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_.get(), (folder + "/ip-address.key").c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("the bench server cannot use its certificate");
    }
    listener_ = Net::Weather::testing::listenOnLoopback(AF_INET, port);
    if (listener_ < 0) throw std::runtime_error("the bench server cannot listen");
    const int nonBlocking = 1;
    ::ioctl(listener_, FIONBIO, &nonBlocking);
    for (int i = 0; i < threadCount; ++i) threads_.emplace_back([this] { run(); });
  }
  KeepingServer(const KeepingServer&) = delete;
  KeepingServer& operator=(const KeepingServer&) = delete;
  ~KeepingServer() {
    stopping_ = true;
    for (auto& thread : threads_) thread.join();
    ::close(listener_);
  }

 private:
  // Whether `fd` has bytes to read within a minute; false as soon as the server stops.
  bool readable(int fd) const {
    for (int waited = 0; waited < 60'000 && !stopping_; waited += 50) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 50) != 0) return true;
    }
    return false;
  }

  void run() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!stopping_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;  // another thread took it
      serve(fd);
      ::close(fd);
    }
  }

  void serve(int fd) {
    constexpr timeval ioWait{5, 0};  // each blocking read or write of the handshake
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &ioWait, sizeof ioWait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &ioWait, sizeof ioWait);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context_.get()), &SSL_free);
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) {
      ERR_clear_error();
      return;
    }
    std::string request;
    char buffer[4096];
    for (;;) {
      // One request head, then the reply.
      while (request.find("\r\n\r\n") == std::string::npos) {
        if (SSL_pending(ssl.get()) == 0 && !readable(fd)) break;
        std::size_t n = 0;
        if (SSL_read_ex(ssl.get(), buffer, sizeof buffer, &n) != 1) break;
        request.append(buffer, n);
      }
      const auto end = request.find("\r\n\r\n");
      if (end == std::string::npos) break;
      request.erase(0, end + 4);
      std::size_t written = 0;
      if (SSL_write_ex(ssl.get(), reply_.data(), reply_.size(), &written) != 1) break;
    }
    (void)SSL_shutdown(ssl.get());
    ERR_clear_error();
  }

  const std::string reply_;
  const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

std::unique_ptr<KeepingServer>& serverSlot() {
  static std::unique_ptr<KeepingServer> slot;
  return slot;
}

void server() {
  static const bool started = [] {
    serverSlot() = std::make_unique<KeepingServer>();
    return true;
  }();
  (void)started;
}

const std::string service = "https://127.0.0.1:" + std::to_string(port);

Net::Weather::ClientOptions keptOptions() {
  Net::Weather::ClientOptions options;
  options.service = service;
  options.caFile = caFile();
  options.timeout = 10s;
  return options;
}

// The thread's CPU time so far, in nanoseconds.
std::int64_t threadCpuNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Counts what the benchmark thread spends in its loop: CPU time and heap per call.
class CallCounters {
 public:
  CallCounters() : cpuBefore_(threadCpuNanoseconds()), newBefore_(newCount), openSslBefore_(openSslCount) {}
  void report(benchmark::State& state) const {
    // Counters of several threads would add up: one thread's alone.
    const auto calls = static_cast<double>(state.iterations());
    if (calls == 0 || state.threads() != 1) return;
    state.counters["thread_cpu_ns_per_call"] = static_cast<double>(threadCpuNanoseconds() - cpuBefore_) / calls;
    state.counters["new_allocs_per_call"] = static_cast<double>(newCount.allocations - newBefore_.allocations) / calls;
    state.counters["new_bytes_per_call"] = static_cast<double>(newCount.bytes - newBefore_.bytes) / calls;
    if (openSslCounted) {
      state.counters["openssl_allocs_per_call"] =
          static_cast<double>(openSslCount.allocations - openSslBefore_.allocations) / calls;
      state.counters["openssl_bytes_per_call"] = static_cast<double>(openSslCount.bytes - openSslBefore_.bytes) / calls;
    }
  }

 private:
  std::int64_t cpuBefore_;
  HeapCount newBefore_;
  HeapCount openSslBefore_;
};

// ---- a call on a kept connection ----

const Net::Weather::Client& keptClient() {
  static const Net::Weather::Client client(keptOptions());
  return client;
}

// Times `client.getConditions` for the place, with the thread's CPU and heap per call.
void timeGetConditions(benchmark::State& state, const Net::Weather::Client& client) {
  const CallCounters counters;
  for (auto _ : state) {
    auto observation = client.getConditions(apiKey, place, region);
    if (!observation) {
      state.SkipWithError("no observation");
      break;
    }
    benchmark::DoNotOptimize(observation);
  }
  counters.report(state);
  state.SetItemsProcessed(state.iterations());
}

// Times `fetch()`, a fetchConditions for the place, with the thread's CPU and heap
// per call and the shares of calls made over a kept connection and over a resumed
// TLS session.
template <class Fetch>
void timeFetchConditions(benchmark::State& state, const Fetch& fetch) {
  std::int64_t reused = 0;
  std::int64_t resumed = 0;
  const CallCounters counters;
  for (auto _ : state) {
    auto reply = fetch();
    if (!reply.observation()) {
      state.SkipWithError("no observation");
      break;
    }
    reused += reply.connectionReused() ? 1 : 0;
    resumed += reply.tlsResumed() ? 1 : 0;
    benchmark::DoNotOptimize(reply);
  }
  counters.report(state);
  state.counters["reused_share"] = benchmark::Counter(static_cast<double>(reused), benchmark::Counter::kAvgIterations);
  state.counters["resumed_share"] =
      benchmark::Counter(static_cast<double>(resumed), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
}

void Kept_ClientGetConditions(benchmark::State& state) {
  server();
  const auto& client = keptClient();
  if (!client.getConditions(apiKey, place, region)) {  // a kept connection from here on
    state.SkipWithError("no observation");
    return;
  }
  timeGetConditions(state, client);
}

// Whether the kept Client's calls do go over kept connections: the share of calls reused.
void Kept_ClientFetchConditions(benchmark::State& state) {
  server();
  const auto& client = keptClient();
  (void)client.fetchConditions(apiKey, place, region);
  timeFetchConditions(state, [&] { return client.fetchConditions(apiKey, place, region); });
}

// The library's exchange alone over a kept connection: no request target built, no decode.
void Kept_LibraryExchange(benchmark::State& state) {
  server();
  static auto context = Net::Weather::detail::TlsContext::make(caFile());
  static Net::Weather::detail::ConnectionPool pool;
  if (!context.ok()) {
    state.SkipWithError(context.failure().c_str());
    return;
  }
  const Net::Weather::detail::ServiceOrigin origin{"127.0.0.1", std::to_string(port),
                                                   "127.0.0.1:" + std::to_string(port), true};
  const auto once = [&] {
    const auto outcome = Net::Weather::detail::exchange(
        origin, target,
        Net::Weather::detail::ExchangeSettings{
            Net::Weather::detail::Deadline::after(10s), context.value().get(), {}, &pool});
    if (!outcome.ok() || outcome.value().status != 200) return false;
    benchmark::DoNotOptimize(outcome.value().body.data());
    return true;
  };
  if (!once()) {
    state.SkipWithError("the exchange failed");
    return;
  }
  const CallCounters counters;
  for (auto _ : state) {
    if (!once()) {
      state.SkipWithError("the exchange failed");
      break;
    }
  }
  counters.report(state);
  state.SetItemsProcessed(state.iterations());
}

std::size_t collect(char* bytes, std::size_t size, std::size_t count, void* into) {
  static_cast<std::string*>(into)->append(bytes, size * count);
  return size * count;
}

// libcurl's easy handle, made once for the thread and reused: it keeps its connection.
void Kept_CurlReusedHandle(benchmark::State& state) {
  server();
  const std::string ca = caFile();
  const std::string url = service + target;
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  std::string body;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  const auto once = [&] {
    body.clear();
    long status = 0;
    return curl_easy_perform(curl.get()) == CURLE_OK &&
           curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  };
  if (!once()) {
    state.SkipWithError("libcurl's exchange failed");
    return;
  }
  const CallCounters counters;
  for (auto _ : state) {
    if (!once()) {
      state.SkipWithError("libcurl's exchange failed");
      break;
    }
    benchmark::DoNotOptimize(body.data());
  }
  counters.report(state);
  state.SetItemsProcessed(state.iterations());
}

// The least a client over one kept TLS connection does: SSL_write of the request,
// SSL_read until the reply's head and its Content-Length of body are in.
class MinimalTlsClient {
 public:
  MinimalTlsClient() : context_(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free), ssl_(nullptr, &SSL_free) {
    request_ =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nUser-Agent: minimal\r\n\r\n";
    if (!context_ || SSL_CTX_load_verify_locations(context_.get(), caFile().c_str(), nullptr) != 1) return;
    SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_min_proto_version(context_.get(), TLS1_2_VERSION);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ssl_.reset(SSL_new(context_.get()));
    if (!ssl_ || SSL_set_fd(ssl_.get(), fd_) != 1 ||
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), "127.0.0.1") != 1 || SSL_connect(ssl_.get()) != 1) {
      ssl_.reset();
    }
    reply_.reserve(16384);
  }
  MinimalTlsClient(const MinimalTlsClient&) = delete;
  MinimalTlsClient& operator=(const MinimalTlsClient&) = delete;
  ~MinimalTlsClient() {
    if (ssl_) (void)SSL_shutdown(ssl_.get());
    ssl_.reset();
    if (fd_ >= 0) ::close(fd_);
    ERR_clear_error();
  }

  [[nodiscard]] bool connected() const { return static_cast<bool>(ssl_); }

  // One request and its whole reply; whether it was a 200.
  bool call() {
    std::size_t written = 0;
    if (SSL_write_ex(ssl_.get(), request_.data(), request_.size(), &written) != 1) return false;
    reply_.clear();
    std::size_t headEnd = std::string::npos;
    std::size_t total = std::string::npos;
    char buffer[16384];
    while (total == std::string::npos || reply_.size() < total) {
      std::size_t n = 0;
      if (SSL_read_ex(ssl_.get(), buffer, sizeof buffer, &n) != 1) return false;
      reply_.append(buffer, n);
      if (headEnd == std::string::npos && (headEnd = reply_.find("\r\n\r\n")) != std::string::npos) {
        const auto length = reply_.find("Content-Length: ");
        if (length == std::string::npos || length > headEnd) return false;
        total = headEnd + 4 + std::strtoul(reply_.c_str() + length + 16, nullptr, 10);
      }
    }
    return reply_.compare(0, 12, "HTTP/1.1 200") == 0;
  }

  [[nodiscard]] const std::string& reply() const { return reply_; }

 private:
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_;
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl_;
  int fd_ = -1;
  std::string request_;
  std::string reply_;
};

void Kept_MinimalOpenSsl(benchmark::State& state) {
  server();
  MinimalTlsClient client;
  if (!client.connected() || !client.call()) {
    state.SkipWithError("the minimal client's call failed");
    return;
  }
  const CallCounters counters;
  for (auto _ : state) {
    if (!client.call()) {
      state.SkipWithError("the minimal client's call failed");
      break;
    }
    benchmark::DoNotOptimize(client.reply().data());
  }
  counters.report(state);
  state.SetItemsProcessed(state.iterations());
}

// ---- a new connection per call ----

Net::Weather::ClientOptions newConnectionOptions() {
  auto options = keptOptions();
  options.idleTimeout = 0ms;
  return options;
}

// The Client keeps no connection, so each call connects anew and resumes a session.
void NewConnection_ClientResumed(benchmark::State& state) {
  server();
  const Net::Weather::Client client(newConnectionOptions());
  (void)client.fetchConditions(apiKey, place, region);  // a session to resume
  timeFetchConditions(state, [&] { return client.fetchConditions(apiKey, place, region); });
}

// As before sessions were kept: a new Client for each call (with no session to
// resume), while one held Client keeps its CA store loaded.
void NewConnection_ClientFullHandshake(benchmark::State& state) {
  server();
  const Net::Weather::Client holder(newConnectionOptions());
  timeFetchConditions(
      state, [] { return Net::Weather::Client(newConnectionOptions()).fetchConditions(apiKey, place, region); });
}

// ---- cache hits ----

Net::Weather::ClientOptions cachingOptions() {
  auto options = keptOptions();
  options.cache = Net::Weather::CachePolicy{64, std::size_t{8} << 20, 0s};
  return options;
}

// A Client whose cache holds a fresh reply for the benchmarks' place.
const Net::Weather::Client& cachingClient() {
  static const Net::Weather::Client client = [] {
    server();
    Net::Weather::Client made(cachingOptions());
    (void)made.getConditions(apiKey, place, region);
    return made;
  }();
  return client;
}

void CacheHit_GetConditions(benchmark::State& state) {
  const auto& client = cachingClient();
  timeGetConditions(state, client);
}

void CacheHit_FetchConditions(benchmark::State& state) {
  const auto& client = cachingClient();
  std::int64_t hits = 0;
  const CallCounters counters;
  for (auto _ : state) {
    auto reply = client.fetchConditions(apiKey, place, region);
    hits += reply.cacheStatus() == Net::Weather::CacheStatus::hit ? 1 : 0;
    benchmark::DoNotOptimize(reply);
  }
  counters.report(state);
  if (hits != state.iterations()) state.SkipWithError("not every call was a hit");
  state.SetItemsProcessed(state.iterations());
}

// ---- a Client for the system's store ----

Net::Weather::ClientOptions systemStoreOptions() {
  Net::Weather::ClientOptions options;
  options.service = service;
  return options;
}

// No other Client holds the store: each one loads it.
void SystemStore_FirstClient(benchmark::State& state) {
  for (auto _ : state) {
    const Net::Weather::Client client(systemStoreOptions());
    benchmark::DoNotOptimize(&client);
  }
  state.SetItemsProcessed(state.iterations());
}

// One Client holds the store: the next one shares it.
void SystemStore_SecondClient(benchmark::State& state) {
  const Net::Weather::Client first(systemStoreOptions());
  for (auto _ : state) {
    const Net::Weather::Client second(systemStoreOptions());
    benchmark::DoNotOptimize(&second);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Kept_ClientGetConditions)->UseRealTime();
BENCHMARK(Kept_ClientFetchConditions)->UseRealTime();
BENCHMARK(Kept_LibraryExchange)->UseRealTime();
BENCHMARK(Kept_CurlReusedHandle)->UseRealTime();
BENCHMARK(Kept_MinimalOpenSsl)->UseRealTime();
BENCHMARK(Kept_ClientGetConditions)->Threads(8)->UseRealTime();
BENCHMARK(Kept_LibraryExchange)->Threads(8)->UseRealTime();
BENCHMARK(Kept_CurlReusedHandle)->Threads(8)->UseRealTime();
BENCHMARK(Kept_MinimalOpenSsl)->Threads(8)->UseRealTime();
BENCHMARK(NewConnection_ClientResumed)->UseRealTime();
BENCHMARK(NewConnection_ClientFullHandshake)->UseRealTime();
BENCHMARK(CacheHit_GetConditions)->UseRealTime();
BENCHMARK(CacheHit_FetchConditions)->UseRealTime();
BENCHMARK(CacheHit_GetConditions)->Threads(8)->UseRealTime();
BENCHMARK(CacheHit_FetchConditions)->Threads(8)->UseRealTime();
BENCHMARK(SystemStore_FirstClient)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SystemStore_SecondClient)->UseRealTime();

// A marker a system call tracer shows: a write to no file.
void mark(const std::string& text) { (void)!::write(-1, text.data(), text.size()); }

// The --syscall-window run (see the top of this file).
int syscallWindow(long hits) {
  server();
  const auto& client = cachingClient();
  if (client.fetchConditions(apiKey, place, region).cacheStatus() != Net::Weather::CacheStatus::hit) return 1;
  serverSlot().reset();  // its threads' polls are not the hits'
  std::atomic<long> missed{0};
  mark("hits-begin threads=1 calls=" + std::to_string(2 * hits));
  for (long i = 0; i < hits; ++i) {
    if (!client.getConditions(apiKey, place, region)) ++missed;
    if (client.fetchConditions(apiKey, place, region).cacheStatus() != Net::Weather::CacheStatus::hit) ++missed;
  }
  mark("hits-end");
  constexpr int threads = 8;
  std::atomic<bool> go{false};
  std::atomic<int> ready{0};
  std::atomic<int> done{0};
  std::atomic<bool> finish{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      // A thread's first allocation makes its malloc arena (mmap): before the window.
      if (!client.getConditions(apiKey, place, region)) ++missed;
      ++ready;
      while (!go.load()) {
      }
      for (long i = 0; i < hits; ++i) {
        if (!client.getConditions(apiKey, place, region)) ++missed;
      }
      ++done;
      while (!finish.load()) {  // a thread's end calls the system: after the window
      }
    });
  }
  while (ready.load() < threads) {
  }
  mark("hits-begin threads=8 calls=" + std::to_string(threads * hits));
  go = true;
  while (done.load() < threads) {
  }
  mark("hits-end");
  finish = true;
  for (auto& worker : workers) worker.join();
  std::printf("%ld calls, %ld not hits\n", (2 + threads) * hits, missed.load());
  return missed.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything of OpenSSL's allocates.
  openSslCounted = CRYPTO_set_mem_functions(&countedMalloc, &countedRealloc, &countedFree) == 1;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  constexpr std::string_view windowOption = "--syscall-window=";
  if (argc == 2 && std::string_view(argv[1]).starts_with(windowOption)) {
    const long hits = std::strtol(argv[1] + windowOption.size(), nullptr, 10);
    const int status = syscallWindow(hits > 0 ? hits : 1);
    std::fflush(stdout);
    std::_Exit(status);  // what is left (the caching Client's kept connection) goes with the process
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  serverSlot().reset();
  curl_global_cleanup();
  return 0;
}
