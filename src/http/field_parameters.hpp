// Field values that are comma-separated lists of `name[=token|quoted-string]`
// elements, as Cache-Control's directives (RFC 9111 section 5.2) and Keep-Alive's
// parameters are written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Net::Weather::detail {

// One element of such a list.
struct FieldParameter {
  std::string_view name;  // a token, in the letter case it came in
  bool assigned = false;  // an "=" followed the name
  // The token or quoted-string after the "=", unquoted; nothing when there is no "="
  // or the element is malformed: anything but OWS between it and the next comma, or
  // a quoted-string that does not end.
  std::optional<std::string> value;
};

// Takes the next element with a name off the front of `list`: past the commas and
// OWS before it, and past its own end, quoted commas included, so that a malformed
// element costs only itself. Nothing once no element is left; `list` is then empty.
[[nodiscard]] std::optional<FieldParameter> takeParameter(std::string_view& list);

}  // namespace Net::Weather::detail
