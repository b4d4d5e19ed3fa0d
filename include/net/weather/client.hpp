/// @file
/// Fetching the current conditions from the weather service.
#pragma once

#include <net/weather/export.hpp>
#include <net/weather/observation.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Net::Weather {

/// The host name of the service's HTTP API, fixed when the library is built (CMake
/// cache variable NET_WEATHER_SERVICE_HOST, default "localhost").
NET_WEATHER_EXPORT extern const std::string_view serviceHost;

/// A connection-level failure: resolving the host, connecting, the TLS handshake (a
/// peer that fails verification included), writing the request or reading the reply.
/// what() says which step and why, say "connect: Connection refused" or "tls:
/// certificate verify failed: certificate has expired".
/// A reply that is not well-formed HTTP/1.1 or HTTP/1.0 (both are read), or that
/// passes one of getConditions' limits, ends the read the same way: "read: bad chunk",
/// "read: body limit exceeded".
class NET_WEATHER_EXPORT IOError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The deadline of a Client's call passed before the call ended. what() says in
/// which step: "resolve: timed out", "connect: timed out", "tls: timed out",
/// "write: timed out" or "read: timed out".
class NET_WEATHER_EXPORT TimeoutError : public IOError {
 public:
  using IOError::IOError;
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
/// exchange has ended, and a server that stalls blocks it. Any number of threads may
/// call it at once: each call has its own connection and shares no state. It is a call
/// of Client(): plain HTTP, so the API key crosses the network unencrypted; a Client
/// over https, with a timeout, is the form for a real service.
///
/// Limits on the reply. Past one, the call stops reading at once and throws IOError:
/// - the status lines and header fields of all replies of the call, interim ones
///   included: 1 MiB (1,048,576 bytes) together, "read: header limit exceeded";
/// - the name, or the value without the white space around it, of any one header or
///   trailer field: 64 KiB (65,536 bytes), "read: header field too large";
/// - the value of one header or trailer field folded over several lines (obs-fold),
///   unfolded: 4 KiB (4,096 bytes), "read: folded header field too large";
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
///
/// @param apiSegment the API key, a secret: no message or exception shows any part of it
/// @param leafSegment the place, say "Strelsau"
/// @param parentSegment the region the place is in, say "Ruritania"
[[nodiscard]] NET_WEATHER_EXPORT std::optional<Observation> getConditions(std::string_view apiSegment,
                                                                          std::string_view leafSegment,
                                                                          std::string_view parentSegment);

/// @brief Percent-encodes `text` so that it stands as exactly one path segment of the
/// request URL, whatever it holds.
///
/// Every byte outside RFC 3986's unreserved characters (`A`-`Z`, `a`-`z`, `0`-`9`,
/// `-`, `.`, `_`, `~`) becomes <tt>\%XX</tt> in upper-case hex: `/`, `?`, `#`, `%` and the
/// space included, and each byte of a UTF-8 character on its own. So
/// `encodeSegment("São Paulo")` is `"S%C3%A3o%20Paulo"` and `encodeSegment("a/b")`
/// is `"a%2Fb"`. Meant for the place and region arguments of getConditions() when
/// they come from users; never throws but for `std::bad_alloc`.
[[nodiscard]] NET_WEATHER_EXPORT std::string encodeSegment(std::string_view text);

/// How a Client reaches the service.
struct ClientOptions {
  /// "http://host[:port]" or "https://host[:port]", with an optional final "/"; the
  /// scheme in any letter case; the host a name, an IPv4 address or a bracketed IPv6
  /// address; the port 80 or 443 when not given. Empty: "http://" + serviceHost.
  std::string service{};
  /// Zero: no limit. Otherwise one deadline for the whole call, from name resolution
  /// to the reply's last byte; past it the call throws TimeoutError.
  std::chrono::milliseconds timeout{0};
  /// A PEM file of the CAs to trust instead of the system's store; https only.
  std::string caFile{};
};

/// The answer of one fetchConditions() call: the final reply's status, the
/// observation getConditions() would have given for it, and why there is none.
class NET_WEATHER_EXPORT ConditionsReply {
 public:
  /// A reply as given; for callers that make replies of their own in tests.
  ConditionsReply(int status, std::optional<Observation> observation, std::string failure,
                  std::optional<std::chrono::seconds> retryAfter);

  /// The HTTP status of the final reply, such as 200, 401 or 429.
  [[nodiscard]] int status() const noexcept { return status_; }
  /// Exactly what getConditions() gives for this reply.
  [[nodiscard]] const std::optional<Observation>& observation() const noexcept { return observation_; }
  /// Empty when the observation is present; otherwise the first failure after the
  /// reply arrived, in the library's words: the JSON reader's ("JSON syntax error at
  /// byte 7"), the decoder's ("key \"temp_f\" not present"), "the reply is not a JSON
  /// object", "the reply has no \"current_observation\"", or "not enough memory to
  /// decode the reply". It never shows the API key.
  [[nodiscard]] std::string_view failure() const noexcept { return failure_; }
  /// The reply's Retry-After, as delay-seconds or an HTTP-date, counted from when the
  /// reply arrived (a date in the past gives zero); nothing when the reply has none
  /// or its value is neither form.
  [[nodiscard]] std::optional<std::chrono::seconds> retryAfter() const noexcept { return retryAfter_; }

 private:
  int status_;
  std::optional<Observation> observation_;
  std::string failure_;
  std::optional<std::chrono::seconds> retryAfter_;
};

namespace detail {
struct ClientState;
}  // namespace detail

/// A client of the weather service at one address, over HTTP or HTTPS, with an
/// optional deadline for each call. Immutable once made and cheap to copy: any number
/// of threads may call one Client, or copies of it, at once. Each call makes its own
/// connection and keeps nothing once it returns.
///
/// Over HTTPS the server is always verified, TLS 1.2 or newer: its certificate chain
/// against the system's CAs or ClientOptions::caFile, and the service's host against
/// the certificate's names (an IP address against its IP entries). Nothing turns this
/// off.
class NET_WEATHER_EXPORT Client {
 public:
  /// The build-time service, "http://" + serviceHost, without a time limit: the
  /// client getConditions() calls.
  Client();
  /// Throws InvalidUrl when `options.service` is not as ClientOptions describes
  /// ("invalid service: ..."), or when a CA file is given for a plain http service;
  /// IOError when the CA file cannot be loaded ("tls: ...").
  explicit Client(const ClientOptions& options);

  /// As getConditions(), at this client's service and within its deadline: throws
  /// InvalidUrl, IOError, or TimeoutError when the deadline passes.
  ///
  /// @param apiSegment the API key, a secret: no message or exception shows any part of it
  /// @param leafSegment the place, say "Strelsau"
  /// @param parentSegment the region the place is in, say "Ruritania"
  [[nodiscard]] std::optional<Observation> getConditions(std::string_view apiSegment, std::string_view leafSegment,
                                                         std::string_view parentSegment) const;

  /// Like getConditions(), but says what the reply was when it holds no observation.
  /// Throws as getConditions() does.
  ///
  /// @param apiSegment the API key, a secret: no message or exception shows any part of it
  /// @param leafSegment the place, say "Strelsau"
  /// @param parentSegment the region the place is in, say "Ruritania"
  [[nodiscard]] ConditionsReply fetchConditions(std::string_view apiSegment, std::string_view leafSegment,
                                                std::string_view parentSegment) const;

  /// The service this client calls, as "http://host:port" or "https://host:port",
  /// the scheme in lower case and the port always written.
  [[nodiscard]] std::string service() const;

 private:
  std::shared_ptr<const detail::ClientState> state_;
};

}  // namespace Net::Weather
