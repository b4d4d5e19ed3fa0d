#include "plain_stream.hpp"

#include "socket_wait.hpp"

#include <boost/asio/error.hpp>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

namespace Net::Weather::detail {
namespace {

using boost::system::error_code;

class PlainStream final : public ByteStream {
 public:
  PlainStream(OwnedFd socket, const Deadline& deadline) : socket_(std::move(socket)), deadline_(deadline) {}

  error_code writeAll(std::string_view bytes) override {
    while (!bytes.empty()) {
      if (deadline_.passed()) return deadlinePassed();
      const ssize_t sent = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent >= 0) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
      } else if (const auto ec = failureOrWait(POLLOUT)) {
        return ec;
      }
    }
    return {};
  }

  std::size_t readSome(char* into, std::size_t size, error_code& ec) override {
    for (;;) {
      // A peer that never stops sending still ends at the deadline.
      if (deadline_.passed()) {
        ec = deadlinePassed();
        return 0;
      }
      const ssize_t received = ::recv(socket_.get(), into, size, 0);
      if (received > 0) {
        ec = {};
        return static_cast<std::size_t>(received);
      }
      if (received == 0) {
        ec = boost::asio::error::eof;
        return 0;
      }
      if ((ec = failureOrWait(POLLIN))) return 0;
    }
  }

 private:
  // After a failed send or recv: the error that ends the stream, or none once it is
  // worth trying again (a signal, or the socket ready after a wait within the deadline).
  [[nodiscard]] error_code failureOrWait(short readiness) const {
    if (errno == EINTR) return {};
    if (errno != EAGAIN && errno != EWOULDBLOCK) return lastSystemError();
    return awaitReady(socket_.get(), readiness, deadline_);
  }

  OwnedFd socket_;
  Deadline deadline_;
};

}  // namespace

std::unique_ptr<ByteStream> plainStream(OwnedFd socket, const Deadline& deadline) {
  if (!deadline.bounded()) {
    int blocking = 0;
    // Should this fail, the stream still works, polling as for a deadline never reached.
    (void)::ioctl(socket.get(), FIONBIO, &blocking);
  }
  return std::make_unique<PlainStream>(std::move(socket), deadline);
}

}  // namespace Net::Weather::detail
