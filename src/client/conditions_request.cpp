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

constexpr std::string_view scheme = "http://";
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

std::string joinTarget(std::string_view apiSegment, std::string_view leafSegment, std::string_view parentSegment) {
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

// Why the target is invalid, naming the argument and the character at fault at
// offset `at` of the target. Nothing of the API key is shown: neither its characters
// nor where in it the fault is.
[[noreturn]] void throwInvalidUrl(std::size_t at, std::string_view apiSegment, std::string_view leafSegment,
                                  std::string_view parentSegment) {
  const std::size_t apiStart = apiPrefix.size();
  const std::size_t parentStart = apiStart + apiSegment.size() + conditionsPath.size();
  const std::size_t leafStart = parentStart + parentSegment.size() + 1;
  const auto describe = [&](std::string_view name, std::string_view argument, std::size_t start) {
    return "invalid URL: " + std::string(name) + " holds " + describeCharacter(argument, at - start) + " at offset " +
           std::to_string(at - start) + ", which a URL cannot hold there";
  };
  if (at >= parentStart && at < parentStart + parentSegment.size()) {
    throw InvalidUrl(describe("the region (third argument)", parentSegment, parentStart));
  }
  if (at >= leafStart && at < leafStart + leafSegment.size()) {
    throw InvalidUrl(describe("the place (second argument)", leafSegment, leafStart));
  }
  // The fixed pieces are valid and no escape can span two pieces, so what is left
  // is the key.
  throw InvalidUrl("invalid URL: the API key (first argument) holds a character that a URL cannot hold");
}

}  // namespace

std::string conditionsTarget(std::string_view apiSegment, std::string_view leafSegment,
                             std::string_view parentSegment) {
  std::string target = joinTarget(apiSegment, leafSegment, parentSegment);
  // A "#" is at fault too: it would start a fragment, which is never sent, so the
  // request would name another resource than the caller's.
  if (const auto at = firstInvalidPathOrQueryCharacter(target)) {
    throwInvalidUrl(*at, apiSegment, leafSegment, parentSegment);
  }
  return target;
}

std::string conditionsUrl(std::string_view apiSegment, std::string_view leafSegment, std::string_view parentSegment) {
  return std::string(scheme) + std::string(serviceHost) + joinTarget(apiSegment, leafSegment, parentSegment);
}

}  // namespace detail
}  // namespace Net::Weather
