// One HTTPS exchange on a new connection (connect, TLS handshake with the peer
// verified, GET, the whole reply) with the library's TLS layer, against libcurl's
// easy interface with a new handle for each call. Both reach the same loopback TLS
// server, which speaks TLS 1.3 alone, by address, verifying tls.test against the
// test CA. Then the library's exchange three ways, against a second server that
// keeps connections: a new connection with a full handshake, a new connection
// resuming the session of an earlier one, and a kept connection; the client's CPU
// time per call is the figure to compare. And the cost of a TLS context for the
// system's store: loaded anew, or the one already held. Run inside a private
// network namespace with NET_WEATHER_TLS_CERTIFICATES naming the folder
// support/make-test-certificates wrote (scripts/bench).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "../src/http/connection_pool.hpp"
#include "../src/http/exchange.hpp"
#include "../src/http/reply_reader.hpp"
#include "../src/transport/deadline.hpp"
#include "../src/transport/tls.hpp"
#include "realistic_reply.hpp"
#include "support/scripted_server.hpp"
#include "support/tls_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using Net::Weather::detail::Deadline;
using Net::Weather::detail::TlsContext;

std::string certificateFolder() {
  const char* folder = std::getenv("NET_WEATHER_TLS_CERTIFICATES");
  if (folder == nullptr) throw std::runtime_error("NET_WEATHER_TLS_CERTIFICATES names no folder");
  return folder;
}

Net::Weather::testing::TlsServer& server() {
  static Net::Weather::testing::TlsServer instance([] {
    const std::string folder = certificateFolder();
    const std::string body = Net::Weather::bench::realisticReply();
    Net::Weather::testing::TlsServerSettings settings;
    settings.defaultIdentity = Net::Weather::testing::identityIn(folder, "tls-test");
    settings.reply = Net::Weather::testing::httpReply(200, body);
    settings.tls13Only = true;
    return settings;
  }());
  return instance;
}

const std::string request = "GET /conditions HTTP/1.1\r\nHost: tls.test\r\n\r\n";

// A connected TCP socket to 127.0.0.1:443, or -1.
int connectToServer() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(443);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void Https_Library(benchmark::State& state) {
  server();
  auto made = TlsContext::make(certificateFolder() + "/ca.pem");
  if (!made.ok()) {
    state.SkipWithError(made.failure().c_str());
    return;
  }
  const auto context = std::move(made).value();
  for (auto _ : state) {
    const int fd = connectToServer();
    if (fd < 0) {
      state.SkipWithError("connect failed");
      break;
    }
    auto started = Net::Weather::detail::startTls(Net::Weather::detail::OwnedFd(fd), *context, "tls.test",
                                                  Deadline::after(std::chrono::seconds(10)));
    if (!started.ok()) {
      state.SkipWithError(started.failure().text().c_str());
      break;
    }
    auto& stream = *started.value();
    if (stream.writeAll(request)) {
      state.SkipWithError("write failed");
      break;
    }
    const auto outcome = Net::Weather::detail::readReply(stream);
    if (!outcome.ok() || outcome.value().status != 200) {
      state.SkipWithError("no 200 reply");
      break;
    }
    benchmark::DoNotOptimize(outcome.value().body.data());
  }
  state.SetItemsProcessed(state.iterations());
}

std::size_t collect(char* bytes, std::size_t size, std::size_t count, void* into) {
  static_cast<std::string*>(into)->append(bytes, size * count);
  return size * count;
}

void Https_Curl(benchmark::State& state) {
  server();
  const std::string caFile = certificateFolder() + "/ca.pem";
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve(
      curl_slist_append(nullptr, "tls.test:443:127.0.0.1"), &curl_slist_free_all);
  for (auto _ : state) {
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    std::string body;
    curl_easy_setopt(curl.get(), CURLOPT_URL, "https://tls.test/conditions");
    curl_easy_setopt(curl.get(), CURLOPT_RESOLVE, resolve.get());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    long status = 0;
    if (curl_easy_perform(curl.get()) != CURLE_OK ||
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
      state.SkipWithError("libcurl's exchange failed");
      break;
    }
    benchmark::DoNotOptimize(body.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// Keeps each connection for request after request, verified by address.
Net::Weather::testing::TlsServer& keepingServer() {
  static Net::Weather::testing::TlsServer instance(
      [] {
        const std::string folder = certificateFolder();
        Net::Weather::testing::TlsServerSettings settings;
        settings.defaultIdentity = Net::Weather::testing::identityIn(folder, "ip-address");
        settings.reply = Net::Weather::testing::httpReply(200, Net::Weather::bench::realisticReply());
        settings.tls13Only = true;
        settings.keepsConnections = true;
        return settings;
      }(),
      8443);
  return instance;
}

// The library's exchange with the keeping server, over `pool` (none: a connection
// of its own each time).
void exchangeEach(benchmark::State& state, Net::Weather::detail::ConnectionPool* pool) {
  keepingServer();
  auto made = TlsContext::make(certificateFolder() + "/ca.pem");
  if (!made.ok()) {
    state.SkipWithError(made.failure().c_str());
    return;
  }
  const auto context = std::move(made).value();
  const Net::Weather::detail::ServiceOrigin origin{"127.0.0.1", "8443", "127.0.0.1:8443", true};
  for (auto _ : state) {
    const auto outcome = Net::Weather::detail::exchange(
        origin, "/conditions",
        Net::Weather::detail::ExchangeSettings{Deadline::after(std::chrono::seconds(10)), context.get(), {}, pool});
    if (!outcome.ok() || outcome.value().status != 200) {
      state.SkipWithError(outcome.ok() ? "no 200 reply" : outcome.failure().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(outcome.value().body.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void Exchange_FullHandshake(benchmark::State& state) { exchangeEach(state, nullptr); }

void Exchange_ResumedSession(benchmark::State& state) {
  Net::Weather::detail::ConnectionPool sessionsOnly(Net::Weather::detail::PoolLimits{8, std::chrono::milliseconds(0)});
  exchangeEach(state, &sessionsOnly);
}

void Exchange_KeptConnection(benchmark::State& state) {
  Net::Weather::detail::ConnectionPool pool;
  exchangeEach(state, &pool);
}

void TlsContext_SystemStoreLoaded(benchmark::State& state) {
  for (auto _ : state) {
    auto loaded = TlsContext::load("");
    if (!loaded.ok()) {
      state.SkipWithError(loaded.failure().c_str());
      break;
    }
    benchmark::DoNotOptimize(loaded.value().get());
  }
}

void TlsContext_SystemStoreHeld(benchmark::State& state) {
  const auto held = TlsContext::make("");
  if (!held.ok()) {
    state.SkipWithError(held.failure().c_str());
    return;
  }
  for (auto _ : state) {
    auto again = TlsContext::make("");
    benchmark::DoNotOptimize(again.value().get());
  }
}

BENCHMARK(Https_Library)->UseRealTime();
BENCHMARK(Https_Curl)->UseRealTime();
BENCHMARK(Exchange_FullHandshake)->UseRealTime();
BENCHMARK(Exchange_ResumedSession)->UseRealTime();
BENCHMARK(Exchange_KeptConnection)->UseRealTime();
BENCHMARK(TlsContext_SystemStoreLoaded)->UseRealTime();
BENCHMARK(TlsContext_SystemStoreHeld)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
