/*
 * Folds the Cache-Control fields of a reply into one set of flags and an optional age, taking
 * directives off each field's text with takeParameter until none is left.
 */
#include "cache_control.hpp"

#include "field_parameters.hpp"
#include "field_text.hpp"

#include <boost/beast/core/string.hpp>

#include <string_view>

namespace Net::Weather::detail {

CacheDirectives cacheDirectives(std::span<const HeaderField> fields) {
  using boost::beast::iequals;
  CacheDirectives found;
  for (const auto& field : fields) {
    if (!iequals(field.name, "Cache-Control")) continue;
    std::string_view list = field.value;
    while (const auto directive = takeParameter(list)) {
      if (iequals(directive->name, "no-store")) {
        found.noStore = true;
      } else if (iequals(directive->name, "no-cache")) {
        found.noCache = true;
      } else if (iequals(directive->name, "must-revalidate")) {
        found.mustRevalidate = true;
      } else if (iequals(directive->name, "max-age") && !found.maxAgeGiven) {
        // Set even when no value follows, so that a later max-age cannot replace the first:
        // "max-age, max-age=60" leaves maxAge empty.
        found.maxAgeGiven = true;
        if (directive->value) found.maxAge = deltaSeconds(*directive->value, longestCacheDelta);
      }
    }
  }
  return found;
}

}  // namespace Net::Weather::detail
