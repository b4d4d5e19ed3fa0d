#include "plain_stream.hpp"

#include "socket_io.hpp"

#include <boost/asio/error.hpp>

#include <sys/ioctl.h>

namespace Net::Weather::detail {
namespace {

using boost::system::error_code;

class PlainStream final : public ByteStream {
 public:
  PlainStream(OwnedFd socket, const Deadline& deadline) : socket_(std::move(socket)), deadline_(deadline) {}

  error_code writeAll(std::string_view bytes) override {
    while (!bytes.empty()) {
      if (deadline_.passed()) return deadlinePassed();
      const auto sent = sendSome(socket_, bytes, deadline_);
      if (!sent) return sent.failure();
      bytes.remove_prefix(sent.value());
    }
    return {};
  }

  std::size_t readSome(char* into, std::size_t size, error_code& ec) override {
    const auto received = receiveSome(socket_, into, size, deadline_);
    if (!received) {
      ec = received.failure();
      return 0;
    }
    ec = received.value() == 0 ? error_code(boost::asio::error::eof) : error_code();
    return received.value();
  }

 private:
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
