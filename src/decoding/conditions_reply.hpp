// From the body of a conditions reply to the observation it holds, or why it holds
// none.
#pragma once

#include <net/weather/observation.hpp>

#include "../json/parse_go_on.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Net::Weather::detail {

// What a reply's body holds: its observation, or why it holds none.
struct ReplyOutcome {
  std::optional<Observation> observation;
  // Empty when the observation is present; else the first failure, in the reader's or
  // the decoder's words, or one of the messages below.
  std::string failure;
  // The decode's go-on stopped it before the end of the body: no observation, and
  // failure is the reader's parseStoppedMessage.
  bool stopped = false;
};

inline constexpr std::string_view replyNotAnObjectMessage = "the reply is not a JSON object";
inline constexpr std::string_view replyWithoutObservationMessage = "the reply has no \"current_observation\"";
inline constexpr std::string_view replyTooLargeMessage = "not enough memory to decode the reply";

// The observation under the body's top-level "current_observation", decoded as
// parseJSON decodes it, or the first failure: the body is not JSON, not an object,
// has no such member, or the member does not decode. Memory running out while
// decoding is a failure like the others; only memory running out for its message
// too throws std::bad_alloc. A body longer than `sliceBytes` is read a slice at a
// time, and the decode stops when `goOn`, asked before each slice after the first,
// says no; a body of usual size is one slice, and goOn is never asked.
[[nodiscard]] ReplyOutcome decodeReplyBody(std::string_view body, ParseGoOn goOn = {},
                                           std::size_t sliceBytes = parseSliceBytes);

}  // namespace Net::Weather::detail
