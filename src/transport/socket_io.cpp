/*
 * Tries each send or recv in a loop and gives errno to one shared helper when it fails, so that a
 * wait is paid for only when it is needed. An empty error from the helper sends the loop round
 * again, and a set one ends the call. Nothing is kept between calls, and a count may fall short of
 * what was asked, so callers carry on from there.
 */
#include "socket_io.hpp"

#include "socket_wait.hpp"

#include <boost/asio/error.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace Net::Weather::detail {
namespace {

using boost::system::error_code;

// After a failed send or recv: the error that ends the call, or none once it is worth
// trying again (a signal, or the socket ready after a wait within the deadline).
error_code failureOrWait(const OwnedFd& socket, short readiness, const Deadline& deadline) {
  if (errno == EINTR) return {};
  if (errno != EAGAIN && errno != EWOULDBLOCK) return lastSystemError();
  // The wait looks at the deadline before it polls, which is what ends a send that finds no room
  // after the time has passed.
  return awaitReady(socket.get(), readiness, deadline);
}

}  // namespace

Result<std::size_t, error_code> sendSome(const OwnedFd& socket, std::string_view bytes, const Deadline& deadline) {
  for (;;) {
    const ssize_t sent = ::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // May be partial: 4 of 10 bytes taken returns 4, and the caller sends the other 6.
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (const auto ec = failureOrWait(socket, POLLOUT, deadline)) return ec;
  }
}

Result<std::size_t, error_code> receiveSome(const OwnedFd& socket, char* into, std::size_t size,
                                            const Deadline& deadline) {
  for (;;) {
    if (const auto ended = deadline.ended()) return ended;
    const ssize_t received = ::recv(socket.get(), into, size, 0);
    if (received >= 0) return static_cast<std::size_t>(received);
    if (const auto ec = failureOrWait(socket, POLLIN, deadline)) return ec;
  }
}

Result<std::size_t, error_code> receiveWhenReady(const OwnedFd& socket, char* into, std::size_t size,
                                                 const Deadline& deadline) {
  if (const auto ec = awaitReady(socket.get(), POLLIN, deadline)) return ec;
  // Readiness can be gone again by now, so this may still wait.
  return receiveSome(socket, into, size, deadline);
}

Result<std::size_t, error_code> receiveArrived(const OwnedFd& socket, char* into, std::size_t size) {
  for (;;) {
    // The flag covers this one call, so even a socket in blocking mode returns at once.
    const ssize_t received = ::recv(socket.get(), into, size, MSG_DONTWAIT);
    if (received >= 0) return static_cast<std::size_t>(received);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return error_code(boost::asio::error::would_block);
    if (errno != EINTR) return lastSystemError();
  }
}

Result<std::size_t, error_code> peekWhenReady(const OwnedFd& socket, char* into, std::size_t size,
                                              const Deadline& deadline) {
  if (const auto ec = awaitReady(socket.get(), POLLIN, deadline)) return ec;
  for (;;) {
    const ssize_t looked = ::recv(socket.get(), into, size, MSG_PEEK | MSG_DONTWAIT);
    if (looked >= 0) return static_cast<std::size_t>(looked);
    if (const auto ec = failureOrWait(socket, POLLIN, deadline)) return ec;
  }
}

bool readableNow(const OwnedFd& socket) {
  for (;;) {
    pollfd ready{socket.get(), POLLIN, 0};
    // A timeout of 0 never waits; poll reports hang-ups and errors though only POLLIN is asked
    // for.
    const int outcome = ::poll(&ready, 1, 0);
    if (outcome >= 0) return outcome > 0;
    // Should poll itself fail, the socket cannot be vouched for.
    if (errno != EINTR) return true;
  }
}

}  // namespace Net::Weather::detail
