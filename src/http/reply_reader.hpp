// Reading one HTTP/1.1 reply with Boost.Beast's parser, within fixed bounds on all
// that a peer can make the reader hold or repeat.
#pragma once

#include <net/weather/header_field.hpp>

#include "../transport/byte_stream.hpp"
#include "../transport/result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Net::Weather::detail {

// How an exchange had its connection, for the caller's report.
struct ConnectionUse {
  bool reused = false;  // an idle connection an earlier exchange left open
  // The TLS version in OpenSSL's words ("TLSv1.3"); empty over plain TCP.
  std::string tlsVersion;
  bool tlsResumed = false;  // the connection's handshake resumed an earlier session
};

// The final reply that arrived whole, whatever its status; body bytes unchanged.
struct HttpReply {
  int status = 0;
  // The final reply's header fields, in the order they came (within the header limit);
  // a chunked body's trailer fields are not among them.
  std::vector<HeaderField> header;
  // The value of the header's first Retry-After field, without the white space
  // around it, if it had one (at most the field limit long).
  std::optional<std::string> retryAfter;
  std::string body;
  ConnectionUse connection;  // filled in by the exchange
};

// The most one reply may claim. The defaults are the limits getConditions documents.
struct ReplyLimits {
  // Status lines and header fields of all replies read, interim ones included.
  std::uint32_t headerBytes = std::uint32_t{1024} * 1024;
  // The name, or the value, of any one header or trailer field.
  std::size_t fieldBytes = std::size_t{64} * 1024;
  // The final reply's body, however it is framed.
  std::uint64_t bodyBytes = std::uint64_t{32} * 1024 * 1024;
  // What a chunked body holds besides its data: chunk-size lines (digits,
  // extensions, line ends) and trailer fields.
  std::uint64_t chunkMetadataBytes = std::uint64_t{1024} * 1024;
  // 1xx replies before the final one.
  unsigned interimReplies = 8;
  // The header fields of any one reply: each is two strings kept for the caller, whose
  // cost in memory an empty field would multiply far past the header's bytes.
  std::size_t headerFields = 256;
};

// What one reading cost inside the reader, where its source sees nothing: the bytes
// Beast's parser went through, counting again each byte it handed back asking for
// more (it reads those anew on the next call), which tests hold to a small multiple
// of the bytes read; and what the read buffer (the bytes no parser has taken yet)
// reserved: its largest capacity, and the most bytes one of its moves to a larger
// block copied.
struct ReplyReadCounts {
  std::uint64_t bytesParsed = 0;
  std::uint64_t bufferCapacity = 0;
  std::uint64_t bufferMoved = 0;
};

// What a final reply leaves of its connection.
struct ConnectionAfterReply {
  // Another request may follow on it: the reply's own framing ended it (its length
  // or its chunks, not the stream's end), it is HTTP/1.1 without "Connection:
  // close" or HTTP/1.0 with "Connection: keep-alive" in its header (RFC 9112 section
  // 9.3; a trailer's Connection counts for nothing), and no byte arrived past it.
  bool reusable = false;
  // The timeout its Keep-Alive header field gave, if any: how long the server keeps it idle.
  std::optional<std::chrono::seconds> keepAliveTimeout;
};

// Reads interim replies and then one final reply from `source`. Any fault in the
// bytes, any limit passed and any failure to read is a "read" StepFailure, never
// an exception: "read: body limit exceeded", "read: header field too large"; a source
// that reports deadlinePassed() gives "read: timed out", callStopped() "read:
// cancelled". `after`, when given, is set to what the final reply leaves of the
// connection (nothing reusable on a failure).
[[nodiscard]] Result<HttpReply> readReply(ByteSource& source, const ReplyLimits& limits = {},
                                          ConnectionAfterReply* after = nullptr);

// readReply, adding up into `counts` what the reading cost, for tests and benchmarks.
// A reader of its own, compiled apart, so that readReply counts nothing at all.
[[nodiscard]] Result<HttpReply> readReplyCounting(ByteSource& source, const ReplyLimits& limits,
                                                  ReplyReadCounts& counts);

}  // namespace Net::Weather::detail
