#include "conditions_reply.hpp"

#include <net/weather/decoding.hpp>

#include "../json/member_capture.hpp"
#include "decode_failures.hpp"
#include "observation_fields.hpp"

#include <new>
#include <variant>

namespace Net::Weather::detail {
namespace {

constexpr std::string_view observationMember = "current_observation";

// The observation of `document`, or the failure's message: a fixed one by reference,
// the decoder's moved out of its result.
using Decoded = std::variant<Observation, std::string_view, std::string>;

Decoded decoded(DecodeResult<Observation> observation) {
  if (!observation) return std::move(observation).error();
  return std::move(observation).value();
}

Decoded decodeDocument(const JsonValue& document) {
  const auto object = document.asObject();
  if (!object) return notAnObjectFailure;
  const auto member = object->find(observationMember);
  if (!member) return noObservationFailure;
  return decoded(parseJSON(*member));
}

// The same answers from what the reply's parse kept of it: only the observation's
// six members, the rest checked and dropped.
Decoded decodeCaptured(const CapturedMembers& captured) {
  if (captured.rootKind != JsonKind::Object) return notAnObjectFailure;
  if (!captured.memberKind) return noObservationFailure;
  if (*captured.memberKind != JsonKind::Object) return notAnObjectMessage;
  ObservationFields fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (const auto& value = captured.innerValues[i]) fields[i] = value->view();
  }
  return decoded(observationFromFields(fields));
}

// The body's observation or why there is none; memory running out while decoding
// is one more failure. Throws nothing, so both callers can stay within their promises.
Decoded decodeBody(std::string_view body) noexcept {
  try {
    CapturedMembers captured;
    if (auto failure = captureMembers(body, observationMember, observationKeys, captured)) {
      return std::move(failure->message);
    }
    return decodeCaptured(captured);
  } catch (const std::bad_alloc&) {
    return outOfMemoryFailure;  // a reply too large to decode holds no usable observation
  }
}

}  // namespace

std::optional<Observation> observationFromDocument(const JsonValue& document) noexcept {
  try {
    auto decoded = decodeDocument(document);
    if (auto* observation = std::get_if<Observation>(&decoded)) return std::move(*observation);
  } catch (const std::bad_alloc&) {
  }
  return std::nullopt;
}

std::optional<Observation> decodeConditionsReply(std::string_view body) noexcept {
  auto decoded = decodeBody(body);
  if (auto* observation = std::get_if<Observation>(&decoded)) return std::move(*observation);
  return std::nullopt;
}

ReplyDecoding explainConditionsReply(std::string_view body) {
  auto decoded = decodeBody(body);
  if (auto* observation = std::get_if<Observation>(&decoded)) return {std::move(*observation), {}};
  if (auto* fixed = std::get_if<std::string_view>(&decoded)) return {std::nullopt, std::string(*fixed)};
  return {std::nullopt, std::move(std::get<std::string>(decoded))};
}

}  // namespace Net::Weather::detail
