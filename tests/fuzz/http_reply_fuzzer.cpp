// Any bytes as the reply to one exchange, read from memory as from a socket, with
// limits lowered so that a few hundred bytes reach them: the reader yields a reply or
// a read failure and throws nothing, keeps the body within its limit, and comes to
// the same outcome whether the bytes arrive at once or in small pieces. The first
// byte sets the size of the pieces.
#include "../../src/http/reply_reader.hpp"
#include "../support/memory_reply_source.hpp"
#include "fuzz_input.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace {

using Net::Weather::detail::HttpReply;
using Net::Weather::detail::ReplyLimits;
using Net::Weather::detail::Result;
using Net::Weather::fuzzing::expect;

constexpr ReplyLimits lowered{
    .headerBytes = 512, .fieldBytes = 128, .bodyBytes = 1024, .chunkMetadataBytes = 256, .interimReplies = 2};

Result<HttpReply> readFrom(std::string_view bytes, std::size_t pieceSize) {
  try {
    Net::Weather::testing::MemoryReplySource source(bytes, pieceSize);
    return Net::Weather::detail::readReply(source, lowered);
  } catch (...) {
    __builtin_trap();
  }
}

void expectReadFailure(const Result<HttpReply>& outcome) {
  const auto& failure = outcome.failure();
  expect(failure.step == Net::Weather::IoStep::read && !failure.description.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pieceSize = 1 + data[0] % 16;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  const auto whole = readFrom(bytes, std::numeric_limits<std::size_t>::max());
  const auto inPieces = readFrom(bytes, pieceSize);
  expect(whole.ok() == inPieces.ok());
  if (whole.ok()) {
    expect(whole.value().body.size() <= lowered.bodyBytes);
    expect(whole.value().body == inPieces.value().body);
  } else {
    expectReadFailure(whole);
    expectReadFailure(inPieces);
  }
  return 0;
}
