#include "keep_alive.hpp"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <cstdint>

namespace Net::Weather::detail {
namespace {

constexpr std::int64_t longestTimeout = std::int64_t{24} * 60 * 60;

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool namedTimeout(std::string_view name) { return boost::beast::iequals(name, "timeout"); }

std::optional<std::chrono::seconds> wholeSeconds(std::string_view digits) {
  if (digits.size() >= 2 && digits.front() == '"' && digits.back() == '"') digits = digits.substr(1, digits.size() - 2);
  if (digits.empty()) return std::nullopt;
  std::int64_t seconds = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = std::min(seconds * 10 + (c - '0'), longestTimeout);
  }
  return std::chrono::seconds(seconds);
}

}  // namespace

std::optional<std::chrono::seconds> keepAliveTimeout(std::string_view fieldValue) {
  while (!fieldValue.empty()) {
    const std::size_t comma = fieldValue.find(',');
    const std::string_view parameter = fieldValue.substr(0, comma);
    fieldValue = comma == std::string_view::npos ? std::string_view() : fieldValue.substr(comma + 1);
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (namedTimeout(trimmed(parameter.substr(0, equals)))) return wholeSeconds(trimmed(parameter.substr(equals + 1)));
  }
  return std::nullopt;
}

}  // namespace Net::Weather::detail
