// Finding a field in a header block, where names match in any letter case (RFC 9110
// section 5.1).
#pragma once

#include <net/weather/header_field.hpp>

#include <span>
#include <string_view>

namespace Net::Weather::detail {

// The first of `fields` called `name`, in any letter case; null when none is.
[[nodiscard]] const HeaderField* firstField(std::span<const HeaderField> fields, std::string_view name) noexcept;

}  // namespace Net::Weather::detail
