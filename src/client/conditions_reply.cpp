#include "conditions_reply.hpp"

#include <net/weather/decoding.hpp>

#include <new>

namespace Net::Weather::detail {

std::optional<Observation> observationFromDocument(const JsonValue& document) noexcept {
  try {
    const auto object = document.asObject();
    if (!object) return std::nullopt;
    const auto member = object->find("current_observation");
    if (!member) return std::nullopt;
    auto observation = parseJSON(*member);
    if (!observation) return std::nullopt;
    return std::move(observation).value();
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // a reply too large to decode holds no usable observation
  }
}

std::optional<Observation> decodeConditionsReply(std::string_view body) noexcept {
  try {
    const auto document = parseJsonDocument(body);
    if (!document) return std::nullopt;
    return observationFromDocument(document.value());
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace Net::Weather::detail
