// Name lookups of Clients with a timeout: what lookups a silent name server leaves
// behind, what still works meanwhile, many threads resolving at once, and a process
// made by fork() after lookups have run. Names resolve as support/hosts says, and
// unanswered.test goes to the name server on 127.0.0.1 (see tests/CMakeLists.txt).
#include <net/weather/client.hpp>
#include <net/weather/errors.hpp>

#include <gtest/gtest.h>

#include "support/conditions_document.hpp"
#include "support/scripted_server.hpp"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <filesystem>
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

TEST(NameLookups, ASilentNameServerHoldsNoMoreThreadsOrDescriptorsThanThePool) {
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

TEST(NameLookups, AForkedChildResolvesWithItsOwnWorkers) {
#ifdef NET_WEATHER_TEST_THREAD_SANITIZER
  GTEST_SKIP() << "ThreadSanitizer does not let a forked child start threads";
#endif
  ScriptedServer server(ScriptedServer::replying(conditionsReply()));
  const Client client = clientOf("http://localhost", 10s);
  ASSERT_EQ(outcomeOf(client), "observation");  // the parent's workers have started
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The outcome goes back through the pipe, and the parent ends the child by SIGKILL:
    // nothing it inherited from the parent's other threads runs, or is reported as
    // lost (valgrind), at an exit of its own.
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
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_EQ(childOutcome, "observation");
  EXPECT_EQ(outcomeOf(client), "observation");
}

}  // namespace
