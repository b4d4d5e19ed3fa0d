// A connected byte stream, plain TCP or TLS over it, bound to one exchange's
// deadline: the request is written to it and the reply read from it.
#pragma once

#include "http_reply.hpp"

#include <boost/system/error_code.hpp>

#include <string_view>

namespace Net::Weather::detail {

class ByteStream : public ReplySource {
 public:
  // Writes all of `bytes`, waiting no later than the stream's deadline; on failure
  // the system's (or TLS's) error, deadlinePassed() when the deadline passed.
  virtual boost::system::error_code writeAll(std::string_view bytes) = 0;
  // ReplySource::readSome reads likewise: deadlinePassed() once the deadline has
  // passed, boost::asio::error::eof only at an orderly end of the stream (for TLS:
  // close_notify received), any other end of the stream an error.
};

}  // namespace Net::Weather::detail
