// getConditions end to end, against a scripted HTTP server on loopback port 80.
// Runs inside a private network namespace (see tests/CMakeLists.txt).
#include <net/weather.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../src/http/reply_reader.hpp"
#include "support/conditions_document.hpp"
#include "support/reply_limit_cases.hpp"
#include "support/request_cases.hpp"
#include "support/scripted_server.hpp"

#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

using Net::Weather::encodeSegment;
using Net::Weather::getConditions;
using Net::Weather::InvalidUrl;
using Net::Weather::IOError;
using Net::Weather::Observation;
using Net::Weather::testing::chunkedReply;
using Net::Weather::testing::chunkedReplyHead;
using Net::Weather::testing::conditionsJson;
using Net::Weather::testing::expectedObservation;
using Net::Weather::testing::headOfSize;
using Net::Weather::testing::httpReply;
using Net::Weather::testing::observationJson;
using Net::Weather::testing::repeated;
using Net::Weather::testing::replyLimitCases;
using Net::Weather::testing::ScriptedServer;
using Net::Weather::testing::ServerConnection;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The host this build was configured to ask, as the build passes it to the test
// rather than as the library says.
const std::string configuredHost = NET_WEATHER_SERVICE_HOST;

// A key no message may ever show, in whole or in part.
const std::string secretKey = "k3y-5ECRET-9f41";

// For replies expected to decode or be absent: an IOError is not caught here and would fail the
// calling test. The server is built before the call, so it is there to connect to, and is torn
// down on return, so the next test can listen again.
std::optional<Observation> fetchAnswer(const std::string& reply) {
  ScriptedServer server(ScriptedServer::replying(reply));
  return getConditions(secretKey, "Strelsau", "Ruritania");
}

// A script that reads the request, sends `bytes` and resets the connection.
ScriptedServer::Script resetAfter(std::string bytes) {
  // The bytes are moved into the closure, so the script owns them and can run long after
  // resetAfter has returned.
  return [bytes = std::move(bytes)](ServerConnection& connection) {
    (void)connection.readRequest();
    // With empty `bytes` the client sees the reset before any status line; otherwise it holds part
    // of a reply when the connection breaks. The tests expect the same message at either point.
    connection.send(bytes);
    connection.reset();
  };
}

// How getConditions against `script` ends: "present" (the expected observation),
// "absent", "IOError: <message>", or what else escaped it.
std::string outcomeAgainst(const ScriptedServer::Script& script) {
  // Built outside the try block, so a server that cannot be set up fails the test itself instead
  // of passing for an outcome of the call.
  ScriptedServer server(script);
  try {
    const auto observation = getConditions(secretKey, "Strelsau", "Ruritania");
    if (!observation) return "absent";
    // A wrong but present observation gets its own text, so it cannot match a case that expects
    // "present" or "absent".
    return *observation == expectedObservation ? "present" : "another observation";
  } catch (const IOError& error) {
    // This handler stands before the one for std::exception, so an IOError is reported by its
    // message and the "escaped" texts are left to types the call was not expected to throw.
    return std::string("IOError: ") + error.what();
  } catch (const std::exception& error) {
    // typeid on the reference gives the dynamic type. Its spelling varies by platform, so this
    // text is for reading in a failure and no case expects it.
    return std::string("escaped: ") + typeid(error).name() + ": " + error.what();
  } catch (...) {
    return "escaped: something not a std::exception";
  }
}

// The limits of one call, as the library defines them (docs/reply-limits.md's table is checked
// against the same definition in documented_facts_test).
constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;
// Value-initialised, so these are the library's defaults. Sizes derived from them follow a change
// of the defaults, while literals in the cases below, such as 70'000 or 300 * KiB, do not and need
// checking by hand.
constexpr Net::Weather::detail::ReplyLimits replyLimits{};
constexpr std::size_t fieldLimit = replyLimits.fieldBytes;
constexpr std::size_t bodyCap = replyLimits.bodyBytes;
constexpr std::size_t chunkMetadataLimit = replyLimits.chunkMetadataBytes;

// The conditions document led by white space to `bytes` bytes in all.
std::string conditionsOfSize(std::size_t bytes) {
  // JSON allows white space before the document, so the padded text decodes to the same
  // observation. `bytes` must be at least conditionsJson.size(): the subtraction is unsigned and
  // would wrap to a huge length.
  return std::string(bytes - conditionsJson.size(), ' ') + conditionsJson;
}

// One scripted peer and the exact outcome it must lead to. `expected` is compared as a whole
// string, so the wording of the error message is part of what is tested.
struct ServerCase {
  std::string name;
  ScriptedServer::Script script;
  std::string expected;  // as outcomeAgainst says it
};

// Each case ends as expected, and no outcome shows the key.
void expectOutcomes(const std::vector<ServerCase>& cases) {
  for (const auto& c : cases) {
    // Each case runs against a server of its own, which is gone before the next one starts; they
    // could not share the port. The checks are EXPECT, so one failing case does not hide those
    // after it.
    const std::string outcome = outcomeAgainst(c.script);
    EXPECT_EQ(outcome, c.expected) << c.name;
    EXPECT_THAT(outcome, Not(HasSubstr(secretKey))) << c.name;
  }
}

// A peer that goes on sending sends this much, or until the client hangs up: past
// every limit, so a client that enforced none would read it all and fail otherwise.
constexpr std::size_t endlessMetadata = 4 * chunkMetadataLimit;
constexpr std::size_t endlessBody = bodyCap + 8 * MiB;

// The reply reader's table of limits (reply_reader_test runs it with lowered limits),
// with the limits a call documents.
TEST(HostileReply, EveryLimitHoldsAtItsBoundary) {
  std::vector<ServerCase> cases;
  // Taken by non-const reference because the bytes are moved out into the script; only the chosen
  // branch of the conditional moves them. An empty `failure` marks a case just inside its limit,
  // which must still give the observation.
  for (auto& c : replyLimitCases(replyLimits, conditionsJson, conditionsOfSize)) {
    cases.push_back({c.name,
                     c.heldOpen ? ScriptedServer::sendingAndHolding(std::move(c.bytes))
                                : ScriptedServer::replying(std::move(c.bytes)),
                     c.failure.empty() ? "present" : "IOError: " + c.failure});
  }
  expectOutcomes(cases);
}

// The padded Content-Length is numerically correct, so only the length of the field can be at
// fault. The Link value of 1,000,000 bytes stays a little under 1 MiB (1,048,576). The trailer
// comes after the last chunk, so its size is charged to the chunk metadata and ends in that
// message instead of the header one.
TEST(HostileReply, LongFieldsFailAsReadErrors) {
  expectOutcomes({
      {"Content-Length padded with 70,000 zeros",
       ScriptedServer::replying("HTTP/1.1 200 OK\r\nContent-Length: " + std::string(70'000, '0') +
                                std::to_string(conditionsJson.size()) + "\r\n\r\n" + conditionsJson),
       "IOError: read: header field too large"},
      {"interim reply with a field near 1 MiB",
       ScriptedServer::replying("HTTP/1.1 103 Early Hints\r\nLink: " + std::string(1'000'000, 'l') + "\r\n\r\n" +
                                httpReply(200, conditionsJson)),
       "IOError: read: header field too large"},
      {"trailer field of 8 MiB",
       ScriptedServer::streaming(chunkedReplyHead() + "0\r\nX-Trailer: ", std::string(64, 't'), 8 * MiB),
       "IOError: read: chunk metadata limit exceeded"},
  });
}

TEST(HostileReply, TheBodyCapHoldsForAnnouncedAndUnannouncedLengths) {
  // The client must give up on the announcement alone: the peer sends no body and
  // waits for the client to hang up.
  const auto announcing = [](const std::string& length) {
    // No body follows these headers, so a client that began to read one would wait on a silent
    // peer. 2,000,000,000 still fits a signed 32-bit integer and 1,000,000,000,000 does not, so
    // the check is tried on both sides of that width.
    return ScriptedServer::sendingAndHolding("HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n");
  };
  // The counterpart to the refusals: a large but permitted document must arrive, with an announced
  // length and chunked. The body cap therefore cannot be lowered below 5,000,000 bytes without
  // changing these cases.
  const std::string fiveMegabytes = conditionsOfSize(5'000'000);
  expectOutcomes({
      {"Content-Length: 1000000000000", announcing("1000000000000"), "IOError: read: body limit exceeded"},
      {"Content-Length: 2000000000", announcing("2000000000"), "IOError: read: body limit exceeded"},
      {"5 MB reply", ScriptedServer::replying(httpReply(200, fiveMegabytes)), "present"},
      {"5 MB chunked reply", ScriptedServer::replying(chunkedReply(fiveMegabytes, 8 * KiB)), "present"},
  });
}

// Three framings must meet the same cap: a body ended by closing, a chunked one and one with an
// announced length. The chunk size 4000 is hexadecimal, 16,384 bytes, and matches the 16 KiB of
// spaces after it; a mismatch would end the case as a malformed chunk instead. The last case
// differs from the announcement test above in that the peer does send, so data may already be
// arriving when the client gives up.
TEST(HostileReply, EndlessBodiesAreCutOffAtTheCap) {
  expectOutcomes({
      {"endless close-delimited body",
       ScriptedServer::streaming("HTTP/1.1 200 OK\r\n\r\n", std::string(KiB, ' '), endlessBody),
       "IOError: read: body limit exceeded"},
      {"endless chunked body",
       ScriptedServer::streaming(chunkedReplyHead(), "4000\r\n" + std::string(16 * KiB, ' ') + "\r\n", endlessBody),
       "IOError: read: body limit exceeded"},
      {"huge Content-Length, endless body",
       ScriptedServer::streaming("HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n", std::string(KiB, ' '),
                                 endlessBody),
       "IOError: read: body limit exceeded"},
  });
}

// Extensions, size digits and trailers all draw on one allowance for the whole body. The zeros
// keep the chunk size at 0 however many arrive, so no overflow of the size would stop them. In the
// last case each piece is ten bytes, of which one is body and nine are framing: an allowance
// renewed for each chunk would never run out, and the body grows too slowly to reach its own cap
// first.
TEST(HostileReply, ChunkMetadataHasOneBudget) {
  expectOutcomes({
      {"endless chunk extension",
       ScriptedServer::streaming(chunkedReplyHead() + "1;x=", std::string(64, 'a'), endlessMetadata),
       "IOError: read: chunk metadata limit exceeded"},
      {"endless extensions", ScriptedServer::streaming(chunkedReplyHead() + "1", ";a=b", endlessMetadata),
       "IOError: read: chunk metadata limit exceeded"},
      {"endless zeros before a chunk size", ScriptedServer::streaming(chunkedReplyHead(), "0000", endlessMetadata),
       "IOError: read: chunk metadata limit exceeded"},
      {"endless trailer fields", ScriptedServer::streaming(chunkedReplyHead() + "0\r\n", "X-T: v\r\n", endlessMetadata),
       "IOError: read: chunk metadata limit exceeded"},
      {"one endless trailer line",
       ScriptedServer::streaming(chunkedReplyHead() + "0\r\nX-T: ", std::string(64, 'v'), endlessMetadata),
       "IOError: read: chunk metadata limit exceeded"},
      {"endless one-byte chunks with extensions",
       ScriptedServer::streaming(chunkedReplyHead(), "1;a=b\r\n \r\n", endlessMetadata),
       "IOError: read: chunk metadata limit exceeded"},
  });
}

// A 1xx reply is not final, so the client must go on reading after each one and needs a bound on
// how many it takes. Small interim replies run into that count. At 300 KiB each, 8 MiB holds about
// 27 of them, and the expected message shows that their headers add up to the header limit before
// the count is reached.
TEST(HostileReply, InterimRepliesAreFewAndTheirHeadersCount) {
  const std::string early = "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n";
  expectOutcomes({
      {"endless 100 Continue", ScriptedServer::streaming("", "HTTP/1.1 100 Continue\r\n\r\n", endlessMetadata),
       "IOError: read: too many interim replies"},
      {"endless 103 with headers", ScriptedServer::streaming("", early, endlessMetadata),
       "IOError: read: too many interim replies"},
      {"103 replies of 300 KiB of headers",
       ScriptedServer::streaming("", headOfSize("HTTP/1.1 103 Early Hints\r\n", 300 * KiB, fieldLimit), 8 * MiB),
       "IOError: read: header limit exceeded"},
  });
}

// Alarms this thread took while a call was running.
std::atomic<int> alarms{0};
// Runs in signal context, where an atomic may be touched only if it is lock-free; the
// static_assert in the test below holds the build to that.
void countAlarm(int /*signal*/) { ++alarms; }

// The order of the steps matters: block the alarm, start the server, unblock, install the handler,
// and only then start the timer. Afterwards the timer is stopped before the old action comes back.
// An alarm taken while the default action is in place would end the test process.
TEST(Reply, ASlowReplyInterruptedBySignalsStillArrives) {
  static_assert(std::atomic<int>::is_always_lock_free);
  // The server's thread is made with the alarm blocked, so every alarm interrupts
  // this thread, mostly while it waits in recv for the next piece.
  sigset_t alarmOnly;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  // A new thread inherits the signal mask of the thread that creates it, so the block has to be in
  // place before the server is constructed.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &alarmOnly, nullptr), 0);
  ScriptedServer server([](ServerConnection& connection) {
    (void)connection.readRequest();
    const std::string reply = httpReply(200, conditionsJson);
    // The reply goes out in pieces of 40 bytes, 20 ms apart. With an alarm every 3 ms, about six
    // land in each pause, so a single wait is interrupted repeatedly.
    for (std::size_t at = 0; at < reply.size(); at += 40) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // A failed send means the client has gone, so the script stops instead of sleeping through
      // the rest of the reply.
      if (!connection.send(reply.substr(at, 40))) return;
    }
  });
  // Lifted for this thread only; the server's thread keeps the mask it inherited. No timer runs
  // yet, so no alarm from this test can arrive before the handler is set.
  ASSERT_EQ(::pthread_sigmask(SIG_UNBLOCK, &alarmOnly, nullptr), 0);

  struct sigaction counting {};
  counting.sa_handler = countAlarm;
  sigemptyset(&counting.sa_mask);
  counting.sa_flags = 0;  // no SA_RESTART: an interrupted system call fails with EINTR
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGALRM, &counting, &previous), 0);
  // Reset before the timer starts, so the count checked at the end covers this run alone.
  alarms = 0;
  // Both members are 3000 microseconds: one is the delay to the first alarm, the other the
  // interval between later ones. A zero interval would give a single alarm.
  const itimerval every3ms{{0, 3000}, {0, 3000}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every3ms, nullptr), 0);

  // The result is kept as text and checked only after the cleanup. A fatal assertion or an
  // escaping exception at this point would leave the timer running into later tests.
  std::string outcome;
  try {
    const auto observation = getConditions(secretKey, "Strelsau", "Ruritania");
    // Compares the optional with a plain observation; an empty optional is unequal, so absence
    // needs no branch of its own.
    outcome = observation == expectedObservation ? "present" : "not the observation";
  } catch (const std::exception& error) {
    outcome = error.what();
  }
  // A zero value disarms the timer. This comes before the handler is replaced, so no new alarm can
  // arrive after the signal's previous action is restored.
  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  // An alarm still pending would end the process under the default action; ignoring
  // the signal discards it.
  struct sigaction ignoring {};
  ignoring.sa_handler = SIG_IGN;
  ::sigaction(SIGALRM, &ignoring, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);

  EXPECT_EQ(outcome, "present");
  // Without this check the test would also pass if no signal had arrived and nothing had been
  // interrupted.
  EXPECT_GT(alarms.load(), 0);
}

// The call takes the place before the region, while the path has the region first, so swapped
// arguments would show up here.
TEST(Request, PathHoldsTheArgumentsUnchangedRegionBeforePlace) {
  for (const auto& c : Net::Weather::testing::requestTargetCases()) {
    // A new server for each case, so its request list holds this case's request alone and index 0
    // is the right one.
    ScriptedServer server(ScriptedServer::replying(httpReply(200, conditionsJson)));
    EXPECT_EQ(getConditions(c.api, c.leaf, c.parent), expectedObservation) << c.target;
    // Fatal, because the next line indexes the list and must not run on an empty one.
    ASSERT_EQ(server.requests().size(), 1U);
    // The match runs on through the space and the version, so extra characters at the end of the
    // target would fail too.
    EXPECT_THAT(server.requests()[0], StartsWith("GET " + c.target + " HTTP/1.1\r\n"));
  }
}

TEST(Request, IsAPlainGetWithTheDefaultHeadersAndNoBody) {
  ScriptedServer server(ScriptedServer::replying(httpReply(200, conditionsJson)));
  ASSERT_TRUE(getConditions(secretKey, "Zenda", "Ruritania"));
  ASSERT_EQ(server.requests().size(), 1U);
  // Compares the entire request, so adding, dropping or reordering a header fails here. The Host
  // value is the configured name without a port.
  EXPECT_EQ(server.requests()[0], "GET /api/" + secretKey +
                                      "/conditions/q/Ruritania/Zenda.json HTTP/1.1\r\n"
                                      "Host: " +
                                      configuredHost +
                                      "\r\n"
                                      "User-Agent: netweather/" +
                                      Net::Weather::libraryVersion + "\r\n\r\n");
}

// A connection kept open for reuse would give one connection for two requests, and a silent retry
// would give more than two of them.
TEST(Request, EachCallIsOneExchangeOnItsOwnConnection) {
  ScriptedServer server(ScriptedServer::replying(httpReply(200, conditionsJson)));
  EXPECT_TRUE(getConditions("K", "B", "A"));
  EXPECT_TRUE(getConditions("K", "B", "A"));
  EXPECT_EQ(server.connections(), 2U);
  EXPECT_EQ(server.requests().size(), 2U);
}

TEST(InvalidUrlFailure, RejectedBeforeAnyConnectionAndTheKeyIsNeverShown) {
  // One fixed text for every bad key. It gives neither the character nor its offset, unlike the
  // messages for the place and the region checked below.
  const std::string& keyMessage = Net::Weather::testing::invalidKeyMessage;
  ScriptedServer server(ScriptedServer::replying(httpReply(200, conditionsJson)));
  // Each bad piece is tried in the key, the place and the region in turn, with the other two
  // arguments valid, so the message can be traced to a single argument.
  for (const auto& bad : Net::Weather::testing::invalidUrlPieces()) {
    try {
      (void)getConditions(secretKey + bad.piece, "Strelsau", "Ruritania");
      ADD_FAILURE() << "accepted a key holding " << bad.piece;
    } catch (const InvalidUrl& error) {
      EXPECT_EQ(std::string(error.what()), keyMessage);
    }
    const std::string argument = "ok" + bad.piece;
    // The "ok" prefix shifts the fault by two: a piece whose first character is at fault is
    // reported at offset 2. The closing ", which" ends the number, so that 2 does not also match
    // 23.
    const std::string offset = " at offset " + std::to_string(2 + bad.faultAt) + ", which";
    try {
      (void)getConditions(secretKey, argument, "Ruritania");
      ADD_FAILURE() << "accepted a place holding " << bad.piece;
    } catch (const InvalidUrl& error) {
      EXPECT_THAT(error.what(), HasSubstr("the place (second argument) holds"));
      EXPECT_THAT(error.what(), HasSubstr(offset));
      EXPECT_THAT(error.what(), Not(HasSubstr(secretKey)));
    }
    try {
      (void)getConditions(secretKey, "Strelsau", argument);
      ADD_FAILURE() << "accepted a region holding " << bad.piece;
    } catch (const InvalidUrl& error) {
      EXPECT_THAT(error.what(), HasSubstr("the region (third argument) holds"));
      EXPECT_THAT(error.what(), HasSubstr(offset));
      EXPECT_THAT(error.what(), Not(HasSubstr(secretKey)));
    }
  }
  // The server was listening all along, so a count of zero shows that the arguments were rejected
  // before connecting, not that a connection failed.
  EXPECT_EQ(server.connections(), 0U);
}

// A "#" would start a fragment the request never sends, so the call would fetch
// another resource than the one named: like a character no URL holds, it fails
// before any connection, naming the argument but never showing the key.
TEST(InvalidUrlFailure, NamesTheArgumentAndTheCharacterAtFaultBeforeAnyConnection) {
  ScriptedServer server(ScriptedServer::replying(httpReply(200, conditionsJson)));
  for (const auto& c : Net::Weather::testing::invalidUrlCases()) {
    try {
      (void)getConditions(c.api, c.leaf, c.parent);
      ADD_FAILURE() << "accepted " << c.api << " " << c.leaf << " " << c.parent;
    } catch (const InvalidUrl& error) {
      // The message is compared in full here, where the test above looks only for fragments of it,
      // so the wording for these cases is fixed.
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  EXPECT_EQ(server.connections(), 0U);
}

// Only the body decides: a valid document under 500 or 404 gives the observation, and a 200 with
// HTML is absent. Neither raises IOError, as the exchange itself succeeded.
TEST(Reply, StatusCodePlaysNoPart) {
  EXPECT_EQ(fetchAnswer(httpReply(500, conditionsJson)), expectedObservation);
  EXPECT_EQ(fetchAnswer(httpReply(404, conditionsJson)), expectedObservation);
  EXPECT_EQ(fetchAnswer(httpReply(200, "<html><body>It works</body></html>", "text/html")), std::nullopt);
}

// The Location points back to port 80 on this machine, where the scripted server listens. A client
// that followed it would reach the server and raise the connection count to 2 instead of failing
// unnoticed.
TEST(Reply, RedirectIsNotFollowedAndItsBodyIsDecoded) {
  for (const std::string& body : {conditionsJson, std::string("<html>Moved</html>")}) {
    ScriptedServer server(ScriptedServer::replying(
        httpReply(301, body, "text/html", "Location: http://localhost/api/K/conditions/q/A/B.json\r\n")));
    const auto result = getConditions(secretKey, "Strelsau", "Ruritania");
    EXPECT_EQ(result.has_value(), body == conditionsJson);
    EXPECT_EQ(server.connections(), 1U);
  }
}

// Chunk sizes are hexadecimal, so "10" announces the first 16 bytes of the document and the second
// chunk carries the rest.
TEST(Reply, BodyFramings) {
  std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string("10\r\n") + conditionsJson.substr(0, 16);
  chunked += "\r\n";
  const std::string rest = conditionsJson.substr(16);
  char size[16];
  // Written in hexadecimal without a prefix, as chunk sizes require: a remainder of 291 bytes, for
  // example, becomes "123".
  std::snprintf(size, sizeof size, "%zx", rest.size());
  chunked += std::string(size) + "\r\n" + rest + "\r\n0\r\n\r\n";
  EXPECT_EQ(fetchAnswer(chunked), expectedObservation);

  // No length announced: the body runs to the end of the connection.
  EXPECT_EQ(fetchAnswer("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + conditionsJson), expectedObservation);
  // An HTTP/1.0 connection closes after the reply by default, so this form needs no Connection
  // header to end the body.
  EXPECT_EQ(fetchAnswer("HTTP/1.0 200 OK\r\n\r\n" + conditionsJson), expectedObservation);
}

TEST(Reply, InterimRepliesBeforeTheFinalOneAreSkipped) {
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n";
  EXPECT_EQ(fetchAnswer(interim + httpReply(200, conditionsJson)), expectedObservation);
  // The final reply's "{}" holds no observation, so the result is absent; an interim reply taken
  // for the final one would have to show in one of these two checks or the other.
  EXPECT_EQ(fetchAnswer(interim + httpReply(503, "{}")), std::nullopt);
}

TEST(Reply, BodiesThatAreNotJsonTextAreAbsent) {
  // A conditions document gzip-compressed, sent though the request asked for no encoding.
  const std::string gzipped(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x4d\xcb\x31\x0e\x84\x30\x0c\x44\xd1\xab\x20\xd7\x34\xb4"
      "\x5c\xc6\x62\x61\x42\xac\x4d\x02\x72\x0c\x08\x21\xee\x4e\x42\x45\xf9\xc6\xfe\x17\x8d\x9b\x2a\x92"
      "\xf1\xf2\xcb\xd0\x7d\x30\x59\x12\xf5\xcd\x45\x1f\xb3\x49\x44\x19\xc9\xa8\x6d\xe8\xc0\x60\x1e\x5a"
      "\x7d\x54\x1b\xe2\xca\xae\xb0\x2b\x50\x84\x92\xec\x60\xbf\x45\x99\xc4\xce\xfa\xe6\xdf\x4c\xd2\xc4"
      "\xd9\x54\xd2\xfc\xa6\x52\x47\x07\x84\x1c\xe4\x8f\xcf\xc5\xd1\x7d\x3f\x8c\x09\x93\xd2\x97\x00\x00"
      "\x00",
      121);
  // Declaring the encoding changes nothing: the body is not decompressed, and its raw bytes are no
  // JSON. The literal above is built with an explicit length of 121 because it holds NUL bytes, at
  // the first of which a plain C string would end.
  EXPECT_EQ(fetchAnswer(httpReply(200, gzipped, "application/json", "Content-Encoding: gzip\r\n")), std::nullopt);

  // NUL bytes: around the document, and raw inside one of its strings.
  EXPECT_EQ(fetchAnswer(httpReply(200, std::string(1, '\0') + conditionsJson)), std::nullopt);
  // Trailing NULs must not pass for a string terminator that hides what follows the document.
  EXPECT_EQ(fetchAnswer(httpReply(200, conditionsJson + std::string(3, '\0'))), std::nullopt);
  std::string nulInText = conditionsJson;
  // Replaces the "c" in the middle of "Overcast", leaving the body length unchanged. JSON forbids
  // raw control characters inside strings. The sample must contain that word: if find failed, npos
  // + 4 would wrap to 3 and overwrite an unrelated byte.
  nulInText[nulInText.find("Overcast") + 4] = '\0';
  EXPECT_EQ(fetchAnswer(httpReply(200, nulInText)), std::nullopt);
  EXPECT_EQ(fetchAnswer(httpReply(200, std::string(4096, '\0'))), std::nullopt);
}

TEST(Reply, EveryShapeFailureIsAbsent) {
  // Runs from text that is no JSON, through JSON of the wrong type, to objects whose member is
  // nested too deep, spelled with other capitals or of the wrong type. The object with five text
  // members lacks only temp_f: a missing temperature makes the observation absent, whereas a null
  // one is accepted in the test below.
  const std::vector<std::string> bodies = {
      "",
      "<!DOCTYPE html><html><body>Not Found</body></html>",
      conditionsJson.substr(0, conditionsJson.size() - 1),
      "[" + conditionsJson + "]",
      R"("current_observation")",
      "42",
      "true",
      "null",
      "{}",
      R"({"response": {"current_observation": )" + observationJson + "}}",
      R"({"Current_Observation": )" + observationJson + "}",
      R"({"current_observation": null})",
      R"({"current_observation": []})",
      R"({"current_observation": "text"})",
      R"({"current_observation": 1})",
      R"({"current_observation": true})",
      R"({"current_observation": {"observation_time": "t", "weather": "w", "relative_humidity": "h",)"
      R"( "wind_string": "w", "feelslike_string": "f"}})",
      conditionsJson + " trailing",
  };
  for (const auto& body : bodies) EXPECT_EQ(fetchAnswer(httpReply(200, body)), std::nullopt) << body;
}

TEST(Reply, ObservationIsFoundAmongOtherMembers) {
  // The nested member of the same name comes first and is null, so a search that did not keep to
  // the top level would stop at the wrong one.
  const std::string body = R"({"a": [1, {"current_observation": null}], "current_observation": )" + observationJson +
                           R"(, "z": {"deep": true}})";
  EXPECT_EQ(fetchAnswer(httpReply(200, body)), expectedObservation);

  const auto nullTemp =
      fetchAnswer(httpReply(200, R"({"current_observation": {"observation_time": "t", "weather": "w", "temp_f": null,)"
                                 R"( "relative_humidity": "h", "wind_string": "wi", "feelslike_string": "f"}})"));
  ASSERT_TRUE(nullTemp);
  // NaN is unequal to itself, so a comparison with an expected value could not succeed here.
  EXPECT_TRUE(std::isnan(nullTemp->obsTemp()));
}

// Relies on port 80 being free: the servers of earlier tests are gone by now, and none is started
// here.
TEST(ConnectionFailure, RefusedWhenNothingListens) {
  try {
    (void)getConditions(secretKey, "Strelsau", "Ruritania");
    FAIL() << "no IOError";
  } catch (const IOError& error) {
    // The message names the host and the port but nothing of the path, which holds the key.
    EXPECT_EQ(std::string(error.what()), "connect to localhost port 80: Connection refused");
  }
}

// The messages tell three endings apart: a reset is reported as the system error, a close before
// the first byte as end of stream, and a close partway through as a partial message. The cuts at
// 80 and 90 bytes are meant to fall inside the body, so a longer head from httpReply would call
// for larger numbers.
TEST(ConnectionFailure, ResetCutOrMalformedRepliesRaiseIOError) {
  expectOutcomes({
      {"reset before the status line", resetAfter(""), "IOError: read: Connection reset by peer"},
      {"reset in the headers", resetAfter("HTTP/1.1 200 OK\r\nContent-Le"), "IOError: read: Connection reset by peer"},
      {"reset in the body", resetAfter(httpReply(200, conditionsJson).substr(0, 80)),
       "IOError: read: Connection reset by peer"},
      {"closed before the status line", ScriptedServer::replying(""), "IOError: read: end of stream"},
      {"body shorter than announced", ScriptedServer::replying(httpReply(200, conditionsJson).substr(0, 90)),
       "IOError: read: partial message"},
      {"malformed status line", ScriptedServer::replying("HTTP/1.1 OK\r\n\r\n" + conditionsJson),
       "IOError: read: bad status"},
      {"not HTTP at all", ScriptedServer::replying(conditionsJson), "IOError: read: bad version"},
      {"malformed chunked body",
       ScriptedServer::replying("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n"),
       "IOError: read: bad chunk"},
  });
}

// Every way a call can fail, with a key no output may show: not the exception's
// message, not anything written to standard output or standard error.
TEST(SecretHygiene, NoFailurePathShowsTheKey) {
  const std::string key = "Zq9-SECRET-KEY-do-not-log-4471";
  // One way to fail. `leaf` is passed as the place, and `apiSuffix` is appended to the key to make
  // it invalid where that is the point of the case.
  struct Path {
    std::string name;
    ScriptedServer::Script script;  // empty: no server at all
    std::string leaf;
    std::string apiSuffix;
  };
  // The cases that break the key or the place need no server, since they fail before connecting.
  // The HTML reply carries the key in its body, so a message that quoted the reply would be caught
  // as well.
  const std::vector<Path> paths = {
      {"refused", nullptr, "Strelsau", ""},
      {"reset before the reply", resetAfter(""), "Strelsau", ""},
      {"reset in the headers", resetAfter("HTTP/1.1 200 OK\r\nConte"), "Strelsau", ""},
      {"body cut short", ScriptedServer::replying(httpReply(200, conditionsJson).substr(0, 70)), "Strelsau", ""},
      {"malformed status line", ScriptedServer::replying("HTTP/1.1 abc\r\n\r\n"), "Strelsau", ""},
      {"malformed chunk", ScriptedServer::replying("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nq\r\n"),
       "Strelsau", ""},
      {"HTML reply", ScriptedServer::replying(httpReply(404, "<html>" + key + "</html>", "text/html")), "Strelsau", ""},
      {"no observation", ScriptedServer::replying(httpReply(200, R"({"current_observation": {}})")), "Strelsau", ""},
      {"key with a space", nullptr, "Strelsau", " x"},
      {"key with a lone percent", nullptr, "Strelsau", "%"},
      {"key with non-ASCII", nullptr, "Strelsau", "\xc3\xa9"},
      {"place with a space", nullptr, "a b", ""},
      {"place with a quote", nullptr, "a\"", ""},
  };
  // Messages are only collected while output is captured. A check that failed inside the loop
  // would print into the capture, hiding its report and upsetting the test for empty output.
  std::vector<std::string> messages;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  for (const auto& path : paths) {
    // Lives for one iteration, so each path starts with the port free and the paths without a
    // script really have no server.
    std::optional<ScriptedServer> server;
    if (path.script) server.emplace(path.script);
    try {
      (void)getConditions(key + path.apiSuffix, path.leaf, "Ruritania");
      // Absent replies end here without an exception. They still add an entry, which keeps one
      // message for each path for the size check below.
      messages.push_back(path.name + ": (no exception)");
    } catch (const std::exception& error) {
      messages.push_back(path.name + ": " + error.what());
    }
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Stricter than a search for the key: nothing at all may be written to either stream.
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  ASSERT_EQ(messages.size(), paths.size());
  for (const auto& message : messages) {
    EXPECT_THAT(message, Not(HasSubstr("SECRET"))) << message;
    // The first six characters, "Zq9-SE", would give away a message that shows a shortened key.
    // The case names are part of the messages, so they must not contain this text or "SECRET".
    EXPECT_THAT(message, Not(HasSubstr(key.substr(0, 6)))) << message;
  }
}

// Place names as users type them, made safe with encodeSegment, go out as one path
// segment each (encode_segment_test checks the encoding itself).
TEST(Request, EncodedArgumentsStandAsOneSegmentEach) {
  ScriptedServer server(ScriptedServer::replying(httpReply(200, conditionsJson)));
  // The slash becomes %2F and so does not split the region in two, and the two UTF-8 bytes of "ã"
  // become %C3%A3. getConditions must send these escapes as they are; encoding them again would
  // turn %2F into %252F.
  EXPECT_EQ(getConditions("k", encodeSegment("S\xc3\xa3o Paulo"), encodeSegment("Brasil/SP")), expectedObservation);
  ASSERT_EQ(server.requests().size(), 1U);
  EXPECT_THAT(server.requests()[0],
              StartsWith("GET /api/k/conditions/q/Brasil%2FSP/S%C3%A3o%20Paulo.json HTTP/1.1\r\n"));
}

// Unencoded, each of these would end the path early, be rejected or read as an escape. The percent
// sign is escaped too, so "100%" goes out as "100%25".
TEST(Request, TextsThatWouldBreakTheUrlAreSentEncoded) {
  struct Case {
    std::string place, sent;
  };
  const std::vector<Case> cases = {
      {"a b", "a%20b"},   {"x#y", "x%23y"},     {"x?y=1", "x%3Fy%3D1"},
      {"100%", "100%25"}, {"\"q\"", "%22q%22"}, {"line\nbreak", "line%0Abreak"},
  };
  // One server takes all the calls. They run one after another, so requests are recorded in the
  // order of the cases and can be matched by index.
  ScriptedServer server(ScriptedServer::replying(httpReply(200, conditionsJson)));
  for (const auto& c : cases) {
    EXPECT_EQ(getConditions("k", encodeSegment(c.place), encodeSegment("R")), expectedObservation) << c.place;
  }
  const auto requests = server.requests();
  // Fatal, since the loop below indexes both lists with the same counter.
  ASSERT_EQ(requests.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_THAT(requests[i], StartsWith("GET /api/k/conditions/q/R/" + cases[i].sent + ".json HTTP/1.1\r\n"));
  }
}

}  // namespace
