// The reply's decoding done the long way, with the public reader and decoder over
// the whole document: what the reply's own decoding, which keeps only a few members,
// must answer for every body. Its callers link the library's internals.
#pragma once

#include <net/weather.hpp>

#include "../../src/decoding/conditions_reply.hpp"

#include <string>
#include <string_view>

namespace Net::Weather::testing {

// parseJsonDocument's failure, or the top-level "current_observation" decoded by
// parseJSON, with the reply's messages for a root that is not an object or has no
// such member.
inline detail::ReplyOutcome decodeWholeDocument(std::string_view body) {
  const auto document = parseJsonDocument(body);
  if (!document) return {std::nullopt, document.error()};
  const auto object = document.value().asObject();
  if (!object) return {std::nullopt, std::string(detail::replyNotAnObjectMessage)};
  const auto member = object->find("current_observation");
  if (!member) return {std::nullopt, std::string(detail::replyWithoutObservationMessage)};
  auto decoded = parseJSON(*member);
  if (!decoded) return {std::nullopt, decoded.error()};
  return {std::move(decoded).value(), {}};
}

// The observation's text form and the failure as one text to compare, in which NaN
// temperatures are equal.
inline std::string answerOf(const detail::ReplyOutcome& outcome) {
  const std::string observation = outcome.observation ? show(*outcome.observation) : "no observation";
  return observation + "; failure: " + outcome.failure;
}

}  // namespace Net::Weather::testing
