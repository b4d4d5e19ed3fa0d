#include "plain_stream.hpp"

#include "socket_io.hpp"

#include <boost/asio/error.hpp>

#include <sys/ioctl.h>

namespace Net::Weather::detail {
namespace {

using boost::system::error_code;

// Without a deadline or a stop the socket blocks, so that reads and writes cost one
// system call each; with either, it does not, and each wait is a poll(2). Should the
// switch fail, the stream still works: a blocking socket polled first, or a
// non-blocking one polled for a deadline never reached.
void blockWhenUninterruptible(const OwnedFd& socket, const Deadline& deadline) {
  int nonBlocking = deadline.interruptible() ? 1 : 0;
  (void)::ioctl(socket.get(), FIONBIO, &nonBlocking);
}

class PlainStream final : public ByteStream {
 public:
  PlainStream(OwnedFd socket, const Deadline& deadline) : socket_(std::move(socket)), deadline_(deadline) {}

  error_code writeAll(std::string_view bytes) override {
    while (!bytes.empty()) {
      if (const auto ended = deadline_.ended()) return ended;
      const auto sent = sendSome(socket_, bytes, deadline_);
      if (!sent) return sent.failure();
      bytes.remove_prefix(sent.value());
    }
    replyDue_ = true;
    return {};
  }

  std::size_t readSome(char* into, std::size_t size, error_code& ec) override {
    // Right after a request the peer has had no time to answer: a non-blocking socket
    // waits first rather than finding nothing. Later reads find bytes already there.
    const bool waitFirst = replyDue_ && deadline_.interruptible();
    replyDue_ = false;
    const auto received =
        waitFirst ? receiveWhenReady(socket_, into, size, deadline_) : receiveSome(socket_, into, size, deadline_);
    if (!received) {
      ec = received.failure();
      return 0;
    }
    ec = received.value() == 0 ? error_code(boost::asio::error::eof) : error_code();
    return received.value();
  }

  void rebind(const Deadline& deadline) override {
    if (deadline.interruptible() != deadline_.interruptible()) blockWhenUninterruptible(socket_, deadline);
    deadline_ = deadline;
  }

  // Between replies the peer has nothing to send: a byte, its end or an error alike
  // make the connection one not to write to.
  bool idleAndOpen() override { return !readableNow(socket_); }

 private:
  OwnedFd socket_;
  Deadline deadline_;
  bool replyDue_ = false;  // a request went out and nothing has been read since
};

}  // namespace

std::unique_ptr<ByteStream> plainStream(OwnedFd socket, const Deadline& deadline) {
  if (!deadline.interruptible()) blockWhenUninterruptible(socket, deadline);
  return std::make_unique<PlainStream>(std::move(socket), deadline);
}

}  // namespace Net::Weather::detail
