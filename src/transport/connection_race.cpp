#include "connection_race.hpp"

#include "socket_wait.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <optional>

namespace Net::Weather::detail {
namespace {

using boost::system::error_code;
using Clock = Deadline::Clock;

// How long an attempt holds up the next one (RFC 8305's recommended delay).
constexpr std::chrono::milliseconds attemptDelay{250};

// The order of the attempts: the families take turns, each in the order the
// resolver gave, the first address's family first.
std::vector<const SocketAddress*> interleavedByFamily(const std::vector<SocketAddress>& addresses) {
  std::vector<const SocketAddress*> first;
  std::vector<const SocketAddress*> others;
  for (const auto& address : addresses) {
    (address.family == addresses.front().family ? first : others).push_back(&address);
  }
  std::vector<const SocketAddress*> order;
  order.reserve(addresses.size());
  for (std::size_t i = 0; i < first.size() || i < others.size(); ++i) {
    if (i < first.size()) order.push_back(first[i]);
    if (i < others.size()) order.push_back(others[i]);
  }
  return order;
}

// A connect under way on a non-blocking socket.
struct Attempt {
  OwnedFd socket;
};

// Starts a connect to `address`: the attempt if it is under way or done, else why not.
// `connected` says whether it is already done.
std::variant<Attempt, error_code> startAttempt(const SocketAddress& address, bool& connected) {
  OwnedFd socket(::socket(address.family, address.type | SOCK_CLOEXEC | SOCK_NONBLOCK, address.protocol));
  if (socket.get() < 0) return lastSystemError();
  connected = ::connect(socket.get(), address.address(), address.length) == 0;
  // EINTR leaves the connect under way, as EINPROGRESS does.
  if (!connected && errno != EINPROGRESS && errno != EINTR) return lastSystemError();
  return Attempt{std::move(socket)};
}

// The outcome of an attempt poll(2) reported ready: no error once connected. Ready
// to write and nothing more is a connection made (Linux reports a failed one with
// POLLERR), which spares the system call that fetches the error.
error_code outcomeOf(const Attempt& attempt, short readiness) {
  if (readiness == POLLOUT) return {};
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(attempt.socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return lastSystemError();
  return {error, boost::system::system_category()};
}

// The wait poll(2) may make: until the deadline, and no later than `nextStart` if a
// next attempt is due then.
int pollTimeout(const Deadline& deadline, const std::optional<Clock::time_point>& nextStart) {
  int timeout = deadline.pollTimeout();
  if (nextStart) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*nextStart - Clock::now()).count();
    const int untilNext = left <= 0 ? 0 : static_cast<int>(std::min<decltype(left)>(left, attemptDelay.count()));
    timeout = timeout < 0 ? untilNext : std::min(timeout, untilNext);
  }
  return timeout;
}

}  // namespace

std::variant<OwnedFd, StepFailure> connectToAny(const std::vector<SocketAddress>& addresses, const Deadline& deadline) {
  const auto order = interleavedByFamily(addresses);
  std::size_t next = 0;           // the next address to try
  std::vector<Attempt> underWay;  // attempts started, not yet connected or failed
  std::vector<pollfd> watched;    // one per attempt under way, in the same order
  error_code lastFailure = boost::asio::error::host_not_found;
  Clock::time_point nextStart = Clock::now();  // when the next attempt may start

  for (;;) {
    // Start attempts that are due: the first, one after each delay, one after each failure.
    while (next < order.size() && (underWay.empty() || Clock::now() >= nextStart)) {
      bool connected = false;
      auto started = startAttempt(*order[next++], connected);
      if (auto* failure = std::get_if<error_code>(&started)) {
        lastFailure = *failure;
        continue;
      }
      auto& attempt = std::get<Attempt>(started);
      if (connected) return std::move(attempt.socket);
      watched.push_back({attempt.socket.get(), POLLOUT, 0});
      underWay.push_back(std::move(attempt));
      nextStart = Clock::now() + attemptDelay;
    }
    if (underWay.empty()) return StepFailure{"connect", lastFailure.message()};
    if (deadline.passed()) return timedOut("connect");

    const bool moreToStart = next < order.size();
    const int ready = ::poll(watched.data(), watched.size(),
                             pollTimeout(deadline, moreToStart ? std::optional(nextStart) : std::nullopt));
    if (ready < 0 && errno != EINTR) return StepFailure{"connect", lastSystemError().message()};
    if (ready <= 0) continue;  // a signal, a next attempt due or the deadline: the loop sees which

    for (std::size_t i = 0; i < underWay.size();) {
      if (watched[i].revents == 0) {
        ++i;
        continue;
      }
      const error_code outcome = outcomeOf(underWay[i], watched[i].revents);
      if (!outcome) return std::move(underWay[i].socket);  // the others close as they go
      lastFailure = outcome;
      underWay.erase(underWay.begin() + static_cast<std::ptrdiff_t>(i));
      watched.erase(watched.begin() + static_cast<std::ptrdiff_t>(i));
      nextStart = Clock::now();
    }
  }
}

}  // namespace Net::Weather::detail
