/// @file
/// Fetching the current conditions from the weather service.
#pragma once

#include <net/weather/export.hpp>
#include <net/weather/observation.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Net::Weather {

/// The host name of the service's HTTP API, fixed when the library is built (CMake
/// cache variable NET_WEATHER_SERVICE_HOST, default "localhost").
NET_WEATHER_EXPORT extern const std::string_view serviceHost;

/// A connection-level failure: resolving the host, connecting, writing the request or
/// reading the reply. what() says which step and why, say "connect: Connection refused".
/// A reply that is not HTTP/1.1 or that passes one of getConditions' limits ends the
/// read the same way: "read: bad chunk", "read: body limit exceeded".
class NET_WEATHER_EXPORT IOError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The request URL is not a valid URI (RFC 3986): an argument holds a character that
/// a URL cannot hold where it stands, or a "#" (the fragment it would start is never
/// sent, so the call would fetch another resource). Thrown before any connection is
/// made. The message names the argument and the character, except that it never
/// shows any part of the API key.
class NET_WEATHER_EXPORT InvalidUrl : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

/// Fetches
/// `http://<serviceHost>/api/<apiSegment>/conditions/q/<parentSegment>/<leafSegment>.json`
/// with one HTTP GET on the calling thread and decodes the reply's
/// "current_observation". The arguments go into the URL exactly as given, so a "/"
/// starts a further path segment and percent escapes are sent as written.
///
/// Returns the observation, or nothing when the reply, of whatever status, holds no
/// decodable observation. Throws InvalidUrl or IOError, and nothing else whatever the
/// server sends. No retry, no redirect, no time limit: the call returns when the one
/// exchange has ended, and a server that stalls blocks it.
///
/// Limits on the reply. Past one, the call stops reading at once and throws IOError:
/// - the status lines and header fields of all replies of the call, interim ones
///   included: 1 MiB (1,048,576 bytes) together, "read: header limit exceeded";
/// - the name, or the value without the white space around it, of any one header or
///   trailer field: 64 KiB (65,536 bytes), "read: header field too large";
/// - the body: 32 MiB (33,554,432 bytes), "read: body limit exceeded". A Content-Length
///   or chunk size above it fails as soon as it is read, before anything is reserved
///   for it; a chunked or close-delimited body fails as it passes the limit;
/// - chunk metadata, the chunk-size lines (digits, extensions, line ends) and trailer
///   fields of a chunked body: 1 MiB together, "read: chunk metadata limit exceeded";
/// - interim (1xx) replies before the final one: 8, "read: too many interim replies".
/// A field's limit is checked when its line is complete: one whose line never ends
/// within the header block (or the chunk metadata) fails with that block's message.
/// While reading, a call thus holds at most the body limit, 1 MiB and one 16 KiB read
/// of the reply. A reply within the limits that memory cannot hold fails with
/// "read: not enough memory for the reply".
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
