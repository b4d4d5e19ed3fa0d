// The conditions request: its URL and the GET built from it.
#pragma once

#include "../platform/uri.hpp"

#include <string>
#include <string_view>

namespace Net::Weather::detail {

// http://<serviceHost>/api/<apiSegment>/conditions/q/<parentSegment>/<leafSegment>.json,
// each argument copied unchanged.
[[nodiscard]] std::string conditionsUrl(std::string_view apiSegment, std::string_view leafSegment,
                                        std::string_view parentSegment);

// The parsed URL to GET; throws InvalidUrl when the URI parser rejects it or an
// argument holds a "#".
[[nodiscard]] HttpUri conditionsRequest(std::string_view apiSegment, std::string_view leafSegment,
                                        std::string_view parentSegment);

}  // namespace Net::Weather::detail
