// Byte sources and streams: where a reply's bytes come from (a connected socket, or
// memory in tests), and a connected stream, plain TCP or TLS over it, bound to one
// exchange's deadline at a time, that a request is written to and a reply read from.
#pragma once

#include "deadline.hpp"

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace Net::Weather::detail {

class ByteSource {
 public:
  ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  virtual ~ByteSource() = default;

  // Reads up to `size` bytes (`size` > 0) into `into` and says how many; at the end
  // of the stream 0 with `ec` set to boost::asio::error::eof, on failure 0 with the
  // system's error.
  virtual std::size_t readSome(char* into, std::size_t size, boost::system::error_code& ec) = 0;
};

// What a TLS handshake came to: the protocol version in OpenSSL's words
// ("TLSv1.3", never freed) and whether it resumed an earlier session.
struct TlsHandshakeFacts {
  std::string_view version;
  bool resumed = false;
};

class ByteStream : public ByteSource {
 public:
  // Writes all of `bytes`, waiting no later than the stream's deadline; on failure
  // the system's (or TLS's) error, deadlinePassed() when the deadline passed.
  virtual boost::system::error_code writeAll(std::string_view bytes) = 0;
  // ByteSource::readSome reads likewise: deadlinePassed() once the deadline has
  // passed, boost::asio::error::eof only at an orderly end of the stream (for TLS:
  // close_notify received), any other end of the stream an error.

  // Holds every later read and write to `deadline` instead: a kept stream's next
  // exchange has a deadline of its own.
  virtual void rebind(const Deadline& deadline) = 0;
  // Whether an idle stream may carry another request, found without waiting: the
  // peer has neither ended it nor sent a byte since the last reply was read, and
  // no byte of it waits unread.
  [[nodiscard]] virtual bool idleAndOpen() = 0;
  // Readies the stream to be destroyed without a byte sent (no TLS close_notify):
  // its socket is another process's too, a parent's connection kept before fork(),
  // whose TLS state and bytes on the wire this process must leave as they are.
  virtual void abandon() {}
  // The handshake's facts for a TLS stream; nothing for plain TCP.
  [[nodiscard]] virtual std::optional<TlsHandshakeFacts> tlsHandshake() const { return std::nullopt; }
};

}  // namespace Net::Weather::detail
