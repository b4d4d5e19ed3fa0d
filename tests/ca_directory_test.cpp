// A Client on the system's CA store when that store is a hashed directory alone
// (SSL_CERT_DIR, no bundle file), as some systems have it: many threads' first
// handshakes at once, each looking the test CA up in the directory. Nothing shared
// may be written while another thread reads it (ThreadSanitizer, which CI runs this
// test under, tells). A binary of its own: the store is the process's, read once.
// Runs inside a private network namespace where tls.test names 127.0.0.1.
#include <net/weather.hpp>

#include <gtest/gtest.h>

#include "support/stand_in_service.hpp"

#include <chrono>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Net::Weather::Client;
using Net::Weather::ClientOptions;
using Net::Weather::testing::StandInService;

const std::string certificates = NET_WEATHER_TLS_CERTIFICATES;
const std::string secretKey = "k3y-5ECRET-dir-4b1e";

TEST(HashedCaDirectory, ServesManyThreadsFirstHandshakesAtOnce) {
  // The test CA alone, hashed by openssl rehash (support/make-test-certificates).
  ASSERT_EQ(::setenv("SSL_CERT_DIR", (certificates + "/hashed").c_str(), 1), 0);
  ASSERT_EQ(::setenv("SSL_CERT_FILE", (certificates + "/no-such-bundle.pem").c_str(), 1), 0);
  StandInService service(secretKey, {"--port", "8443", "--tls-cert", certificates + "/tls-test.pem", "--tls-key",
                                     certificates + "/tls-test.key"});
  // A few rounds, each with a store of its own (the last Client gone, its store goes
  // too): a race shows in some runs of one round only.
  for (int round = 0; round < 4; ++round) {
    const Client client(ClientOptions{.service = "https://tls.test:8443", .timeout = 60s});
    constexpr int threadCount = 16;
    std::latch ready(threadCount);
    std::vector<std::string> outcomes(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
      threads.emplace_back([&client, &ready, &mine = outcomes[static_cast<std::size_t>(t)]] {
        ready.arrive_and_wait();
        try {
          const auto observation = client.getConditions(secretKey, "Strelsau", "Ruritania");
          mine = observation ? observation->obsWeather() : "absent";
        } catch (const std::exception& error) {
          mine = error.what();
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(outcomes, std::vector<std::string>(threadCount, "Light Drizzle")) << "round " << round;
  }
}

}  // namespace
