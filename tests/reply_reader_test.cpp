// The reply reader over bytes from memory, handed over in pieces of any size: its
// limits (lowered to a few hundred bytes), the passes its parsing costs, its read
// buffer, and a body that memory cannot hold. Nothing here connects anywhere.
#include <gtest/gtest.h>

#include "../src/http/reply_reader.hpp"
#include "support/memory_reply_source.hpp"
#include "support/reply_limit_cases.hpp"
#include "support/scripted_server.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Net::Weather::detail::readReply;
using Net::Weather::detail::readReplyCounting;
using Net::Weather::detail::ReplyLimits;
using Net::Weather::testing::chunkedReply;
using Net::Weather::testing::chunkedReplyHead;
using Net::Weather::testing::MemoryReplySource;
using Net::Weather::testing::repeated;
using Net::Weather::testing::replyLimitCases;

// Limits small enough to reach with a few hundred bytes.
const ReplyLimits lowered{.headerBytes = 256,
                          .fieldBytes = 100,
                          .bodyBytes = 64,
                          .chunkMetadataBytes = 128,
                          .interimReplies = 2,
                          .headerFields = 6};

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
  std::vector<Case> cases;
  for (auto& c : replyLimitCases(lowered, "ok", [](std::size_t bytes) { return std::string(bytes, 'b'); })) {
    cases.push_back({c.name, std::move(c.bytes), c.failure.empty() ? "body: " + c.body : c.failure});
  }
  const std::string okHead = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  const std::vector<Case> readerCases = {
      {"announced chunk past the limit", chunkedReplyHead() + "10000000000\r\n", "read: body limit exceeded"},
      {"close-delimited body at the limit", "HTTP/1.1 200 OK\r\n\r\n" + std::string(64, 'e'),
       "body: " + std::string(64, 'e')},
      {"close-delimited body one byte over", "HTTP/1.1 200 OK\r\n\r\n" + std::string(65, 'e'),
       "read: body limit exceeded"},
      // The stream ends inside the line: only a check on what waits can fail this way.
      {"unending chunk extension", chunkedReplyHead() + "2;e=" + std::string(200, 'e'),
       "read: chunk metadata limit exceeded"},
      {"unending chunk-size digits", chunkedReplyHead() + std::string(200, '0'), "read: chunk metadata limit exceeded"},
      {"unending trailer line", chunkedReplyHead() + "0\r\nT: " + std::string(200, 't'),
       "read: chunk metadata limit exceeded"},
      {"many small chunks", chunkedReplyHead() + repeated("1;a=b\r\nx\r\n", 20) + "0\r\n\r\n",
       "read: chunk metadata limit exceeded"},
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
  cases.insert(cases.end(), readerCases.begin(), readerCases.end());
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
  // The documented limits, but room for more fields than they allow: the cost of
  // parsing many fields, not their count, is what is measured here.
  const ReplyLimits manyFields{.headerFields = 5000};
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
      const auto outcome = readReplyCounting(source, manyFields, counts);
      ASSERT_TRUE(outcome.ok()) << c.name << ": " << outcome.failure().text();
      EXPECT_EQ(outcome.value().body, c.body) << c.name;
      EXPECT_EQ(source.bytesHandedOver(), c.bytes.size()) << c.name;
      EXPECT_LE(counts.bytesParsed, 3 * source.bytesHandedOver()) << c.name << ", pieces of " << pieceSize;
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

// A chunked body's trailer fields come after the header block and say nothing of
// what the header said: not its fields, its Retry-After, its Keep-Alive timeout or
// whether the connection may carry another request.
TEST(ReplyReader, ATrailerChangesNothingTheHeaderSaid) {
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::string> retryAfter;
    std::vector<std::string> fieldNames;
    bool reusable;
    std::optional<std::chrono::seconds> keepAliveTimeout;
  };
  const auto chunked = [](std::string_view head, std::string_view trailer) {
    return chunkedReply(head, "body", 2, trailer);
  };
  const std::vector<Case> cases = {
      {"Retry-After only in the trailer",
       chunked(chunkedReplyHead(503), "Retry-After: 120\r\n"),
       std::nullopt,
       {"Transfer-Encoding"},
       true,
       std::nullopt},
      {"Retry-After in both",
       chunked(chunkedReplyHead(503, "Retry-After: 5\r\n"), "Retry-After: 120\r\n"),
       "5",
       {"Retry-After", "Transfer-Encoding"},
       true,
       std::nullopt},
      {"Connection: close in the trailer",
       chunked(chunkedReplyHead(), "Connection: close\r\n"),
       std::nullopt,
       {"Transfer-Encoding"},
       true,
       std::nullopt},
      {"Connection: keep-alive in an HTTP/1.0 reply's trailer",
       chunked("HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "Connection: keep-alive\r\n"),
       std::nullopt,
       {"Transfer-Encoding"},
       false,
       std::nullopt},
      {"Keep-Alive in the trailer",
       chunked(chunkedReplyHead(200, "Keep-Alive: timeout=7\r\n"), "Keep-Alive: timeout=0\r\n"),
       std::nullopt,
       {"Keep-Alive", "Transfer-Encoding"},
       true,
       std::chrono::seconds{7}},
      {"fields of the cache in the trailer",
       chunked(chunkedReplyHead(), "Cache-Control: max-age=60\r\nAge: 5\r\nETag: \"t\"\r\n"),
       std::nullopt,
       {"Transfer-Encoding"},
       true,
       std::nullopt},
  };
  for (const auto& c : cases) {
    for (const std::size_t pieceSize : {std::numeric_limits<std::size_t>::max(), std::size_t{1}}) {
      MemoryReplySource source(c.bytes, pieceSize);
      Net::Weather::detail::ConnectionAfterReply after;
      const auto outcome = readReply(source, ReplyLimits{}, &after);
      ASSERT_TRUE(outcome.ok()) << c.name << ": " << outcome.failure().text();
      const auto& reply = outcome.value();
      EXPECT_EQ(reply.body, "body") << c.name;
      EXPECT_EQ(reply.retryAfter, c.retryAfter) << c.name;
      std::vector<std::string> names;
      for (const auto& field : reply.header) names.push_back(field.name);
      EXPECT_EQ(names, c.fieldNames) << c.name;
      EXPECT_EQ(after.reusable, c.reusable) << c.name << ", pieces of " << pieceSize;
      EXPECT_EQ(after.keepAliveTimeout, c.keepAliveTimeout) << c.name;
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
    const auto outcome = readReplyCounting(source, limits, counts);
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
