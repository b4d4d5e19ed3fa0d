// TLS over a connected socket with OpenSSL 3: the peer is always verified.
#pragma once

#include "byte_stream.hpp"
#include "deadline.hpp"
#include "owned_fd.hpp"
#include "result.hpp"
#include "step_failure.hpp"
#include "tls_session_cache.hpp"

#include <boost/system/error_code.hpp>

#include <cstddef>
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
  // OpenSSL's words ("tls: cannot load CA file ..."); anything but a regular file is
  // refused unopened ("tls: cannot load CA file: not a regular file"). The store's
  // certificates are made ready for checking here, so that handshakes only read
  // them. While a context made for the same file is still held anywhere in the
  // process, the same one is given again, not loaded anew (the system's store takes
  // tens of milliseconds to load): the same file is the same absolute path (a
  // relative one resolved in the folder of this call) to a file of the same device,
  // inode, size and modification time, so a rewritten or replaced file is loaded
  // anew. A fork() from another thread waits for a load under way, so that the child
  // finds no lock of it held.
  [[nodiscard]] static Result<std::shared_ptr<const TlsContext>, std::string> make(const std::string& caFile);

  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;
  ~TlsContext();

  struct Impl;
  [[nodiscard]] const Impl& impl() const { return *impl_; }
  // Loads a new context, as make does, without looking for one held already.
  [[nodiscard]] static Result<std::shared_ptr<const TlsContext>, std::string> load(const std::string& caFile);

 private:
  explicit TlsContext(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Where a connection's sessions are kept, to resume later connections to the same
// peer, and found: the cache, the peer's port (the host is startTls's), and the
// route the connection takes to the peer (empty: directly; see peerKey).
struct TlsResumption {
  std::shared_ptr<TlsSessionCache> sessions;
  std::string port;
  std::string route{};
};

// Makes the TLS handshake over `socket`, a connected TCP socket (made non-blocking
// here), within `deadline`: SNI is sent when `host` is a name (not an IP address),
// and the certificate chain and the host (a name against the DNS entries, never the
// subject's common name, a wildcard only for a whole label; an address against the
// IP entries) are verified. A name's final dot ("tls.test.") is dropped for both;
// an empty host, or a name empty or still ending in a dot without it, is refused. On
// success the stream owns the socket (sending close_notify, without waiting for the
// peer's, and closing it when destroyed) and its reads and writes keep to the same
// deadline; a TCP end without close_notify is boost::asio::ssl::error::stream_truncated
// ("stream truncated"), not eof. On failure the socket is closed and the error is a "tls"
// StepFailure in OpenSSL's words ("tls: certificate verify failed: certificate
// has expired"), timedOut(IoStep::tls), or cancelled(IoStep::tls) when the call's
// stop comes first (the handshake waits for it too, and one stopped already is not
// begun). The thread's OpenSSL error queue is empty
// after each call, of startTls and of the stream.
// With `resumption`, the handshake offers the newest session kept for this host and
// port, and the sessions the peer sends once the handshake has passed verification
// (TLS 1.2 at its end, TLS 1.3 tickets as the stream is read) are kept for them; a
// handshake that fails after an offer drops that peer's sessions.
[[nodiscard]] Result<std::unique_ptr<ByteStream>> startTls(OwnedFd socket, const TlsContext& context,
                                                           const std::string& host, const Deadline& deadline,
                                                           const TlsResumption* resumption = nullptr);

// The most bytes a TLS stream takes from its socket without giving one byte of
// application data, counted from its start and again after each read that gave
// some, each receive counted as at least minTlsReceiveCount bytes: the handshake,
// session tickets, KeyUpdates, empty or padded records. A peer that keeps sending
// such records makes the client decrypt and process them within OpenSSL, unseen by
// any reply limit and, with no deadline, without end. A server's handshake is at
// most a few tens of KiB (OpenSSL takes at most 100 KiB of certificate chain) in a
// few records, a ticket or a KeyUpdate a record of a few hundred bytes, and between
// two bytes of a reply comes at most the rest of one record (16 KiB and its
// padding): 1 MiB is ten times the most a server that means to answer sends. A
// stream's read (and its handshake) fails with tlsBytesWithoutDataExceeded() once
// its count passes this.
inline constexpr std::size_t maxTlsBytesWithoutData = std::size_t{1024} * 1024;

// What one receive counts at least. OpenSSL takes a record in two receives, its
// 5-byte header and the rest, and a small record can cost as much as a large one
// (a 27-byte KeyUpdate is a key derivation, some 30 us): counted by their bytes
// alone, 1 MiB of them would take a second of CPU; counted so, about a thousand.
inline constexpr std::size_t minTlsReceiveCount = 512;

// The error of a read past maxTlsBytesWithoutData: "too many TLS bytes without reply data".
[[nodiscard]] boost::system::error_code tlsBytesWithoutDataExceeded();

// Whether a TLS stream's read or write failed on TLS itself (a record at fault: a bad
// MAC, an unexpected type, an alert), as OpenSSL's error: not the transport's, and
// not a stream cut short, which is the reply's fault.
[[nodiscard]] bool isTlsProtocolFailure(const boost::system::error_code& ec);

}  // namespace Net::Weather::detail
