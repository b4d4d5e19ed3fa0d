// The HTTP and URI layers on their own, for what getConditions cannot reach with its
// fixed host: other hosts, IPv6 literals, ports, name resolution failures, and the
// reply reader with lowered limits over bytes from memory. Names resolve as
// support/hosts says (see tests/CMakeLists.txt).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../src/http/exchange.hpp"
#include "../src/http/reply_reader.hpp"
#include "../src/http/uri.hpp"
#include "support/memory_reply_source.hpp"
#include "support/scripted_server.hpp"
#include "support/uri_exchange.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Net::Weather::detail::Deadline;
using Net::Weather::detail::exchange;
using Net::Weather::detail::ExchangeSettings;
using Net::Weather::detail::HttpReply;
using Net::Weather::detail::readReply;
using Net::Weather::detail::ReplyLimits;
using Net::Weather::detail::Result;
using Net::Weather::detail::ServiceOrigin;
using Net::Weather::testing::chunkedReply;
using Net::Weather::testing::chunkedReplyHead;
using Net::Weather::testing::exchange;
using Net::Weather::testing::httpReply;
using Net::Weather::testing::MemoryReplySource;
using Net::Weather::testing::parseHttpUri;
using Net::Weather::testing::repeated;
using Net::Weather::testing::ScriptedServer;
using Net::Weather::testing::SilentNameServer;
using Net::Weather::testing::UnacceptingListener;
using ::testing::StartsWith;
using namespace std::chrono_literals;

TEST(UriParser, SplitsWhatTheExchangeNeeds) {
  const auto uri = parseHttpUri("http://[::1]:8080/a/./b/../c%20d?x=1#frag");
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->origin.host, "::1");
  EXPECT_EQ(uri->origin.hostHeader, "[::1]:8080");
  EXPECT_EQ(uri->origin.port, "8080");
  EXPECT_EQ(uri->target, "/a/./b/../c%20d?x=1");

  const auto plain = parseHttpUri("http://example.test");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->origin.port, "80");
  EXPECT_EQ(plain->target, "/");
}

TEST(UriParser, RejectsWhatRfc3986DoesNotAllow) {
  for (const char* text : {"", "no-scheme/path", "http://h/a b", "http://h/%", "http://h/%4g", "http://h/\"",
                           "http://h/\xc3\xa9", "http://h/a#b#c", "http://h/[x]"}) {
    EXPECT_FALSE(parseHttpUri(text)) << text;
  }
}

TEST(Exchange, ReachesIpv6AndIpv4LiteralsWithTheirHostHeader) {
  ScriptedServer server(ScriptedServer::replying(httpReply(200, "body bytes\x00\xff", "text/plain")));
  for (const char* url : {"http://[::1]/v6", "http://127.0.0.1/v4"}) {
    const auto outcome = exchange(*parseHttpUri(url));
    ASSERT_TRUE(outcome.ok()) << outcome.failure().text();
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_THAT(requests[0], StartsWith("GET /v6 HTTP/1.1\r\nHost: [::1]\r\n"));
  EXPECT_THAT(requests[1], StartsWith("GET /v4 HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
}

TEST(Exchange, BodyBytesPassThroughUnchanged) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  ScriptedServer server(ScriptedServer::replying(httpReply(200, bytes, "application/octet-stream")));
  const auto outcome = exchange(*parseHttpUri("http://127.0.0.1/"));
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.value().body, bytes);
}

TEST(Exchange, UsesThePortTheUriNames) {
  ScriptedServer server(ScriptedServer::replying(httpReply(200, "x")), 8080);
  const auto outcome = exchange(*parseHttpUri("http://127.0.0.1:8080/p"));
  ASSERT_TRUE(outcome.ok());
  EXPECT_THAT(server.requests().at(0), StartsWith("GET /p HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"));
}

TEST(Exchange, FallsBackToTheNextAddressWhenTheFirstRefuses) {
  // The name must resolve to ::1 first for the IPv4 listener to be a fallback.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  ASSERT_EQ(::getaddrinfo("dual-stack.test", "80", &hints, &found), 0);
  std::vector<int> families;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    families.push_back(address->ai_family);
  }
  ::freeaddrinfo(found);
  ASSERT_EQ(families, (std::vector<int>{AF_INET6, AF_INET}));

  ScriptedServer server(ScriptedServer::replying(httpReply(200, "from IPv4", "text/plain")), 80,
                        ScriptedServer::Listen::ipv4Only);
  const auto outcome = exchange(*parseHttpUri("http://dual-stack.test/fallback"));
  ASSERT_TRUE(outcome.ok()) << outcome.failure().text();
  EXPECT_EQ(outcome.value().body, "from IPv4");
  ASSERT_EQ(server.requests().size(), 1U);
  EXPECT_THAT(server.requests()[0], StartsWith("GET /fallback HTTP/1.1\r\nHost: dual-stack.test\r\n"));
}

TEST(Exchange, UnresolvableHostIsAResolveFailure) {
  const auto outcome = exchange(*parseHttpUri("http://no-such-host.invalid/"));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.failure().step, "resolve");
  // No name server is reachable from the test's private network.
  EXPECT_THAT(outcome.failure().text(),
              ::testing::AnyOf("resolve: Temporary failure in name resolution", "resolve: Name or service not known"));
}

// A plain-HTTP origin on port 80 named as the Host field names it.
ServiceOrigin plainOrigin(const std::string& host) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return {.host = host, .port = "80", .hostHeader = ipv6 ? "[" + host + "]" : host, .tls = false};
}

// An exchange's outcome ("body: ..." or the failure's text) and how long it took.
struct TimedOutcome {
  std::string text;
  bool timedOut = false;
  std::chrono::steady_clock::duration took;
};

TimedOutcome timedExchange(const ServiceOrigin& origin, const std::string& target, std::chrono::milliseconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  const auto outcome =
      exchange(origin, target, ExchangeSettings{.deadline = Deadline::after(timeout), .tls = nullptr, .limits = {}});
  TimedOutcome timed{.text = {}, .timedOut = false, .took = std::chrono::steady_clock::now() - start};
  if (outcome.ok()) {
    timed.text = "body: " + outcome.value().body;
  } else {
    timed.text = outcome.failure().text();
    timed.timedOut = outcome.failure().timedOut;
  }
  return timed;
}

// What makes a step wait: the servers of one case, kept while it runs.
using Stall = std::function<std::shared_ptr<void>()>;

template <class Server, class... Arguments>
Stall serving(Arguments... arguments) {
  return [=] { return std::make_shared<Server>(arguments...); };
}

// "HTTP/1.1 200" with the body, framed by its length, and no other field.
std::string bareReply(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

TEST(ExchangeDeadline, EachStallEndsAtTheDeadlineInTheStepThatWaits) {
  struct Case {
    std::string name;
    Stall stall;
    std::string host;
    std::string target;
    std::string expected;
  };
  // A request larger than both socket buffers together, to a peer that reads none of it.
  const std::string hugeTarget = "/" + std::string(std::size_t{64} * 1024 * 1024, 'r');
  const std::vector<Case> cases = {
      {"a name server that never answers", serving<SilentNameServer>(), "unanswered.test", "/", "resolve: timed out"},
      {"an address whose accept queue drops every SYN", serving<UnacceptingListener>(std::uint16_t{80}), "::1", "/",
       "connect: timed out"},
      {"a peer that takes no request", serving<ScriptedServer>(ScriptedServer::ignoringFor(2s)), "127.0.0.1",
       hugeTarget, "write: timed out"},
      {"a reply that never comes", serving<ScriptedServer>(ScriptedServer::sendingAndHolding("")), "127.0.0.1", "/",
       "read: timed out"},
      // Each read waits 100 ms at most: only a limit on the whole exchange ends it.
      {"a reply of one byte every 100 ms",
       serving<ScriptedServer>(ScriptedServer::trickling(bareReply(std::string(100, 't')), 100ms)), "127.0.0.1", "/",
       "read: timed out"},
  };
  constexpr auto timeout = 600ms;
  for (const auto& c : cases) {
    const auto servers = c.stall();
    const auto outcome = timedExchange(plainOrigin(c.host), c.target, timeout);
    EXPECT_EQ(outcome.text, c.expected) << c.name;
    EXPECT_TRUE(outcome.timedOut) << c.name;
    EXPECT_GE(outcome.took, timeout) << c.name;
    EXPECT_LT(outcome.took, timeout + 2s) << c.name;
  }
}

TEST(ExchangeDeadline, ASlowReplyThatEndsInTimeIsReadWhole) {
  ScriptedServer server(ScriptedServer::trickling(bareReply("slow"), 20ms));
  const auto outcome = timedExchange(plainOrigin("127.0.0.1"), "/", 10s);
  EXPECT_EQ(outcome.text, "body: slow");
}

TEST(ExchangeDeadline, AnAbandonedLookupEndsWithoutHarmToTheCaller) {
  SilentNameServer nameServer;
  std::vector<std::string> outcomes;
  for (int i = 0; i < 4; ++i) outcomes.push_back(timedExchange(plainOrigin("unanswered.test"), "/", 50ms).text);
  EXPECT_EQ(outcomes, std::vector<std::string>(4, "resolve: timed out"));
  // support/resolv.conf gives a lookup one second: the abandoned ones end while this
  // process runs on, under the sanitizers' eyes, writing only to what they own.
  std::this_thread::sleep_for(2500ms);
}

TEST(ExchangeFallback, AnAddressThatNeverConnectsHoldsUpTheNextOneBriefly) {
  // dual-stack.test is ::1 first, where SYNs are dropped, then 127.0.0.1, which serves.
  UnacceptingListener blackHole;
  ScriptedServer server(ScriptedServer::replying(httpReply(200, "from IPv4", "text/plain")), 80,
                        ScriptedServer::Listen::ipv4Only);
  using Exchange = std::function<Result<HttpReply>()>;
  const std::vector<std::pair<std::string, Exchange>> cases = {
      {"without a deadline", [] { return exchange(*parseHttpUri("http://dual-stack.test/")); }},
      {"with a deadline",
       [] {
         return exchange(plainOrigin("dual-stack.test"), "/",
                         ExchangeSettings{.deadline = Deadline::after(20s), .tls = nullptr, .limits = {}});
       }},
  };
  for (const auto& [name, call] : cases) {
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = call();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(outcome.ok()) << name << ": " << outcome.failure().text();
    EXPECT_EQ(outcome.value().body, "from IPv4") << name;
    // Not after the SYN retries: the first of them alone comes a second after the SYN.
    EXPECT_LT(took, 2s) << name;
  }
}

TEST(ExchangeFailures, AreTheSameWithAndWithoutADeadline) {
  struct Case {
    std::string name;
    ServiceOrigin origin;
    std::string expected;
  };
  ServiceOrigin tlsWithoutContext = plainOrigin("127.0.0.1");
  tlsWithoutContext.tls = true;
  const std::vector<Case> cases = {
      {"every address refuses", plainOrigin("dual-stack.test"), "connect: Connection refused"},
      {"an IP literal refuses", plainOrigin("::1"), "connect: Connection refused"},
      // Nothing listens on 127.0.0.1:53: the name server is refused at once.
      {"no name server", plainOrigin("unanswered.test"), "resolve: Temporary failure in name resolution"},
      {"TLS asked for without a context", tlsWithoutContext, "tls: no TLS context"},
  };
  for (const auto& c : cases) {
    for (const std::chrono::milliseconds timeout : {0ms, 20000ms}) {
      const auto outcome = timedExchange(c.origin, "/", timeout);
      EXPECT_EQ(outcome.text, c.expected) << c.name << ", timeout " << timeout.count() << " ms";
      EXPECT_FALSE(outcome.timedOut) << c.name;
    }
  }
}

// Limits small enough to reach with a few hundred bytes.
const ReplyLimits lowered{
    .headerBytes = 256, .fieldBytes = 100, .bodyBytes = 64, .chunkMetadataBytes = 128, .interimReplies = 2};

// What the reader makes of `bytes`: "body: ..." or the failure's text.
std::string outcomeOf(std::string_view bytes, std::size_t pieceSize, const ReplyLimits& limits = lowered) {
  MemoryReplySource source(bytes, pieceSize);
  const auto outcome = readReply(source, limits);
  if (outcome.ok()) return "body: " + outcome.value().body;
  return outcome.failure().text();
}

std::string headOfSize(std::string head, std::size_t bytes) {
  return Net::Weather::testing::headOfSize(std::move(head), bytes, lowered.fieldBytes);
}

TEST(ReplyReader, EveryLimitHoldsAtItsBoundaryHoweverTheBytesArrive) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string expected;
  };
  const std::string okHead = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  // Chunk metadata of the reply below: 13 bytes besides the extension's value.
  const auto withExtension = [](std::size_t valueBytes) {
    return chunkedReplyHead() + "2;e=" + std::string(valueBytes, 'e') + "\r\nok\r\n0\r\n\r\n";
  };
  const std::vector<Case> cases = {
      {"header block at the limit", headOfSize(okHead, 256) + "ok", "body: ok"},
      {"header block one byte over", headOfSize(okHead, 257) + "ok", "read: header limit exceeded"},
      {"field value at the limit", okHead + "V: " + std::string(100, 'v') + "\r\n\r\nok", "body: ok"},
      {"field value at the limit, white space around it", okHead + "V:   " + std::string(100, 'v') + "\t \r\n\r\nok",
       "body: ok"},
      {"field value one byte over", okHead + "V: " + std::string(101, 'v') + "\r\n\r\nok",
       "read: header field too large"},
      {"field name one byte over", okHead + std::string(101, 'N') + ": v\r\n\r\nok", "read: header field too large"},
      {"trailer field one byte over", chunkedReplyHead() + "2\r\nok\r\n0\r\nT: " + std::string(101, 't') + "\r\n\r\n",
       "read: header field too large"},
      {"body at the limit", "HTTP/1.1 200 OK\r\nContent-Length: 64\r\n\r\n" + std::string(64, 'b'),
       "body: " + std::string(64, 'b')},
      // No body byte follows: only a check made on the announcement can fail this way.
      {"announced body one byte over", "HTTP/1.1 200 OK\r\nContent-Length: 65\r\n\r\n", "read: body limit exceeded"},
      {"announced chunk past the limit", chunkedReplyHead() + "10000000000\r\n", "read: body limit exceeded"},
      {"chunked body at the limit",
       chunkedReplyHead() + "20\r\n" + std::string(32, 'c') + "\r\n20\r\n" + std::string(32, 'c') + "\r\n0\r\n\r\n",
       "body: " + std::string(64, 'c')},
      {"chunked body one byte over",
       chunkedReplyHead() + "20\r\n" + std::string(32, 'c') + "\r\n21\r\n" + std::string(33, 'c') + "\r\n0\r\n\r\n",
       "read: body limit exceeded"},
      {"close-delimited body at the limit", "HTTP/1.1 200 OK\r\n\r\n" + std::string(64, 'e'),
       "body: " + std::string(64, 'e')},
      {"close-delimited body one byte over", "HTTP/1.1 200 OK\r\n\r\n" + std::string(65, 'e'),
       "read: body limit exceeded"},
      {"chunk metadata at the limit", withExtension(115), "body: ok"},
      {"chunk metadata one byte over", withExtension(116), "read: chunk metadata limit exceeded"},
      // The stream ends inside the line: only a check on what waits can fail this way.
      {"unending chunk extension", chunkedReplyHead() + "2;e=" + std::string(200, 'e'),
       "read: chunk metadata limit exceeded"},
      {"unending chunk-size digits", chunkedReplyHead() + std::string(200, '0'), "read: chunk metadata limit exceeded"},
      {"unending trailer line", chunkedReplyHead() + "0\r\nT: " + std::string(200, 't'),
       "read: chunk metadata limit exceeded"},
      {"many small chunks", chunkedReplyHead() + repeated("1;a=b\r\nx\r\n", 20) + "0\r\n\r\n",
       "read: chunk metadata limit exceeded"},
      {"interim replies at the limit", repeated(interim, 2) + okHead + "\r\nok", "body: ok"},
      {"interim replies one over", repeated(interim, 3) + okHead + "\r\nok", "read: too many interim replies"},
      {"interim headers count",
       headOfSize("HTTP/1.1 103 Early Hints\r\n", 100) + headOfSize("HTTP/1.1 103 Early Hints\r\n", 100) +
           headOfSize(okHead, 57) + "ok",
       "read: header limit exceeded"},
      {"interim headers within the limit",
       headOfSize("HTTP/1.1 103 Early Hints\r\n", 100) + headOfSize("HTTP/1.1 103 Early Hints\r\n", 100) +
           headOfSize(okHead, 56) + "ok",
       "body: ok"},
      {"nothing at all", "", "read: end of stream"},
  };
  for (const auto& c : cases) {
    for (const std::size_t pieceSize : {std::numeric_limits<std::size_t>::max(), std::size_t{1}, std::size_t{7}}) {
      EXPECT_EQ(outcomeOf(c.bytes, pieceSize), c.expected) << c.name << ", pieces of " << pieceSize;
    }
  }
}

// However a reply is framed and however its bytes are split, the parser goes through
// each byte a few times at most: bytes it hands back asking for more are held until
// what it waits for (a line end, the empty line ending a block) has arrived.
TEST(ReplyReader, ParsingCostsAFewPassesOverEachByteHoweverTheBytesArrive) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string body;
  };
  const std::string okHead = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
  const std::string longLine = std::string(20000, '0') + ";e=" + std::string(20000, 'e') + "\r\n";
  const std::string trailer = repeated("T: t\r\n", 2000) + "\r\n";
  const std::vector<Case> cases = {
      {"many header fields", okHead + repeated("F: v\r\n", 4000) + "\r\nok", "ok"},
      {"one long header field", okHead + "F: " + std::string(60000, 'v') + "\r\n\r\nok", "ok"},
      {"long last chunk line, then a trailer", chunkedReplyHead() + "2\r\nok\r\n" + longLine + trailer, "ok"},
      {"long first chunk line", chunkedReplyHead() + "2;" + longLine.substr(20001) + "ok\r\n0\r\n\r\n", "ok"},
      {"long line after chunk data",
       chunkedReplyHead() + "2\r\nok\r\n" + "00000002;" + longLine.substr(20001) + "ok\r\n0\r\n\r\n", "okok"},
      {"many small chunks", chunkedReplyHead() + repeated("1;a=b\r\nx\r\n", 4000) + "0\r\n\r\n",
       std::string(4000, 'x')},
      {"close-delimited body", "HTTP/1.1 200 OK\r\n\r\n" + std::string(60000, 'b'), std::string(60000, 'b')},
  };
  for (const auto& c : cases) {
    for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{7}, std::numeric_limits<std::size_t>::max()}) {
      MemoryReplySource source(c.bytes, pieceSize);
      Net::Weather::detail::ReplyReadCounts counts;
      const auto outcome = readReply(source, ReplyLimits{}, &counts);
      ASSERT_TRUE(outcome.ok()) << c.name << ": " << outcome.failure().text();
      EXPECT_EQ(outcome.value().body, c.body) << c.name;
      EXPECT_EQ(counts.bytesRead, c.bytes.size()) << c.name;
      EXPECT_LE(counts.bytesParsed, 3 * counts.bytesRead) << c.name << ", pieces of " << pieceSize;
    }
  }
}

// Beast unfolds a field continued on further lines (obs-fold) into a buffer of 4,096
// bytes: a longer one is refused with a message of its own, in the header or trailer.
TEST(ReplyReader, AFoldedFieldIsReadUpToBeastsFoldBuffer) {
  // "F: <first>" continued on one more line: unfolded, the two parts joined by a space.
  const auto folded = [](std::size_t unfoldedBytes) {
    const std::size_t first = 2000;
    return "F: " + std::string(first, 'a') + "\r\n \t" + std::string(unfoldedBytes - first - 1, 'b') + " \r\n";
  };
  const std::string okHead = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {okHead + folded(4096) + "\r\nok", "body: ok"},
      {okHead + folded(4097) + "\r\nok", "read: folded header field too large"},
      {chunkedReplyHead() + "2\r\nok\r\n0\r\n" + folded(4096) + "\r\n", "body: ok"},
      {chunkedReplyHead() + "2\r\nok\r\n0\r\n" + folded(4097) + "\r\n", "read: folded header field too large"},
      // A block past the header limit is that limit's failure, folded fields or not.
      {okHead + folded(4097) + std::string(8000, 'x'), "read: header limit exceeded"},
      {okHead + folded(4097) + "P: " + std::string(4100, 'p') + "\r\n\r\nok", "read: header limit exceeded"},
  };
  const ReplyLimits limits{.headerBytes = 8192};
  for (const auto& [bytes, expected] : cases) {
    for (const std::size_t pieceSize : {std::numeric_limits<std::size_t>::max(), std::size_t{1}, std::size_t{7}}) {
      EXPECT_EQ(outcomeOf(bytes, pieceSize, limits), expected) << bytes.substr(0, 60) << ", pieces of " << pieceSize;
    }
  }
}

TEST(ReplyReader, AGrowingBodyNeverHoldsMoreThanTheLimit) {
  ReplyLimits limits;
  limits.bodyBytes = std::uint64_t{1024} * 1024;
  const std::string data(limits.bodyBytes, 'd');
  for (const std::string& bytes : {chunkedReply(data, 1000), "HTTP/1.1 200 OK\r\n\r\n" + data}) {
    MemoryReplySource source(bytes, 1000);
    const auto outcome = readReply(source, limits);
    ASSERT_TRUE(outcome.ok()) << outcome.failure().text();
    EXPECT_EQ(outcome.value().body.size(), data.size());
    EXPECT_LE(outcome.value().body.capacity(), limits.bodyBytes);
  }
}

// The read buffer holds the bytes no parser has taken yet. It starts at one read's
// size, which an ordinary reply never outgrows (the body goes to the body as it is
// parsed), and grows only while a header block or chunk metadata waits for its end:
// never past the larger of their budgets and one read, and each move to a larger
// block copies at most half of that, so the bytes and their copy fit in it.
TEST(ReplyReader, TheReadBufferGrowsOnlyAsTheWaitingBytesNeed) {
  constexpr std::uint64_t oneRead = 16 * 1024;
  const ReplyLimits limits;
  const std::uint64_t budget = std::max<std::uint64_t>(limits.headerBytes, limits.chunkMetadataBytes) + oneRead;
  struct Case {
    std::string name;
    std::string bytes;
    std::size_t pieceSize;
    std::uint64_t capacity;
  };
  const std::string okHead = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
  const std::string smallBody(3000, 'b');
  const std::string smallReply = "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + smallBody;
  const std::size_t all = std::numeric_limits<std::size_t>::max();
  // Chunk metadata of this reply: 13 bytes besides the extension's value.
  const std::string extensionAtTheLimit =
      chunkedReplyHead() + "2;e=" + std::string(limits.chunkMetadataBytes - 13, 'e') + "\r\nok\r\n0\r\n\r\n";
  const std::vector<Case> cases = {
      {"a 3 KB reply at once", smallReply, all, oneRead},
      {"a 3 KB reply in pieces of 7", smallReply, 7, oneRead},
      {"a 3 KB chunked reply in pieces of 100", chunkedReply(smallBody, 500), 100, oneRead},
      {"a 1 MB close-delimited body", "HTTP/1.1 200 OK\r\n\r\n" + std::string(1000000, 'b'), 4096, oneRead},
      {"a header block at the limit",
       Net::Weather::testing::headOfSize(okHead, limits.headerBytes, limits.fieldBytes) + "ok", 4096, budget},
      {"a header block at the limit, at once",
       Net::Weather::testing::headOfSize(okHead, limits.headerBytes, limits.fieldBytes) + "ok", all, budget},
      {"a chunk extension at the metadata limit", extensionAtTheLimit, 4096, budget},
  };
  for (const auto& c : cases) {
    MemoryReplySource source(c.bytes, c.pieceSize);
    Net::Weather::detail::ReplyReadCounts counts;
    const auto outcome = readReply(source, limits, &counts);
    ASSERT_TRUE(outcome.ok()) << c.name << ": " << outcome.failure().text();
    EXPECT_EQ(counts.bufferCapacity, c.capacity) << c.name;
    EXPECT_LE(2 * counts.bufferMoved, budget) << c.name;
  }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NET_WEATHER_TEST_SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NET_WEATHER_TEST_SANITIZED_ALLOCATOR 1
#endif

#ifndef NET_WEATHER_TEST_SANITIZED_ALLOCATOR
// The size of this process's address space, in bytes.
std::size_t addressSpaceBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// In a child process with 8 MiB of address space to spare: a reply announcing 30 MiB,
// within the body limit. Exits 0 if that is the read failure it should be.
[[noreturn]] void readAnnouncedBodyWithTightMemory() {
  const rlimit tight{addressSpaceBytes() + std::size_t{8} * 1024 * 1024, RLIM_INFINITY};
  if (::setrlimit(RLIMIT_AS, &tight) != 0) std::_Exit(2);
  MemoryReplySource source("HTTP/1.1 200 OK\r\nContent-Length: 31457280\r\n\r\n{");
  const auto outcome = readReply(source);
  if (!outcome.ok() && outcome.failure().text() == "read: not enough memory for the reply") std::_Exit(0);
  std::fprintf(stderr, "%s\n", !outcome.ok() ? outcome.failure().text().c_str() : "a reply");
  std::_Exit(1);
}
#endif

TEST(ReplyReaderDeathTest, AnAnnouncedBodyThatMemoryCannotHoldIsAReadFailure) {
#ifdef NET_WEATHER_TEST_SANITIZED_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator aborts where malloc would fail";
#else
  EXPECT_EXIT(readAnnouncedBodyWithTightMemory(), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
