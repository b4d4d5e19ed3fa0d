/// @file
/// The exceptions of a call, and the codes a program can branch on.
#pragma once

#include <net/weather/export.hpp>

#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>

namespace Net::Weather {

/// The step of a call that failed, as IOError::step() gives it.
enum class IoStep {
  resolve,  ///< looking up the service's host name
  connect,  ///< connecting to one of its addresses
  tls,      ///< the TLS handshake, the server's verification included
  write,    ///< sending the request
  read,     ///< reading the reply
  proxy,    ///< the CONNECT exchange that opens a tunnel through an HTTP proxy
};

/// The library's own error codes, of errorCategory(), for the failures that have no
/// system error: IOError::code() is one of these or a system error (std::errc,
/// ECONNREFUSED, ECONNRESET, ...), never empty for an error the library raised.
enum class Errc {
  timedOut = 1,         ///< the call's deadline passed (TimeoutError), in any step
  hostNotFound,         ///< the host name has no address (resolve)
  resolveFailed,        ///< the resolver failed otherwise, perhaps for a while (resolve)
  certificateRejected,  ///< the server's certificate chain, or its name, failed verification (tls)
  tlsFailed,            ///< any other TLS failure: the handshake refused or cut off, a record at fault
  replyLimitExceeded,   ///< the reply passed one of the limits getConditions() lists (read)
  badReply,             ///< the bytes are not an HTTP/1.1 or HTTP/1.0 reply, or ended before it was whole (read)
  proxyAuthRequired,    ///< the proxy answered the CONNECT with 407: its credentials are missing or refused (proxy)
  proxyRefused,         ///< the proxy refused the CONNECT otherwise, or its answer was not HTTP (proxy)
  cancelled,            ///< the call's stop_token was asked to stop before the call ended (CancelledError)
};

/// The category of Errc: name "netweather", messages such as "timed out".
[[nodiscard]] NET_WEATHER_EXPORT const std::error_category& errorCategory() noexcept;
/// Makes Errc values std::error_codes, so that `e.code() == Errc::timedOut` reads as it says.
[[nodiscard]] NET_WEATHER_EXPORT std::error_code make_error_code(Errc code) noexcept;

/// A connection-level failure: resolving the host, connecting, the TLS handshake (a
/// peer that fails verification included), writing the request or reading the reply.
/// what() says which step, where and why, say "connect to 192.0.2.7 port 443:
/// Connection refused", "resolve weather.example port 443: Name or service not
/// known" or "tls with weather.example port 443: certificate verify failed:
/// hostname mismatch (expected weather.example)"; it never shows anything of the
/// request's path, which holds the API key. step() and code() say the same for a
/// program to branch on.
/// A reply that is not well-formed HTTP/1.1 or HTTP/1.0 (both are read), or that
/// passes one of getConditions' limits, ends the read the same way: "read: bad chunk",
/// "read: body limit exceeded".
class NET_WEATHER_EXPORT IOError : public std::runtime_error {
 public:
  /// A failure of `step`, with the system's error or an Errc, and the message what() gives.
  IOError(IoStep step, std::error_code code, const std::string& what);
  /// A failure known by its message alone, for callers that make errors of their own
  /// in tests: step() is IoStep::read and code() is empty.
  explicit IOError(const std::string& what);
  /// As IOError(const std::string&).
  explicit IOError(const char* what);

  /// The step that failed.
  [[nodiscard]] IoStep step() const noexcept { return step_; }
  /// Why: a system error such as ECONNREFUSED or ETIMEDOUT, or an Errc.
  [[nodiscard]] std::error_code code() const noexcept { return code_; }

 private:
  IoStep step_ = IoStep::read;
  std::error_code code_;
};

/// The deadline of a Client's call passed before the call ended. what() says in
/// which step, and where for the steps that reach the service: "resolve
/// weather.example port 443: timed out", "connect to weather.example port 443: timed
/// out", "tls with weather.example port 443: timed out", "write: timed out" or
/// "read: timed out"; code() is Errc::timedOut.
class NET_WEATHER_EXPORT TimeoutError : public IOError {
 public:
  using IOError::IOError;
};

/// A call whose stop_token was asked to stop before the call ended. code() is
/// Errc::cancelled; step() is the step the call was in, IoStep::read for a wait
/// outside any exchange (a pause between attempts, the wait for another caller's
/// fetch); what() is "<the step's words>: cancelled", say "connect to
/// weather.example port 443: cancelled" or "read: cancelled". A call whose deadline
/// passed first is a TimeoutError instead.
class NET_WEATHER_EXPORT CancelledError : public IOError {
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

}  // namespace Net::Weather

/// @cond
template <>
struct std::is_error_code_enum<Net::Weather::Errc> : std::true_type {};
/// @endcond
