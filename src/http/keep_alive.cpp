/*
 * Goes through the comma-separated parameters from the left and answers from the first one named
 * timeout, so a malformed first timeout gives nothing even if a valid one follows.
 */
#include "keep_alive.hpp"

#include "field_text.hpp"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <cstdint>

namespace Net::Weather::detail {
namespace {

constexpr std::chrono::seconds longestTimeout{std::int64_t{24} * 60 * 60};

bool namedTimeout(std::string_view name) { return boost::beast::iequals(name, "timeout"); }

std::optional<std::chrono::seconds> wholeSeconds(std::string_view digits) {
  // The size check keeps a lone quote from serving as both ends. "5" in quotes becomes 5; with one
  // quote missing it stays as it is and deltaSeconds rejects it.
  if (digits.size() >= 2 && digits.front() == '"' && digits.back() == '"') digits = digits.substr(1, digits.size() - 2);
  return deltaSeconds(digits, longestTimeout);
}

}  // namespace

std::optional<std::chrono::seconds> keepAliveTimeout(std::string_view fieldValue) {
  while (!fieldValue.empty()) {
    const std::size_t comma = fieldValue.find(',');
    const std::string_view parameter = fieldValue.substr(0, comma);
    fieldValue = comma == std::string_view::npos ? std::string_view() : fieldValue.substr(comma + 1);
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (namedTimeout(withoutFieldBlanks(parameter.substr(0, equals))))
      return wholeSeconds(withoutFieldBlanks(parameter.substr(equals + 1)));
  }
  return std::nullopt;
}

}  // namespace Net::Weather::detail
