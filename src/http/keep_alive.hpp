// The Keep-Alive field of a reply (RFC 2068 section 19.7.1.1, still sent by HTTP/1.1
// servers): how long the server keeps an idle connection open.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace Net::Weather::detail {

// The timeout parameter of a Keep-Alive field value ("timeout=5, max=100"), whole
// seconds, its name in any letter case, its value plain or quoted digits; nothing
// when the value names none or names it malformed. A timeout past a day counts as
// a day.
[[nodiscard]] std::optional<std::chrono::seconds> keepAliveTimeout(std::string_view fieldValue);

}  // namespace Net::Weather::detail
