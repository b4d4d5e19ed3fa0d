#include "conditions_reply.hpp"

#include <net/weather/decoding.hpp>

#include "../json/member_capture.hpp"
#include "observation_fields.hpp"

#include <new>

namespace Net::Weather::detail {
namespace {

constexpr std::string_view observationMember = "current_observation";

ReplyOutcome failedWith(std::string_view message) { return {std::nullopt, std::string(message), false}; }

ReplyOutcome outcomeOfDecode(DecodeResult<Observation> decoded) {
  if (!decoded) return {std::nullopt, std::move(decoded).error(), false};
  return {std::move(decoded).value(), {}, false};
}

// What the reply's parse kept of the body: only the observation's six members, the
// rest checked and dropped. Its root must be an object with a member named
// observationMember.
ReplyOutcome outcomeOfCapture(const CapturedMembers& captured) {
  if (captured.rootKind != JsonKind::Object) return failedWith(replyNotAnObjectMessage);
  if (!captured.memberKind) return failedWith(replyWithoutObservationMessage);
  return outcomeOfDecode(decodeObservation(*captured.memberKind, [&](std::string_view key) -> FieldValue {
    const CapturedValue* value = captured.find(key);
    if (value == nullptr) return std::nullopt;
    return DecoderInput{value->kind(), value->text()};
  }));
}

}  // namespace

ReplyOutcome decodeReplyBody(std::string_view body, ParseGoOn goOn, std::size_t sliceBytes) {
  try {
    CapturedMembers captured;
    if (auto failure = captureMembers(body, observationMember, observationKeys, captured, goOn, sliceBytes)) {
      return {std::nullopt, std::move(failure->message), captured.stopped};
    }
    return outcomeOfCapture(captured);
  } catch (const std::bad_alloc&) {
    // A reply too large to decode holds no usable observation.
  }
  return failedWith(replyTooLargeMessage);
}

}  // namespace Net::Weather::detail
