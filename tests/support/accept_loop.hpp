// The listening side both loopback test servers share: sockets on 127.0.0.1 and ::1
// at one port, and a thread that accepts their connections one at a time and hands
// each to the server's answer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace Net::Weather::testing {

// A listening socket on 127.0.0.1 (AF_INET) or ::1 (AF_INET6, IPv6 only) at `port`,
// or -1 with errno set.
int listenOnLoopback(int family, std::uint16_t port);

class AcceptLoop {
 public:
  enum class Families { ipv4AndIpv6, ipv4Only, ipv6Only };
  // Takes an accepted connection and owns it: closes it when done.
  using Answer = std::function<void(int fd)>;

  // Listens on `port` of 127.0.0.1 unless ipv6Only, and of ::1 unless ipv4Only. A
  // family that cannot listen (a machine without IPv6) is left out; throws when none
  // listens.
  AcceptLoop(std::uint16_t port, Families families);
  AcceptLoop(const AcceptLoop&) = delete;
  AcceptLoop& operator=(const AcceptLoop&) = delete;
  // Stops accepting, waits for the connection being answered, closes the listeners.
  ~AcceptLoop();

  // Starts the thread that accepts connections, one at a time, and answers each with
  // `answer` before accepting the next. SIGPIPE is blocked on it: a peer that has
  // gone must not end the test process. Once only.
  void start(Answer answer);

  // The connections accepted so far.
  [[nodiscard]] std::size_t connections() const { return connections_.load(); }

 private:
  void run();

  std::vector<int> listeners_;
  Answer answer_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  std::thread thread_;
};

}  // namespace Net::Weather::testing
