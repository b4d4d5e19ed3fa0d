// A loopback TLS server for tests, OpenSSL's server side: it listens on 127.0.0.1
// and ::1, picks its certificate by the name the client sends (SNI), records that
// name and the request, serves one reply (after records that carry no data, if the
// test asks) and ends the stream as the test asks. It answers one connection at a
// time, and every wait of its own is bounded.
#pragma once

#include "accept_loop.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct ssl_st;  // OpenSSL's SSL

namespace Net::Weather::testing {

// A certificate chain and its private key, PEM files.
struct ServerIdentity {
  std::string certificateFile;
  std::string keyFile;
};

// The identity make-test-certificates writes as <folder>/<stem>.pem and .key.
ServerIdentity identityIn(const std::string& folder, const std::string& stem);

struct TlsServerSettings {
  // How the server ends a connection once the reply is out.
  enum class Ending {
    closeNotify,  // close_notify, then the end of the TCP stream
    tcpOnly,      // the end of the TCP stream alone: a truncation, for TLS
    // No request read, no reply: once the handshake is done, the end of the TCP
    // stream, then a reset when the client's next bytes arrive.
    closeAfterHandshake,
    // `reply` sent on the socket as it is, outside TLS, once the request is read: a
    // record at fault; then the client's end awaited.
    replyOutsideTls,
  };

  // Shown to a client that sends no server name, or one not in `byServerName`.
  ServerIdentity defaultIdentity;
  // Shown to a client that sends one of these server names.
  std::map<std::string, ServerIdentity> byServerName;
  std::string reply;
  Ending ending = Ending::closeNotify;
  // false: accept each TCP connection and never answer its handshake.
  bool answersHandshakes = true;
  // true: TLS 1.3 and nothing older, so that clients compared meet the same version.
  bool tls13Only = false;
  // Not 0: this protocol version alone (TLS1_VERSION ... TLS1_3_VERSION), with every
  // cipher suite and signature OpenSSL has, however weak, so that a server can offer
  // an old version.
  int onlyVersion = 0;
  // true: each connection carries request after request, each answered with
  // `reply`, until the client ends it or sends nothing for 5 s; then close_notify.
  bool keepsConnections = false;
  // Between each request and its reply, TLS 1.3 KeyUpdate messages (TLS 1.3 only),
  // each in a record of its own padded to a multiple of `keyUpdatePadding` bytes (0:
  // unpadded, 27 bytes on the wire), sent with the reply in writes of 64 KiB so that
  // many arrive at once: records that carry no application data. At most the counts
  // asked for, for at most 30 s; a client that goes ends them.
  std::size_t keyUpdatesBeforeReply = 0;
  // Not 0: the reply goes out a byte per record, each after this many KeyUpdates.
  std::size_t keyUpdatesBetweenReplyBytes = 0;
  std::size_t keyUpdatePadding = 0;
  // false: no reply after the KeyUpdates; the stream is left open until the client
  // ends it (at most 10 s).
  bool repliesAfterKeyUpdates = true;
  // Not empty: the server stands in for a proxy that intercepts TLS. Each connection
  // starts with a plain request head (a CONNECT), on record with the requests, and
  // this answer to it; then the server makes the handshake itself, with its own
  // certificate.
  std::string connectReply{};
};

class TlsServer {
 public:
  // Listens on `port` of 127.0.0.1 and ::1, leaving out a family that cannot listen
  // (see AcceptLoop); throws when none listens, or if a certificate or key does not
  // load.
  explicit TlsServer(TlsServerSettings settings, std::uint16_t port = 443);
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;
  ~TlsServer();

  // For each client hello so far, in order, the server name it sent (empty for
  // none), on record before the server's certificate goes out.
  [[nodiscard]] std::vector<std::string> serverNames() const;
  // The requests read so far, raw bytes, in order.
  [[nodiscard]] std::vector<std::string> requests() const;
  [[nodiscard]] std::size_t connections() const { return loop_.connections(); }
  // For each completed handshake so far, in order, whether it resumed a session.
  [[nodiscard]] std::vector<bool> resumedHandshakes() const;

  struct Contexts;

 private:
  void answer(int fd);
  void answerEachRequest(ssl_st* ssl);

  TlsServerSettings settings_;
  std::unique_ptr<Contexts> contexts_;
  mutable std::mutex mutex_;
  std::vector<std::string> serverNames_;
  std::vector<std::string> requests_;
  std::vector<bool> resumedHandshakes_;
  AcceptLoop loop_;  // last: stopped before what its answers use goes
};

}  // namespace Net::Weather::testing
