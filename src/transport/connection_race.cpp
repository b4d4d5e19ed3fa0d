#include "connection_race.hpp"

#include "socket_wait.hpp"

#include <boost/asio/error.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace Net::Weather::detail {
namespace {

using boost::system::error_code;
using Clock = Deadline::Clock;

// The order of the attempts, as indices into `addresses`: the families take turns,
// each in the order the resolver gave, the first address's family first.
std::vector<std::size_t> interleavedByFamily(const std::vector<SocketAddress>& addresses) {
  std::vector<std::size_t> first;
  std::vector<std::size_t> others;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    (addresses[i].family == addresses.front().family ? first : others).push_back(i);
  }
  std::vector<std::size_t> order;
  order.reserve(addresses.size());
  for (std::size_t i = 0; i < first.size() || i < others.size(); ++i) {
    if (i < first.size()) order.push_back(first[i]);
    if (i < others.size()) order.push_back(others[i]);
  }
  return order;
}

// A connect under way on a non-blocking socket.
struct Attempt {
  std::size_t address = 0;
  OwnedFd socket;
};

// Starts a connect to `address`: the attempt if it is under way or done, else why not.
// `connected` says whether it is already done.
Result<OwnedFd, error_code> startConnect(const SocketAddress& address, bool& connected) {
  OwnedFd socket(::socket(address.family, address.type | SOCK_CLOEXEC | SOCK_NONBLOCK, address.protocol));
  if (socket.get() < 0) return lastSystemError();
  connected = ::connect(socket.get(), address.address(), address.length) == 0;
  // EINTR leaves the connect under way, as EINPROGRESS does.
  if (!connected && errno != EINPROGRESS && errno != EINTR) return lastSystemError();
  return socket;
}

// The outcome of a connect poll(2) reported ready: no error once connected. Ready
// to write and nothing more is a connection made (Linux reports a failed one with
// POLLERR), which spares the system call that fetches the error.
error_code outcomeOf(const OwnedFd& socket, short readiness) {
  if (readiness == POLLOUT) return {};
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return lastSystemError();
  return {error, boost::system::system_category()};
}

// Attempts over non-blocking sockets, waited for with poll(2) on the steady clock,
// and woken by the call's stop.
class SocketAttempts final : public ConnectionAttempts {
 public:
  SocketAttempts(const std::vector<SocketAddress>& addresses, const Deadline& deadline)
      : addresses_(addresses), stop_(deadline.stop()) {}

  std::optional<error_code> start(std::size_t address) override {
    bool connected = false;
    auto started = startConnect(addresses_[address], connected);
    if (!started) return started.failure();
    if (connected) {
      connected_ = std::move(started).value();
      return error_code{};
    }
    watched_.push_back({started.value().get(), POLLOUT, 0});
    underWay_.push_back({address, std::move(started).value()});
    return std::nullopt;
  }

  error_code wait(std::optional<Clock::time_point> until) override {
    if (stop_ != nullptr && stop_->raised()) return callStopped();
    // The wake rides at the end of the watched attempts, for this poll alone.
    if (stop_ != nullptr) watched_.push_back({stop_->descriptor(), POLLIN, 0});
    const int ready = ::poll(watched_.data(), watched_.size(), Deadline::until(until).stoppedBy(stop_).pollTimeout());
    if (stop_ != nullptr) watched_.pop_back();
    if (ready < 0 && errno != EINTR) return lastSystemError();
    if (stop_ != nullptr && stop_->raised()) return callStopped();
    // Without readiness (a signal, or the time passed) there is nothing to take.
    scanned_ = ready > 0 ? 0 : watched_.size();
    return {};
  }

  std::optional<Ended> takeEnded() override {
    for (; scanned_ < watched_.size(); ++scanned_) {
      if (watched_[scanned_].revents == 0) continue;
      const auto i = static_cast<std::ptrdiff_t>(scanned_);
      Ended ended{underWay_[scanned_].address, outcomeOf(underWay_[scanned_].socket, watched_[scanned_].revents)};
      if (!ended.error) {
        connected_ = std::move(underWay_[scanned_].socket);
      } else {
        underWay_.erase(underWay_.begin() + i);
        watched_.erase(watched_.begin() + i);
      }
      return ended;
    }
    return std::nullopt;
  }

  [[nodiscard]] Clock::time_point now() const override { return Clock::now(); }

  // The socket of the attempt that connected; the others close with this.
  [[nodiscard]] OwnedFd takeConnected() { return std::move(connected_); }

 private:
  const std::vector<SocketAddress>& addresses_;
  const StopWake* stop_;
  std::vector<Attempt> underWay_;  // attempts started, not yet connected or failed
  std::vector<pollfd> watched_;    // one per attempt under way, in the same order
  std::size_t scanned_ = 0;        // where takeEnded looks next in watched_
  OwnedFd connected_;
};

}  // namespace

Result<std::size_t> raceConnections(const std::vector<SocketAddress>& addresses,
                                    const std::optional<Clock::time_point>& deadline, ConnectionAttempts& attempts) {
  const auto order = interleavedByFamily(addresses);
  std::size_t next = 0;      // the next address in `order` to try
  std::size_t underWay = 0;  // attempts started, not yet connected or failed
  error_code lastFailure = boost::asio::error::host_not_found;
  Clock::time_point nextStart = attempts.now();  // when the next attempt may start

  for (;;) {
    // Start attempts that are due: the first, one after each delay, one after each failure.
    while (next < order.size() && (underWay == 0 || attempts.now() >= nextStart)) {
      const std::size_t address = order[next++];
      if (const auto ended = attempts.start(address)) {
        if (!*ended) return address;
        lastFailure = *ended;
        continue;
      }
      ++underWay;
      nextStart = attempts.now() + connectionAttemptDelay;
    }
    if (underWay == 0) return systemFailure(IoStep::connect, lastFailure, Errc::hostNotFound);
    if (deadline && attempts.now() >= *deadline) return timedOut(IoStep::connect);

    // Until the deadline, and no later than the next start if one is due.
    std::optional<Clock::time_point> until = deadline;
    if (next < order.size()) until = until ? std::min(*until, nextStart) : nextStart;
    if (const auto failure = attempts.wait(until)) {
      if (failure == callStopped()) return cancelled(IoStep::connect);
      return systemFailure(IoStep::connect, failure, Errc::hostNotFound);
    }

    while (const auto ended = attempts.takeEnded()) {
      if (!ended->error) return ended->address;
      lastFailure = ended->error;
      --underWay;
      nextStart = attempts.now();
    }
  }
}

Result<OwnedFd> connectToAny(const std::vector<SocketAddress>& addresses, const Deadline& deadline) {
  if (deadline.stopped()) return cancelled(IoStep::connect);
  SocketAttempts attempts(addresses, deadline);
  auto winner = raceConnections(addresses, deadline.at(), attempts);
  if (!winner) return std::move(winner).failure();
  return attempts.takeConnected();
}

}  // namespace Net::Weather::detail
