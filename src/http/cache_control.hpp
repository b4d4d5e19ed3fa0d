// What a private cache reads of a reply's Cache-Control fields (RFC 9111 section 5.2.2).
#pragma once

#include <net/weather/header_field.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace Net::Weather::detail {

// RFC 9111 section 1.2.2: a larger delta-seconds in a cache's fields counts as 2^31.
inline constexpr std::chrono::seconds longestCacheDelta{std::int64_t{1} << 31};

struct CacheDirectives {
  bool noStore = false;
  bool noCache = false;  // with field names too: the whole reply is revalidated
  bool mustRevalidate = false;
  bool maxAgeGiven = false;
  std::optional<std::chrono::seconds> maxAge;  // nothing when the first max-age given is invalid
};

// The directives of every Cache-Control field among `fields`, its name and theirs in
// any letter case; a directive given twice counts by its first occurrence.
[[nodiscard]] CacheDirectives cacheDirectives(std::span<const HeaderField> fields);

}  // namespace Net::Weather::detail
