#include "conditions_request.hpp"

#include <net/weather/client.hpp>

#include <array>
#include <cstdio>
#include <optional>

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

// Why the URL is invalid, naming the argument and the character at fault. Nothing
// of the API key is shown: neither its characters nor where in it the fault is.
[[noreturn]] void throwInvalidUrl(std::string_view url, std::string_view apiSegment, std::string_view leafSegment,
                                  std::string_view parentSegment) {
  const std::size_t apiStart = apiPrefix.size();
  const std::size_t parentStart = apiStart + apiSegment.size() + conditionsPath.size();
  const std::size_t leafStart = parentStart + parentSegment.size() + 1;
  const auto at = firstInvalidPathOrQueryCharacter(url.substr(scheme.size() + serviceHost.size()));
  if (at && *at >= apiStart && *at < apiStart + apiSegment.size()) {
    throw InvalidUrl("invalid URL: the API key (first argument) holds a character that a URL cannot hold");
  }
  const auto describe = [&](std::string_view name, std::string_view argument, std::size_t start) {
    return "invalid URL: " + std::string(name) + " holds " + describeCharacter(argument, *at - start) + " at offset " +
           std::to_string(*at - start) + ", which a URL cannot hold there";
  };
  if (at && *at >= parentStart && *at < parentStart + parentSegment.size()) {
    throw InvalidUrl(describe("the region (third argument)", parentSegment, parentStart));
  }
  if (at && *at >= leafStart && *at < leafStart + leafSegment.size()) {
    throw InvalidUrl(describe("the place (second argument)", leafSegment, leafStart));
  }
  throw InvalidUrl("invalid URL: the service host \"" + std::string(serviceHost) + "\" does not make a valid URL");
}

}  // namespace

std::string conditionsUrl(std::string_view apiSegment, std::string_view leafSegment, std::string_view parentSegment) {
  std::string url;
  url.reserve(scheme.size() + serviceHost.size() + apiPrefix.size() + apiSegment.size() + conditionsPath.size() +
              parentSegment.size() + 1 + leafSegment.size() + extension.size());
  url += scheme;
  url += serviceHost;
  url += apiPrefix;
  url += apiSegment;
  url += conditionsPath;
  url += parentSegment;
  url += '/';
  url += leafSegment;
  url += extension;
  return url;
}

HttpUri conditionsRequest(std::string_view apiSegment, std::string_view leafSegment, std::string_view parentSegment) {
  const std::string url = conditionsUrl(apiSegment, leafSegment, parentSegment);
  // A "#" would start a fragment, which is never sent: the request would name another
  // resource than the caller's. The host cannot hold one, so it stands in an argument.
  auto uri = url.find('#') == std::string::npos ? parseHttpUri(url) : std::nullopt;
  if (!uri) throwInvalidUrl(url, apiSegment, leafSegment, parentSegment);
  return std::move(*uri);
}

}  // namespace detail
}  // namespace Net::Weather
