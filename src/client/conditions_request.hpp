// The conditions request: the target of its GET, checked as a URL would be.
#pragma once

#include <string>
#include <string_view>

namespace Net::Weather::detail {

// /api/<apiSegment>/conditions/q/<parentSegment>/<leafSegment>.json, the path and any
// query to GET, each argument copied unchanged. Throws InvalidUrl when it holds a
// character that RFC 3986 does not allow where it stands, or a "#": exactly when the
// URI parser rejects the whole URL of any valid origin followed by this target.
[[nodiscard]] std::string conditionsTarget(std::string_view apiSegment, std::string_view leafSegment,
                                           std::string_view parentSegment);

}  // namespace Net::Weather::detail
