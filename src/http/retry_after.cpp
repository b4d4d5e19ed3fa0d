/*
 * Tries the value as a number of seconds first, then as a date measured from `arrived`.
 */
#include "retry_after.hpp"

#include "field_text.hpp"
#include "http_date.hpp"

#include <algorithm>

namespace Net::Weather::detail {

using namespace std::chrono;

std::optional<seconds> retryAfterDelay(std::string_view value, sys_seconds arrived, seconds longest) {
  if (const auto delay = deltaSeconds(value, longest)) return delay;
  const auto date = parseHttpDate(value, arrived);
  if (!date) return std::nullopt;
  // With `longest` 60s, a date 90s ahead gives 60s and a past one 0s.
  return std::clamp(*date - arrived, seconds{0}, longest);
}

}  // namespace Net::Weather::detail
