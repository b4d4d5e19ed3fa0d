// The Retry-After field of an HTTP reply (RFC 9110, section 10.2.3).
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace Net::Weather::detail {

// How long from `arrived` a Retry-After value asks to wait: its delay-seconds, or the
// time until its HTTP-date (zero for a date in the past), at most `longest`. Nothing
// for a value of neither form.
[[nodiscard]] std::optional<std::chrono::seconds> retryAfterDelay(std::string_view value,
                                                                  std::chrono::sys_seconds arrived,
                                                                  std::chrono::seconds longest);

}  // namespace Net::Weather::detail
