// Any bytes as a reply body, bare, as the "current_observation" member or as its
// temperature: the reply decoding answers exactly as the reader and the decoder do
// over the whole document, with the same observation or the same failure.
#include <net/weather.hpp>

#include "../../src/decoding/conditions_reply.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using Net::Weather::detail::explainConditionsReply;

// What decoding the whole document answers: the reader's failure, or the decoder's
// observation or failure for the top-level "current_observation".
std::string wholeDocumentAnswer(const std::string& body) {
  const auto document = Net::Weather::parseJsonDocument(body);
  if (!document) return document.error();
  const auto object = document.value().asObject();
  if (!object) return std::string(Net::Weather::detail::notAnObjectFailure);
  const auto member = object->find("current_observation");
  if (!member) return std::string(Net::Weather::detail::noObservationFailure);
  const auto decoded = Net::Weather::parseJSON(*member);
  return decoded ? Net::Weather::show(decoded.value()) : decoded.error();
}

void check(const std::string& body) {
  const auto reply = explainConditionsReply(body);
  const std::string answer = reply.observation ? Net::Weather::show(*reply.observation) : reply.failure;
  if (answer != wholeDocumentAnswer(body)) __builtin_trap();
  if (Net::Weather::detail::decodeConditionsReply(body).has_value() != reply.observation.has_value()) {
    __builtin_trap();
  }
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
