#include "sax_parse.hpp"

#include <string>

namespace Net::Weather::detail {
namespace {

using boost::json::error_code;

// What went wrong, in words of our own: Boost's texts vary between releases and
// some repeat the word JSON.
std::string_view problemText(const error_code& ec) {
  using boost::json::error;
  if (ec == error::syntax) return "syntax error";
  if (ec == error::extra_data) return "extra data";
  if (ec == error::incomplete) return "ends early";
  if (ec == error::exponent_overflow) return "exponent overflow";
  if (ec == error::too_deep) return "too deep";
  if (ec == error::illegal_leading_surrogate || ec == error::illegal_trailing_surrogate ||
      ec == error::expected_utf16_escape) {
    return "unpaired surrogate escape";
  }
  if (ec == error::expected_hex_digit) return "expected hex digit";
  return "cannot be read";
}

// Boost.JSON reports a number that stops right after its '.' or its exponent's sign
// as a syntax error at the end of the text, though one that stops after its '-' or
// 'e' ends early. Outside strings those bytes stand only in numbers, and a text that
// stops inside a string ends early already.
bool endsInsideNumber(const error_code& ec, std::string_view bytes, std::size_t offset) {
  if (ec != boost::json::error::syntax || bytes.empty() || offset != bytes.size()) return false;
  const char last = bytes.back();
  return last == '.' || last == '+' || last == '-';
}

}  // namespace

boost::json::parse_options readerOptions() noexcept {
  boost::json::parse_options options;
  options.max_depth = maxJsonDepth;
  return options;
}

DecodeFailure readerFailure(const error_code& ec, std::string_view bytes, std::size_t used) {
  std::string message = "JSON ";
  message += endsInsideNumber(ec, bytes, used) ? problemText(boost::json::error::incomplete) : problemText(ec);
  message += " at byte ";
  message += std::to_string(used);
  return {std::move(message)};
}

}  // namespace Net::Weather::detail
