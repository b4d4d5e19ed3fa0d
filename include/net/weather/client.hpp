// Fetching the current conditions from the weather service.
#pragma once

#include <net/weather/export.hpp>
#include <net/weather/observation.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Net::Weather {

// The host name of the service's HTTP API, fixed when the library is built (CMake
// cache variable NET_WEATHER_SERVICE_HOST, default "localhost").
NET_WEATHER_EXPORT extern const std::string_view serviceHost;

// A connection-level failure: resolving the host, connecting, writing the request or
// reading the reply. what() says which step and why, say "connect: Connection refused".
class NET_WEATHER_EXPORT IOError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The request URL is not a valid URI (RFC 3986): an argument holds a character that
// a URL cannot hold where it stands. Thrown before any connection is made. The
// message names the argument and the character, except that it never shows any part
// of the API key.
class NET_WEATHER_EXPORT InvalidUrl : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Fetches
//   http://<serviceHost>/api/<apiSegment>/conditions/q/<parentSegment>/<leafSegment>.json
// with one HTTP GET on the calling thread and decodes the reply's
// "current_observation". The arguments go into the URL exactly as given, so a "/"
// starts a further path segment and percent escapes are sent as written.
//
// Returns the observation, or nothing when the reply, of whatever status, holds no
// decodable observation. Throws InvalidUrl or IOError. No retry, no redirect, no
// time limit: the call returns when the one exchange has ended.
[[nodiscard]] NET_WEATHER_EXPORT std::optional<Observation> getConditions(std::string_view apiSegment,
                                                                          std::string_view leafSegment,
                                                                          std::string_view parentSegment);

/// @brief Percent-encodes `text` so that it stands as exactly one path segment of the
/// request URL, whatever it holds.
///
/// Every byte outside RFC 3986's unreserved characters (`A`-`Z`, `a`-`z`, `0`-`9`,
/// `-`, `.`, `_`, `~`) becomes `%XX` in upper-case hex: `/`, `?`, `#`, `%` and the
/// space included, and each byte of a UTF-8 character on its own. So
/// `encodeSegment("São Paulo")` is `"S%C3%A3o%20Paulo"` and `encodeSegment("a/b")`
/// is `"a%2Fb"`. Meant for the place and region arguments of getConditions() when
/// they come from users; never throws but for `std::bad_alloc`.
[[nodiscard]] NET_WEATHER_EXPORT std::string encodeSegment(std::string_view text);

}  // namespace Net::Weather
