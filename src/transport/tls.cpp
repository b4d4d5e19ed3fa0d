#include "tls.hpp"

#include "socket_io.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace Net::Weather::detail {

struct TlsContext::Impl {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ssl{nullptr, &SSL_CTX_free};
};

TlsContext::TlsContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsContext::~TlsContext() = default;

namespace {

using boost::system::error_code;

// Empties the thread's OpenSSL error queue. ERR_clear_error passes over every slot
// of it, several times the cost of a look at its head, and the queue is nearly
// always empty already: a call per read or write adds up.
void clearErrorQueue() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}

// OpenSSL keeps its errors in a queue per thread, and SSL_get_error reads it: each
// call starts from an empty queue and leaves none of its errors to the thread's next
// OpenSSL call, ours or the caller's.
class ErrorQueueScope {
 public:
  ErrorQueueScope() { clearErrorQueue(); }
  ErrorQueueScope(const ErrorQueueScope&) = delete;
  ErrorQueueScope& operator=(const ErrorQueueScope&) = delete;
  ~ErrorQueueScope() { clearErrorQueue(); }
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

// What a TLS connection's BIO works on: the socket, which it owns, and the deadline
// its sends and receives wait within. OpenSSL's own socket BIO writes with write(2),
// which raises SIGPIPE once the peer has gone and would end a caller's process that
// does not ignore it; this BIO sends as the plain stream does (socket_io.hpp).
// OpenSSL sees a blocking socket: a call returns once it is done, failed, or out of
// time, and the connection says which I/O failure stopped it.
struct Connection {
  Connection(OwnedFd fd, const Deadline& until) : socket(std::move(fd)), deadline(until) {}

  OwnedFd socket;
  Deadline deadline;
  bool withoutWaiting = false;  // receives take only what has arrived: a look at an idle stream
  bool replyDue = false;        // a request went out and no read has taken anything since
  bool ended = false;           // the peer ended the TCP stream: OpenSSL asks, to tell a truncation
  error_code failure;           // why the last send or receive failed, deadlinePassed() and callStopped() included
  // Bytes received since the stream last gave application data, or since it began,
  // each receive counted as at least minTlsReceiveCount.
  std::size_t withoutData = 0;
  // Where the peer's sessions go, under TlsSessionCache::peerKey; none without resumption.
  std::shared_ptr<TlsSessionCache> sessions;
  std::string peer;
};

class TlsStreamCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "netweather.tls"; }
  [[nodiscard]] std::string message(int /*code*/) const override { return "too many TLS bytes without reply data"; }
};

Connection& connectionOf(BIO* bio) { return *static_cast<Connection*>(BIO_get_data(bio)); }

// The index of the SSL's pointer to its Connection, for OpenSSL's callbacks.
int connectionIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int socketWrite(BIO* bio, const char* bytes, std::size_t size, std::size_t* written) {
  BIO_clear_retry_flags(bio);
  Connection& connection = connectionOf(bio);
  const auto sent = sendSome(connection.socket, {bytes, size}, connection.deadline);
  if (!sent) {
    connection.failure = sent.failure();
    return 0;
  }
  *written = sent.value();
  return 1;
}

int socketRead(BIO* bio, char* into, std::size_t size, std::size_t* read) {
  BIO_clear_retry_flags(bio);
  Connection& connection = connectionOf(bio);
  // Right after a request the peer has had no time to answer: the first receive
  // waits first rather than finding nothing (a wait and a receive, not a receive, a
  // wait and a receive). Later receives find bytes already there.
  const bool waitFirst = connection.replyDue;
  connection.replyDue = false;
  const auto received = [&] {
    if (connection.withoutWaiting) return receiveArrived(connection.socket, into, size);
    if (waitFirst) return receiveWhenReady(connection.socket, into, size, connection.deadline);
    return receiveSome(connection.socket, into, size, connection.deadline);
  }();
  if (!received) {
    if (received.failure() == boost::asio::error::would_block) {
      BIO_set_retry_read(bio);
    } else {
      connection.failure = received.failure();
    }
    return 0;
  }
  if (received.value() == 0) {
    connection.ended = true;
    return 0;
  }
  // OpenSSL's read takes records that carry no data without returning to its caller:
  // the count stops a peer that sends nothing else.
  connection.withoutData += std::max(received.value(), minTlsReceiveCount);
  if (connection.withoutData > maxTlsBytesWithoutData) {
    connection.failure = tlsBytesWithoutDataExceeded();
    return 0;
  }
  *read = received.value();
  return 1;
}

long socketControl(BIO* bio, int command, long /*number*/, void* /*pointer*/) {
  switch (command) {
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_EOF: return connectionOf(bio).ended ? 1 : 0;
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

// Why an SSL call did not complete: SSL_get_error's verdict, the I/O failure that
// stopped it (deadlinePassed() when time ran out, callStopped() when the call's stop
// came), and the thread's first queued
// error, as they were right after the call.
struct Stop {
  int sslError = SSL_ERROR_NONE;
  error_code ioFailure;
  unsigned long queuedError = 0;

  [[nodiscard]] bool timedOut() const { return ioFailure == deadlinePassed(); }
  [[nodiscard]] bool cancelled() const { return ioFailure == callStopped(); }
};

// Makes `call` (an SSL_* function, 1 on success): nothing when it succeeds, else why
// not. The BIO waits for the socket within the connection's deadline, so a call
// never asks to be made again.
template <class SslCall>
std::optional<Stop> drive(SSL* ssl, Connection& connection, SslCall call) {
  clearErrorQueue();
  connection.failure = {};
  const int result = call();
  if (result == 1) return std::nullopt;
  const int sslError = SSL_get_error(ssl, result);
  return Stop{sslError, connection.failure, ERR_peek_error()};
}

bool isIpAddress(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// A TCP end without close_notify: whatever was read may be cut short.
bool truncated(const Stop& stop, const Connection& connection) {
  if (stop.sslError == SSL_ERROR_SSL) {
    return ERR_GET_LIB(stop.queuedError) == ERR_LIB_SSL &&
           ERR_GET_REASON(stop.queuedError) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
  }
  return stop.sslError == SSL_ERROR_SYSCALL && !stop.ioFailure && connection.ended;
}

// OpenSSL hands each new session of a connection here: a TLS 1.2 one as its
// handshake ends, each TLS 1.3 ticket as it is read. Only a session whose
// handshake verified the peer is kept; OpenSSL keeps its own reference (0).
int keepNewSession(SSL* ssl, SSL_SESSION* session) {
  const auto* connection = static_cast<const Connection*>(SSL_get_ex_data(ssl, connectionIndex()));
  if (connection != nullptr && connection->sessions && SSL_get_verify_result(ssl) == X509_V_OK &&
      SSL_get0_peer_certificate(ssl) != nullptr) {
    connection->sessions->keep(connection->peer, session);
  }
  return 0;
}

class TlsStream final : public ByteStream {
 public:
  TlsStream(std::unique_ptr<Connection> connection, UniqueSsl ssl)
      : connection_(std::move(connection)),
        ssl_(std::move(ssl)),
        handshake_{SSL_get_version(ssl_.get()), SSL_session_reused(ssl_.get()) == 1} {}
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;
  TlsStream(TlsStream&&) = delete;
  TlsStream& operator=(TlsStream&&) = delete;

  // Sends close_notify, if the socket takes it at once, without waiting for the
  // peer's: nothing more is read. OpenSSL forbids it after a fatal error, and the
  // socket may be gone.
  ~TlsStream() override {
    if (!failed_) {
      const ErrorQueueScope errors;
      connection_->deadline = Deadline::alreadyPassed();
      (void)SSL_shutdown(ssl_.get());
    }
  }

  error_code writeAll(std::string_view bytes) override {
    const ErrorQueueScope errors;
    if (const auto ended = connection_->deadline.ended()) return ended;
    std::size_t written = 0;
    if (auto stop = drive(ssl_.get(), *connection_,
                          [&] { return SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &written); })) {
      return failure(*stop);
    }
    connection_->replyDue = true;
    return {};
  }

  std::size_t readSome(char* into, std::size_t size, error_code& ec) override {
    const ErrorQueueScope errors;
    ec = {};
    if (const auto ended = connection_->deadline.ended()) {
      ec = ended;
      return 0;
    }
    std::size_t read = 0;
    const auto stop = drive(ssl_.get(), *connection_, [&] { return SSL_read_ex(ssl_.get(), into, size, &read); });
    // A read that OpenSSL served from its own buffer asked the socket for nothing.
    connection_->replyDue = false;
    if (stop) {
      ec = failure(*stop);
      return 0;
    }
    connection_->withoutData = 0;
    return read;
  }

  void rebind(const Deadline& deadline) override { connection_->deadline = deadline; }

  bool idleAndOpen() override {
    if (failed_ || SSL_pending(ssl_.get()) > 0) return false;
    if (SSL_has_pending(ssl_.get()) != 1 && !readableNow(connection_->socket)) return true;
    // Something came: a record that is no data (a late session ticket) leaves the
    // stream as it was; data, an alert or the stream's end make it one to drop.
    const ErrorQueueScope errors;
    connection_->withoutWaiting = true;
    char byte = 0;
    std::size_t read = 0;
    const auto stop = drive(ssl_.get(), *connection_, [&] { return SSL_read_ex(ssl_.get(), &byte, 1, &read); });
    connection_->withoutWaiting = false;
    if (!stop) return false;
    if (stop->sslError == SSL_ERROR_WANT_READ) return true;
    (void)failure(*stop);
    return false;
  }

  // SSL_free sends nothing: only the close_notify of the destructor would.
  void abandon() override { failed_ = true; }

  [[nodiscard]] std::optional<TlsHandshakeFacts> tlsHandshake() const override { return handshake_; }

 private:
  error_code failure(const Stop& stop) {
    // Either leaves the stream unusable mid-record, but it is closed, never read again.
    if (stop.timedOut() || stop.cancelled()) return stop.ioFailure;
    if (stop.sslError == SSL_ERROR_ZERO_RETURN) return boost::asio::error::eof;  // close_notify received
    failed_ = true;
    if (truncated(stop, *connection_)) return boost::asio::ssl::error::stream_truncated;
    if (stop.sslError == SSL_ERROR_SSL && stop.queuedError != 0) {
      return {static_cast<int>(stop.queuedError), boost::asio::error::get_ssl_category()};
    }
    if (stop.ioFailure) return stop.ioFailure;
    return boost::asio::ssl::error::unspecified_system_error;
  }

  std::unique_ptr<Connection> connection_;  // outlives ssl_, whose BIO uses it
  UniqueSsl ssl_;
  TlsHandshakeFacts handshake_;
  bool failed_ = false;
};

StepFailure tlsFailure(std::string description, Errc code = Errc::tlsFailed) {
  return libraryFailure(IoStep::tls, code, std::move(description));
}

// The handshake's failure in OpenSSL's words: which check of the peer's certificate
// failed, when one did, and for a name that does not match, the name expected.
StepFailure handshakeFailure(const Stop& stop, SSL* ssl, const Connection& connection, const std::string& host) {
  if (stop.timedOut()) return timedOut(IoStep::tls);
  if (stop.cancelled()) return cancelled(IoStep::tls);
  if (const long verdict = SSL_get_verify_result(ssl); verdict != X509_V_OK) {
    std::string description = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verdict);
    if (verdict == X509_V_ERR_HOSTNAME_MISMATCH || verdict == X509_V_ERR_IP_ADDRESS_MISMATCH) {
      description += " (expected " + host + ")";
    }
    return tlsFailure(std::move(description), Errc::certificateRejected);
  }
  if (stop.sslError == SSL_ERROR_SSL && stop.queuedError != 0) return tlsFailure(errorText(stop.queuedError));
  if (stop.ioFailure) return systemFailure(IoStep::tls, stop.ioFailure, Errc::tlsFailed);
  if (connection.ended) return tlsFailure("unexpected eof while reading");
  return tlsFailure("handshake failed");
}

// The contexts made and still held somewhere, by CA file ("" for the system's
// store). Made once and never destroyed, so that a thread still making a client at
// exit finds it whole.
struct ContextCache {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<const TlsContext>> made;
};

// The process's cache. fork() waits for a load under way, as it takes the cache's
// lock first and lets go of it in both processes after: a load holds OpenSSL's own
// locks as well as the cache's, and a child that found either held by a thread it
// does not have would wait for it forever. (The handlers read no function's static,
// whose first use might be under way in a thread the child does not have.)
ContextCache* processContexts = nullptr;

ContextCache& contextCache() {
  static const bool started = [] {
    processContexts = new ContextCache;
    ::pthread_atfork([] { processContexts->mutex.lock(); }, [] { processContexts->mutex.unlock(); },
                     [] { processContexts->mutex.unlock(); });
    return true;
  }();
  static_cast<void>(started);
  return *processContexts;
}

// Registered as the library loads, before the program has threads: a fork() that
// ran its handlers before a late registration could copy the lock held.
bool startContextCacheAtLoad() noexcept {
  try {
    static_cast<void>(contextCache());
    return true;
  } catch (...) {
    return false;  // out of memory: the first make tries again
  }
}

[[maybe_unused]] const bool contextCacheAtLoad = startContextCacheAtLoad();

// Why `caFile` is not one to load, or nothing. Anything but a regular file (the
// link followed) is refused before it is opened: opening a FIFO waits for a
// writer that may never come, and a directory reads as a file without certificates.
std::optional<std::string> unusableCaFile(const std::string& caFile) {
  struct stat status {};
  if (::stat(caFile.c_str(), &status) != 0) return systemErrorText(errno);
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  return std::nullopt;
}

// What a context for `path` (absolute, or empty for the system's store) is kept
// under: the path and what stat says of its file. Nothing for a file stat cannot
// see: that load fails, and is tried again each time.
std::optional<std::string> caFileIdentity(const std::string& path) {
  if (path.empty()) return path;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  std::string identity = path;
  for (const auto number :
       {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
        static_cast<std::uint64_t>(status.st_size), static_cast<std::uint64_t>(status.st_mtim.tv_sec),
        static_cast<std::uint64_t>(status.st_mtim.tv_nsec)}) {
    // A path holds no NUL: the key is one file and no other.
    identity.push_back('\0');
    identity += std::to_string(number);
  }
  return identity;
}

// OpenSSL works a certificate's extensions out the first time it checks one, and
// writes them into the certificate. The store's certificates are read by every
// handshake at once, so each is worked out here, before the context is shared;
// any later handshake then only reads them.
void settleStoreCertificates(SSL_CTX* ssl) {
  const STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(ssl));
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    if (X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i))) {
      (void)X509_check_purpose(certificate, -1, 0);
    }
  }
}

// Whether `name` is one a hashed CA directory gives a certificate: eight hex digits,
// a dot and a count ("9d66eef0.0"); a CRL's is ".r0".
bool isHashedCertificateName(std::string_view name) {
  const auto dot = name.find('.');
  if (dot != 8 || name.size() == dot + 1) return false;
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return std::all_of(name.begin(), name.begin() + 8, hex) && std::all_of(name.begin() + 9, name.end(), digit);
}

// OpenSSL reads a hashed CA directory (the system's, or SSL_CERT_DIR's) lazily: a
// certificate enters the store when a handshake first looks for it, and then misses
// settleStoreCertificates, so concurrent handshakes would work its extensions out
// at once. Every certificate of those directories is loaded here instead, and a
// lookup finds it in the store without reading the directory. A file named for a
// subject the store has already (the system's bundle file holds the same CAs) is
// one OpenSSL never reads, as it looks in the store first: it is not loaded twice.
void loadDefaultCertificateDirectories(SSL_CTX* ssl) {
  const char* fromEnvironment = std::getenv(X509_get_default_cert_dir_env());
  const std::string_view directories = fromEnvironment != nullptr ? fromEnvironment : X509_get_default_cert_dir();
  X509_STORE* store = SSL_CTX_get_cert_store(ssl);
  std::set<std::string> subjectsHeld;
  const STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    if (X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i))) {
      int hashed = 0;
      const unsigned long hash = X509_NAME_hash_ex(X509_get_subject_name(certificate), nullptr, nullptr, &hashed);
      if (hashed != 1) continue;
      // The name rehash gives the subject's files: its hash in eight hex digits.
      char name[17];
      const int written = std::snprintf(name, sizeof name, "%08lx", hash);
      subjectsHeld.insert(std::string(name, static_cast<std::size_t>(written)));
    }
  }
  std::size_t start = 0;
  while (start <= directories.size()) {
    const auto stop = std::min(directories.find(':', start), directories.size());
    const std::string directory(directories.substr(start, stop - start));
    start = stop + 1;
    std::error_code failed;
    // A directory that cannot be read is one OpenSSL's own lookup would find nothing in.
    for (std::filesystem::directory_iterator entry(directory, failed), end; !failed && entry != end;
         entry.increment(failed)) {
      // A file that does not load is one OpenSSL's own lookup would skip too.
      const auto name = entry->path().filename().string();
      if (isHashedCertificateName(name) && !subjectsHeld.contains(name.substr(0, 8))) {
        (void)X509_STORE_load_file(store, entry->path().c_str());
      }
    }
  }
  clearErrorQueue();
}

// The name SNI carries and the certificate is checked against: `host`, less the
// final dot of a name's absolute form ("tls.test." is tls.test). Empty for a name
// that is then empty or still ends in a dot (an empty label): no host to verify.
std::string nameToVerify(const std::string& host) {
  std::string name = host;
  if (name.ends_with('.')) name.pop_back();
  if (name.ends_with('.')) name.clear();
  return name;
}

}  // namespace

error_code tlsBytesWithoutDataExceeded() {
  static const TlsStreamCategory category;
  return std::error_code(1, category);
}

bool isTlsProtocolFailure(const error_code& ec) { return ec.category() == boost::asio::error::get_ssl_category(); }

Result<std::shared_ptr<const TlsContext>, std::string> TlsContext::make(const std::string& caFile) {
  // A relative path names a file of the folder this is called in, and a path's file
  // may be replaced or rewritten: the store is kept under the file's absolute path and
  // its identity (device, inode, size, modification time), so that a context is
  // given again only for the very file, unchanged, that it loaded.
  std::string path = caFile;
  if (!path.empty() && !path.starts_with('/')) {
    std::error_code failed;
    auto absolute = std::filesystem::absolute(path, failed);
    if (failed) return "tls: cannot load CA file: " + failed.message();
    path = absolute.string();
  }
  const auto identity = caFileIdentity(path);
  auto& cache = contextCache();
  // Held while a context loads, so that a store is loaded once however many
  // clients start together.
  const std::lock_guard lock(cache.mutex);
  std::erase_if(cache.made, [](const auto& entry) { return entry.second.expired(); });
  if (identity) {
    if (const auto found = cache.made.find(*identity); found != cache.made.end()) {
      if (auto held = found->second.lock()) return held;
    }
  }
  auto loaded = load(path);
  // Kept only when the file is still the one stat found before the load: one
  // changed under the load is loaded anew by the next client.
  if (loaded && identity && caFileIdentity(path) == identity) cache.made[*identity] = loaded.value();
  return loaded;
}

Result<std::shared_ptr<const TlsContext>, std::string> TlsContext::load(const std::string& caFile) {
  const ErrorQueueScope errors;
  auto impl = std::make_unique<Impl>();
  impl->ssl.reset(SSL_CTX_new(TLS_client_method()));
  SSL_CTX* ssl = impl->ssl.get();
  if (ssl == nullptr || SSL_CTX_set_min_proto_version(ssl, TLS1_2_VERSION) != 1) {
    return "tls: cannot make a context: " + queuedErrorText("unknown error");
  }
  SSL_CTX_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
  // A name is matched against the certificate's DNS entries alone, never against the
  // subject's common name, and a wildcard stands for a whole label ("*.example.test"),
  // never for part of one ("f*.example.test"). Each connection's SSL takes these.
  X509_VERIFY_PARAM_set_hostflags(SSL_CTX_get0_param(ssl),
                                  X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // Sessions go to the caller's cache (keepNewSession) and never to the context's
  // own, which a client never looks up.
  SSL_CTX_set_session_cache_mode(ssl, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ssl, keepNewSession);
  if (caFile.empty()) {
    if (SSL_CTX_set_default_verify_paths(ssl) != 1) {
      return "tls: cannot load the system's CAs: " + queuedErrorText("unknown error");
    }
    loadDefaultCertificateDirectories(ssl);
  } else if (const auto unusable = unusableCaFile(caFile)) {
    return "tls: cannot load CA file: " + *unusable;
  } else if (SSL_CTX_load_verify_locations(ssl, caFile.c_str(), nullptr) != 1) {
    return "tls: cannot load CA file: " + queuedErrorText("no certificate found");
  }
  settleStoreCertificates(ssl);
  return std::shared_ptr<const TlsContext>(new TlsContext(std::move(impl)));
}

namespace {

using UniqueSession = std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)>;

}  // namespace

Result<std::unique_ptr<ByteStream>> startTls(OwnedFd socket, const TlsContext& context, const std::string& host,
                                             const Deadline& deadline, const TlsResumption* resumption) {
  const ErrorQueueScope errors;
  const int fd = socket.get();
  if (deadline.stopped()) return cancelled(IoStep::tls);
  // Closes the socket on every way out but success.
  auto connection = std::make_unique<Connection>(std::move(socket), deadline);
  // An empty name would turn the host check off; one with a NUL would check a prefix.
  const std::string name = nameToVerify(host);
  if (name.empty() || name.find('\0') != std::string::npos) return tlsFailure("no host name to verify");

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
  BIO_set_data(bio, connection.get());
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl.get(), bio, bio);  // the SSL owns the BIO from here

  bool named = false;
  if (isIpAddress(name)) {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), name.c_str()) == 1;
  } else {
    // SSL_set_tlsext_host_name, without the macro's C cast.
    named = SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                     const_cast<char*>(name.c_str())) == 1 &&
            SSL_set1_host(ssl.get(), name.c_str()) == 1;
  }
  if (!named) return tlsFailure("cannot verify host " + name + ": " + queuedErrorText("invalid name"));

  UniqueSession offered(nullptr, &SSL_SESSION_free);
  if (resumption != nullptr && resumption->sessions) {
    connection->sessions = resumption->sessions;
    connection->peer = TlsSessionCache::peerKey(name, resumption->port, resumption->route);
    offered.reset(connection->sessions->take(connection->peer));
    // Should OpenSSL refuse the session, the handshake is a full one.
    if (offered) (void)SSL_set_session(ssl.get(), offered.get());
  }
  if (SSL_set_ex_data(ssl.get(), connectionIndex(), connection.get()) != 1) {
    return tlsFailure(queuedErrorText("out of memory"));
  }

  if (auto stop = drive(ssl.get(), *connection, [&] { return SSL_connect(ssl.get()); })) {
    if (offered) connection->sessions->forget(connection->peer);
    return handshakeFailure(*stop, ssl.get(), *connection, name);
  }
  return std::make_unique<TlsStream>(std::move(connection), std::move(ssl));
}

}  // namespace Net::Weather::detail
