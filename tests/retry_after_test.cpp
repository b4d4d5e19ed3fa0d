// Retry-After values: delay-seconds or an HTTP-date.
#include "../src/http/retry_after.hpp"

#include <net/weather/client.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;
using Net::Weather::maxRetryAfter;
using Net::Weather::detail::retryAfterDelay;

// The moment a test's reply arrived.
constexpr sys_seconds arrival = sys_days{2026y / December / 21} + 12h;

// Each value is measured from the fixed arrival at noon, so the expected delays are exact:
// 12:02:00 that day gives 120s. A date at or before arrival gives 0s.
TEST(RetryAfter, DelaySecondsOrTheTimeUntilADate) {
  struct Case {
    std::string value;
    // Empty for text in neither form, which differs from 0s, a valid value with no wait left.
    std::optional<seconds> delay;
  };
  // From arrival to the same time in 2027 is 365 days, 31536000 seconds, so both forms are tried a
  // second either side of the cap. Twenty nines overflow 64 bits and must still give the cap.
  const std::vector<Case> cases = {
      {"0", 0s},
      {"120", 120s},
      {"007", 7s},
      // No wait is longer than maxRetryAfter, a year, whatever form asks for it.
      {"31535999", maxRetryAfter - 1s},
      {"31536000", maxRetryAfter},
      {"31536001", maxRetryAfter},
      {"99999999999999999999", maxRetryAfter},
      {"99999999999999999999999", maxRetryAfter},
      {"Tue, 21 Dec 2027 11:59:59 GMT", maxRetryAfter - 1s},
      {"Tue, 21 Dec 2027 12:00:01 GMT", maxRetryAfter},
      {"Fri, 31 Dec 9999 23:59:59 GMT", maxRetryAfter},
      {"Monday, 21-Dec-76 12:00:00 GMT", maxRetryAfter},
      {"Mon, 21 Dec 2026 12:02:00 GMT", 120s},
      {"Monday, 21-Dec-26 13:00:00 GMT", 3600s},
      {"Friday, 31-Dec-76 23:59:59 GMT", 0s},  // 1976: 2076 would be more than 50 years ahead
      {"Mon Dec 21 12:00:01 2026", 1s},
      {"Mon, 21 Dec 2026 12:00:00 GMT", 0s},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0s},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"1.5", std::nullopt},
      {"5 ", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retryAfterDelay(c.value, arrival, maxRetryAfter), c.delay) << c.value;
  }
}

}  // namespace
