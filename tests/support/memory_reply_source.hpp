// Reply bytes from memory for the reply reader, handed over in pieces of at most a
// given size, the way a socket may deliver them, counting the bytes handed over.
#pragma once

#include "../../src/http/reply_reader.hpp"

#include <boost/asio/error.hpp>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string_view>

namespace Net::Weather::testing {

class MemoryReplySource final : public detail::ByteSource {
 public:
  explicit MemoryReplySource(std::string_view bytes, std::size_t pieceSize = std::numeric_limits<std::size_t>::max())
      : bytes_(bytes), pieceSize_(pieceSize) {}

  std::size_t readSome(char* into, std::size_t size, boost::system::error_code& ec) override {
    if (bytes_.empty()) {
      ec = boost::asio::error::eof;
      return 0;
    }
    const std::size_t n = std::min({size, pieceSize_, bytes_.size()});
    std::memcpy(into, bytes_.data(), n);
    bytes_.remove_prefix(n);
    handedOver_ += n;
    ec = {};
    return n;
  }

  [[nodiscard]] std::size_t bytesHandedOver() const { return handedOver_; }

 private:
  std::string_view bytes_;
  std::size_t pieceSize_;
  std::size_t handedOver_ = 0;
};

}  // namespace Net::Weather::testing
