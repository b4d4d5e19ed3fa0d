/// @file
/// Fetching the current conditions from the weather service.
#pragma once

#include <net/weather/errors.hpp>
#include <net/weather/export.hpp>
#include <net/weather/header_field.hpp>
#include <net/weather/lifetimebound.hpp>
#include <net/weather/observation.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace Net::Weather {

/// The host name of the service's HTTP API, fixed when the library is built (CMake
/// cache variable NET_WEATHER_SERVICE_HOST, default "localhost").
NET_WEATHER_EXPORT extern const std::string_view serviceHost;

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
/// of a Client of its own at the build-time service, with no cooldown: plain HTTP, so
/// the API key crosses the network unencrypted; a Client over https, with a timeout,
/// is the form for a real service.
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
/// - interim (1xx) replies before the final one: 8, "read: too many interim replies";
/// - the header fields of one reply, the final one or any interim one: 256,
///   "read: too many header fields".
/// A field's limit is checked when its line is complete: one whose line never ends
/// within the header block (or the chunk metadata) fails with that block's message.
/// While reading, a call thus holds at most the body limit, twice 1 MiB (the header
/// as read, and its fields as kept) and one 16 KiB read of the reply. A reply within
/// the limits that memory cannot hold fails with "read: not enough memory for the
/// reply".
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

/// How a Client retries a call, and how long it heeds a service that asked it to
/// wait. The defaults make one attempt per call.
struct RetryPolicy {
  /// Exchanges per call at most; 1: no retry. A call retries after a failure before
  /// any byte of a reply (resolve, connect, a proxy's refusal of the CONNECT, write, a
  /// TLS handshake that failed, a read that got no byte; never a certificate that
  /// failed verification, never a proxy's 407, never a deadline that passed), and
  /// after a final reply of 408, 429, 500, 502, 503 or 504; nothing else.
  int attempts = 1;
  /// The pause before the first retry at most; doubled for each retry after it, with
  /// full jitter (a random time from zero up to that). A reply's Retry-After sets the
  /// pause exactly instead.
  std::chrono::milliseconds baseDelay{250};
  /// No single pause is longer: a Retry-After longer than this ends the call with that
  /// reply instead, as does any pause that would not fit in the call's deadline.
  std::chrono::milliseconds maxDelay{30'000};
  /// After any reply of 429 or 503 with a Retry-After (one the call then retries
  /// included, not only the final one), the Client, its copies and all their threads
  /// send nothing to the service until that time, at most this long, has passed: the
  /// service limits the key, not the place. Zero: no cooldown.
  std::chrono::seconds maxCooldown{300};
};

/// A token bucket that paces a Client's exchanges, retries included.
struct RateLimit {
  /// Requests per second at most; zero: no limit.
  double perSecond = 0;
  /// Requests that may go at once after a quiet time (the bucket's size), 1 or more.
  int burst = 1;
};

/// An in-memory cache of a Client's replies, obeying the service's freshness rules
/// (RFC 9111 for a private cache). Off by default.
struct CachePolicy {
  /// Zero: no cache; otherwise at most this many replies kept, the least recently
  /// used going first.
  std::size_t entries = 0;
  /// And at most this much memory for them in all: each reply counted at what it
  /// holds (its body, header fields, key and decoded observation, and what holds
  /// them: strings' and containers' blocks, the allocator's overhead).
  std::size_t bytes = std::size_t{8} << 20;
  /// A stale copy may answer this long past its freshness when a call cannot fetch:
  /// a cooldown or the rate limit holds it (ConditionsReply::held()), an IOError, or a
  /// final reply of 429 or 5xx.
  std::chrono::seconds staleIfError{0};
};

/// Where a reply came from, as ConditionsReply::cacheStatus() says.
enum class CacheStatus {
  none,         ///< the Client has no cache
  miss,         ///< not answered from the store: fetched from the service, or nothing sent (see
                ///< ConditionsReply::held()) and nothing stored to answer with
  hit,          ///< answered from a fresh stored reply, with no request
  revalidated,  ///< the service said 304 Not Modified to a conditional request: the stored reply
  stale,        ///< the call could not fetch (see CachePolicy::staleIfError), and a stored reply within
                ///< staleIfError answered
};

/// Why a call sent nothing, as ConditionsReply::held() says.
enum class Held {
  no,         ///< nothing held the call back: it sent its requests, or the cache answered without one
  cooldown,   ///< the service had asked to wait (RetryPolicy::maxCooldown), and the wait lasted
  rateLimit,  ///< the rate limit's token would not have come before the call's deadline
};

/// ClientOptions::idleConnections' default: one kept connection for each call that
/// was in flight at once, up to 64. A Client never holds more idle connections than
/// it had exchanges in flight at once (each was one exchange's, and an exchange opens
/// one only when none is idle), so 30 threads polling through one Client keep 30.
/// The cap bounds what a burst leaves behind: each idle connection is a descriptor
/// and, over TLS, some 50-100 KB of OpenSSL state.
inline constexpr std::size_t idleConnectionsForCallsInFlight = 64;

/// How a Client reaches the service.
struct ClientOptions {
  /// "http://host[:port]" or "https://host[:port]", with an optional final "/"; the
  /// scheme in any letter case; the host a name, an IPv4 address a.b.c.d or a
  /// bracketed IPv6 address (not a name the resolver reads as an IPv4 address in
  /// another form, such as 0177.0.0.1, 127.1 or 2130706433); the port 80 or 443 when
  /// not given. Empty: "http://" + serviceHost.
  std::string service{};
  /// Zero alone: no limit; below zero: refused by the Client's constructor; longer
  /// than the clock reaches, up to milliseconds::max(): a deadline that never comes.
  /// Otherwise one deadline for the whole call, from name resolution to the reply's
  /// decode, its retries and their pauses, the rate limit's wait, the wait for another
  /// call's fetch of the same request and a revalidation's second request included;
  /// past it the call throws TimeoutError (a decode still going, or a wait for
  /// another's fetch: "read: timed out", as a read). A retry whose
  /// pause would not fit gives the last reply (or throws the last failure) at once
  /// instead, and a rate limit whose token would come too late sends nothing (see
  /// ConditionsReply::attempts()).
  std::chrono::milliseconds timeout{0};
  /// A PEM file of the CAs to trust instead of the system's store; https only.
  std::string caFile{};
  /// Retries, and the cooldown after a service asked to wait.
  RetryPolicy retry{};
  /// Pacing of the exchanges; none by default.
  RateLimit rateLimit{};
  /// How long an idle connection is kept for a later call (less when the server's
  /// Keep-Alive says so); zero: none is kept.
  std::chrono::milliseconds idleTimeout{30'000};
  /// Idle connections kept at most; past it, the one idle longest is closed. Zero:
  /// none is kept. The default keeps one for each call in flight at once (see
  /// idleConnectionsForCallsInFlight); a connection no call takes again is closed after
  /// idleTimeout.
  std::size_t idleConnections = idleConnectionsForCallsInFlight;
  /// The reply cache; none by default.
  CachePolicy cache{};
  /// The HTTP proxy calls go through: "http://[user[:password]@]host[:port]", the
  /// scheme in any letter case, the host as for `service`, the port 80 when not
  /// given, user and password percent-encoded as in any URL. An https service is
  /// reached through a CONNECT tunnel, TLS to the service inside it, verified as
  /// without a proxy; an http one by requests in absolute form. The credentials go to
  /// the proxy alone, as Proxy-Authorization: Basic, and no message shows them. A
  /// call never falls back to a direct connection; a kept tunnel serves later calls.
  /// A CONNECT the proxy refuses throws IOError of IoStep::proxy, Errc::proxyRefused
  /// or, for a 407, Errc::proxyAuthRequired (never retried). Empty: no proxy. Any
  /// other scheme ("https://", "socks5://", ...) is refused by the Client's
  /// constructor: "invalid proxy: the scheme socks5 is not supported".
  std::string proxy{};
  /// Hosts reached directly though a proxy is set: entries separated by commas or
  /// white space, in any letter case. "*" is every host; a name, written
  /// "example.com", ".example.com" or "*.example.com", is that host and every name
  /// under it (a.example.com, never badexample.com); an IPv4 or IPv6 address (with or
  /// without brackets) or a CIDR block such as 10.0.0.0/8 matches a service whose
  /// host is such an address, written as one. Any entry may end in ":port" to match
  /// that port alone. Names are never resolved to match. An entry that is none of
  /// these is refused by the Client's constructor ("invalid noProxy: ...").
  std::string noProxy{};
};

/// `options` with `proxy` and `noProxy` taken from the environment for
/// `options.service`, as curl takes them; a field already set is kept. For an https
/// service `https_proxy`, else `HTTPS_PROXY`; for an http service `http_proxy` alone
/// (never `HTTP_PROXY`, which a CGI request can set, and no proxy variable at all
/// while `REQUEST_METHOD` is set); then `all_proxy`, else `ALL_PROXY`. `noProxy` from
/// `no_proxy`, else `NO_PROXY`. A variable set but empty counts as not set, and a
/// value without a scheme is read as "http://" + value. A value the Client would
/// refuse throws InvalidUrl naming the variable, never its credentials: "invalid
/// proxy in HTTPS_PROXY: the scheme socks5 is not supported". The library reads the
/// environment only in this function.
[[nodiscard]] NET_WEATHER_EXPORT ClientOptions withProxyFromEnvironment(ClientOptions options);

/// The longest wait ConditionsReply::retryAfter() gives: 365 days (31,536,000 s). A
/// Retry-After that asks for longer, as delay-seconds or as an HTTP-date, counts as
/// this long, so that any clock's now() plus retryAfter() stays within its range.
inline constexpr std::chrono::seconds maxRetryAfter = std::chrono::days{365};

/// The answer of one fetchConditions() call: the final reply's status, the
/// observation getConditions() would have given for it, and why there is none.
class NET_WEATHER_EXPORT ConditionsReply {
 public:
  /// A reply as given, after one exchange, with no body and no header; for callers
  /// that make replies of their own in tests.
  ConditionsReply(int status, std::optional<Observation> observation, std::string failure,
                  std::optional<std::chrono::seconds> retryAfter);
  /// What a reply says besides its status, observation, failure and Retry-After.
  struct Details {
    std::string body;                             ///< as body() gives it
    std::vector<HeaderField> header;              ///< the fields header() looks in, in arrival order
    int attempts = 1;                             ///< as attempts() gives it
    bool connectionReused = false;                ///< as connectionReused() gives it
    std::string tlsVersion;                       ///< as tlsVersion() gives it
    bool tlsResumed = false;                      ///< as tlsResumed() gives it
    CacheStatus cacheStatus = CacheStatus::none;  ///< as cacheStatus() gives it
    std::chrono::seconds age{0};                  ///< as age() gives it
    Held held = Held::no;                         ///< as held() gives it
  };
  /// A reply as given, whole.
  ConditionsReply(int status, std::optional<Observation> observation, std::string failure,
                  std::optional<std::chrono::seconds> retryAfter, Details details);

  /// The HTTP status of the final reply, such as 200, 401 or 429.
  [[nodiscard]] int status() const noexcept { return status_; }
  /// Exactly what getConditions() gives for this reply.
  [[nodiscard]] const std::optional<Observation>& observation() const noexcept { return observation_; }
  /// Empty when the observation is present; otherwise the first failure after the
  /// reply arrived, in the library's words: the JSON reader's ("JSON syntax error at
  /// byte 7"), the decoder's ("key \"temp_f\" not present"), "the reply is not a JSON
  /// object", "the reply has no \"current_observation\"", or "not enough memory to
  /// decode the reply". It never shows the API key. When the call sent
  /// nothing it says why: "the service asked to wait N s" or "the rate limit leaves no
  /// request before the deadline".
  [[nodiscard]] std::string_view failure() const noexcept { return failure_; }
  /// The reply's Retry-After, as delay-seconds or an HTTP-date, counted from when the
  /// reply arrived (a date in the past gives zero, a longer wait than maxRetryAfter
  /// gives maxRetryAfter); nothing when the reply has none or its value is neither
  /// form. During a cooldown, the time left of it; for a stale stored reply that
  /// answered a call that could not fetch, the time the service asked for (the failed
  /// reply's, or the cooldown's time left).
  [[nodiscard]] std::optional<std::chrono::seconds> retryAfter() const noexcept { return retryAfter_; }
  /// The exchanges this call made: 1 without retries; 0 when it sent nothing, because
  /// the service had asked to wait (status() is then that reply's, retryAfter() the
  /// time left), because the rate limit left no request within the deadline (status()
  /// 0), or because the cache answered with a fresh stored reply. A stale stored reply
  /// that answered a call that could not fetch counts the exchanges made before it (0
  /// when held()). A call that waited for another's fetch of the same request counts that
  /// fetch's exchanges. Every exchange of the call counts, the one before a stored
  /// reply's revalidation fails included: when the service answers a conditional
  /// request with a 304 for another reply than the stored one, the call asks again
  /// without conditions, within the same deadline; that request is no retry, made
  /// even with RetryPolicy::attempts 1 and with retries of its own.
  [[nodiscard]] int attempts() const noexcept { return details_.attempts; }
  /// The final reply's body, as it arrived (within the body limit), or the stored
  /// reply's that answered from the cache; empty when nothing answered. For a reply that is not 2xx it holds the
  /// service's own words, say {"response": {"error": {"description": "this key does not exist"}}}.
  [[nodiscard]] std::string_view body() const noexcept NET_WEATHER_LIFETIMEBOUND { return details_.body; }
  /// The value of the final reply's first header field called `name`, in any letter
  /// case; nothing when it has none. The fields of a chunked body's trailer are not
  /// looked in, nor do they count for retryAfter(), the cache or the connection.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const noexcept NET_WEATHER_LIFETIMEBOUND;
  /// Whether the final exchange went over a kept connection, left by an earlier call
  /// or by an earlier attempt of this one.
  [[nodiscard]] bool connectionReused() const noexcept { return details_.connectionReused; }
  /// The TLS version of the exchange's connection in OpenSSL's words, say "TLSv1.3";
  /// empty over plain HTTP, or when no exchange was made.
  [[nodiscard]] std::string_view tlsVersion() const noexcept NET_WEATHER_LIFETIMEBOUND { return details_.tlsVersion; }
  /// Whether that connection's TLS handshake resumed an earlier session.
  [[nodiscard]] bool tlsResumed() const noexcept { return details_.tlsResumed; }
  /// Where the reply came from; CacheStatus::none when the Client has no cache.
  [[nodiscard]] CacheStatus cacheStatus() const noexcept { return details_.cacheStatus; }
  /// How old the answer is (its Age, RFC 9111): zero when it is fresh from the network.
  [[nodiscard]] std::chrono::seconds age() const noexcept { return details_.age; }
  /// Why the call sent nothing, if so: Held::cooldown or Held::rateLimit, whether a
  /// stale stored reply then answered (cacheStatus() stale) or not (status() the
  /// cooldown's reply's, or 0, and failure() says why); Held::no when it sent its
  /// requests or a fresh stored reply answered.
  [[nodiscard]] Held held() const noexcept { return details_.held; }

 private:
  int status_;
  std::optional<Observation> observation_;
  std::string failure_;
  std::optional<std::chrono::seconds> retryAfter_;
  Details details_;
};

namespace detail {
struct ClientState;
}  // namespace detail

/// A client of the weather service at one address, over HTTP or HTTPS, with an
/// optional deadline for each call, optional retries and pacing. Cheap to copy: any
/// number of threads may call one Client, or copies of it, at once. A Client and its
/// copies share one state: the connections kept idle between calls and the TLS
/// sessions to resume, the cooldown a service asked for, the rate limit's tokens and
/// the reply cache hold for all their calls. Make one and keep it.
///
/// Over HTTPS the server is always verified, TLS 1.2 or newer: its certificate chain
/// against the system's CAs or ClientOptions::caFile, and the service's host against
/// the certificate's names (an IP address against its IP entries). Nothing turns this
/// off. Besides getConditions()' limits on the reply, a read over HTTPS fails once
/// the server has sent 1 MiB (1,048,576 bytes) of TLS records without reply data
/// (the handshake, session tickets, KeyUpdates, empty or padded records), counted
/// again after each read that gave some, each receive from the socket as at least
/// 512 bytes: "read: too many TLS bytes without reply data".
class NET_WEATHER_EXPORT Client {
 public:
  /// The build-time service, "http://" + serviceHost, with the default options: no
  /// time limit, no retry, a cooldown when the service asks for one.
  Client();
  /// Throws InvalidUrl when `options.service` is not as ClientOptions describes
  /// ("invalid service: ..."), nor `options.proxy` ("invalid proxy: ...") or
  /// `options.noProxy` ("invalid noProxy: ..."), or when a CA file is given for a
  /// plain http service;
  /// std::invalid_argument when a time or rate of `options` is below zero, or the
  /// rate is NaN ("invalid options: timeout is negative", naming the option as in
  /// code, say retry.maxDelay); IOError when the CA file cannot be loaded ("tls: ...").
  explicit Client(const ClientOptions& options);

  /// As getConditions(), at this client's service: the observation of the reply
  /// fetchConditions() returns, by the same call (within its deadline, retried,
  /// paced and answered from the cache as the options say). Nothing when that reply
  /// holds none, and so during a cooldown, or when the rate limit's token would come
  /// after the deadline, unless a fresh stored reply answers. Throws InvalidUrl,
  /// IOError, or TimeoutError when the deadline passes.
  ///
  /// @param apiSegment the API key, a secret: no message or exception shows any part of it
  /// @param leafSegment the place, say "Strelsau"
  /// @param parentSegment the region the place is in, say "Ruritania"
  [[nodiscard]] std::optional<Observation> getConditions(std::string_view apiSegment, std::string_view leafSegment,
                                                         std::string_view parentSegment) const;

  /// The call getConditions() makes, retried, paced and cached alike, with what the
  /// reply was besides its observation: its status, body, header and connection, and
  /// why it holds no observation. Throws as getConditions() does, for the last
  /// exchange's failure. During a cooldown, or when the rate limit leaves no
  /// request within the deadline, it returns at once with attempts() 0 and a
  /// failure that says so ("the service asked to wait 118 s"), unless a fresh stored
  /// reply answers from the cache.
  ///
  /// @param apiSegment the API key, a secret: no message or exception shows any part of it
  /// @param leafSegment the place, say "Strelsau"
  /// @param parentSegment the region the place is in, say "Ruritania"
  [[nodiscard]] ConditionsReply fetchConditions(std::string_view apiSegment, std::string_view leafSegment,
                                                std::string_view parentSegment) const;

  /// As getConditions() above, and stopped by `stop`: once stop's source is asked to
  /// stop (std::stop_source::request_stop(), from any thread, or a std::jthread's
  /// destructor), every wait of the call ends within a few milliseconds (the name
  /// lookup, connecting, the TLS handshake, writing, reading, the decode, the pause
  /// before a retry or for a Retry-After, the rate limit's wait, the wait for another
  /// call's fetch of the same request) and the call throws CancelledError, code
  /// Errc::cancelled, in the step it was in: "connect to weather.example port 443:
  /// cancelled", or "read: cancelled" outside any exchange. A stop before the request
  /// is written lets none of it out, and a stopped exchange's connection is closed,
  /// never kept. A `stop` stopped already when the call starts throws "read:
  /// cancelled" at once, with no cache lookup, name lookup or connection. The
  /// deadline still holds: whichever of it and the stop comes first ends the call,
  /// as TimeoutError or CancelledError. A call that waits for another's fetch and is
  /// stopped ends alone; one whose fetch others wait for, stopped, hands that fetch
  /// to one of them, and no stored reply answers for it. A stop_token that can never
  /// stop (a default one) costs nothing over the overload without one.
  [[nodiscard]] std::optional<Observation> getConditions(std::string_view apiSegment, std::string_view leafSegment,
                                                         std::string_view parentSegment, std::stop_token stop) const;

  /// As fetchConditions() above, stopped by `stop` as getConditions() with a
  /// stop_token is. During a cooldown it still returns at once, and a fresh stored
  /// reply still answers, when `stop` has not stopped.
  [[nodiscard]] ConditionsReply fetchConditions(std::string_view apiSegment, std::string_view leafSegment,
                                                std::string_view parentSegment, std::stop_token stop) const;

  /// The service this client calls, as "http://host:port" or "https://host:port",
  /// the scheme in lower case and the port always written.
  [[nodiscard]] std::string service() const;
  /// The proxy this client's calls go through, as "http://host:port" with the port
  /// always written and no credentials; empty when it connects directly (no proxy,
  /// or ClientOptions::noProxy matched its service).
  [[nodiscard]] std::string proxy() const;

 private:
  std::shared_ptr<const detail::ClientState> state_;
};

}  // namespace Net::Weather
