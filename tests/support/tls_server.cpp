#include "tls_server.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string_view>

namespace Net::Weather::testing {
namespace {

constexpr std::size_t maxRequestBytes = 1024 * 1024;
constexpr timeval ioWait{5, 0};  // each blocking read or write of the server
constexpr int closeWaitMilliseconds = 10000;
constexpr auto closeWait = std::chrono::milliseconds(closeWaitMilliseconds);
constexpr auto keyUpdateTime = std::chrono::seconds(30);  // the longest run of KeyUpdates
constexpr long keyUpdateWrite = 64 * 1024;                // the KeyUpdates' bytes sent at once

using UniqueContext = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

std::string openSslFailure(const std::string& what) {
  char text[256] = "";
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  ERR_clear_error();
  return what + ": " + text;
}

// The versions a server offers: `onlyVersion` alone, or TLS 1.3 alone, or TLS 1.2 and newer.
bool setVersions(SSL_CTX* context, const TlsServerSettings& settings) {
  if (settings.onlyVersion == 0) {
    return SSL_CTX_set_min_proto_version(context, settings.tls13Only ? TLS1_3_VERSION : TLS1_2_VERSION) == 1;
  }
  // Before TLS 1.2, a handshake signs with MD5 and SHA-1, which only level 0 allows.
  SSL_CTX_set_security_level(context, 0);
  return SSL_CTX_set_min_proto_version(context, settings.onlyVersion) == 1 &&
         SSL_CTX_set_max_proto_version(context, settings.onlyVersion) == 1 &&
         SSL_CTX_set_cipher_list(context, "ALL@SECLEVEL=0") == 1;
}

UniqueContext serverContext(const ServerIdentity& identity, const TlsServerSettings& settings) {
  UniqueContext context(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
  if (!context || !setVersions(context.get(), settings) ||
      SSL_CTX_use_certificate_chain_file(context.get(), identity.certificateFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context.get(), identity.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error(openSslFailure("test server cannot use " + identity.certificateFile));
  }
  return context;
}

// Reads and drops what the peer sends until it ends the connection, at most
// closeWait: a close with unread bytes would reset the connection instead of
// ending it.
void awaitPeerClose(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + closeWait;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
  }
}

// A plain request head, read a byte at a time so that nothing after its empty line
// is taken (at most 1 MiB).
std::string readPlainHead(int fd) {
  std::string head;
  char byte = 0;
  while (head.size() < maxRequestBytes && !head.ends_with("\r\n\r\n") && ::recv(fd, &byte, 1, 0) == 1) head += byte;
  return head;
}

// The request head, read through `ssl` until its empty line (at most 1 MiB).
std::string readRequestHead(SSL* ssl) {
  std::string received;
  char buffer[4096];
  while (received.find("\r\n\r\n") == std::string::npos && received.size() < maxRequestBytes) {
    std::size_t n = 0;
    if (SSL_read_ex(ssl, buffer, sizeof buffer, &n) != 1) break;
    received.append(buffer, n);
  }
  return received;
}

// Writes all of `bytes` to `fd`, false when the client has gone.
bool sendAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// What the server writes through `ssl` while it lives goes to memory first, and from
// there to the socket in writes of keyUpdateWrite bytes, so that many records
// arrive at once.
class GatheredWrites {
 public:
  explicit GatheredWrites(SSL* ssl) : ssl_(ssl), socket_(SSL_get_wbio(ssl)), memory_(BIO_new(BIO_s_mem())) {
    if (memory_ != nullptr && BIO_up_ref(socket_) == 1) {
      SSL_set0_wbio(ssl_, memory_);  // the SSL owns it
    } else {
      BIO_free(memory_);
      memory_ = nullptr;
    }
  }
  GatheredWrites(const GatheredWrites&) = delete;
  GatheredWrites& operator=(const GatheredWrites&) = delete;
  ~GatheredWrites() {
    if (memory_ != nullptr) SSL_set0_wbio(ssl_, socket_);  // frees memory_
  }

  [[nodiscard]] bool ready() const { return memory_ != nullptr; }
  // Sends what is gathered once it is keyUpdateWrite bytes, or now when `all`; false
  // when the client has gone.
  bool flush(bool all) {
    char* bytes = nullptr;
    const long size = BIO_get_mem_data(memory_, &bytes);
    if (size == 0 || (!all && size < keyUpdateWrite)) return true;
    const bool sent = sendAll(SSL_get_fd(ssl_), bytes, static_cast<std::size_t>(size));
    (void)BIO_reset(memory_);
    return sent;
  }

 private:
  SSL* ssl_;
  BIO* socket_;
  BIO* memory_;
};

// Writes `bytes` through `ssl` in one record, or in as few as OpenSSL makes.
bool writeRecord(SSL* ssl, std::string_view bytes) {
  std::size_t written = 0;
  return SSL_write_ex(ssl, bytes.data(), bytes.size(), &written) == 1;
}

// The reply as `settings` asks: after KeyUpdates, whole or a byte at a time with
// more of them before each byte, or no reply at all. Within keyUpdateTime; false once
// the client has gone, or when no reply was to be sent.
bool sendReply(SSL* ssl, const TlsServerSettings& settings) {
  if (settings.keyUpdatesBeforeReply == 0 && settings.keyUpdatesBetweenReplyBytes == 0) {
    return settings.repliesAfterKeyUpdates && writeRecord(ssl, settings.reply);
  }
  if (settings.keyUpdatePadding > 0 && SSL_set_block_padding(ssl, settings.keyUpdatePadding) != 1) return false;
  GatheredWrites gathered(ssl);
  const auto until = std::chrono::steady_clock::now() + keyUpdateTime;
  bool sent = gathered.ready();
  const auto keyUpdates = [&](std::size_t count) {
    for (std::size_t i = 0; i < count && sent && std::chrono::steady_clock::now() < until; ++i) {
      sent =
          SSL_key_update(ssl, SSL_KEY_UPDATE_NOT_REQUESTED) == 1 && SSL_do_handshake(ssl) == 1 && gathered.flush(false);
    }
  };
  keyUpdates(settings.keyUpdatesBeforeReply);
  if (!settings.repliesAfterKeyUpdates) {
    (void)gathered.flush(true);
    sent = false;
  } else if (settings.keyUpdatesBetweenReplyBytes == 0) {
    sent = sent && writeRecord(ssl, settings.reply) && gathered.flush(true);
  } else {
    const std::string_view reply = settings.reply;
    for (std::size_t at = 0; at < reply.size() && sent; ++at) {
      keyUpdates(settings.keyUpdatesBetweenReplyBytes);
      sent = sent && writeRecord(ssl, reply.substr(at, 1)) && gathered.flush(false);
    }
    sent = sent && gathered.flush(true);
  }
  (void)SSL_set_block_padding(ssl, 0);
  return sent;
}

}  // namespace

// One context per identity. OpenSSL asks the default one which to use once the
// client's hello is in; the answer records the name the client sent, before the
// client sees a certificate and may give up.
struct TlsServer::Contexts {
  explicit Contexts(TlsServer& owner) : server(owner) {}

  TlsServer& server;
  UniqueContext fallback{nullptr, &SSL_CTX_free};
  std::map<std::string, UniqueContext> byName;

  static int pick(SSL* ssl, int* /*alert*/, void* self) {
    auto& contexts = *static_cast<Contexts*>(self);
    const char* sent = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    const std::string name = sent != nullptr ? sent : "";
    {
      const std::lock_guard lock(contexts.server.mutex_);
      contexts.server.serverNames_.push_back(name);
    }
    if (const auto found = contexts.byName.find(name); found != contexts.byName.end()) {
      SSL_set_SSL_CTX(ssl, found->second.get());
    }
    return SSL_TLSEXT_ERR_OK;
  }
};

TlsServer::TlsServer(TlsServerSettings settings, std::uint16_t port)
    : settings_(std::move(settings)),
      contexts_(std::make_unique<Contexts>(*this)),
      loop_(port, AcceptLoop::Families::ipv4AndIpv6) {
  contexts_->fallback = serverContext(settings_.defaultIdentity, settings_);
  for (const auto& [name, identity] : settings_.byServerName) {
    contexts_->byName.emplace(name, serverContext(identity, settings_));
  }
  // SSL_CTX_set_tlsext_servername_callback and _arg, without the macros' C casts.
  SSL_CTX_callback_ctrl(contexts_->fallback.get(), SSL_CTRL_SET_TLSEXT_SERVERNAME_CB,
                        reinterpret_cast<void (*)()>(&Contexts::pick));
  SSL_CTX_ctrl(contexts_->fallback.get(), SSL_CTRL_SET_TLSEXT_SERVERNAME_ARG, 0, contexts_.get());

  loop_.start([this](int fd) {
    answer(fd);
    ::close(fd);
  });
}

ServerIdentity identityIn(const std::string& folder, const std::string& stem) {
  return {folder + "/" + stem + ".pem", folder + "/" + stem + ".key"};
}

// Declared for the unique_ptr of Contexts, complete here.
TlsServer::~TlsServer() = default;

std::vector<std::string> TlsServer::serverNames() const {
  const std::lock_guard lock(mutex_);
  return serverNames_;
}

std::vector<bool> TlsServer::resumedHandshakes() const {
  const std::lock_guard lock(mutex_);
  return resumedHandshakes_;
}

std::vector<std::string> TlsServer::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

void TlsServer::answer(int fd) {
  if (!settings_.answersHandshakes) {
    awaitPeerClose(fd);
    return;
  }
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &ioWait, sizeof ioWait);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &ioWait, sizeof ioWait);
  if (!settings_.connectReply.empty()) {
    std::string head = readPlainHead(fd);
    {
      const std::lock_guard lock(mutex_);
      requests_.push_back(std::move(head));
    }
    const std::string_view reply = settings_.connectReply;
    if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) return;
  }
  const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(contexts_->fallback.get()), &SSL_free);
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) return;
  const bool handshook = SSL_accept(ssl.get()) == 1;
  if (handshook) {
    const std::lock_guard lock(mutex_);
    resumedHandshakes_.push_back(SSL_session_reused(ssl.get()) == 1);
  }
  if (handshook && settings_.keepsConnections) {
    answerEachRequest(ssl.get());
    return;
  }
  if (handshook && settings_.ending == TlsServerSettings::Ending::closeAfterHandshake) {
    ::shutdown(fd, SHUT_WR);
    pollfd ready{fd, POLLIN, 0};
    (void)::poll(&ready, 1, closeWaitMilliseconds);
    return;  // closed with bytes unread: the client's next write meets a reset
  }
  if (handshook) {
    std::string request = readRequestHead(ssl.get());
    {
      const std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }
    if (settings_.ending == TlsServerSettings::Ending::replyOutsideTls) {
      (void)::send(fd, settings_.reply.data(), settings_.reply.size(), MSG_NOSIGNAL);
      awaitPeerClose(fd);
      return;
    }
    const bool sent = sendReply(ssl.get(), settings_);
    if (!settings_.repliesAfterKeyUpdates) {
      ERR_clear_error();
      awaitPeerClose(fd);  // the stream left open: the client reads until it gives up
      return;
    }
    if (sent && settings_.ending == TlsServerSettings::Ending::closeNotify) (void)SSL_shutdown(ssl.get());
  }
  ERR_clear_error();
  ::shutdown(fd, SHUT_WR);
  awaitPeerClose(fd);
}

void TlsServer::answerEachRequest(SSL* ssl) {
  // A reply written while session tickets are still unacknowledged would otherwise
  // wait for the client's delayed ACK: no end of the stream pushes it out here.
  const int on = 1;
  ::setsockopt(SSL_get_fd(ssl), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  for (;;) {
    std::string request = readRequestHead(ssl);
    if (request.empty()) break;
    {
      const std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }
    if (!sendReply(ssl, settings_)) break;
  }
  (void)SSL_shutdown(ssl);
  ERR_clear_error();
  ::shutdown(SSL_get_fd(ssl), SHUT_WR);
  awaitPeerClose(SSL_get_fd(ssl));
}

}  // namespace Net::Weather::testing
