// The reply cache: which replies it keeps, how long they answer, revalidation by a
// 304, a failed fetch answered from a stale reply, and eviction.
#include "../src/client/reply_cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;
using namespace Net::Weather::detail;
using Net::Weather::HeaderField;

const std::string key = "/api/k3y-0f-test/conditions/q/Ruritania/Strelsau.json";
const std::string body = R"({"current_observation":{"weather":"Fog"}})";

// A test's first reply arrives at t0 on the steady clock, when the wall clock reads
// Monday, 2 March 2026, 10:00:00 UTC.
const steady_clock::time_point t0 = steady_clock::time_point{} + hours{24};
// Has to name the same instant as date0 below. An Expires without a usable Date is measured from
// this clock, so 10:05:00 gives the 300 s the lifetime table expects, while a reply carrying date0
// is measured from that field; the two agree only while both say 10:00:00.
constexpr sys_seconds wall0 = sys_days{2026y / March / 2} + 10h;
const std::string date0 = "Mon, 02 Mar 2026 10:00:00 GMT";

// Moves both clocks by the same amount, so a reply's dates and its steady-clock age stay in step:
// arrivalAfter(20s) is 10:00:20 on the wall clock and t0 + 20 s on the steady one. Lookups take
// only the steady time.
ReplyArrival arrivalAfter(steady_clock::duration since) { return {wall0 + since, t0 + since}; }

// Builds a 200 whose text defaults to the shared body, so a test that cares only about fields can
// still recognise the reply by comparing with body.
StoredReply ok(std::vector<HeaderField> fields, std::string text = body) {
  return {200, std::move(fields), std::move(text)};
}

// Room for 16 replies and 1 MiB, far more than the tests using it store, so a miss there comes
// from the caching rules and not from eviction. With the default of zero, staleOnError gives no
// answer.
ReplyCacheLimits roomy(seconds staleIfError = 0s) { return {16, 1 << 20, staleIfError}; }

// Outcomes are compared as words so that a failed expectation prints "hit" or "miss" instead of a
// raw enumerator. The switch has no default, which lets a compiler warn when an enumerator is
// added; the final return covers a value outside the named ones.
std::string show(LookupOutcome outcome) {
  switch (outcome) {
    case LookupOutcome::miss: return "miss";
    case LookupOutcome::hit: return "hit";
    case LookupOutcome::revalidate: return "revalidate";
  }
  return "?";
}

// A reply with `fields`, stored at t0, answers until `lifetime` has passed and then
// asks to be revalidated. It also gets an ETag, so that one with no freshness is
// kept too.
void expectLifetime(std::vector<HeaderField> fields, seconds lifetime, const std::string& what) {
  ReplyCache cache(roomy());
  fields.push_back({"ETag", "\"v1\""});
  cache.store(key, ok(std::move(fields)), arrivalAfter(0s));
  // A lifetime of zero has no fresh instant: one nanosecond earlier would lie before the arrival.
  // Such cases go straight to the check that the reply asks for revalidation at t0 itself.
  if (lifetime > 0s) {
    EXPECT_EQ(show(cache.lookup(key, t0 + lifetime - 1ns).outcome), "hit") << what;
  }
  // The end of the lifetime is exclusive. With max-age=60 the reply is a hit at 60 s less 1 ns and
  // stale at exactly 60 s, and the hit just before has not prolonged it.
  EXPECT_EQ(show(cache.lookup(key, t0 + lifetime).outcome), "revalidate") << what;
}

TEST(ReplyCache, FreshnessLifetimeFromMaxAgeOrExpires) {
  struct Case {
    std::string what;
    std::vector<HeaderField> fields;
    seconds lifetime;
  };
  // Zero stands for a reply that is stale from its arrival, whether the fields say so or cannot be
  // read. In the quoted cases, splitting at every comma would find the max-age=5 inside the quotes
  // ahead of the real 60. Expires less Date is 10:02:00 - 10:00:00 = 120 s, and a Date an hour
  // behind wall0 gives the same 120 s, because the local clock plays no part once Date is valid.
  // The cap of 2^31 s is written with 1LL since the shift would not fit a 32-bit int.
  const std::vector<Case> cases = {
      {"max-age", {{"Cache-Control", "max-age=60"}}, 60s},
      {"names in any letter case", {{"cache-control", "MAX-AGE=60"}}, 60s},
      {"a quoted argument", {{"Cache-Control", "max-age=\"60\""}}, 60s},
      {"among other directives", {{"Cache-Control", "public, max-age=60, no-transform"}}, 60s},
      {"empty elements and blanks", {{"Cache-Control", " , ,\tmax-age=60 ,"}}, 60s},
      {"over two fields", {{"Cache-Control", "public"}, {"Cache-Control", "max-age=60"}}, 60s},
      {"the first max-age counts", {{"Cache-Control", "max-age=60, max-age=10"}}, 60s},
      {"a comma inside quotes", {{"Cache-Control", "private=\"X-A, max-age=5\", max-age=60"}}, 60s},
      {"a comma inside quotes in a malformed element",
       {{"Cache-Control", "private x=\"y, max-age=5\", max-age=60"}},
       60s},
      {"s-maxage is for shared caches", {{"Cache-Control", "s-maxage=600, max-age=60"}}, 60s},
      {"s-maxage alone", {{"Cache-Control", "s-maxage=600"}}, 0s},
      {"max-age=0", {{"Cache-Control", "max-age=0"}}, 0s},
      {"max-age without digits", {{"Cache-Control", "max-age="}}, 0s},
      {"a negative max-age", {{"Cache-Control", "max-age=-1"}}, 0s},
      {"max-age with a letter", {{"Cache-Control", "max-age=60x"}}, 0s},
      {"max-age with a space inside", {{"Cache-Control", "max-age=6 0"}}, 0s},
      {"max-age with a quote that does not end", {{"Cache-Control", "max-age=\"60"}}, 0s},
      {"an invalid max-age outranks Expires",
       {{"Cache-Control", "max-age=soon"}, {"Date", date0}, {"Expires", "Mon, 02 Mar 2026 11:00:00 GMT"}},
       0s},
      {"a huge max-age counts as 2^31 s", {{"Cache-Control", "max-age=99999999999999999999"}}, seconds{1LL << 31}},
      {"Expires minus Date", {{"Date", date0}, {"Expires", "Mon, 02 Mar 2026 10:02:00 GMT"}}, 120s},
      {"a Date behind this machine's clock",
       {{"Date", "Mon, 02 Mar 2026 09:00:00 GMT"}, {"Expires", "Mon, 02 Mar 2026 09:02:00 GMT"}},
       120s},
      {"Expires without Date counts from the arrival", {{"Expires", "Mon, 02 Mar 2026 10:05:00 GMT"}}, 300s},
      {"Expires with an invalid Date", {{"Date", "today"}, {"Expires", "Mon, 02 Mar 2026 10:05:00 GMT"}}, 300s},
      {"max-age outranks Expires",
       {{"Expires", "Mon, 02 Mar 2026 10:02:00 GMT"}, {"Date", date0}, {"Cache-Control", "max-age=30"}},
       30s},
      {"Expires before Date", {{"Date", date0}, {"Expires", "Mon, 02 Mar 2026 09:59:00 GMT"}}, 0s},
      {"Expires of 0", {{"Date", date0}, {"Expires", "0"}}, 0s},
      {"Expires on no real day", {{"Date", date0}, {"Expires", "Mon, 30 Feb 2026 10:02:00 GMT"}}, 0s},
      {"no freshness at all", {}, 0s},
  };
  for (const auto& c : cases) expectLifetime(c.fields, c.lifetime, c.what);
}

// Expires and Date in the obsolete RFC 850 and asctime forms count as the same
// instants written as IMF-fixdates; a two-digit year takes its century from the
// arrival's wall clock.
TEST(ReplyCache, ObsoleteDateFormsCountAsTheirInstants) {
  struct Case {
    std::string what;
    std::vector<HeaderField> obsolete;
    std::vector<HeaderField> imfFixdate;
    seconds lifetime;
  };
  const std::string expires = "Mon, 02 Mar 2026 10:02:00 GMT";
  // The fifty-year pair straddles the century rule. From 2 March 2026, 10:00:00, the year 76 at
  // 09:58:00 is two minutes short of 50 years ahead, so it means 2076: 50 * 365 days plus 13 leap
  // days is 18263 days, less 120 s, which is still below the 2^31 s cap. The year 77 would be 51
  // years ahead, so it means 1977, long past, and the lifetime is zero.
  const std::vector<Case> cases = {
      {"Expires in the RFC 850 form",
       {{"Date", date0}, {"Expires", "Monday, 02-Mar-26 10:02:00 GMT"}},
       {{"Date", date0}, {"Expires", expires}},
       120s},
      {"Expires in the asctime form",
       {{"Date", date0}, {"Expires", "Mon Mar  2 10:02:00 2026"}},
       {{"Date", date0}, {"Expires", expires}},
       120s},
      {"Date in the RFC 850 form",
       {{"Date", "Monday, 02-Mar-26 09:59:00 GMT"}, {"Expires", expires}},
       {{"Date", "Mon, 02 Mar 2026 09:59:00 GMT"}, {"Expires", expires}},
       180s},
      {"Date in the asctime form",
       {{"Date", "Mon Mar  2 09:59:00 2026"}, {"Expires", expires}},
       {{"Date", "Mon, 02 Mar 2026 09:59:00 GMT"}, {"Expires", expires}},
       180s},
      {"both obsolete, with blanks around",
       {{"Date", " Mon Mar  2 09:59:00 2026 "}, {"Expires", "\tMonday, 02-Mar-26 10:02:00 GMT"}},
       {{"Date", "Mon, 02 Mar 2026 09:59:00 GMT"}, {"Expires", expires}},
       180s},
      {"RFC 850 Expires without Date",
       {{"Expires", "Monday, 02-Mar-26 10:05:00 GMT"}},
       {{"Expires", "Mon, 02 Mar 2026 10:05:00 GMT"}},
       300s},
      {"a two-digit year up to 50 years ahead",
       {{"Date", date0}, {"Expires", "Monday, 02-Mar-76 09:58:00 GMT"}},
       {{"Date", date0}, {"Expires", "Mon, 02 Mar 2076 09:58:00 GMT"}},
       days{18263} - 120s},
      {"a two-digit year further ahead is in the past",
       {{"Date", date0}, {"Expires", "Wednesday, 02-Mar-77 10:02:00 GMT"}},
       {{"Date", date0}, {"Expires", "Wed, 02 Mar 1977 10:02:00 GMT"}},
       0s},
      {"an asctime Expires on no real day",
       {{"Date", date0}, {"Expires", "Mon Feb 30 10:02:00 2026"}},
       {{"Date", date0}, {"Expires", "Mon, 30 Feb 2026 10:02:00 GMT"}},
       0s},
  };
  // Both spellings run against the same expected lifetime, each in a cache of its own. If only the
  // obsolete one fails, the trouble is in reading that form; if both fail, it is in the lifetime
  // arithmetic or the expectation.
  for (const auto& c : cases) {
    expectLifetime(c.obsolete, c.lifetime, c.what);
    expectLifetime(c.imfFixdate, c.lifetime, c.what + ", as IMF-fixdates");
  }
}

TEST(ReplyCache, WhatIsKeptAndHowItAnswers) {
  struct Case {
    std::string what;
    int status;
    std::vector<HeaderField> fields;
    LookupOutcome outcome;  // right after it arrived
  };
  // To be kept, a reply here needs status 200, no no-store, no * in any Vary field, and either
  // some freshness or a validator to ask with later. A no-cache cancels the freshness, so
  // max-age=60 beside it does not help: with an ETag the reply is kept for revalidation, without
  // one it is useless and dropped. A no-cache that names fields counts as a plain one. Directives
  // and * are looked for in every field of the name, not just the first.
  const std::vector<Case> cases = {
      {"a fresh 200", 200, {{"Cache-Control", "max-age=60"}}, LookupOutcome::hit},
      {"no-store", 200, {{"Cache-Control", "max-age=60, no-store"}}, LookupOutcome::miss},
      {"no-store in any letter case, in a second field",
       200,
       {{"Cache-Control", "max-age=60"}, {"CACHE-CONTROL", "No-Store"}},
       LookupOutcome::miss},
      {"no-cache with a validator",
       200,
       {{"Cache-Control", "no-cache, max-age=60"}, {"ETag", "\"a\""}},
       LookupOutcome::revalidate},
      {"no-cache naming fields",
       200,
       {{"Cache-Control", "no-cache=\"Set-Cookie\", max-age=60"}, {"ETag", "\"a\""}},
       LookupOutcome::revalidate},
      {"no-cache without a validator", 200, {{"Cache-Control", "no-cache, max-age=60"}}, LookupOutcome::miss},
      {"no freshness, an ETag", 200, {{"etag", "\"a\""}}, LookupOutcome::revalidate},
      {"no freshness, a Last-Modified",
       200,
       {{"Last-Modified", "Sun, 01 Mar 2026 08:00:00 GMT"}},
       LookupOutcome::revalidate},
      {"no freshness, no validator", 200, {{"Date", date0}}, LookupOutcome::miss},
      {"Vary: *", 200, {{"Cache-Control", "max-age=60"}, {"Vary", "*"}}, LookupOutcome::miss},
      {"Vary: * among names, in a second field",
       200,
       {{"Cache-Control", "max-age=60"}, {"Vary", "Accept"}, {"vary", "Accept-Encoding , * "}},
       LookupOutcome::miss},
      {"Vary naming fields", 200, {{"Cache-Control", "max-age=60"}, {"Vary", "Accept-Encoding"}}, LookupOutcome::hit},
      {"a 404", 404, {{"Cache-Control", "max-age=60"}}, LookupOutcome::miss},
      {"a 203", 203, {{"Cache-Control", "max-age=60"}}, LookupOutcome::miss},
  };
  for (const auto& c : cases) {
    ReplyCache cache(roomy());
    const auto held = cache.store(key, {c.status, c.fields, body}, arrivalAfter(0s));
    // store hands the reply back even when it declines to keep it, so a caller can answer the
    // current request from the result in either case.
    EXPECT_EQ(held->body, body) << c.what;
    const auto found = cache.lookup(key, t0);
    EXPECT_EQ(show(found.outcome), show(c.outcome)) << c.what;
    if (c.outcome != LookupOutcome::miss) {
      // Compares pointers, not contents: the lookup has to return the very object store handed
      // out, shared rather than copied.
      EXPECT_EQ(found.reply, held) << c.what;
    }
  }
}

TEST(ReplyCache, AReplyThatMayNotBeKeptRemovesTheOldOneAndAnotherStatusLeavesIt) {
  ReplyCache cache(roomy());
  cache.store(key, ok({{"Cache-Control", "max-age=60"}}), arrivalAfter(0s));
  // A 500 says nothing about the kept 200, so neither its max-age nor its arrival may displace it.
  // The next line reads through the reply pointer and so relies on the old reply still being
  // there.
  cache.store(key, {500, {{"Cache-Control", "max-age=60"}}, "oops"}, arrivalAfter(1s));
  EXPECT_EQ(cache.lookup(key, t0 + 2s).reply->body, body);
  // A 200 that forbids storing does supersede the old reply: answering from the earlier one would
  // serve content the server has since replaced. The entry and its byte count must go together,
  // hence the two zero checks below.
  cache.store(key, ok({{"Cache-Control", "no-store"}}), arrivalAfter(3s));
  EXPECT_EQ(show(cache.lookup(key, t0 + 4s).outcome), "miss");
  EXPECT_EQ(cache.entries(), 0U);
  EXPECT_EQ(cache.bytes(), 0U);
}

TEST(ReplyCache, NothingIsKeptWithoutEntries) {
  // Bytes are plentiful, so the entry limit alone decides. An eviction that spares the newest
  // reply, as the least-recently-used test requires, must still keep nothing when the limit is
  // zero.
  ReplyCache cache({0, 1 << 20, 0s});
  cache.store(key, ok({{"Cache-Control", "max-age=60"}}), arrivalAfter(0s));
  EXPECT_EQ(show(cache.lookup(key, t0).outcome), "miss");
}

TEST(ReplyCache, AgeCountsTheAgeFieldAndTheTimeSinceArrival) {
  struct Case {
    std::string what;
    std::vector<HeaderField> fields;
    steady_clock::duration since;
    LookupOutcome outcome;
    seconds age;
  };
  // Each reply is fresh for 60 s, and its age is the Age field plus the time since arrival,
  // reported in whole seconds rounded down: 50 + 9.9 = 59.9 s gives 59 and a hit, 50 + 10 = 60 s
  // gives a revalidation. The age is reported for a stale reply as well. An Age of -5 is ignored,
  // so 1.5 s after arrival the age is 1.
  const std::vector<Case> cases = {
      {"no Age field", {}, 59999ms, LookupOutcome::hit, 59s},
      {"Age on arrival", {{"Age", "50"}}, 0s, LookupOutcome::hit, 50s},
      {"Age and time since", {{"age", "50"}}, 9900ms, LookupOutcome::hit, 59s},
      {"Age uses the lifetime up", {{"Age", "50"}}, 10s, LookupOutcome::revalidate, 60s},
      {"an Age of the whole lifetime", {{"Age", "60"}}, 0s, LookupOutcome::revalidate, 60s},
      {"blanks around Age", {{"Age", " 7 "}}, 0s, LookupOutcome::hit, 7s},
      {"an invalid Age counts as none", {{"Age", "-5"}}, 1500ms, LookupOutcome::hit, 1s},
      {"the first of two Age fields", {{"Age", "5"}, {"Age", "40"}}, 0s, LookupOutcome::hit, 5s},
  };
  for (const auto& c : cases) {
    ReplyCache cache(roomy());
    auto fields = c.fields;
    fields.push_back({"Cache-Control", "max-age=60"});
    cache.store(key, ok(fields), arrivalAfter(0s));
    const auto found = cache.lookup(key, t0 + c.since);
    EXPECT_EQ(show(found.outcome), show(c.outcome)) << c.what;
    EXPECT_EQ(found.age, c.age) << c.what;
  }
}

TEST(ReplyCache, ConditionalFieldsFromTheValidators) {
  struct Case {
    std::vector<HeaderField> fields;
    std::vector<std::pair<std::string, std::string>> conditions;
  };
  const std::string modified = "Sun, 01 Mar 2026 08:00:00 GMT";
  // Blanks around a validator are dropped but a W/ prefix stays, since the server has to get its
  // own tag back. With both validators the ETag's condition comes first whatever the order of the
  // stored fields; the vectors are compared in order, so this is checked too. A reply without
  // validators yields no conditions.
  const std::vector<Case> cases = {
      {{{"ETag", "\"v1\""}}, {{"If-None-Match", "\"v1\""}}},
      {{{"etag", " W/\"v1\" "}}, {{"If-None-Match", "W/\"v1\""}}},
      {{{"Last-Modified", modified}}, {{"If-Modified-Since", modified}}},
      {{{"Last-Modified", modified}, {"ETag", "\"v1\""}},
       {{"If-None-Match", "\"v1\""}, {"If-Modified-Since", modified}}},
      {{{"Date", date0}}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> conditions;
    // Copied into pairs, which compare member by member and which gtest can print when a case
    // fails.
    for (const auto& field : conditionalFields(ok(c.fields))) conditions.emplace_back(field.name, field.value);
    // The first field's value labels the case. The empty check is needed because front() on an
    // empty vector is undefined.
    EXPECT_EQ(conditions, c.conditions) << (c.fields.empty() ? "" : c.fields.front().value);
  }
}

// A reply fresh for 10 s, that a test revalidates 20 s after it arrived.
class Revalidation : public ::testing::Test {
 protected:
  const std::string modified = "Sun, 01 Mar 2026 08:00:00 GMT";
  ReplyCache cache{roomy()};
  std::shared_ptr<const StoredReply> stored;

  // Age 3 on arrival leaves 7 of the 10 s, and after 20 s the age is 23, so the lookup asks for
  // revalidation and supplies the reply to revalidate. Two Cache-Control fields are stored so that
  // a test can see one field of a 304 replace both. Calling this again puts the starting reply
  // back in place of whatever the cache holds.
  void SetUp() override {
    cache.store(key,
                ok({{"Date", date0},
                    {"Cache-Control", "max-age=10"},
                    {"Cache-Control", "must-revalidate"},
                    {"ETag", "\"v1\""},
                    {"Last-Modified", modified},
                    {"Content-Length", std::to_string(body.size())},
                    {"X-Station", "north"},
                    {"Age", "3"}}),
                arrivalAfter(0s));
    const auto found = cache.lookup(key, t0 + 20s);
    ASSERT_EQ(show(found.outcome), "revalidate");
    stored = found.reply;
  }

  // Matches names exactly, unlike the cache, which ignores letter case. That lets a test tell
  // which spelling of a name survived the merge.
  static std::vector<std::string> valuesOf(const StoredReply& reply, const std::string& name) {
    std::vector<std::string> values;
    for (const auto& field : reply.fields) {
      if (field.name == name) values.push_back(field.value);
    }
    return values;
  }
};

TEST_F(Revalidation, TheNotModifiedFieldsReplaceTheStoredOnesOfTheirNames) {
  const auto answer = cache.revalidated(key, stored,
                                        std::vector<HeaderField>{{"cache-control", "max-age=100"},
                                                                 {"Date", "Mon, 02 Mar 2026 10:00:20 GMT"},
                                                                 {"ETag", "\"v1\""},
                                                                 {"Age", "5"},
                                                                 {"Content-Length", "0"},
                                                                 {"Connection", "close"}},
                                        arrivalAfter(20s));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->reply->body, body);
  // The 304's Age of 5 replaces the stored 3, and the time since arrival restarts at the 304; the
  // 20 s before it no longer count.
  EXPECT_EQ(answer->age, 5s);
  const auto& reply = *answer->reply;
  // Both stored Cache-Control fields are gone although the 304 spells the name in lower case, and
  // must-revalidate went with them. Further down, Content-Length keeps the stored value, because
  // the 304's 0 does not describe the stored body, and Connection, which concerns one connection
  // only, is not merged in.
  EXPECT_EQ(valuesOf(reply, "Cache-Control"), std::vector<std::string>{});
  EXPECT_EQ(valuesOf(reply, "cache-control"), std::vector<std::string>{"max-age=100"});
  EXPECT_EQ(valuesOf(reply, "Date"), std::vector<std::string>{"Mon, 02 Mar 2026 10:00:20 GMT"});
  EXPECT_EQ(valuesOf(reply, "Age"), std::vector<std::string>{"5"});
  EXPECT_EQ(valuesOf(reply, "X-Station"), std::vector<std::string>{"north"});
  EXPECT_EQ(valuesOf(reply, "Content-Length"), std::vector<std::string>{std::to_string(body.size())});
  EXPECT_EQ(valuesOf(reply, "Connection"), std::vector<std::string>{});
  // Fresh for 100 s from an age of 5 at the 304's arrival.
  const auto hit = cache.lookup(key, t0 + 20s + 94999ms);
  EXPECT_EQ(show(hit.outcome), "hit");
  // 5 + 94.999 = 99.999 s, rounded down. One millisecond later the age is 100 s, the whole new
  // lifetime, and the last check finds the reply stale.
  EXPECT_EQ(hit.age, 99s);
  // The answer and later hits share one merged reply; the lookup does not build another.
  EXPECT_EQ(hit.reply, answer->reply);
  EXPECT_EQ(show(cache.lookup(key, t0 + 20s + 95s).outcome), "revalidate");
}

TEST_F(Revalidation, WhetherTheNotModifiedNamesTheStoredReply) {
  struct Case {
    std::string what;
    std::vector<HeaderField> fields;
    bool answers;
    seconds age;
    LookupOutcome after;  // at the 304's arrival
  };
  // Tags are compared weakly, so W/"v1" names "v1". A validator that differs means the 304 is
  // about some other reply: there is no answer, and the kept one is dropped. A 304 without
  // validators is taken to mean the stored reply. With no-store the reply still answers this
  // request but is then forgotten, while max-age=0 leaves it kept for its ETag, to be revalidated
  // at once.
  const std::vector<Case> cases = {
      {"the same ETag", {{"ETag", "\"v1\""}, {"Age", "2"}}, true, 2s, LookupOutcome::hit},
      {"the same ETag, weak", {{"ETag", "W/\"v1\""}}, true, 0s, LookupOutcome::hit},
      {"another ETag", {{"ETag", "\"v2\""}}, false, 0s, LookupOutcome::miss},
      {"the same Last-Modified", {{"Last-Modified", modified}}, true, 0s, LookupOutcome::hit},
      {"another Last-Modified", {{"Last-Modified", "Sun, 01 Mar 2026 09:00:00 GMT"}}, false, 0s, LookupOutcome::miss},
      {"no validator: the stored Age goes, max-age stays", {}, true, 0s, LookupOutcome::hit},
      {"no-store", {{"Cache-Control", "no-store"}}, true, 0s, LookupOutcome::miss},
      {"a lifetime of zero", {{"Cache-Control", "max-age=0"}}, true, 0s, LookupOutcome::revalidate},
  };
  for (const auto& c : cases) {
    // The previous case may have refreshed or removed the reply, so each case starts from a newly
    // stored one, with `stored` pointing at it.
    SetUp();
    const auto answer = cache.revalidated(key, stored, c.fields, arrivalAfter(20s));
    EXPECT_EQ(answer.has_value(), c.answers) << c.what;
    if (answer) {
      EXPECT_EQ(answer->reply->body, body) << c.what;
      EXPECT_EQ(answer->age, c.age) << c.what;
    }
    EXPECT_EQ(show(cache.lookup(key, t0 + 20s).outcome), show(c.after)) << c.what;
  }
}

TEST(ReplyCache, TheLeastRecentlyUsedGoesFirstPastTheEntries) {
  ReplyCache cache({2, 1 << 20, 0s});
  const auto fresh = [] { return ok({{"Cache-Control", "max-age=60"}}); };
  cache.store("/a", fresh(), arrivalAfter(0s));
  cache.store("/b", fresh(), arrivalAfter(0s));
  cache.store("/a", fresh(), arrivalAfter(1s));  // a replacement counts once
  EXPECT_EQ(cache.entries(), 2U);
  // This lookup is also a step of the test: it makes "/b" the most recently used, leaving "/a" as
  // the one to go when "/c" arrives.
  EXPECT_EQ(show(cache.lookup("/b", t0 + 2s).outcome), "hit");
  cache.store("/c", fresh(), arrivalAfter(2s));  // "/a", though stored last, was used before "/b"
  // The order of these lookups matters. "/b" is touched before "/c", so "/b" is the older of the
  // two when "/d" is stored; swapping them would swap the results expected below.
  EXPECT_EQ(show(cache.lookup("/a", t0 + 3s).outcome), "miss");
  EXPECT_EQ(show(cache.lookup("/b", t0 + 3s).outcome), "hit");
  EXPECT_EQ(show(cache.lookup("/c", t0 + 3s).outcome), "hit");

  // Both looked up since they were kept: the older goes, and never the new one.
  cache.store("/d", fresh(), arrivalAfter(3s));
  EXPECT_EQ(show(cache.lookup("/b", t0 + 4s).outcome), "miss");
  EXPECT_EQ(show(cache.lookup("/c", t0 + 4s).outcome), "hit");
  EXPECT_EQ(show(cache.lookup("/d", t0 + 4s).outcome), "hit");
}

TEST(ReplyCache, TheLeastRecentlyUsedGoesFirstPastTheBytes) {
  const std::vector<HeaderField> fields = {{"Cache-Control", "max-age=60"}};
  // What one reply costs (key, field names and values, body, and what holds them),
  // and one whose body is "{}".
  const std::size_t one = ReplyCache::storedBytes("/a", ok(fields));
  const std::size_t small = ReplyCache::storedBytes("/a", ok(fields, "{}"));
  // 2 bytes of key, 13 of "Cache-Control", 10 of "max-age=60" and the body are the text alone; the
  // count has to exceed them by what holds that text.
  EXPECT_GT(one, 2 + 13 + 10 + body.size());
  EXPECT_LT(small, one);
  ReplyCache cache({16, 2 * one, 0s});
  cache.store("/a", ok(fields), arrivalAfter(0s));
  cache.store("/b", ok(fields), arrivalAfter(0s));
  // Reaching the limit exactly is allowed: two replies fill the room and neither is pushed out.
  // The keys have equal lengths, so the replies cost the same.
  EXPECT_EQ(cache.bytes(), 2 * one);
  // Makes "/a" the more recently used, so the third reply, which would bring the total to three
  // times `one`, pushes out "/b".
  EXPECT_EQ(show(cache.lookup("/a", t0).outcome), "hit");
  cache.store("/c", ok(fields), arrivalAfter(0s));
  EXPECT_EQ(show(cache.lookup("/b", t0).outcome), "miss");
  EXPECT_EQ(show(cache.lookup("/a", t0).outcome), "hit");
  EXPECT_EQ(cache.bytes(), 2 * one);

  // A smaller reply in place of one frees its room.
  cache.store("/a", ok(fields, "{}"), arrivalAfter(1s));
  EXPECT_EQ(cache.bytes(), one + small);

  // One larger than all the room is not kept, and pushes nothing out.
  cache.store("/d", ok(fields, std::string(2 * one, 'x')), arrivalAfter(1s));
  EXPECT_EQ(show(cache.lookup("/d", t0 + 1s).outcome), "miss");
  EXPECT_EQ(cache.entries(), 2U);
  // In place of a kept one, it removes that one.
  cache.store("/c", ok(fields, std::string(2 * one, 'x')), arrivalAfter(1s));
  EXPECT_EQ(show(cache.lookup("/c", t0 + 1s).outcome), "miss");
  EXPECT_EQ(show(cache.lookup("/a", t0 + 1s).outcome), "hit");
  EXPECT_EQ(cache.bytes(), small);
}

// A reply counts at the memory it holds: empty fields cost their slots and strings,
// though they have no text, and a cache of such replies keeps within its bytes.
TEST(ReplyCache, AReplyCountsAtTheMemoryItHolds) {
  std::vector<HeaderField> fields(2000);
  fields.push_back({"Cache-Control", "max-age=60"});
  // A lower bound that leaves out the text: 2001 slots. If a slot took 64 bytes, that would be
  // 128,064 bytes a reply, and 1 MiB would hold at most 8 of them.
  const std::size_t slots = fields.size() * sizeof(HeaderField);
  EXPECT_GE(ReplyCache::storedBytes(key, ok(fields)), slots + key.size() + body.size());
  // A long value counts at the heap block that holds it.
  EXPECT_GE(ReplyCache::storedBytes(key, ok({{"V", std::string(1000, 'v')}})), 1000 + sizeof(HeaderField));
  constexpr std::size_t room = 1 << 20;
  ReplyCache cache({1000, room, 0s});
  // A hundred distinct keys stay well below the 1000 entries allowed, so it is the byte limit that
  // has to push replies out.
  for (int i = 0; i < 100; ++i) cache.store(key + std::to_string(i), ok(fields), arrivalAfter(0s));
  // Without this, a cache that kept nothing would pass the two upper bounds below.
  EXPECT_GT(cache.entries(), 0U);
  EXPECT_LE(cache.entries() * slots, room);
  EXPECT_LE(cache.bytes(), room);
}

TEST(ReplyCache, AStaleReplyAnswersAFailedFetchWithinStaleIfError) {
  struct Case {
    std::string what;
    std::vector<HeaderField> fields;  // besides max-age=10 and an ETag
    steady_clock::duration since;
    std::optional<seconds> age;  // nothing: no answer
  };
  // Fresh for 10 s with a window of 30 s, a reply may answer up to an age of 40 s inclusive; one
  // nanosecond more is refused. Age counts towards it: 15 + 25 = 40. The last two cases are tried
  // at 20 s, inside the window, so it is the directive alone that forbids the stale answer.
  const std::vector<Case> cases = {
      {"still fresh", {}, 5s, 5s},
      {"at the end of its freshness", {}, 10s, 10s},
      {"stale by the whole window", {}, 40s, 40s},
      {"past the window", {}, 40s + 1ns, std::nullopt},
      {"Age counts", {{"Age", "15"}}, 25s, 40s},
      {"Age counts, past the window", {{"Age", "15"}}, 25s + 1ns, std::nullopt},
      {"no-cache", {{"Cache-Control", "no-cache"}}, 20s, std::nullopt},
      {"must-revalidate", {{"Cache-Control", "must-revalidate"}}, 20s, std::nullopt},
  };
  for (const auto& c : cases) {
    ReplyCache cache(roomy(30s));
    auto fields = c.fields;
    fields.push_back({"Cache-Control", "max-age=10"});
    fields.push_back({"ETag", "\"v1\""});
    const auto held = cache.store(key, ok(fields), arrivalAfter(0s));
    const auto answer = cache.staleOnError(key, t0 + c.since);
    EXPECT_EQ(answer.has_value(), c.age.has_value()) << c.what;
    if (answer && c.age) {
      EXPECT_EQ(answer->reply, held) << c.what;
      EXPECT_EQ(answer->age, *c.age) << c.what;
    }
  }
  ReplyCache cache(roomy(30s));
  EXPECT_FALSE(cache.staleOnError(key, t0)) << "nothing kept";
}

TEST(ReplyCache, NoStaleAnswerWithoutStaleIfError) {
  ReplyCache cache(roomy(0s));
  cache.store(key, ok({{"Cache-Control", "max-age=10"}}), arrivalAfter(0s));
  // Age 10 is the end of the freshness, and with a window the instant at its very end still
  // answers. A zero must therefore switch the feature off, not act as a window of no width, which
  // would let this instant through.
  EXPECT_FALSE(cache.staleOnError(key, t0 + 10s));
}

// Threads storing and looking up a few keys at once, in a cache too small for them
// all: every hit is the reply of its own key.
TEST(ReplyCache, ThreadsShareOneCache) {
  ReplyCache cache({4, 1 << 20, 0s});
  const std::vector<std::string> keys = {"/0", "/1", "/2", "/3", "/4", "/5", "/6", "/7"};
  std::vector<std::thread> threads;
  // One counter for each thread: every thread writes its own element only, so the counters need no
  // lock, and the main thread reads them after the joins.
  std::vector<int> wrong(4, 0);
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    // `t` is captured by value because the loop changes it while threads run. The rest is captured
    // by reference, so the joins must come before the cache, the keys and the counters go out of
    // scope.
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < 2000; ++i) {
        const auto& k = keys[(i * 3 + t) % keys.size()];
        if (i % 4 == t) {
          // The body is the key itself, so a reply returned for the wrong key shows up in the
          // comparison below. A miss carries no reply, hence the pointer check before the body is
          // read.
          cache.store(k, ok({{"Cache-Control", "max-age=60"}}, k), arrivalAfter(0s));
        } else if (const auto found = cache.lookup(k, t0); found.reply && found.reply->body != k) {
          ++wrong[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
  EXPECT_LE(cache.entries(), 4U);
}

}  // namespace
