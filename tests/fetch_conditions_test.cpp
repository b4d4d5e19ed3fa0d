// A Client end to end against scripted servers on loopback: other ports, and what
// fetchConditions says of replies that hold no observation. Runs inside a private
// network namespace (see tests/CMakeLists.txt).
#include <net/weather.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/conditions_document.hpp"
#include "support/scripted_server.hpp"
#include "support/stall_cases.hpp"

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Net::Weather::Client;
using Net::Weather::ClientOptions;
using Net::Weather::ConditionsReply;
using Net::Weather::IOError;
using Net::Weather::TimeoutError;
using Net::Weather::testing::conditionsJson;
using Net::Weather::testing::expectedObservation;
using Net::Weather::testing::httpReply;
using Net::Weather::testing::replyStallCases;
using Net::Weather::testing::ScriptedServer;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The key goes into every request path, as the "/api/" expectation below shows, and the later
// tests search failure texts for it. It has to stay a string that no ordinary message contains, or
// those searches would fail for the wrong reason.
const std::string secretKey = "k3y-5ECRET-77b0";

// Without a cooldown: each case's reply stands alone, even a 429 that asks to wait.
const Client localClient(ClientOptions{.service = "http://127.0.0.1:8080", .retry = {.maxCooldown = 0s}});

// The server lives only for this one call: its destructor runs after the return value is built, so
// port 8080 is free again for the next server. Callers therefore read a reply whose server is
// already gone.
ConditionsReply fetchAgainst(const std::string& reply) {
  ScriptedServer server(ScriptedServer::replying(reply), 8080);
  return localClient.fetchConditions(secretKey, "Strelsau", "Ruritania");
}

TEST(ClientService, ReachesTheHostAndPortItNamesWithTheirHostField) {
  struct Case {
    std::string service, hostField;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080", "127.0.0.1:8080"},
      {"HTTP://[::1]:8080/", "[::1]:8080"},
      {"http://localhost:8080", "localhost:8080"},
  };
  for (const auto& c : cases) {
    // A fresh server for each case makes the request count below start from zero, and it leaves
    // the port before the next case binds it.
    ScriptedServer server(ScriptedServer::replying(httpReply(200, conditionsJson)), 8080);
    const Client client(ClientOptions{.service = c.service});
    EXPECT_EQ(client.getConditions(secretKey, "Zenda", "Ruritania"), expectedObservation) << c.service;
    // This has to be an ASSERT, because the next check indexes the first request.
    ASSERT_EQ(server.requests().size(), 1U) << c.service;
    EXPECT_THAT(server.requests()[0],
                StartsWith("GET /api/" + secretKey +
                           "/conditions/q/Ruritania/Zenda.json HTTP/1.1\r\nHost: " + c.hostField + "\r\n"))
        << c.service;
  }
}

TEST(ClientService, NothingListeningOnItsPortIsAConnectFailure) {
  // This server answers on port 80 with a good observation, so a client that lost the port from
  // its service would succeed and land on ADD_FAILURE instead of passing unnoticed.
  ScriptedServer elsewhere(ScriptedServer::replying(httpReply(200, conditionsJson)), 80);
  try {
    (void)localClient.getConditions(secretKey, "Strelsau", "Ruritania");
    ADD_FAILURE() << "no IOError";
  } catch (const IOError& error) {
    EXPECT_EQ(std::string(error.what()), "connect to 127.0.0.1 port 8080: Connection refused");
  }
}

TEST(FetchConditions, SaysTheStatusAndWhyAReplyHoldsNoObservation) {
  struct Case {
    std::string name, reply;
    int status;
    bool present;
    std::string failure;
  };
  // Status and observation are independent: a 500 that carries an observation is still present,
  // and a 200 without one is not. The byte offsets say where parsing stopped: "<" is already wrong
  // at byte 0, while a document cut to 40 bytes is good up to its end and so ends early at byte
  // 40.
  const std::vector<Case> cases = {
      {"a present observation", httpReply(200, conditionsJson), 200, true, ""},
      {"an error status with an observation", httpReply(500, conditionsJson), 500, true, ""},
      {"a bad key", httpReply(401, R"({"error": {"type": "keynotfound"}})"), 401, false,
       R"(the reply has no "current_observation")"},
      {"an HTML page", httpReply(404, "<html><body>Not Found</body></html>", "text/html"), 404, false,
       "JSON syntax error at byte 0"},
      {"an empty body", httpReply(503, ""), 503, false, "JSON ends early at byte 0"},
      {"a document cut short", httpReply(200, conditionsJson.substr(0, 40)), 200, false, "JSON ends early at byte 40"},
      {"an array", httpReply(200, "[" + conditionsJson + "]"), 200, false, "the reply is not a JSON object"},
      {"an observation without temp_f",
       httpReply(200, R"({"current_observation": {"observation_time": "t", "weather": "w"}})"), 200, false,
       R"(key "temp_f" not present)"},
      {"an observation of the wrong kind", httpReply(200, R"({"current_observation": [1, 2]})"), 200, false,
       "not a JSON object"},
  };
  for (const auto& c : cases) {
    const auto reply = fetchAgainst(c.reply);
    EXPECT_EQ(reply.status(), c.status) << c.name;
    EXPECT_EQ(reply.failure(), c.failure) << c.name;
    EXPECT_EQ(reply.observation().has_value(), c.present) << c.name;
    EXPECT_THAT(std::string(reply.failure()), Not(HasSubstr(secretKey))) << c.name;
    // The observation is exactly what getConditions gives for the same reply.
    ScriptedServer server(ScriptedServer::replying(c.reply), 8080);
    // A second server is needed because the one in fetchAgainst has gone. For the absent cases
    // both sides must be empty, which also shows that getConditions reports such replies by an
    // empty result and not by throwing.
    EXPECT_EQ(reply.observation(), localClient.getConditions(secretKey, "Strelsau", "Ruritania")) << c.name;
  }
}

// An IMF-fixdate `offset` from now.
std::string httpDateFromNow(std::chrono::seconds offset) {
  const std::time_t when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + offset);
  std::tm parts{};
  gmtime_r(&when, &parts);
  // An IMF-fixdate takes 29 characters and the terminator, which fits easily. The day and month
  // names are English as long as the process stays in the default "C" locale.
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

TEST(FetchConditions, RetryAfterAsSecondsOrAsADate) {
  // The argument is raw header text placed in the reply, so each field must bring its own CRLF;
  // that is how one call can send two fields.
  const auto retryAfter = [](const std::string& field) {
    return fetchAgainst(httpReply(429, R"({"error": "slow down"})", "application/json", field)).retryAfter();
  };
  EXPECT_EQ(retryAfter("Retry-After: 120\r\n"), 120s);
  EXPECT_EQ(retryAfter("Retry-After:   45 \r\nRetry-After: 9\r\n"), 45s);  // the first field counts
  // A date already past means no wait left, so it gives zero and not a negative duration.
  EXPECT_EQ(retryAfter("Retry-After: Sun, 06 Nov 1994 08:49:37 GMT\r\n"), 0s);
  // Any longer wait is maxRetryAfter, which a clock's now() takes without overflow.
  EXPECT_EQ(retryAfter("Retry-After: 99999999999999999999\r\n"), Net::Weather::maxRetryAfter);
  EXPECT_EQ(retryAfter("Retry-After: Fri, 31 Dec 9999 23:59:59 GMT\r\n"), Net::Weather::maxRetryAfter);
  // A value that is neither a number nor a date gives nullopt, which callers can tell from a wait
  // of zero.
  EXPECT_EQ(retryAfter("Retry-After: soon\r\n"), std::nullopt);
  EXPECT_EQ(retryAfter(""), std::nullopt);
  // A date an hour ahead, counted from when the reply arrived: within the second or
  // two that the call may take.
  const auto inAnHour = retryAfter("Retry-After: " + httpDateFromNow(3600s) + "\r\n");
  ASSERT_TRUE(inAnHour);
  // The lower bound leaves three seconds: up to one lost because the date holds whole seconds
  // only, and two for the call itself.
  EXPECT_GE(*inAnHour, 3597s);
  EXPECT_LE(*inAnHour, 3600s);
}

// What a call of `client` against `script` on port 8080 ends in.
std::string outcomeOf(const Client& client, const ScriptedServer::Script& script) {
  // Returns one string that holds both the kind of ending and its text, so a single comparison
  // checks both. TimeoutError is caught first, since a handler for a base class placed ahead of it
  // would take it. "absent" also covers an observation that differs from the expected one.
  ScriptedServer server(script, 8080);
  try {
    const auto observation = client.getConditions(secretKey, "Strelsau", "Ruritania");
    return observation == expectedObservation ? "present" : "absent";
  } catch (const TimeoutError& error) {
    return std::string("TimeoutError: ") + error.what();
  } catch (const IOError& error) {
    return std::string("IOError: ") + error.what();
  }
}

TEST(ClientDeadline, AStalledCallEndsInTimeoutErrorAndOneInTimeIsPresent) {
  const Client bounded(ClientOptions{.service = "http://127.0.0.1:8080", .timeout = 300ms});
  const std::string reply = httpReply(200, conditionsJson);
  struct Case {
    std::string name;
    ScriptedServer::Script script;
    std::string expected;
  };
  std::vector<Case> cases;
  for (const auto& stall : replyStallCases(reply)) {
    cases.push_back({stall.name, stall.script, "TimeoutError: " + stall.failure});
  }
  // This runs last on the same client, so it also shows that calls which timed out leave the
  // client usable.
  cases.push_back({"a reply at once", ScriptedServer::replying(reply), "present"});
  for (const auto& c : cases) {
    // The time includes starting and stopping the server, as outcomeOf does both, so the limit of
    // 3s is ten times the client's timeout.
    const auto started = std::chrono::steady_clock::now();
    const std::string outcome = outcomeOf(bounded, c.script);
    EXPECT_EQ(outcome, c.expected) << c.name;
    EXPECT_THAT(outcome, Not(HasSubstr(secretKey))) << c.name;
    // Generous: it catches a call that waits for the peer, not a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << c.name;
  }
  // The same trickle, given the time it needs.
  const Client patient(ClientOptions{.service = "http://127.0.0.1:8080", .timeout = 60s});
  EXPECT_EQ(outcomeOf(patient, ScriptedServer::trickling(reply, 1ms)), "present");
}

}  // namespace
