// TLS over a connected socket with OpenSSL 3: the peer is always verified.
#pragma once

#include "byte_stream.hpp"
#include "deadline.hpp"
#include "owned_fd.hpp"
#include "result.hpp"
#include "step_failure.hpp"

#include <memory>
#include <string>

namespace Net::Weather::detail {

// What every TLS connection of one client shares: TLS 1.2 or newer, peer
// verification on, the CAs to trust. Immutable once made; any number of threads may
// make connections from one at once.
class TlsContext {
 public:
  // Trusts the CAs in the PEM file `caFile`, or the system's store when it is empty.
  // A file that cannot be read, or that holds no certificate, is the error's text, in
  // OpenSSL's words ("tls: cannot load CA file ...").
  [[nodiscard]] static Result<std::shared_ptr<const TlsContext>, std::string> make(const std::string& caFile);

  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;
  ~TlsContext();

  struct Impl;
  [[nodiscard]] const Impl& impl() const { return *impl_; }

 private:
  explicit TlsContext(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Makes the TLS handshake over `socket`, a connected TCP socket (made non-blocking
// here), within `deadline`: SNI is sent when `host` is a name (not an IP address),
// and the certificate chain and the host (a name against the DNS entries, an
// address against the IP entries) are verified; an empty host is refused. On
// success the stream owns the socket (sending close_notify, without waiting for the
// peer's, and closing it when destroyed) and its reads and writes keep to the same
// deadline; a TCP end without close_notify is boost::asio::ssl::error::stream_truncated
// ("stream truncated"), not eof. On failure the socket is closed and the error is a "tls"
// StepFailure in OpenSSL's words ("tls: certificate verify failed: certificate
// has expired"), or timedOut("tls"). The thread's OpenSSL error queue is empty
// after each call, of startTls and of the stream.
[[nodiscard]] Result<std::unique_ptr<ByteStream>> startTls(OwnedFd socket, const TlsContext& context,
                                                           const std::string& host, const Deadline& deadline);

}  // namespace Net::Weather::detail
