// Percent-encoding over Boost.URL.
#pragma once

#include <string>
#include <string_view>

namespace Net::Weather::detail {

// `text` with every byte outside RFC 3986's unreserved characters written as %XX
// (upper-case hex), so that nothing in it keeps a meaning in a URL.
[[nodiscard]] std::string percentEncodeAllButUnreserved(std::string_view text);

}  // namespace Net::Weather::detail
