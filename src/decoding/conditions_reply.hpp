// From the body of a conditions reply to the optional observation it holds.
#pragma once

#include <net/weather/json.hpp>
#include <net/weather/observation.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace Net::Weather::detail {

// The observation under the top-level "current_observation", or nothing on any
// failure (not JSON, not an object, no such member, a member that does not decode).
[[nodiscard]] std::optional<Observation> decodeConditionsReply(std::string_view body) noexcept;

[[nodiscard]] std::optional<Observation> observationFromDocument(const JsonValue& document) noexcept;

// What a reply's body holds: its observation, or why it holds none.
struct ReplyDecoding {
  std::optional<Observation> observation;
  // Empty when the observation is present; else the first failure, in the reader's or
  // the decoder's words, or one of the messages below.
  std::string failure;
};

inline constexpr std::string_view notAnObjectFailure = "the reply is not a JSON object";
inline constexpr std::string_view noObservationFailure = "the reply has no \"current_observation\"";
inline constexpr std::string_view outOfMemoryFailure = "not enough memory to decode the reply";

// decodeConditionsReply, saying why when there is no observation. Memory running
// out while decoding is a failure like the others; only memory running out for its
// message too throws std::bad_alloc.
[[nodiscard]] ReplyDecoding explainConditionsReply(std::string_view body);

}  // namespace Net::Weather::detail
