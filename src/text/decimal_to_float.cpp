#include "decimal_to_float.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace Net::Weather::detail {
namespace {

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Whether a nonzero JSON number is at least 1 in magnitude, read from its digits and
// exponent alone; the exponent may be far outside any machine range.
bool magnitudeAtLeastOne(std::string_view number) noexcept {
  std::size_t i = 0;
  if (i < number.size() && number[i] == '-') ++i;
  std::int64_t leadingDigitPower = 0;  // the power of ten of the first nonzero digit
  bool seenNonzero = false;
  for (; i < number.size() && isDigit(number[i]); ++i) {
    if (seenNonzero) {
      ++leadingDigitPower;
    } else if (number[i] != '0') {
      seenNonzero = true;
    }
  }
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && isDigit(number[i]); ++i) {
      if (seenNonzero) continue;
      --leadingDigitPower;
      if (number[i] != '0') seenNonzero = true;
    }
  }
  std::int64_t exponent = 0;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    const bool negative = i < number.size() && number[i] == '-';
    if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
    constexpr std::int64_t cap = std::int64_t{1} << 40;  // far past any float exponent
    for (; i < number.size() && isDigit(number[i]); ++i) {
      if (exponent < cap) exponent = exponent * 10 + (number[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return leadingDigitPower + exponent >= 0;
}

}  // namespace

float decimalToFloat(std::string_view jsonNumber) noexcept {
  float value = 0.0F;
  const auto [end, ec] = std::from_chars(jsonNumber.data(), jsonNumber.data() + jsonNumber.size(), value);
  if (ec != std::errc::result_out_of_range) return value;
  const bool negative = !jsonNumber.empty() && jsonNumber.front() == '-';
  const float magnitude = magnitudeAtLeastOne(jsonNumber) ? std::numeric_limits<float>::infinity() : 0.0F;
  return negative ? -magnitude : magnitude;
}

}  // namespace Net::Weather::detail
