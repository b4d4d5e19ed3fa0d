// TCP connection attempts to a host's addresses, one after another and overlapping
// as RFC 8305 section 5 has them, within an exchange's deadline.
#pragma once

#include "deadline.hpp"
#include "http_reply.hpp"
#include "resolver.hpp"

#include <variant>
#include <vector>

namespace Net::Weather::detail {

// A file descriptor with one owner, closed with it.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  ~OwnedFd();

  [[nodiscard]] int get() const { return fd_; }
  // Hands the descriptor over; this no longer closes it.
  [[nodiscard]] int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Connects to one of `addresses` (not empty): the addresses are tried in turn,
// alternating between address families (the first address's family first); an
// attempt not connected after 250 ms no longer holds up the next one, which starts
// beside it; a failed attempt starts the next one at once. The first attempt to
// connect wins and the others are closed. The connected socket is left
// non-blocking. When every attempt fails the error is the last failure's
// ("connect: Connection refused"); the deadline passing first is timedOut("connect").
// Signals neither end nor restart an attempt.
[[nodiscard]] std::variant<OwnedFd, ConnectionError> connectToAny(const std::vector<SocketAddress>& addresses,
                                                                  const Deadline& deadline);

}  // namespace Net::Weather::detail
