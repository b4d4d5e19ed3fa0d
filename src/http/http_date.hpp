// HTTP-dates (RFC 9110 section 5.6.7), as Date, Expires, Last-Modified and
// Retry-After carry them.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace Net::Weather::detail {

// An HTTP-date in any of its three forms: IMF-fixdate ("Sun, 06 Nov 1994 08:49:37
// GMT"), the obsolete RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT", its two-digit
// year the latest that puts the date at most 50 years after `now`, to the second) and
// asctime's ("Sun Nov  6 08:49:37 1994"). Nothing when `text` is none of them or
// names no real day and time.
[[nodiscard]] std::optional<std::chrono::sys_seconds> parseHttpDate(std::string_view text,
                                                                    std::chrono::sys_seconds now);

}  // namespace Net::Weather::detail
