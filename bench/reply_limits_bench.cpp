// One getConditions call's peak resident memory against replies that never end, or
// that claim more than the client holds: for each, the tests' scripted loopback
// server on port 80 sends the reply's head and then the same unit again and again,
// until the client hangs up or it has sent the amount given on the command line. Each call runs in a process
// of its own (this program, started again with --call), which reports its peak
// resident set (VmHWM) before and after the call. Run inside a private network
// namespace:
//   tools/in-private-network build-bench/bench/reply_limits_bench [MEBIBYTES]   (default 256)
// With the limits enforced, the peak is the same whatever the server would send.
#include <net/weather.hpp>

#include "../src/http/reply_reader.hpp"
#include "support/scripted_server.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

struct Mode {
  std::string name;
  std::string head;
  std::string unit;  // repeated after the head; empty: the head is the whole reply
};

std::string chunked() { return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"; }

std::string conditions() {
  return R"({"current_observation": {"observation_time": "Last Updated on June 1, 6:00 PM", "weather": "Overcast",)"
         R"( "temp_f": 63.1, "relative_humidity": "71%", "wind_string": "From the West at 4 MPH",)"
         R"( "feelslike_string": "63 F"}})";
}

std::string withLength(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::vector<Mode> modes() {
  const std::string cap(Net::Weather::detail::ReplyLimits{}.bodyBytes - conditions().size(), ' ');
  return {
      {"ordinary reply (reference)", withLength(conditions()), ""},
      {"reply at the body cap (reference)", withLength(cap + conditions()), ""},
      {"1xx with a 1 MB field", "HTTP/1.1 103 Early Hints\r\nLink: " + std::string(1'000'000, 'l') + "\r\n\r\n", ""},
      {"endless header field", "HTTP/1.1 200 OK\r\nX-Long: ", std::string(KiB, 'v')},
      {"Content-Length 10^12, endless body", "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n",
       std::string(KiB, ' ')},
      {"endless chunk extension", chunked() + "1;x=", std::string(KiB, 'a')},
      {"endless ;a=b extensions", chunked() + "1", ";a=b"},
      {"endless zeros before a chunk size", chunked(), std::string(KiB, '0')},
      {"endless trailer fields", chunked() + "0\r\n", "X-T: v\r\n"},
      {"one endless trailer line", chunked() + "0\r\nX-T: ", std::string(KiB, 'v')},
      {"endless close-delimited body", "HTTP/1.1 200 OK\r\n\r\n", std::string(KiB, ' ')},
      {"endless chunked body", chunked(), "4000\r\n" + std::string(16 * KiB, ' ') + "\r\n"},
      {"endless 100 Continue", "", "HTTP/1.1 100 Continue\r\n\r\n"},
      {"endless 103 with headers", "", "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n"},
  };
}

// The server's part for `mode`: the head, then the unit in batches until the client
// hangs up or `atMost` bytes have gone out.
Net::Weather::testing::ScriptedServer::Script scriptFor(const Mode& mode, std::size_t atMost) {
  using Net::Weather::testing::ScriptedServer;
  if (mode.unit.empty()) return ScriptedServer::replying(mode.head);
  return ScriptedServer::streaming(mode.head, mode.unit, atMost);
}

std::size_t peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoul(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// The child: one call, then "<outcome>\t<peak before KiB>\t<peak after KiB>\t<ms>".
int callOnce() {
  const std::size_t before = peakResidentKiB();
  const auto start = std::chrono::steady_clock::now();
  std::string outcome;
  try {
    outcome = Net::Weather::getConditions("bench-key", "Strelsau", "Ruritania") ? "present" : "absent";
  } catch (const Net::Weather::IOError& error) {
    outcome = std::string("IOError: ") + error.what();
  } catch (const std::exception& error) {
    outcome = std::string("escaped: ") + error.what();
  }
  const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s\t%zu\t%zu\t%.0f\n", outcome.c_str(), before, peakResidentKiB(), elapsed);
  return 0;
}

// Runs this program again with --call; what it printed.
std::string callInChild() {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char self[] = "/proc/self/exe";
  char flag[] = "--call";
  char* arguments[] = {self, flag, nullptr};
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, self, &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string printed;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  if (spawned != 0) return "spawn failed";
  int status = 0;
  ::waitpid(child, &status, 0);
  return printed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--call") == 0) return callOnce();
  const std::size_t atMost = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256) * MiB;

  std::printf("server sends at most %zu MiB a call\n", atMost / MiB);
  std::printf("%-36s %-50s %12s %12s %8s\n", "reply", "outcome", "before KiB", "peak KiB", "ms");
  for (const auto& mode : modes()) {
    std::string printed;
    try {
      const Net::Weather::testing::ScriptedServer server(scriptFor(mode, atMost));
      printed = callInChild();
    } catch (const std::runtime_error& error) {
      std::fprintf(stderr, "%s (run inside tools/in-private-network)\n", error.what());
      return 1;
    }
    char outcome[256] = {};
    std::size_t before = 0;
    std::size_t after = 0;
    double ms = 0;
    if (std::sscanf(printed.c_str(), "%255[^\t]\t%zu\t%zu\t%lf", outcome, &before, &after, &ms) != 4) {
      std::printf("%-36s %s\n", mode.name.c_str(), printed.c_str());
      continue;
    }
    std::printf("%-36s %-50s %12zu %12zu %8.0f\n", mode.name.c_str(), outcome, before, after, ms);
  }
  return 0;
}
