// Any bytes as a reply body, bare or as the "current_observation" member: the reply
// decoding never throws, and a present observation is exactly what the reader and
// the decoder make of the same body.
#include <net/weather.hpp>

#include "../../src/client/conditions_reply.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void check(const std::string& body) {
  const auto observation = Net::Weather::detail::decodeConditionsReply(body);
  if (!observation) return;
  const auto document = Net::Weather::parseJsonDocument(body);
  if (!document) __builtin_trap();
  const auto member = document.value().asObject()->find("current_observation");
  if (!member) __builtin_trap();
  const auto decoded = Net::Weather::parseJSON(*member);
  if (!decoded || Net::Weather::show(decoded.value()) != Net::Weather::show(*observation)) __builtin_trap();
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
