/*
 * Opens loopback listeners and serves them from one background thread. The constructor binds a
 * socket for each family asked for, start() stores the answer and launches run(), and run() polls
 * the listeners and passes each accepted descriptor to the answer. The destructor raises an atomic
 * flag that run() checks between polls, so stopping needs no signal or extra descriptor.
 */
#include "accept_loop.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace Net::Weather::testing {
namespace {

constexpr int pollMilliseconds = 20;  // how soon the loop sees that it is to stop

}  // namespace

int listenOnLoopback(int family, std::uint16_t port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int bound = -1;
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  if (bound != 0 || ::listen(fd, 256) != 0) {
    // close() may overwrite errno, and the constructor turns the bind or listen error into its
    // message.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

AcceptLoop::AcceptLoop(std::uint16_t port, Families families) {
  std::string problems;
  for (const int family : {AF_INET, AF_INET6}) {
    if (family == AF_INET6 && families == Families::ipv4Only) continue;
    if (family == AF_INET && families == Families::ipv6Only) continue;
    const int fd = listenOnLoopback(family, port);
    if (fd >= 0) {
      listeners_.push_back(fd);
    } else {
      problems += std::string(problems.empty() ? "" : "; ") + (family == AF_INET ? "127.0.0.1: " : "[::1]: ") +
                  std::strerror(errno);
    }
  }
  if (listeners_.empty()) {
    throw std::runtime_error("cannot listen on loopback port " + std::to_string(port) + ": " + problems);
  }
}

AcceptLoop::~AcceptLoop() {
  // The order matters: run() uses the listeners until it is joined, so closing them sooner could
  // leave it polling a reused descriptor number.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  for (const int fd : listeners_) ::close(fd);
}

void AcceptLoop::start(Answer answer) {
  // The thread stays joinable until the destructor, so a second call throws before it can replace
  // the answer run() is using.
  if (thread_.joinable()) throw std::logic_error("the accept loop has started already");
  answer_ = std::move(answer);
  thread_ = std::thread([this] { run(); });
}

void AcceptLoop::run() {
  // Blocked in this thread, the signal stays pending on it and ends nothing.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  std::vector<pollfd> watched;
  for (const int fd : listeners_) watched.push_back({fd, POLLIN, 0});
  while (!stopping_) {
    // A timeout (0) or an error such as an interrupting signal (-1) leads back to the stop check,
    // so an idle loop ends within about 20 ms.
    if (::poll(watched.data(), watched.size(), pollMilliseconds) <= 0) continue;
    for (const auto& listener : watched) {
      if ((listener.revents & POLLIN) == 0) continue;
      const int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Counted before the answer runs, so connections() includes the one being answered.
      ++connections_;
      answer_(fd);
    }
  }
}

}  // namespace Net::Weather::testing
