// The bytes of the one request an exchange sends: a GET with an empty body.
#pragma once

#include <net/weather/header_field.hpp>

#include <span>
#include <string>
#include <string_view>

namespace Net::Weather::detail {

// "GET <target> HTTP/1.1", then Host: <hostHeader>, User-Agent: netweather/<version>
// and the `extra` fields, as Beast's serializer would write them, made at once so
// that the request goes out in one send. `target` is a path and an optional query,
// already valid.
[[nodiscard]] std::string getRequest(std::string_view target, std::string_view hostHeader,
                                     std::span<const HeaderField> extra);

}  // namespace Net::Weather::detail
