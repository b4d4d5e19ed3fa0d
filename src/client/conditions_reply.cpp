#include "conditions_reply.hpp"

#include <net/weather/decoding.hpp>

#include "../decoding/observation_fields.hpp"
#include "../platform/json_reader.hpp"

#include <new>

namespace Net::Weather::detail {
namespace {

constexpr std::string_view observationMember = "current_observation";

// The reply needs only the observation's six members; the rest is checked, not kept.
constexpr JsonPruning replyPruning{observationMember, observationKeys};

}  // namespace

std::optional<Observation> observationFromDocument(const JsonValue& document) noexcept {
  try {
    const auto object = document.asObject();
    if (!object) return std::nullopt;
    const auto member = object->find(observationMember);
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
    const auto document = parseJsonDocumentPruned(body, replyPruning);
    if (!document) return std::nullopt;
    return observationFromDocument(document.value());
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace Net::Weather::detail
