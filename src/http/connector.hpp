// A new connection to an origin, ready for a request: the host resolved, its
// addresses raced, and for https the TLS handshake made; through an HTTP proxy
// when the exchange has one.
#pragma once

#include "../transport/byte_stream.hpp"
#include "../transport/result.hpp"
#include "exchange.hpp"
#include "uri.hpp"

#include <memory>

namespace Net::Weather::detail {

// Resolves origin.host, connects to its addresses (an attempt not connected after
// connectionAttemptDelay, 250 ms, no longer holds up the next one: RFC 8305's
// connection attempts) and, for an https origin, makes the TLS handshake with
// settings.tls, which the caller has checked is there, resuming a session of
// settings.pool's for the same host and port over the same route when it has one.
// With settings.proxy it resolves and connects to the proxy instead, its addresses
// raced the same way, and for an https origin opens a tunnel to the origin through
// it (openTunnel) before the same handshake, verified by the origin's name; an http
// origin's stream is the one to the proxy. It never falls back to a direct
// connection. All within settings.deadline: its passing is timedOut(step), and the
// call returns then, even while a name lookup goes on (see resolve). A failure of a
// step says where, the proxy for the steps that reach it: "connect to
// weather.example port 443: Connection refused", "connect to proxy.example port
// 3128: Connection refused".
[[nodiscard]] Result<std::unique_ptr<ByteStream>> connect(const ServiceOrigin& origin,
                                                          const ExchangeSettings& settings);

}  // namespace Net::Weather::detail
