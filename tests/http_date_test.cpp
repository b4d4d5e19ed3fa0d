// HTTP-dates: the three forms, what is no date, and the century of a two-digit year.
#include "../src/http/http_date.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;
using Net::Weather::detail::parseHttpDate;

// Sunday, 6 November 1994, 08:49:37 UTC, and the moment a test's reply arrived.
constexpr sys_seconds nov6 = sys_days{1994y / November / 6} + 8h + 49min + 37s;
constexpr sys_seconds arrival = sys_days{2026y / December / 21} + 12h;

TEST(HttpDate, TheThreeFormsAndWhatIsNoDate) {
  struct Case {
    std::string text;
    std::optional<sys_seconds> time;
  };
  const std::vector<Case> cases = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", nov6},
      {"Sunday, 06-Nov-94 08:49:37 GMT", nov6},
      {"Sun Nov  6 08:49:37 1994", nov6},
      {"Sun Nov 16 08:49:37 1994", nov6 + days{10}},
      {"Mon, 29 Feb 2028 23:59:59 GMT", sys_days{2028y / February / 29} + 23h + 59min + 59s},
      {"Thu, 31 Dec 1998 23:59:60 GMT", sys_days{1999y / January / 1}},  // a leap second
      {"Tue, 29 Feb 2027 00:00:00 GMT", std::nullopt},                   // 2027 is no leap year
      {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {" Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
      {"Sun Nov 6 08:49:37 1994", std::nullopt},
      {"Sunday, 06-Nov-1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49 GMT", std::nullopt},
      {"1994-11-06T08:49:37Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseHttpDate(c.text, arrival), c.time) << c.text;
  }
}

// A two-digit year is the latest that puts the date at most 50 years after now, to
// the second: one second further ahead, and it is the century before.
TEST(HttpDate, ATwoDigitYearIsAtMostFiftyYearsAhead) {
  struct Case {
    std::string text;
    sys_seconds now;
    std::optional<sys_seconds> time;
  };
  const sys_seconds feb28 = sys_days{2026y / February / 28} + 12h;
  const std::vector<Case> cases = {
      {"Monday, 21-Dec-76 12:00:00 GMT", arrival, sys_days{2076y / December / 21} + 12h},
      {"Tuesday, 21-Dec-76 12:00:01 GMT", arrival, sys_days{1976y / December / 21} + 12h + 1s},
      {"Tuesday, 21-Dec-76 12:01:00 GMT", arrival, sys_days{1976y / December / 21} + 12h + 1min},
      {"Tuesday, 21-Dec-76 13:00:00 GMT", arrival, sys_days{1976y / December / 21} + 13h},
      {"Friday, 31-Dec-76 23:59:59 GMT", arrival, sys_days{1976y / December / 31} + 23h + 59min + 59s},
      {"Wednesday, 01-Jan-76 00:00:00 GMT", arrival, sys_days{2076y / January / 1}},
      {"Saturday, 01-Jan-77 00:00:00 GMT", arrival, sys_days{1977y / January / 1}},
      {"Thursday, 01-Jan-26 00:00:00 GMT", arrival, sys_days{2026y / January / 1}},
      {"Saturday, 01-Jan-00 00:00:00 GMT", sys_days{1999y / June / 1}, sys_days{2000y / January / 1}},
      // 29 February exists in 1976 and 2076: which one is a matter of the day, not the year.
      {"Sunday, 29-Feb-76 00:00:00 GMT", feb28, sys_days{1976y / February / 29}},
      {"Saturday, 29-Feb-76 00:00:00 GMT", feb28 + days{1}, sys_days{2076y / February / 29}},
      {"Saturday, 29-Feb-77 00:00:00 GMT", arrival, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseHttpDate(c.text, c.now), c.time) << c.text;
  }
}

}  // namespace
