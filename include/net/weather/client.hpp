// Fetching the current conditions from the weather service.
#pragma once

#include <net/weather/export.hpp>
#include <net/weather/observation.hpp>

#include <optional>
#include <stdexcept>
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
// a URL cannot hold where it stands, or a "#" (the fragment it would start is never
// sent, so the call would fetch another resource). Thrown before any connection is
// made. The message names the argument and the character, except that it never
// shows any part of the API key.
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

}  // namespace Net::Weather
