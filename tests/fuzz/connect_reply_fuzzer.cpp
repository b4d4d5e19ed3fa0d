// Any bytes as a proxy's reply to a CONNECT, scanned with a lowered header limit as
// the tunnel scans them: whole, and in pieces with what came before already searched.
// Both come to the same outcome; a complete head ends with its empty line within the
// bytes and the limit, and its status is a three-digit one. The first byte sets the
// size of the pieces.
#include "../../src/http/proxy_tunnel.hpp"
#include "fuzz_input.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using Net::Weather::detail::ConnectReplyScan;
using Net::Weather::detail::ReplyLimits;
using Net::Weather::fuzzing::expect;

constexpr ReplyLimits lowered{.headerBytes = 256};

ConnectReplyScan inPieces(std::string_view bytes, std::size_t pieceSize) {
  std::size_t received = 0;
  for (;;) {
    const std::size_t searched = received;
    received = bytes.size() - received < pieceSize ? bytes.size() : received + pieceSize;
    auto scan = Net::Weather::detail::scanConnectReply(bytes.substr(0, received), searched, lowered);
    if (scan.state != ConnectReplyScan::State::needMore || received == bytes.size()) return scan;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pieceSize = 1 + data[0] % 16;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    const auto whole = Net::Weather::detail::scanConnectReply(bytes, 0, lowered);
    const auto pieces = inPieces(bytes, pieceSize);
    expect(whole.state == pieces.state && whole.headBytes == pieces.headBytes && whole.status == pieces.status &&
           whole.reason == pieces.reason && whole.fault == pieces.fault);
    switch (whole.state) {
      case ConnectReplyScan::State::complete:
        expect(whole.headBytes <= bytes.size() && whole.headBytes <= lowered.headerBytes);
        expect(bytes.substr(0, whole.headBytes).ends_with("\r\n\r\n"));
        expect(bytes.substr(0, whole.headBytes - 2).find("\r\n\r\n") == std::string_view::npos);
        expect(whole.status >= 100 && whole.status <= 599);
        break;
      case ConnectReplyScan::State::failed: expect(!whole.fault.empty() && static_cast<bool>(whole.code)); break;
      case ConnectReplyScan::State::needMore: expect(bytes.size() <= lowered.headerBytes); break;
    }
  } catch (...) {
    __builtin_trap();
  }
  return 0;
}
