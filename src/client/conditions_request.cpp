#include "conditions_request.hpp"

#include <net/weather/client.hpp>

#include <boost/url/grammar/charset.hpp>
#include <boost/url/grammar/hexdig_chars.hpp>
#include <boost/url/rfc/pchars.hpp>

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

// What the URI parser accepts after the authority, in its own character sets: path
// characters and "/", and from the first "?" on the query's "?" too, which adds
// nothing more. A "#" is not among them: the fragment it would start is never sent,
// so the request would name another resource than the caller's.
constexpr auto pathAndQueryChars = boost::urls::pchars + '/' + '?';

// The offset in `tail` (the URL after its authority) of the first character that
// makes it invalid, if any.
std::optional<std::size_t> firstInvalidCharacter(std::string_view tail) noexcept {
  const char* const begin = tail.data();
  const char* const end = begin + tail.size();
  for (const char* at = begin; (at = boost::urls::grammar::find_if_not(at, end, pathAndQueryChars)) != end; at += 3) {
    const bool percentEscape = *at == '%' && end - at >= 3 && boost::urls::grammar::hexdig_chars(at[1]) &&
                               boost::urls::grammar::hexdig_chars(at[2]);
    if (!percentEscape) return static_cast<std::size_t>(at - begin);
  }
  return std::nullopt;
}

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
  const auto at = firstInvalidCharacter(url.substr(scheme.size() + serviceHost.size()));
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
  // The host cannot hold a "#", so one here stands in an argument.
  auto uri = url.find('#') == std::string::npos ? parseHttpUri(url) : std::nullopt;
  if (!uri) throwInvalidUrl(url, apiSegment, leafSegment, parentSegment);
  return std::move(*uri);
}

}  // namespace detail
}  // namespace Net::Weather
