// A Client in a child made by fork(): the child has a copy of its parent's memory,
// the parent's sockets and none of its other threads. It never writes into a
// connection its parent kept (nor ends one: no close_notify), never waits for a
// fetch a parent's thread leads, and never waits for a lock a parent's thread held.
// Each test forks a real child, which reports through a pipe; the parent waits for
// it by its PID, for a bounded time. Runs inside a private network namespace where
// tls.test names 127.0.0.1 (support/hosts), against the stand-in service.
#include <net/weather.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/stand_in_service.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Net::Weather::CachePolicy;
using Net::Weather::Client;
using Net::Weather::ClientOptions;
using Net::Weather::testing::StandInService;
using ::testing::ElementsAre;

const std::string certificates = NET_WEATHER_TLS_CERTIFICATES;
const std::string secretKey = "k3y-5ECRET-fork-77aa";

// ThreadSanitizer ends a child of a threaded process that starts a thread, as a
// child's lookup of tls.test must.
#if defined(__SANITIZE_THREAD__)
#define NET_WEATHER_TEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NET_WEATHER_TEST_THREAD_SANITIZER 1
#endif
#endif

#ifdef NET_WEATHER_TEST_THREAD_SANITIZER
#define SKIP_UNDER_THREAD_SANITIZER() GTEST_SKIP() << "ThreadSanitizer does not let a forked child start threads"
#else
#define SKIP_UNDER_THREAD_SANITIZER() static_cast<void>(0)
#endif

// What `work`, run in a child made by fork(), answered through a pipe; "no answer"
// when it gave none within `limit`. The child is then ended by SIGKILL, so that
// nothing it inherited from the parent's other threads runs at an exit of its own,
// and waited for by its PID.
std::string inChild(const std::function<std::string()>& work, std::chrono::milliseconds limit = 30s) {
  int channel[2];
  if (::pipe(channel) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(channel[0]);
    std::string answer;
    try {
      answer = work();
    } catch (const std::exception& error) {
      answer = error.what();
    }
    static_cast<void>(::write(channel[1], answer.data(), answer.size()));
    ::close(channel[1]);
    for (;;) ::pause();
  }
  ::close(channel[1]);
  std::string answer;
  bool ended = false;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd ready{channel[0], POLLIN, 0};
    if (left <= 0ms || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
    if (n <= 0) {
      ended = true;
    } else {
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(channel[0]);
  ::kill(child, SIGKILL);
  static_cast<void>(::waitpid(child, nullptr, 0));
  return ended ? answer : "no answer";
}

std::string weatherOf(const Client& client) {
  const auto observation = client.getConditions(secretKey, "Strelsau", "Ruritania");
  return observation ? observation->obsWeather() : "absent";
}

// Field `index` (from 0: the time, the event, the connection...) of each line of
// the service's log for `event`, in order.
std::vector<std::string> logged(const std::string& logFile, const std::string& event, std::size_t index) {
  std::vector<std::string> found;
  std::ifstream log(logFile);
  for (std::string line; std::getline(log, line);) {
    std::istringstream fields(line);
    std::vector<std::string> split;
    for (std::string field; std::getline(fields, field, '\t');) split.push_back(field);
    if (split.size() > index && split[1] == event) found.push_back(split[index]);
  }
  return found;
}

struct ServiceCase {
  const char* name;
  bool tls;
};

void PrintTo(const ServiceCase& c, std::ostream* out) { *out << c.name; }

class ForkedChild : public ::testing::TestWithParam<ServiceCase> {
 protected:
  [[nodiscard]] std::vector<std::string> serviceOptions() const {
    if (!GetParam().tls) return {};
    return {"--port", "443", "--tls-cert", certificates + "/tls-test.pem", "--tls-key", certificates + "/tls-test.key"};
  }
  [[nodiscard]] ClientOptions clientOptions() const {
    return {.service = GetParam().tls ? "https://tls.test" : "http://tls.test",
            .timeout = 20s,
            .caFile = GetParam().tls ? certificates + "/ca.pem" : ""};
  }
};

// The parent's connection stays the parent's: the child's call goes over one of its
// own, with a full handshake (the parent's TLS sessions are the parent's too), and
// the parent's next call still finds its kept one whole (over TLS, no close_notify
// from the child has ended it).
TEST_P(ForkedChild, LeavesItsParentsKeptConnectionAlone) {
  SKIP_UNDER_THREAD_SANITIZER();
  StandInService service(secretKey, serviceOptions());
  const Client client(clientOptions());
  ASSERT_EQ(weatherOf(client), "Light Drizzle");
  EXPECT_EQ(inChild([&] { return weatherOf(client); }), "Light Drizzle");
  const auto again = client.fetchConditions(secretKey, "Strelsau", "Ruritania");
  EXPECT_TRUE(again.connectionReused());
  service.stop();
  EXPECT_THAT(logged(service.logFile(), "request", 2), ElementsAre("1", "2", "1"));
  const std::string handshake = GetParam().tls ? "new" : "-";
  EXPECT_THAT(logged(service.logFile(), "connect", 4), ElementsAre(handshake, handshake));
}

// Forked while a parent's thread leads the fetch of a place, the child fetches the
// place itself rather than wait for a leader it does not have.
TEST_P(ForkedChild, FetchesItselfWhatItsParentIsFetching) {
  SKIP_UNDER_THREAD_SANITIZER();
  auto options = serviceOptions();
  options.insert(options.end(), {"--delay", "1"});
  StandInService service(secretKey, options);
  auto withCache = clientOptions();
  withCache.cache = CachePolicy{.entries = 8};
  const Client client(withCache);
  std::latch started(1);
  std::thread leader([&] {
    started.count_down();
    try {
      static_cast<void>(weatherOf(client));
    } catch (const std::exception&) {
      // The parent's own outcome is not what this test is about.
    }
  });
  started.wait();
  // The leader is in its fetch once the service has its connection (the request's
  // line is logged only after the delay).
  const auto connected = [&] {
    std::ifstream log(service.logFile());
    for (std::string line; std::getline(log, line);) {
      if (line.find("\tconnect\t") != std::string::npos) return true;
    }
    return false;
  };
  for (int i = 0; i < 500 && !connected(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(connected());
  // The child's own deadline is far past the delay: waiting on the parent's flight,
  // it would end in "read: timed out" instead.
  EXPECT_EQ(inChild([&] { return weatherOf(client); }), "Light Drizzle");
  leader.join();
}

INSTANTIATE_TEST_SUITE_P(Services, ForkedChild,
                         ::testing::Values(ServiceCase{"Http", false}, ServiceCase{"Https", true}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Forked while a parent's thread loads a large CA file, with the lock on the
// process's CA stores held, the child makes an HTTPS Client of its own at once.
TEST(ForkedChildClient, IsMadeWhileItsParentLoadsACaFile) {
  char folderTemplate[] = "/tmp/netweather-fork-XXXXXX";
  ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
  const std::filesystem::path folder = folderTemplate;
  const std::string large = folder / "large.pem";
  {
    std::ifstream ca(certificates + "/ca.pem");
    const std::string pem((std::istreambuf_iterator<char>(ca)), std::istreambuf_iterator<char>());
    std::ofstream out(large);
    for (int i = 0; i < 5'000; ++i) out << pem;
  }
  std::latch started(1);
  std::latch answered(1);
  std::atomic<bool> loaded{false};
  std::thread loader([&] {
    started.count_down();
    const Client held(ClientOptions{.service = "https://tls.test", .caFile = large});
    loaded = true;
    // Its store is freed once the child has answered: the load is what the fork meets.
    answered.wait();
  });
  started.wait();
  std::this_thread::sleep_for(50ms);  // into the load, which takes far longer
  const bool loadingAtFork = !loaded;
  const auto answer = inChild([&] {
    const Client mine(ClientOptions{.service = "https://tls.test", .caFile = certificates + "/ca.pem"});
    return std::string("made");
  });
  answered.count_down();
  loader.join();
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(loadingAtFork) << "the load ended before the fork: nothing was tested";
  EXPECT_EQ(answer, "made");
}

}  // namespace
