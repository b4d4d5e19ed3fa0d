#include "conditions_request.hpp"

#include "../http/uri.hpp"

#include <net/weather/client.hpp>

#include <array>
#include <cstdio>

#ifndef NET_WEATHER_SERVICE_HOST
#error "NET_WEATHER_SERVICE_HOST must name the service's host"
#endif

namespace Net::Weather {

const std::string_view serviceHost = NET_WEATHER_SERVICE_HOST;

namespace detail {
namespace {

constexpr std::string_view apiPrefix = "/api/";
constexpr std::string_view conditionsPath = "/conditions/q/";
constexpr std::string_view extension = ".json";

std::string describeCharacter(std::string_view argument, std::size_t at) {
  const auto byte = static_cast<unsigned char>(argument[at]);
  std::array<char, 48> text{};
  if (byte == '%') {
    std::snprintf(text.data(), text.size(), "a '%%' not followed by two hex digits");
  } else if (byte > 0x20 && byte < 0x7F) {
    std::snprintf(text.data(), text.size(), "the character '%c'", byte);
  } else if (byte == 0x20) {
    std::snprintf(text.data(), text.size(), "a space");
  } else {
    std::snprintf(text.data(), text.size(), "the byte 0x%02X", byte);
  }
  return text.data();
}

// Throws InvalidUrl naming the argument, the character at fault and its offset, if
// `argument` holds one.
void checkArgument(std::string_view name, std::string_view argument) {
  const auto at = firstInvalidPathOrQueryCharacter(argument);
  if (!at) return;
  throw InvalidUrl("invalid URL: " + std::string(name) + " holds " + describeCharacter(argument, *at) + " at offset " +
                   std::to_string(*at) + ", which a URL cannot hold there");
}

}  // namespace

std::string conditionsTarget(std::string_view apiSegment, std::string_view leafSegment,
                             std::string_view parentSegment) {
  // Each argument is judged alone, in the order it stands in the target: the fixed
  // pieces around them are valid, hold no '%' and start with no hex digit, so no
  // escape spans two pieces and an argument is at fault exactly where it would be in
  // the whole target. A "#" is at fault too: it would start a fragment, which is never
  // sent, so the request would name another resource than the caller's. Nothing of
  // the API key is shown: neither its characters nor where in it the fault is.
  if (firstInvalidPathOrQueryCharacter(apiSegment)) {
    throw InvalidUrl("invalid URL: the API key (first argument) holds a character that a URL cannot hold");
  }
  checkArgument("the region (third argument)", parentSegment);
  checkArgument("the place (second argument)", leafSegment);

  std::string target;
  target.reserve(apiPrefix.size() + apiSegment.size() + conditionsPath.size() + parentSegment.size() + 1 +
                 leafSegment.size() + extension.size());
  target += apiPrefix;
  target += apiSegment;
  target += conditionsPath;
  target += parentSegment;
  target += '/';
  target += leafSegment;
  target += extension;
  return target;
}

}  // namespace detail
}  // namespace Net::Weather
