// Name lookups of Clients with a timeout: what lookups a silent name server leaves
// behind, what still works meanwhile, many threads resolving at once, and a process
// made by fork() after lookups have run. Names resolve as support/hosts says, and
// unanswered.test goes to the name server on 127.0.0.1 (see tests/CMakeLists.txt).
// Then the addresses the process keeps: a hosts file of the test's own, mounted over
// /etc/hosts, moves a name between ::1 and 127.0.0.1, where a server each listens.
#include <net/weather/client.hpp>
#include <net/weather/errors.hpp>

#include <gtest/gtest.h>

#include "../src/transport/resolver.hpp"
#include "support/conditions_document.hpp"
#include "support/scripted_server.hpp"

#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Net::Weather::Client;
using Net::Weather::ClientOptions;
using Net::Weather::testing::httpReply;
using Net::Weather::testing::ScriptedServer;
using Net::Weather::testing::SilentNameServer;
using namespace std::chrono_literals;

// The workers of the process's lookups, and a little room for the test's own.
constexpr std::size_t lookupThreads = 4;
constexpr std::size_t slack = 2;

std::size_t entriesOf(const char* folder) {
  const std::filesystem::directory_iterator entries(folder);
  return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

std::size_t threadCount() { return entriesOf("/proc/self/task"); }
std::size_t openDescriptors() { return entriesOf("/proc/self/fd"); }

Client clientOf(const std::string& service, std::chrono::milliseconds timeout) {
  ClientOptions options;
  options.service = service;
  options.timeout = timeout;
  options.idleTimeout = 0ms;  // a new connection, and so a lookup, for every call
  return Client(options);
}

// What a call gave: "observation", "no observation" or the exception's message.
std::string outcomeOf(const Client& client) {
  try {
    return client.getConditions("lookup-key", "Strelsau", "Ruritania") ? "observation" : "no observation";
  } catch (const Net::Weather::IOError& error) {
    return error.what();
  }
}

std::string conditionsReply() { return httpReply(200, Net::Weather::testing::conditionsJson); }

// Addresses kept by none of the test's calls, so that every call looks its name up.
class NoKeptAddresses {
 public:
  NoKeptAddresses() : previous_(Net::Weather::detail::setAddressCacheTime({})) {}
  NoKeptAddresses(const NoKeptAddresses&) = delete;
  NoKeptAddresses& operator=(const NoKeptAddresses&) = delete;
  ~NoKeptAddresses() { Net::Weather::detail::setAddressCacheTime(previous_); }

 private:
  Net::Weather::detail::CoarseClock::duration previous_;
};

TEST(NameLookups, ASilentNameServerHoldsNoMoreThreadsOrDescriptorsThanThePool) {
  const NoKeptAddresses lookUpEveryTime;
  SilentNameServer nameServer;
  const auto threadsBefore = threadCount();
  const auto descriptorsBefore = openDescriptors();
  const Client silent = clientOf("http://unanswered.test", 20ms);
  std::size_t mostThreads = 0;
  std::size_t mostDescriptors = 0;
  // Each lookup is abandoned at its deadline, a second before the resolver gives up
  // (support/resolv.conf): a thread or a socket left per call would pile up.
  for (int call = 0; call < 200; ++call) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(outcomeOf(silent), "resolve unanswered.test port 80: timed out") << "call " << call;
    ASSERT_LT(std::chrono::steady_clock::now() - start, 1s) << "call " << call;
    mostThreads = std::max(mostThreads, threadCount());
    mostDescriptors = std::max(mostDescriptors, openDescriptors());
  }
  EXPECT_LE(mostThreads, threadsBefore + lookupThreads + slack);
  EXPECT_LE(mostDescriptors, descriptorsBefore + lookupThreads + slack);

  // The name server is still silent. An address needs no lookup; a name the hosts
  // file answers waits for a worker to come back from its lookup, within its deadline.
  ScriptedServer server(ScriptedServer::replying(conditionsReply()));
  EXPECT_EQ(outcomeOf(clientOf("http://127.0.0.1", 2s)), "observation");
  EXPECT_EQ(outcomeOf(clientOf("http://localhost", 10s)), "observation");
  EXPECT_EQ(outcomeOf(clientOf("http://localhost", 0ms)), "observation");  // no deadline: no worker
  EXPECT_LE(threadCount(), threadsBefore + lookupThreads + slack);
  // The last abandoned lookups end before the process does.
  std::this_thread::sleep_for(1500ms);
}

TEST(NameLookups, ManyThreadsResolveThroughTheWorkersAtOnce) {
  const NoKeptAddresses lookUpEveryTime;
  ScriptedServer server(ScriptedServer::replying(conditionsReply()));
  const Client client = clientOf("http://localhost", 20s);
  constexpr int threads = 16;
  constexpr int callsEach = 10;
  std::atomic<int> observations{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < threads; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < callsEach; ++i) observations += outcomeOf(client) == "observation" ? 1 : 0;
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(observations.load(), threads * callsEach);
}

// ThreadSanitizer ends a child of a threaded process that starts a thread, as this
// child's lookup must.
#if defined(__SANITIZE_THREAD__)
#define NET_WEATHER_TEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NET_WEATHER_TEST_THREAD_SANITIZER 1
#endif
#endif

// What a call in a child made by fork() gives. The outcome comes back through a pipe,
// and the parent ends the child by SIGKILL: nothing it inherited from the parent's
// other threads runs, or is reported as lost (valgrind), at an exit of its own.
std::string outcomeInChild(const Client& client) {
  int channel[2];
  if (::pipe(channel) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const std::string outcome = outcomeOf(client);
    static_cast<void>(::write(channel[1], outcome.data(), outcome.size()));
    ::close(channel[1]);
    for (;;) ::pause();
  }
  ::close(channel[1]);
  std::string childOutcome;
  char buffer[256];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
    childOutcome.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  ::kill(child, SIGKILL);
  if (::waitpid(child, nullptr, 0) != child) return "child not waited for";
  return childOutcome;
}

TEST(NameLookups, AForkedChildResolvesWithItsOwnWorkers) {
#ifdef NET_WEATHER_TEST_THREAD_SANITIZER
  GTEST_SKIP() << "ThreadSanitizer does not let a forked child start threads";
#endif
  ScriptedServer server(ScriptedServer::replying(conditionsReply()));
  const Client client = clientOf("http://localhost", 10s);
  ASSERT_EQ(outcomeOf(client), "observation");  // the parent's workers have started
  EXPECT_EQ(outcomeInChild(client), "observation");
  EXPECT_EQ(outcomeOf(client), "observation");
}

// The tests' own hosts file, mounted over /etc/hosts for this process (which the
// private network's mount namespace lets it do), and rewritten in place as a test
// moves names. The process's time for kept addresses is an hour meanwhile, so that
// only what a test does ends an entry.
class KeptAddresses : public ::testing::Test {
 protected:
  void SetUp() override {
    hostsFile_ = std::filesystem::temp_directory_path() / ("netweather-hosts-" + std::to_string(::getpid()));
    pointAt("placeholder.test", "127.0.0.1");
    if (::mount(hostsFile_.c_str(), "/etc/hosts", "none", MS_BIND, nullptr) != 0) {
      GTEST_SKIP() << "cannot mount a hosts file (run inside tools/in-private-network)";
    }
    mounted_ = true;
    previousTime_ = Net::Weather::detail::setAddressCacheTime(1h);
  }

  void TearDown() override {
    if (mounted_) {
      Net::Weather::detail::setAddressCacheTime(previousTime_);
      ::umount2("/etc/hosts", MNT_DETACH);
    }
    std::filesystem::remove(hostsFile_);
  }

  // The hosts file holds `lines` alone.
  void hostsSay(const std::string& lines) { std::ofstream(hostsFile_, std::ios::trunc) << lines; }
  // The hosts file says `name` is at `address`, and nothing else.
  void pointAt(const std::string& name, const std::string& address) { hostsSay(address + ' ' + name + '\n'); }

  // A server on one loopback address, answering every call with an observation.
  static std::unique_ptr<ScriptedServer> serverOn(ScriptedServer::Listen address) {
    return std::make_unique<ScriptedServer>(ScriptedServer::replying(conditionsReply()), 80, address);
  }

 private:
  std::filesystem::path hostsFile_;
  bool mounted_ = false;
  Net::Weather::detail::CoarseClock::duration previousTime_{};
};

using Listen = ScriptedServer::Listen;

// Calls with a deadline (through the lookup threads) and without (on the caller's).
struct CallKind {
  const char* what;
  std::chrono::milliseconds timeout;
  const char* label;

  // A name of the case's own: the process keeps what an earlier case looked up.
  [[nodiscard]] std::string name(const std::string& test) const { return std::string(label) + "." + test + ".test"; }
};
const CallKind callKinds[] = {{"with a timeout", 10s, "deadline"}, {"without one", 0ms, "no-deadline"}};

TEST_F(KeptAddresses, AChangedAnswerIsSeenOnceTheCacheTimeHasPassed) {
  const auto atV6 = serverOn(Listen::ipv6Only);
  const auto atV4 = serverOn(Listen::ipv4Only);
  for (const auto& kind : callKinds) {
    Net::Weather::detail::setAddressCacheTime(1h);
    const std::size_t v6Before = atV6->connections();
    const std::size_t v4Before = atV4->connections();
    const std::string name = kind.name("changed");
    const Client client = clientOf("http://" + name, kind.timeout);
    pointAt(name, "::1");
    EXPECT_EQ(outcomeOf(client), "observation") << kind.what;
    pointAt(name, "127.0.0.1");
    EXPECT_EQ(outcomeOf(client), "observation") << kind.what;
    EXPECT_EQ(atV6->connections() - v6Before, 2U) << kind.what << ": the kept address serves the second call";
    EXPECT_EQ(atV4->connections() - v4Before, 0U) << kind.what;

    Net::Weather::detail::setAddressCacheTime(50ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(outcomeOf(client), "observation") << kind.what;
    EXPECT_EQ(atV6->connections() - v6Before, 2U) << kind.what;
    EXPECT_EQ(atV4->connections() - v4Before, 1U) << kind.what << ": the new answer, once the time has passed";
  }
}

TEST_F(KeptAddresses, AFailedConnectionToEveryAddressDropsThem) {
  auto atV6 = serverOn(Listen::ipv6Only);
  const auto atV4 = serverOn(Listen::ipv4Only);
  const Client client = clientOf("http://moved.test", 10s);
  pointAt("moved.test", "::1");
  ASSERT_EQ(outcomeOf(client), "observation");
  // The service moves; the kept address refuses once, and the next call looks again.
  atV6.reset();
  pointAt("moved.test", "127.0.0.1");
  EXPECT_EQ(outcomeOf(client), "connect to moved.test port 80: Connection refused");
  EXPECT_EQ(outcomeOf(client), "observation");
  EXPECT_EQ(atV4->connections(), 1U);
}

TEST_F(KeptAddresses, AFailedLookupIsNotKept) {
  const auto atV4 = serverOn(Listen::ipv4Only);
  for (const auto& kind : callKinds) {
    const std::string name = kind.name("appearing");
    const Client client = clientOf("http://" + name, kind.timeout);
    // Not in the hosts file, the name goes to the name server on loopback, where
    // nothing listens.
    pointAt("placeholder.test", "127.0.0.1");
    const std::string failed = outcomeOf(client);
    EXPECT_EQ(failed.rfind("resolve " + name + " port 80: ", 0), 0U) << kind.what << ": " << failed;
    pointAt(name, "127.0.0.1");
    EXPECT_EQ(outcomeOf(client), "observation") << kind.what;
  }
}

// Threads calling two names at once while entries end and are looked up again every
// few milliseconds, one name served and one refused (and so dropped each time): each
// call gets its own name's answer.
TEST_F(KeptAddresses, ManyThreadsShareTheKeptAddresses) {
  const auto atV4 = serverOn(Listen::ipv4Only);
  hostsSay("127.0.0.1 served.test\n::1 refused.test\n");
  Net::Weather::detail::setAddressCacheTime(2ms);
  const Client served = clientOf("http://served.test", 20s);
  const Client refused = clientOf("http://refused.test", 20s);
  constexpr int threads = 16;
  constexpr int callsEach = 20;
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < threads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < callsEach; ++i) {
        if ((t + i) % 2 == 0) {
          wrong += outcomeOf(served) == "observation" ? 0 : 1;
        } else {
          wrong += outcomeOf(refused) == "connect to refused.test port 80: Connection refused" ? 0 : 1;
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(atV4->connections(), static_cast<std::size_t>(threads * callsEach / 2));
}

TEST_F(KeptAddresses, AForkedChildKeepsNoneOfItsParentsAddresses) {
#ifdef NET_WEATHER_TEST_THREAD_SANITIZER
  GTEST_SKIP() << "ThreadSanitizer does not let a forked child start threads";
#endif
  const auto atV6 = serverOn(Listen::ipv6Only);
  const auto atV4 = serverOn(Listen::ipv4Only);
  const Client client = clientOf("http://forking.test", 10s);
  pointAt("forking.test", "::1");
  ASSERT_EQ(outcomeOf(client), "observation");
  pointAt("forking.test", "127.0.0.1");
  // The child looks the name up itself and finds it moved; the parent still keeps
  // the address it had.
  EXPECT_EQ(outcomeInChild(client), "observation");
  EXPECT_EQ(atV4->connections(), 1U);
  EXPECT_EQ(outcomeOf(client), "observation");
  EXPECT_EQ(atV6->connections(), 2U);
}

}  // namespace
