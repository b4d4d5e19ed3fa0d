#include "tls.hpp"

#include "socket_wait.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

namespace Net::Weather::detail {

struct TlsContext::Impl {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ssl{nullptr, &SSL_CTX_free};
};

TlsContext::TlsContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsContext::~TlsContext() = default;

namespace {

using boost::system::error_code;

// OpenSSL keeps its errors in a queue per thread, and SSL_get_error reads it: each
// call starts from an empty queue and leaves none of its errors to the thread's next
// OpenSSL call, ours or the caller's.
class ErrorQueueScope {
 public:
  ErrorQueueScope() { ERR_clear_error(); }
  ErrorQueueScope(const ErrorQueueScope&) = delete;
  ErrorQueueScope& operator=(const ErrorQueueScope&) = delete;
  ~ErrorQueueScope() { ERR_clear_error(); }
};

std::string systemErrorText(int error) { return std::system_category().message(error); }

// An OpenSSL error code in OpenSSL's words; a system error in the system's (OpenSSL
// gives no text for those, having no buffer of the caller's to write it to).
std::string errorText(unsigned long error) {
  if (ERR_SYSTEM_ERROR(error)) return systemErrorText(ERR_GET_REASON(error));
  const char* reason = ERR_reason_error_string(error);
  return reason != nullptr ? reason : "unknown OpenSSL error";
}

// The first error in the thread's queue names the cause; those after it, the callers
// that passed it on.
std::string queuedErrorText(const char* otherwise) {
  const unsigned long first = ERR_peek_error();
  return first != 0 ? errorText(first) : otherwise;
}

// The socket under one TLS connection. OpenSSL's own socket BIO writes with write(2),
// which raises SIGPIPE once the peer has gone and would end a caller's process that
// does not ignore it; this BIO sends with MSG_NOSIGNAL, as the plain stream does.
struct Socket {
  explicit Socket(int descriptor) : fd(descriptor) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { ::close(fd); }

  int fd;
  bool ended = false;  // the peer ended the TCP stream: OpenSSL asks, to tell a truncation
};

Socket& socketOf(BIO* bio) { return *static_cast<Socket*>(BIO_get_data(bio)); }

template <class SystemCall>
auto retryingInterrupts(SystemCall call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

int socketWrite(BIO* bio, const char* bytes, std::size_t size, std::size_t* written) {
  BIO_clear_retry_flags(bio);
  const ssize_t sent = retryingInterrupts([&] { return ::send(socketOf(bio).fd, bytes, size, MSG_NOSIGNAL); });
  if (sent >= 0) {
    *written = static_cast<std::size_t>(sent);
    return 1;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
  return 0;
}

int socketRead(BIO* bio, char* into, std::size_t size, std::size_t* read) {
  BIO_clear_retry_flags(bio);
  Socket& socket = socketOf(bio);
  const ssize_t received = retryingInterrupts([&] { return ::recv(socket.fd, into, size, 0); });
  if (received > 0) {
    *read = static_cast<std::size_t>(received);
    return 1;
  }
  if (received == 0) socket.ended = true;
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
  return 0;
}

long socketControl(BIO* bio, int command, long /*number*/, void* /*pointer*/) {
  switch (command) {
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_EOF: return socketOf(bio).ended ? 1 : 0;
    default: return 0;
  }
}

// Made once, never changed, shared by all connections; left for the process's end.
const BIO_METHOD* socketMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "netweather socket");
    if (made != nullptr) {
      BIO_meth_set_write_ex(made, socketWrite);
      BIO_meth_set_read_ex(made, socketRead);
      BIO_meth_set_ctrl(made, socketControl);
    }
    return made;
  }();
  return method;
}

using UniqueSsl = std::unique_ptr<SSL, decltype(&SSL_free)>;

// Why an SSL call did not complete: the deadline passed, or SSL_get_error's verdict
// with errno and the thread's first queued error as they were right after the call.
struct Stop {
  bool timedOut = false;
  int sslError = SSL_ERROR_NONE;
  int systemError = 0;
  unsigned long queuedError = 0;
};

Stop timeUp() { return {true}; }

// Waits until the socket is ready as OpenSSL asked, within the deadline. A peer
// that always has a few more bytes ready still meets the deadline.
std::optional<Stop> awaitSocket(int fd, int sslError, const Deadline& deadline) {
  const auto ec = awaitReady(fd, sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, deadline);
  if (!ec) return std::nullopt;
  if (ec == deadlinePassed()) return timeUp();
  return Stop{false, SSL_ERROR_SYSCALL, ec.value(), 0};
}

// Makes `call` (an SSL_* function, 1 on success) again each time the non-blocking
// socket is ready as OpenSSL asks, until it succeeds (nullopt) or cannot.
template <class SslCall>
std::optional<Stop> drive(SSL* ssl, int fd, const Deadline& deadline, SslCall call) {
  for (;;) {
    ERR_clear_error();
    errno = 0;  // read only for SSL_ERROR_SYSCALL, which may leave it untouched
    const int result = call();
    if (result == 1) return std::nullopt;
    const int systemError = errno;
    const int sslError = SSL_get_error(ssl, result);
    if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) {
      if (auto stop = awaitSocket(fd, sslError, deadline)) return stop;
      continue;
    }
    return Stop{false, sslError, systemError, ERR_peek_error()};
  }
}

bool isIpAddress(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// A TCP end without close_notify: whatever was read may be cut short.
bool truncated(const Stop& stop, const Socket& socket) {
  if (stop.sslError == SSL_ERROR_SSL) {
    return ERR_GET_LIB(stop.queuedError) == ERR_LIB_SSL &&
           ERR_GET_REASON(stop.queuedError) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
  }
  return stop.sslError == SSL_ERROR_SYSCALL && stop.systemError == 0 && socket.ended;
}

class TlsStream final : public ByteStream {
 public:
  TlsStream(std::unique_ptr<Socket> socket, UniqueSsl ssl, const Deadline& deadline)
      : socket_(std::move(socket)), ssl_(std::move(ssl)), deadline_(deadline) {}
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;
  TlsStream(TlsStream&&) = delete;
  TlsStream& operator=(TlsStream&&) = delete;

  // Sends close_notify without waiting for the peer's: nothing more is read.
  // OpenSSL forbids it after a fatal error, and the socket may be gone.
  ~TlsStream() override {
    if (!failed_) {
      const ErrorQueueScope errors;
      (void)SSL_shutdown(ssl_.get());
    }
  }

  error_code writeAll(std::string_view bytes) override {
    const ErrorQueueScope errors;
    if (deadline_.passed()) return deadlinePassed();
    std::size_t written = 0;
    if (auto stop = drive(ssl_.get(), socket_->fd, deadline_,
                          [&] { return SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &written); })) {
      return failure(*stop);
    }
    return {};
  }

  std::size_t readSome(char* into, std::size_t size, error_code& ec) override {
    const ErrorQueueScope errors;
    ec = {};
    if (deadline_.passed()) {
      ec = deadlinePassed();
      return 0;
    }
    std::size_t read = 0;
    if (auto stop =
            drive(ssl_.get(), socket_->fd, deadline_, [&] { return SSL_read_ex(ssl_.get(), into, size, &read); })) {
      ec = failure(*stop);
      return 0;
    }
    return read;
  }

 private:
  error_code failure(const Stop& stop) {
    if (stop.timedOut) return deadlinePassed();
    if (stop.sslError == SSL_ERROR_ZERO_RETURN) return boost::asio::error::eof;  // close_notify received
    failed_ = true;
    if (truncated(stop, *socket_)) return boost::asio::ssl::error::stream_truncated;
    if (stop.sslError == SSL_ERROR_SSL && stop.queuedError != 0) {
      return {static_cast<int>(stop.queuedError), boost::asio::error::get_ssl_category()};
    }
    if (stop.systemError != 0) return {stop.systemError, boost::system::system_category()};
    return boost::asio::ssl::error::unspecified_system_error;
  }

  std::unique_ptr<Socket> socket_;  // outlives ssl_, whose BIO uses it
  UniqueSsl ssl_;
  Deadline deadline_;
  bool failed_ = false;
};

StepFailure tlsFailure(std::string description) { return {"tls", std::move(description)}; }

// The handshake's failure in OpenSSL's words: which check of the peer's certificate
// failed, when one did.
StepFailure handshakeFailure(const Stop& stop, SSL* ssl, const Socket& socket) {
  if (stop.timedOut) return timedOut("tls");
  if (const long verdict = SSL_get_verify_result(ssl); verdict != X509_V_OK) {
    return tlsFailure(std::string("certificate verify failed: ") + X509_verify_cert_error_string(verdict));
  }
  if (stop.sslError == SSL_ERROR_SSL && stop.queuedError != 0) return tlsFailure(errorText(stop.queuedError));
  if (stop.systemError != 0) return tlsFailure(systemErrorText(stop.systemError));
  if (socket.ended) return tlsFailure("unexpected eof while reading");
  return tlsFailure("handshake failed");
}

}  // namespace

std::variant<std::shared_ptr<const TlsContext>, std::string> TlsContext::make(const std::string& caFile) {
  const ErrorQueueScope errors;
  auto impl = std::make_unique<Impl>();
  impl->ssl.reset(SSL_CTX_new(TLS_client_method()));
  SSL_CTX* ssl = impl->ssl.get();
  if (ssl == nullptr || SSL_CTX_set_min_proto_version(ssl, TLS1_2_VERSION) != 1) {
    return "tls: cannot make a context: " + queuedErrorText("unknown error");
  }
  SSL_CTX_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
  if (caFile.empty()) {
    if (SSL_CTX_set_default_verify_paths(ssl) != 1) {
      return "tls: cannot load the system's CAs: " + queuedErrorText("unknown error");
    }
  } else if (SSL_CTX_load_verify_locations(ssl, caFile.c_str(), nullptr) != 1) {
    return "tls: cannot load CA file: " + queuedErrorText("no certificate found");
  }
  return std::shared_ptr<const TlsContext>(new TlsContext(std::move(impl)));
}

std::variant<std::unique_ptr<ByteStream>, StepFailure> startTls(int fd, const TlsContext& context,
                                                                const std::string& host, const Deadline& deadline) {
  const ErrorQueueScope errors;
  auto socket = std::make_unique<Socket>(fd);  // closes fd on every way out but success
  // An empty name would turn the host check off; one with a NUL would check a prefix.
  if (host.empty() || host.find('\0') != std::string::npos) return tlsFailure("no host name to verify");

  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)) {
    return tlsFailure(systemErrorText(errno));
  }

  const BIO_METHOD* method = socketMethod();
  UniqueSsl ssl(SSL_new(context.impl().ssl.get()), &SSL_free);
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (!ssl || bio == nullptr) {
    BIO_free(bio);
    return tlsFailure(queuedErrorText("out of memory"));
  }
  BIO_set_data(bio, socket.get());
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl.get(), bio, bio);  // the SSL owns the BIO from here

  bool named = false;
  if (isIpAddress(host)) {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) == 1;
  } else {
    // SSL_set_tlsext_host_name, without the macro's C cast.
    named = SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                     const_cast<char*>(host.c_str())) == 1 &&
            SSL_set1_host(ssl.get(), host.c_str()) == 1;
  }
  if (!named) return tlsFailure("cannot verify host " + host + ": " + queuedErrorText("invalid name"));

  if (auto stop = drive(ssl.get(), fd, deadline, [&] { return SSL_connect(ssl.get()); })) {
    return handshakeFailure(*stop, ssl.get(), *socket);
  }
  return std::make_unique<TlsStream>(std::move(socket), std::move(ssl), deadline);
}

}  // namespace Net::Weather::detail
