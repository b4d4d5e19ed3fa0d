// The README states some of the library's facts for its readers: the code points
// the text form escapes, which text_form.hpp lists too, the reply limits, which
// getConditions' comment in client.hpp lists too, and the delay between connection
// attempts. Each is read from those texts here and compared with the library's own
// definition, so they cannot drift apart.
#include <net/weather.hpp>

#include <gtest/gtest.h>

#include "../src/http/reply_reader.hpp"
#include "../src/transport/connection_race.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef NET_WEATHER_README
#error "NET_WEATHER_README must name the README to check"
#endif
#ifndef NET_WEATHER_TEXT_FORM_HEADER
#error "NET_WEATHER_TEXT_FORM_HEADER must name include/net/weather/text_form.hpp"
#endif
#ifndef NET_WEATHER_CLIENT_HEADER
#error "NET_WEATHER_CLIENT_HEADER must name include/net/weather/client.hpp"
#endif

namespace {

std::vector<std::string> readmeLines() {
  std::ifstream file(NET_WEATHER_README);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// The list item that starts with `start`, its continuation lines joined by spaces.
std::string listItem(const std::vector<std::string>& lines, const std::string& start) {
  std::string item;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with(start)) continue;
    item = lines[i];
    for (std::size_t k = i + 1; k < lines.size() && lines[k].starts_with("  "); ++k) item += " " + lines[k];
    break;
  }
  return item;
}

std::string utf8(std::uint32_t codePoint) {
  std::string bytes;
  if (codePoint < 0x80) {
    bytes += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    bytes += static_cast<char>(0xC0 | (codePoint >> 6));
    bytes += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    bytes += static_cast<char>(0xE0 | (codePoint >> 12));
    bytes += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    bytes += static_cast<char>(0xF0 | (codePoint >> 18));
    bytes += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    bytes += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
  return bytes;
}

// The code points a text names as U+XXXX and ranges as U+XXXX-U+YYYY.
std::set<std::uint32_t> codePointsNamedIn(const std::string& text) {
  std::set<std::uint32_t> named;
  const std::regex codePoints(R"(U\+([0-9A-F]{4,6})(?:-U\+([0-9A-F]{4,6}))?)");
  for (std::sregex_iterator it(text.begin(), text.end(), codePoints), end; it != end; ++it) {
    const auto first = static_cast<std::uint32_t>(std::stoul((*it)[1].str(), nullptr, 16));
    const auto last = (*it)[2].matched ? static_cast<std::uint32_t>(std::stoul((*it)[2].str(), nullptr, 16)) : first;
    for (std::uint32_t c = first; c <= last; ++c) named.insert(c);
  }
  return named;
}

// The code points the text form changes, each given alone as a text.
std::set<std::uint32_t> escapedByTheTextForm() {
  std::set<std::uint32_t> escaped;
  for (std::uint32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // no UTF-8 for these
    const Net::Weather::Observation observation("", utf8(c), 0.0F, "", "", "");
    const std::string form = Net::Weather::show(observation);
    if (form.find("obsWeather = \"" + utf8(c) + "\", ") == std::string::npos) escaped.insert(c);
  }
  return escaped;
}

// What `documented` names and the text form does not escape, and the other way
// round, as failures saying where.
void expectSameCodePoints(const std::set<std::uint32_t>& documented, const std::set<std::uint32_t>& escaped,
                          const std::string& where) {
  std::vector<std::uint32_t> onlyDocumented, onlyEscaped;
  std::ranges::set_difference(documented, escaped, std::back_inserter(onlyDocumented));
  std::ranges::set_difference(escaped, documented, std::back_inserter(onlyEscaped));
  const auto listed = [](const std::vector<std::uint32_t>& points) {
    std::ostringstream text;
    for (const auto c : points) text << " U+" << std::hex << std::uppercase << std::setw(4) << std::setfill('0') << c;
    return text.str();
  };
  EXPECT_TRUE(onlyDocumented.empty()) << "listed in " << where << " but not escaped:" << listed(onlyDocumented);
  EXPECT_TRUE(onlyEscaped.empty()) << "escaped but not listed in " << where << ":" << listed(onlyEscaped);
}

// The README's "escaped:" item and text_form.hpp's sentence ending in "are escaped"
// name the code points as U+XXXX and ranges as U+XXXX-U+YYYY, `"` and `\` by their
// escapes or names. The text form must change exactly those.
TEST(DocumentedFacts, TheEscapedCodePointsAreTheTextFormsOwn) {
  const std::set<std::uint32_t> escaped = escapedByTheTextForm();

  const std::string item = listItem(readmeLines(), "- escaped:");
  ASSERT_FALSE(item.empty()) << "no \"- escaped:\" item in the README";
  std::set<std::uint32_t> inReadme = codePointsNamedIn(item);
  inReadme.insert({'"', '\\'});
  expectSameCodePoints(inReadme, escaped, "the README");

  std::ifstream header(NET_WEATHER_TEXT_FORM_HEADER);
  std::string comment;
  for (std::string line; std::getline(header, line) && line.starts_with("///");) comment += line.substr(3) + " ";
  const auto start = comment.find("besides the quote, the backslash,");
  const auto end = comment.find("are escaped", start);
  ASSERT_TRUE(start != std::string::npos && end != std::string::npos) << "no list of escapes in text_form.hpp";
  std::set<std::uint32_t> inHeader = codePointsNamedIn(comment.substr(start, end - start));
  inHeader.insert({'"', '\\'});
  expectSameCodePoints(inHeader, escaped, "text_form.hpp");
}

// The figure of each row of the README's reply-limit table: "(N bytes)" when the
// row says it, else "N KiB", "N MiB" or a count.
std::uint64_t figureOf(const std::string& cell) {
  std::smatch match;
  if (std::regex_search(cell, match, std::regex(R"(\(([0-9,]+) bytes\))"))) {
    std::string digits;
    for (const char c : match[1].str()) {
      if (c != ',') digits += c;
    }
    return std::stoull(digits);
  }
  if (std::regex_search(cell, match, std::regex(R"(^\s*([0-9]+) (KiB|MiB))"))) {
    return std::stoull(match[1].str()) * (match[2].str() == "KiB" ? 1024U : 1024U * 1024U);
  }
  if (std::regex_search(cell, match, std::regex(R"(^\s*([0-9]+)\s*$)"))) return std::stoull(match[1].str());
  return 0;
}

// Each limit of ReplyLimits, by the message of the failure past it.
std::map<std::string, std::uint64_t> definedLimits() {
  constexpr Net::Weather::detail::ReplyLimits limits{};
  return {
      {"read: header limit exceeded", limits.headerBytes},
      {"read: header field too large", limits.fieldBytes},
      {"read: body limit exceeded", limits.bodyBytes},
      {"read: chunk metadata limit exceeded", limits.chunkMetadataBytes},
      {"read: too many interim replies", limits.interimReplies},
  };
}

// The folded field's limit is Boost.Beast's fold buffer, not one of ReplyLimits;
// http_client_test checks it to the byte (AFoldedFieldIsReadUpToBeastsFoldBuffer).
const std::set<std::string> notInReplyLimits = {"read: folded header field too large"};

TEST(DocumentedFacts, TheReplyLimitTableIsTheLibrarysOwn) {
  std::map<std::string, std::uint64_t> documented;
  const std::regex row(R"(^\|([^|]*)\|([^|]*)\| `([^`]*)` \|$)");
  for (const auto& line : readmeLines()) {
    std::smatch match;
    if (!std::regex_match(line, match, row) || !match[3].str().starts_with("read: ")) continue;
    if (notInReplyLimits.contains(match[3].str())) continue;
    documented[match[3].str()] = figureOf(match[2].str());
  }
  EXPECT_EQ(documented, definedLimits());
}

// getConditions' comment in client.hpp lists the same limits, one "- " item each
// that ends with its figure and its message: `...: 64 KiB (65,536 bytes), "read: ..."`.
TEST(DocumentedFacts, TheHeadersReplyLimitsAreTheLibrarysOwn) {
  std::ifstream header(NET_WEATHER_CLIENT_HEADER);
  std::vector<std::string> items;
  for (std::string line; std::getline(header, line);) {
    if (line.starts_with("/// - ")) {
      items.push_back(line.substr(6));
    } else if (line.starts_with("///   ") && !items.empty()) {
      items.back() += " " + line.substr(6);
    }
  }
  std::map<std::string, std::uint64_t> documented;
  const std::regex message(R"re("(read: [^"]*)")re");
  for (const auto& item : items) {
    std::smatch match;
    if (!std::regex_search(item, match, message) || notInReplyLimits.contains(match[1].str())) continue;
    // The figure: after the item's last ": " before the message, up to the comma.
    std::string figure = match.prefix().str();
    if (const auto colon = figure.rfind(": "); colon != std::string::npos) figure = figure.substr(colon + 2);
    while (!figure.empty() && (figure.back() == ',' || figure.back() == ' ')) figure.pop_back();
    documented[match[1].str()] = figureOf(figure);
  }
  EXPECT_EQ(documented, definedLimits());
}

// "an attempt that has not connected within N ms no longer holds up the next address"
TEST(DocumentedFacts, TheConnectionAttemptDelayIsTheLibrarysOwn) {
  std::string readme;
  for (const auto& line : readmeLines()) readme += line + " ";
  std::smatch match;
  ASSERT_TRUE(std::regex_search(readme, match, std::regex(R"(within ([0-9]+) ms no longer holds up)")))
      << "no connection attempt delay in the README";
  EXPECT_EQ(std::stoll(match[1].str()), Net::Weather::detail::connectionAttemptDelay.count());
}

}  // namespace
