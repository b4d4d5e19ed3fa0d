// Any bytes as a reply body, bare, as the "current_observation" member or as its
// temperature: the reply decoding answers exactly as the reader and the decoder do
// over the whole document, with the same observation or the same failure, and so
// it does when it reads the body in slices, the cuts falling anywhere in it.
#include <net/weather.hpp>

#include "../../src/decoding/conditions_reply.hpp"
#include "../support/whole_document_decoding.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using Net::Weather::testing::answerOf;

// Slices small enough for the inputs to be cut, and large enough for a failure just
// after a cut to be found again with the cuts elsewhere.
constexpr std::size_t fuzzSliceBytes = 80;

void check(const std::string& body) {
  const std::string whole = answerOf(Net::Weather::testing::decodeWholeDocument(body));
  if (answerOf(Net::Weather::detail::decodeReplyBody(body)) != whole) __builtin_trap();
  if (answerOf(Net::Weather::detail::decodeReplyBody(body, {}, fuzzSliceBytes)) != whole) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  check(bytes);
  check(R"({"current_observation": )" + bytes + "}");
  check(R"({"current_observation": {"observation_time": "t", "weather": "w", "relative_humidity": "h",)"
        R"( "wind_string": "w", "feelslike_string": "f", "temp_f": )" +
        bytes + "}}");
  return 0;
}
