#include "keep_alive.hpp"

#include "field_parameters.hpp"
#include "field_text.hpp"

#include <boost/beast/core/string.hpp>

#include <cstdint>

namespace Net::Weather::detail {
namespace {

constexpr std::chrono::seconds longestTimeout{std::int64_t{24} * 60 * 60};

}  // namespace

std::optional<std::chrono::seconds> keepAliveTimeout(std::string_view fieldValue) {
  while (const auto parameter = takeParameter(fieldValue)) {
    if (!parameter->assigned || !boost::beast::iequals(parameter->name, "timeout")) continue;
    if (!parameter->value) return std::nullopt;
    return deltaSeconds(*parameter->value, longestTimeout);
  }
  return std::nullopt;
}

}  // namespace Net::Weather::detail
