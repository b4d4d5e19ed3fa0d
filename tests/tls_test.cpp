// TLS over a socket the test connects itself, against the loopback TLS server: the
// checks of the peer's certificate, the server name sent, how the stream's end is
// read, the handshake's deadline, the system's CAs, and one context shared by threads.
// The certificates are made for the run (support/make-test-certificates).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../src/http/reply_reader.hpp"
#include "../src/transport/deadline.hpp"
#include "../src/transport/tls.hpp"
#include "support/certificate_cases.hpp"
#include "support/scripted_server.hpp"
#include "support/tls_server.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Net::Weather::detail::Deadline;
using Net::Weather::detail::OwnedFd;
using Net::Weather::detail::readReply;
using Net::Weather::detail::startTls;
using Net::Weather::detail::TlsContext;
using Net::Weather::testing::CertificateCase;
using Net::Weather::testing::certificateCases;
using Net::Weather::testing::httpReply;
using Net::Weather::testing::ServerIdentity;
using Net::Weather::testing::TlsServer;
using Net::Weather::testing::TlsServerSettings;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

const std::string certificates = NET_WEATHER_TLS_CERTIFICATES;

ServerIdentity identity(const std::string& stem) { return Net::Weather::testing::identityIn(certificates, stem); }

// A path no message may show: the request's bytes stay out of every error.
constexpr std::string_view requestTarget = "/request-bytes-7f3a";

std::shared_ptr<const TlsContext> trustingTestCa() {
  auto made = TlsContext::make(certificates + "/ca.pem");
  if (!made.ok()) throw std::runtime_error(made.failure());
  return std::move(made).value();
}

// A blocking TCP connection to `address` port 443, or -1.
int connectTo(const std::string& address) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(address.c_str(), "443", &hints, &found) != 0) return -1;
  int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  return fd;
}

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// One exchange over TLS to `address` as `host`, as text: "200 <body>" for a reply,
// else the error's text. `closedOnFailure` says whether a failed handshake closed the socket.
std::string exchangeText(const std::string& address, const std::string& host, const TlsContext& context,
                         const Deadline& deadline = Deadline::after(20s), bool* closedOnFailure = nullptr) {
  const int fd = connectTo(address);
  if (fd < 0) return std::string("connect: ") + std::strerror(errno);
  auto started = startTls(OwnedFd(fd), context, host, deadline);
  if (!started.ok()) {
    if (closedOnFailure != nullptr) *closedOnFailure = !isOpen(fd);
    return started.failure().text();
  }
  const auto& stream = started.value();
  if (const auto ec =
          stream->writeAll("GET " + std::string(requestTarget) + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n")) {
    return "write: " + ec.message();
  }
  const auto outcome = readReply(*stream);
  if (!outcome.ok()) return outcome.failure().text();
  const auto& reply = outcome.value();
  return std::to_string(reply.status) + " " + reply.body;
}

// The peer's certificate checks (support/certificate_cases): a socket connected to
// the case's address, verified as its host.
class TlsCertificate : public ::testing::TestWithParam<CertificateCase> {};

TEST_P(TlsCertificate, IsVerifiedAsTheHostSays) {
  const auto& c = GetParam();
  TlsServer server({identity(c.certificate), {}, httpReply(200, "verified"), TlsServerSettings::Ending::closeNotify});
  bool closed = true;
  EXPECT_EQ(exchangeText(c.address, c.host, *trustingTestCa(), Deadline::after(20s), &closed),
            c.failure.empty() ? "200 verified" : c.failure);
  EXPECT_TRUE(closed) << "a failed handshake leaves the socket open";
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsCertificate, ::testing::ValuesIn(certificateCases()),
                         [](const auto& testCase) { return testCase.param.name; });

// The server shows its right certificate only to a client that names it: an
// exchange verified as a name shows that the name was sent.
TEST(TlsServerName, IsSentForANameAndNotForAnAddress) {
  TlsServer server(
      {identity("other-name"),
       {{"tls.test", identity("tls-test")}, {"127.0.0.1", identity("tls-test")}, {"::1", identity("tls-test")}},
       httpReply(200, "named"),
       TlsServerSettings::Ending::closeNotify});
  const auto context = trustingTestCa();
  EXPECT_EQ(exchangeText("127.0.0.1", "tls.test", *context), "200 named");
  // A name's absolute form sends the name, without its final dot.
  EXPECT_EQ(exchangeText("127.0.0.1", "tls.test.", *context), "200 named");
  // By address, no name goes out: the default certificate is shown, and it is not
  // one for this address.
  EXPECT_EQ(exchangeText("127.0.0.1", "127.0.0.1", *context),
            "tls: certificate verify failed: IP address mismatch (expected 127.0.0.1)");
  EXPECT_EQ(exchangeText("::1", "::1", *context), "tls: certificate verify failed: IP address mismatch (expected ::1)");
  EXPECT_THAT(server.serverNames(), ElementsAre("tls.test", "tls.test", "", ""));
  EXPECT_THAT(server.requests(), ElementsAre(StartsWith("GET /request-bytes-7f3a HTTP/1.1\r\nHost: tls.test\r\n"),
                                             StartsWith("GET /request-bytes-7f3a HTTP/1.1\r\nHost: tls.test.\r\n")));
}

// Without close_notify, a body that only the stream's end delimits may be cut
// short; a body framed by its length or its chunks is whole when its last byte is in.
struct StreamEndCase {
  const char* name;
  const char* reply;
  TlsServerSettings::Ending ending;
  const char* outcome;
};

void PrintTo(const StreamEndCase& c, std::ostream* out) { *out << c.name; }

class TlsStreamEnd : public ::testing::TestWithParam<StreamEndCase> {};

TEST_P(TlsStreamEnd, TellsAWholeBodyFromACutOne) {
  const auto& c = GetParam();
  TlsServer server({identity("tls-test"), {}, c.reply, c.ending});
  const auto text = exchangeText("127.0.0.1", "tls.test", *trustingTestCa());
  EXPECT_EQ(text, c.outcome);
  EXPECT_THAT(text, Not(HasSubstr(requestTarget)));
}

constexpr const char* closeDelimited = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end";

const StreamEndCase streamEndCases[] = {
    {"CloseDelimitedWithCloseNotify", closeDelimited, TlsServerSettings::Ending::closeNotify, "200 until the end"},
    {"CloseDelimitedWithoutCloseNotify", closeDelimited, TlsServerSettings::Ending::tcpOnly, "read: stream truncated"},
    {"ContentLengthWithoutCloseNotify", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nlength",
     TlsServerSettings::Ending::tcpOnly, "200 length"},
    {"ChunkedWithoutCloseNotify",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nchu\r\n4\r\nnked\r\n0\r\n\r\n",
     TlsServerSettings::Ending::tcpOnly, "200 chunked"},
    {"HeadCutWithoutCloseNotify", "HTTP/1.1 200 OK\r\nContent-Le", TlsServerSettings::Ending::tcpOnly,
     "read: stream truncated"},
    {"BodyCutWithCloseNotify", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort",
     TlsServerSettings::Ending::closeNotify, "read: partial message"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TlsStreamEnd, ::testing::ValuesIn(streamEndCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A record at fault during the reply's read is TLS's failure, not the reply's: a
// record with data that fails its MAC, and one of a type TLS has no use for, both
// sent by the server outside its TLS once the request is in.
struct FaultyRecordCase {
  const char* name;
  std::string record;
};

void PrintTo(const FaultyRecordCase& c, std::ostream* out) { *out << c.name; }

class TlsFaultyRecord : public ::testing::TestWithParam<FaultyRecordCase> {};

TEST_P(TlsFaultyRecord, IsCodedAsTlsFailed) {
  TlsServer server({identity("tls-test"), {}, GetParam().record, TlsServerSettings::Ending::replyOutsideTls});
  const int fd = connectTo("127.0.0.1");
  ASSERT_GE(fd, 0) << std::strerror(errno);
  auto started = startTls(OwnedFd(fd), *trustingTestCa(), "tls.test", Deadline::after(20s));
  ASSERT_TRUE(started.ok()) << started.failure().text();
  ASSERT_FALSE(started.value()->writeAll("GET / HTTP/1.1\r\nHost: tls.test\r\n\r\n"));
  const auto outcome = readReply(*started.value());
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.failure().step, Net::Weather::IoStep::read);
  EXPECT_EQ(outcome.failure().code, Net::Weather::Errc::tlsFailed) << outcome.failure().text();
}

// A record's head: its type, TLS 1.2's version (as TLS 1.3 writes it too), its length.
std::string recordOf(char type, const std::string& payload) {
  return std::string{type, '\x03', '\x03', static_cast<char>(payload.size() >> 8), static_cast<char>(payload.size())} +
         payload;
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsFaultyRecord,
                         ::testing::Values(FaultyRecordCase{"BadMac", recordOf('\x17', std::string(48, 'm'))},
                                           FaultyRecordCase{"BadType", recordOf('\x63', std::string(48, 't'))}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Writing to a peer that has gone is an error to return, never SIGPIPE, which
// would end the caller's process.
TEST(TlsStreamWrite, ToAPeerThatHasGoneIsAnError) {
  // As a process starts by default: a test runner may have set SIGPIPE ignored.
  ASSERT_NE(std::signal(SIGPIPE, SIG_DFL), SIG_ERR);
  TlsServer server({identity("tls-test"), {}, "", TlsServerSettings::Ending::closeAfterHandshake});
  const int fd = connectTo("127.0.0.1");
  ASSERT_GE(fd, 0);
  auto started = startTls(OwnedFd(fd), *trustingTestCa(), "tls.test", Deadline::after(20s));
  ASSERT_TRUE(started.ok());
  const std::string bytes(16 * 1024, 'w');
  boost::system::error_code ec;
  for (int i = 0; i < 1000 && !ec; ++i) ec = started.value()->writeAll(bytes);
  EXPECT_TRUE(ec == boost::system::errc::broken_pipe || ec == boost::system::errc::connection_reset) << ec.message();
}

TEST(TlsHandshake, ThatNeverAnswersEndsAtTheDeadline) {
  TlsServer server({identity("tls-test"), {}, "", TlsServerSettings::Ending::closeNotify, false});
  const int fd = connectTo("127.0.0.1");
  ASSERT_GE(fd, 0);
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = startTls(OwnedFd(fd), *trustingTestCa(), "tls.test", Deadline::after(500ms));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(outcome.ok());
  const auto& failure = outcome.failure();
  EXPECT_EQ(failure.text(), "tls: timed out");
  EXPECT_TRUE(failure.timedOut);
  EXPECT_FALSE(isOpen(fd));
  // Not before the deadline, and not long after it (generous for a loaded machine).
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 500ms + 3s);
}

// Neither an empty name nor one that is empty, or ends in an empty label, once its
// final dot is dropped: the host check would be off, or would check no host.
TEST(TlsHandshake, OverAnEmptyHostIsRefusedRatherThanLeftUnchecked) {
  TlsServer server({identity("tls-test"), {}, httpReply(200, "unchecked"), TlsServerSettings::Ending::closeNotify});
  for (const std::string host : {"", ".", "tls.test.."}) {
    EXPECT_EQ(exchangeText("127.0.0.1", host, *trustingTestCa()), "tls: no host name to verify") << host;
  }
  EXPECT_EQ(server.serverNames().size(), 0U);
}

TEST(TlsContextMake, UsesTheSystemStoreWithoutACaFile) {
  const auto made = TlsContext::make("");
  ASSERT_TRUE(made.ok()) << made.failure();
  // The system's CAs do not include the test CA.
  TlsServer server({identity("tls-test"), {}, httpReply(200, "system"), TlsServerSettings::Ending::closeNotify});
  EXPECT_EQ(exchangeText("127.0.0.1", "tls.test", *made.value()),
            "tls: certificate verify failed: unable to get local issuer certificate");
}

// OpenSSL's errors are kept per thread, and SSL_get_error reads them: an error
// the caller left must not fail a call, and a call's own errors must not stay for
// the caller's next OpenSSL call to find.
TEST(TlsErrorQueue, IsClearedBeforeAndAfterEachCall) {
  TlsServer server({identity("tls-test"), {}, httpReply(200, "clean"), TlsServerSettings::Ending::closeNotify});
  const auto context = trustingTestCa();
  const auto leaveAnError = [] { ERR_raise(ERR_LIB_SSL, SSL_R_UNEXPECTED_EOF_WHILE_READING); };

  const int fd = connectTo("127.0.0.1");
  ASSERT_GE(fd, 0);
  leaveAnError();
  auto started = startTls(OwnedFd(fd), *context, "tls.test", Deadline::after(20s));
  ASSERT_TRUE(started.ok()) << started.failure().text();
  auto& stream = *started.value();
  leaveAnError();
  EXPECT_FALSE(stream.writeAll("GET / HTTP/1.1\r\nHost: tls.test\r\n\r\n"));
  leaveAnError();
  const auto outcome = readReply(stream);
  ASSERT_TRUE(outcome.ok()) << outcome.failure().text();
  EXPECT_EQ(outcome.value().body, "clean");

  EXPECT_EQ(exchangeText("127.0.0.1", "127.0.0.1", *context),
            "tls: certificate verify failed: IP address mismatch (expected 127.0.0.1)");
  EXPECT_EQ(ERR_peek_error(), 0U);
  const auto unusable = TlsContext::make(certificates + "/empty.pem");
  ASSERT_FALSE(unusable.ok());
  EXPECT_THAT(unusable.failure(), StartsWith("tls:"));
  EXPECT_EQ(ERR_peek_error(), 0U);
}

// Many threads make connections from one context at once, each alternating a
// verified exchange and a failed verification: every outcome is the one expected.
TEST(TlsConcurrency, OneContextServesManyThreadsAtOnce) {
  constexpr int threads = 8;
  constexpr int exchangesEach = 20;
  TlsServer server({identity("tls-test"), {}, httpReply(200, "shared"), TlsServerSettings::Ending::closeNotify});
  const auto context = trustingTestCa();
  std::atomic<int> expected{0};
  std::vector<std::string> unexpected(threads);
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      for (int i = 0; i < exchangesEach; ++i) {
        const bool verifiable = (i + t) % 2 == 0;
        const auto text = exchangeText("127.0.0.1", verifiable ? "tls.test" : "127.0.0.1", *context);
        if (text ==
            (verifiable ? "200 shared" : "tls: certificate verify failed: IP address mismatch (expected 127.0.0.1)")) {
          ++expected;
        } else {
          unexpected[static_cast<std::size_t>(t)] = text;
        }
      }
    });
  }
  for (auto& thread : running) thread.join();
  EXPECT_EQ(expected.load(), threads * exchangesEach);
  for (const auto& text : unexpected) EXPECT_EQ(text, "");
  EXPECT_EQ(server.connections(), static_cast<std::size_t>(threads * exchangesEach));
}

}  // namespace
