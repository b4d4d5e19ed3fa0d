// TCP connection attempts to a host's addresses, one after another and overlapping
// as RFC 8305 section 5 has them, within an exchange's deadline.
#pragma once

#include "deadline.hpp"
#include "owned_fd.hpp"
#include "resolver.hpp"
#include "result.hpp"

#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace Net::Weather::detail {

// How long an attempt not yet connected holds up the next one (RFC 8305's
// recommended delay).
inline constexpr std::chrono::milliseconds connectionAttemptDelay{250};

// What a race of connection attempts runs over: the attempts and the clock that times
// them. connectToAny's are sockets, poll(2) and the steady clock; a test's may be
// scripted on a clock of its own.
class ConnectionAttempts {
 public:
  using Clock = Deadline::Clock;

  // An attempt that ended: its address's index, and no error if it connected.
  struct Ended {
    std::size_t address = 0;
    boost::system::error_code error;
  };

  ConnectionAttempts() = default;
  ConnectionAttempts(const ConnectionAttempts&) = delete;
  ConnectionAttempts& operator=(const ConnectionAttempts&) = delete;
  virtual ~ConnectionAttempts() = default;

  // Starts a connect to the address at `address`: nothing while it is under way,
  // else how it ended already (no error if it connected).
  [[nodiscard]] virtual std::optional<boost::system::error_code> start(std::size_t address) = 0;
  // Waits until an attempt under way ends, `until` passes (none: no limit) or a
  // signal comes; callStopped() once the call's stop has come, else the wait's own
  // error if it fails. The attempts it found ended are
  // then taken with takeEnded().
  [[nodiscard]] virtual boost::system::error_code wait(std::optional<Clock::time_point> until) = 0;
  // One attempt the last wait found ended, in the order the attempts started;
  // nothing once they are all taken. A failed attempt is then no longer under way.
  [[nodiscard]] virtual std::optional<Ended> takeEnded() = 0;
  [[nodiscard]] virtual Clock::time_point now() const = 0;
};

// Races connections to `addresses` (not empty) over `attempts`: the addresses are
// tried in turn, alternating between address families (the first address's family
// first); an attempt not connected after connectionAttemptDelay no longer holds up
// the next one, which starts beside it; a failed attempt starts the next one at
// once. The first attempt to connect wins: its address's index. When every attempt
// fails the error is the last failure's ("connect: Connection refused"); `deadline`
// passing first is timedOut(IoStep::connect), a wait that ends with callStopped()
// cancelled(IoStep::connect).
[[nodiscard]] Result<std::size_t> raceConnections(const std::vector<SocketAddress>& addresses,
                                                  const std::optional<Deadline::Clock::time_point>& deadline,
                                                  ConnectionAttempts& attempts);

// raceConnections over non-blocking sockets: the winner's socket, left
// non-blocking; the other attempts are closed. The deadline's stop wakes the race
// and closes every attempt; one that has come already starts none. Signals neither end nor restart an
// attempt.
[[nodiscard]] Result<OwnedFd> connectToAny(const std::vector<SocketAddress>& addresses, const Deadline& deadline);

}  // namespace Net::Weather::detail
