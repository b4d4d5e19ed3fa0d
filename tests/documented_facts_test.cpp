// The README and the pages under docs/ state some of the library's facts for their
// readers: the options' defaults; the code points the text form escapes, which
// text_form.hpp lists too; the reply limits, which getConditions' comment in
// client.hpp lists too; the size of each read of a reply, the JSON nesting limit, the
// failures of a reply's decoding, the delay between connection attempts, the longest
// Retry-After, the threads of lookups with a deadline, the cap on the connections a Client keeps
// by default (client.hpp states it too), the TLS bytes a read takes
// without reply data, and the versions of the library and of Boost, which the manual
// pages and the performance page state too. Each is read from the page that states it
// and compared with the library's own definition (or the build's, passed in by
// tests/CMakeLists.txt), so they cannot drift apart; and every page a text links exists.
#include <net/weather.hpp>

#include <gtest/gtest.h>

#include "../src/decoding/conditions_reply.hpp"
#include "../src/http/reply_reader.hpp"
#include "../src/http/retry_after.hpp"
#include "../src/transport/address_cache.hpp"
#include "../src/transport/connection_race.hpp"
#include "../src/transport/resolver.hpp"
#include "../src/transport/tls.hpp"

#include <boost/asio/error.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#ifndef NET_WEATHER_README
#error "NET_WEATHER_README must name the README to check"
#endif
#ifndef NET_WEATHER_DOCS
#error "NET_WEATHER_DOCS must name the folder of the documentation pages, docs"
#endif
#ifndef NET_WEATHER_TEXT_FORM_HEADER
#error "NET_WEATHER_TEXT_FORM_HEADER must name include/net/weather/text_form.hpp"
#endif
#ifndef NET_WEATHER_CLIENT_HEADER
#error "NET_WEATHER_CLIENT_HEADER must name include/net/weather/client.hpp"
#endif
#ifndef NET_WEATHER_PERFORMANCE_PAGE
#error "NET_WEATHER_PERFORMANCE_PAGE must name docs/performance.md"
#endif
#ifndef NET_WEATHER_MAN_PAGES
#error "NET_WEATHER_MAN_PAGES must name the folder of the manual pages, tools/man"
#endif
#if !defined(NET_WEATHER_PROJECT_VERSION) || !defined(NET_WEATHER_SOVERSION) || !defined(NET_WEATHER_BOOST_VERSION)
#error "NET_WEATHER_PROJECT_VERSION, NET_WEATHER_SOVERSION and NET_WEATHER_BOOST_VERSION must give the build's versions"
#endif

namespace {

std::vector<std::string> fileLines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> readmeLines() { return fileLines(NET_WEATHER_README); }

// A page under docs/, by its file name.
std::string docsPage(const std::string& name) { return (std::filesystem::path(NET_WEATHER_DOCS) / name).string(); }
std::vector<std::string> docsLines(const std::string& name) { return fileLines(docsPage(name)); }

// White space runs as single spaces, so that a phrase wrapped over lines reads whole.
std::string collapsed(const std::string& text) { return std::regex_replace(text, std::regex(R"(\s+)"), " "); }

std::string fileText(const std::string& path) {
  std::string text;
  for (const auto& line : fileLines(path)) text += line + "\n";
  return text;
}

std::string joinedText(const std::string& path) { return collapsed(fileText(path)); }

// The README and every page under docs/, by the name a failure gives them.
std::map<std::string, std::string> documentationTexts() {
  std::map<std::string, std::string> texts{{"the README", fileText(NET_WEATHER_README)}};
  for (const auto& entry : std::filesystem::directory_iterator(NET_WEATHER_DOCS)) {
    if (entry.path().extension() == ".md") texts["docs/" + entry.path().filename().string()] = fileText(entry.path());
  }
  return texts;
}

// The comment lines (`///`) of a header, joined, without the slashes.
std::string headerComments(const std::string& path) {
  std::string text;
  for (const auto& line : fileLines(path)) {
    const auto start = line.find_first_not_of(' ');
    if (start != std::string::npos && line.compare(start, 3, "///") == 0) text += line.substr(start + 3) + " ";
  }
  return collapsed(text);
}

// Each manual page by its file name, line by line, with the troff escapes of the
// characters the checks below read (quotes, hyphens, backslashes) resolved.
constexpr std::pair<std::string_view, std::string_view> troffEscapes[] = {
    {R"(\(dq)", "\""}, {R"(\-)", "-"}, {R"(\e)", "\\"}};

std::map<std::string, std::string> manPages() {
  std::map<std::string, std::string> pages;
  for (const auto& entry : std::filesystem::directory_iterator(NET_WEATHER_MAN_PAGES)) {
    if (entry.path().extension() != ".1") continue;
    std::string text = fileText(entry.path().string());
    for (const auto& [escape, character] : troffEscapes) {
      for (auto at = text.find(escape); at != std::string::npos; at = text.find(escape, at + 1)) {
        text.replace(at, escape.size(), character);
      }
    }
    pages[entry.path().filename().string()] = text;
  }
  return pages;
}

// Every first group of `pattern` in `text`.
std::vector<std::string> matchesIn(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex expression(pattern);
  for (std::sregex_iterator it(text.begin(), text.end(), expression), end; it != end; ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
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

// docs/decoding.md's "escaped:" item and text_form.hpp's sentence ending in "are escaped"
// name the code points as U+XXXX and ranges as U+XXXX-U+YYYY, `"` and `\` by their
// escapes or names. The text form must change exactly those.
TEST(DocumentedFacts, TheEscapedCodePointsAreTheTextFormsOwn) {
  const std::set<std::uint32_t> escaped = escapedByTheTextForm();

  const std::string item = listItem(docsLines("decoding.md"), "- escaped:");
  ASSERT_FALSE(item.empty()) << "no \"- escaped:\" item in docs/decoding.md";
  std::set<std::uint32_t> onPage = codePointsNamedIn(item);
  onPage.insert({'"', '\\'});
  expectSameCodePoints(onPage, escaped, "docs/decoding.md");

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

// The figure of each row of the reply-limit table (docs/reply-limits.md): "(N bytes)" when the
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
      {"read: too many header fields", limits.headerFields},
  };
}

// The TLS stream's limit on records without reply data, which the reply-limit table
// lists with the reply limits and the Client's comment in client.hpp states.
const std::pair<const std::string, std::uint64_t> tlsLimit{"read: too many TLS bytes without reply data",
                                                           Net::Weather::detail::maxTlsBytesWithoutData};

// The folded field's limit is Boost.Beast's fold buffer, not one of ReplyLimits;
// reply_reader_test checks it to the byte (AFoldedFieldIsReadUpToBeastsFoldBuffer).
const std::set<std::string> notInReplyLimits = {"read: folded header field too large"};

TEST(DocumentedFacts, TheReplyLimitTableIsTheLibrarysOwn) {
  std::map<std::string, std::uint64_t> documented;
  const std::regex row(R"(^\|([^|]*)\|([^|]*)\| `([^`]*)` \|$)");
  for (const auto& line : docsLines("reply-limits.md")) {
    std::smatch match;
    if (!std::regex_match(line, match, row) || !match[3].str().starts_with("read: ")) continue;
    if (notInReplyLimits.contains(match[3].str())) continue;
    documented[match[3].str()] = figureOf(match[2].str());
  }
  auto defined = definedLimits();
  defined.insert(tlsLimit);
  EXPECT_EQ(documented, defined);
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

// The TLS limit's least count of one receive, which the table's row and the
// Client's comment state as "each receive from the socket as at least N bytes".
std::uint64_t leastReceiveCountIn(const std::string& text) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(R"(each receive from the socket as at\s+least\s+([0-9]+) bytes)"))) {
    return 0;
  }
  return std::stoull(match[1].str());
}

// The Client's comment states the TLS limit in a sentence of its own:
// `... 1 MiB (1,048,576 bytes) of TLS records ... at least 512 bytes: "read: ..."`.
TEST(DocumentedFacts, TheHeadersTlsLimitIsTheLibrarysOwn) {
  std::ifstream header(NET_WEATHER_CLIENT_HEADER);
  std::string comment;
  for (std::string line; std::getline(header, line);) {
    if (line.starts_with("///")) comment += line.substr(3);
  }
  std::smatch match;
  ASSERT_TRUE(
      std::regex_search(comment, match, std::regex(R"re((\([0-9,]+ bytes\)) of TLS records[^"]*"(read: [^"]*)")re")))
      << "no TLS limit in client.hpp";
  EXPECT_EQ(std::make_pair(match[2].str(), figureOf(match[1].str())), std::make_pair(tlsLimit.first, tlsLimit.second));
  EXPECT_EQ(leastReceiveCountIn(match[0].str()), Net::Weather::detail::minTlsReceiveCount);
}

TEST(DocumentedFacts, TheTablesTlsLimitCountsReceivesAsTheLibraryDoes) {
  const auto lines = docsLines("reply-limits.md");
  const auto row = std::ranges::find_if(lines, [](const std::string& line) {
    return line.starts_with("|") && line.ends_with("| `" + tlsLimit.first + "` |");
  });
  ASSERT_NE(row, lines.end()) << "no row for the TLS limit in docs/reply-limits.md";
  EXPECT_EQ(leastReceiveCountIn(*row), Net::Weather::detail::minTlsReceiveCount);
}

// A reply from memory that records the size of each read asked of it.
class RecordingSource final : public Net::Weather::detail::ByteSource {
 public:
  explicit RecordingSource(std::string bytes) : bytes_(std::move(bytes)) {}

  std::size_t readSome(char* into, std::size_t size, boost::system::error_code& ec) override {
    asked_.push_back(size);
    const std::size_t n = std::min(size, bytes_.size() - at_);
    ec = n == 0 ? boost::system::error_code(boost::asio::error::eof) : boost::system::error_code();
    std::memcpy(into, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  [[nodiscard]] std::size_t largestRead() const { return asked_.empty() ? 0 : std::ranges::max(asked_); }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
  std::vector<std::size_t> asked_;
};

std::string replyWithBody(std::size_t bodyBytes) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bodyBytes) + "\r\n\r\n" + std::string(bodyBytes, 'x');
}

// What reading `reply` cost: the largest read asked of the source, and the buffer.
std::pair<std::size_t, Net::Weather::detail::ReplyReadCounts> readCosts(const std::string& reply) {
  RecordingSource source(reply);
  Net::Weather::detail::ReplyReadCounts counts;
  const auto read = Net::Weather::detail::readReplyCounting(source, {}, counts);
  EXPECT_TRUE(read.ok());
  return {source.largestRead(), counts};
}

std::uint64_t withoutCommas(const std::string& digits) {
  std::string plain;
  std::ranges::copy_if(digits, std::back_inserter(plain), [](char c) { return c != ','; });
  return std::stoull(plain);
}

// "one 16 KiB read" on docs/reply-limits.md, in getConditions' comment and on the performance
// page is the most the reply reader asks of a socket at once, however long the reply;
// the page's "16,384 bytes for an ordinary reply" is what its buffer then reserves.
TEST(DocumentedFacts, TheReadSizeIsTheReadersOwn) {
  const auto [largestRead, longReply] = readCosts(replyWithBody(std::size_t{256} * 1024));
  const auto [ignored, ordinaryReply] = readCosts(replyWithBody(3600));

  const std::map<std::string, std::string> texts = {
      {"docs/reply-limits.md", joinedText(docsPage("reply-limits.md"))},
      {"client.hpp", headerComments(NET_WEATHER_CLIENT_HEADER)},
      {"docs/performance.md", joinedText(NET_WEATHER_PERFORMANCE_PAGE)},
  };
  for (const auto& [where, text] : texts) {
    const auto figures = matchesIn(text, R"(one ([0-9]+) KiB read)");
    if (where != "docs/performance.md") {
      EXPECT_FALSE(figures.empty()) << where << " gives no read size";
    }
    for (const auto& figure : figures) {
      EXPECT_EQ(std::stoull(figure) * 1024, largestRead) << where << ": one " << figure << " KiB read";
    }
  }
  const auto ordinary = matchesIn(texts.at("docs/performance.md"), R"(([0-9,]+) bytes for an ordinary reply)");
  ASSERT_EQ(ordinary.size(), 1U) << "docs/performance.md gives no buffer size for an ordinary reply";
  EXPECT_EQ(withoutCommas(ordinary[0]), ordinaryReply.bufferCapacity);
  EXPECT_LE(ordinaryReply.bufferCapacity, longReply.bufferCapacity);
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The nesting limit of docs/robustness.md and docs/errors.md is maxJsonDepth, and the depth at which the document
// reader and a reply's decoding (its own parse) both start to fail.
TEST(DocumentedFacts, TheNestingLimitIsTheReadersOwn) {
  std::vector<std::string> figures = matchesIn(joinedText(docsPage("robustness.md")), R"(deeper than ([0-9]+) levels)");
  const auto named = matchesIn(joinedText(docsPage("errors.md")), R"(`maxJsonDepth` \(([0-9]+)\))");
  EXPECT_FALSE(figures.empty()) << "docs/robustness.md says nothing of \"deeper than N levels\"";
  EXPECT_FALSE(named.empty()) << "docs/errors.md gives no figure for `maxJsonDepth`";
  figures.insert(figures.end(), named.begin(), named.end());
  for (const auto& figure : figures) {
    const std::size_t depth = std::stoull(figure);
    EXPECT_EQ(depth, Net::Weather::maxJsonDepth) << "docs: " << figure;
    EXPECT_TRUE(Net::Weather::parseJsonDocument(nested(depth)).has_value()) << depth;
    const auto tooDeep = Net::Weather::parseJsonDocument(nested(depth + 1));
    EXPECT_TRUE(!tooDeep && tooDeep.error().starts_with("JSON too deep")) << depth + 1;
    EXPECT_EQ(Net::Weather::detail::decodeReplyBody(nested(depth)).failure,
              Net::Weather::detail::replyNotAnObjectMessage)
        << depth;
    EXPECT_TRUE(Net::Weather::detail::decodeReplyBody(nested(depth + 1)).failure.starts_with("JSON too deep"))
        << depth + 1;
  }
}

// The failures of a reply's decoding that are neither the reader's nor the decoder's.
const std::set<std::string> replyFailures = {
    std::string(Net::Weather::detail::replyNotAnObjectMessage),
    std::string(Net::Weather::detail::replyWithoutObservationMessage),
    std::string(Net::Weather::detail::replyTooLargeMessage),
};

// The texts between double quotes in `text`, a backslash escaping the next character.
std::set<std::string> quotedIn(const std::string& text) {
  std::set<std::string> quoted;
  for (const auto& literal : matchesIn(text, R"re("((?:[^"\\]|\\.)*)")re")) {
    quoted.insert(std::regex_replace(literal, std::regex(R"(\\(.))"), "$1"));
  }
  return quoted;
}

// docs/errors.md's and failure()'s lists of those failures hold each once and nothing
// else, and every example of a failure in the README, the pages under docs/ and the
// manual pages is one of them or the reader's or the decoder's.
TEST(DocumentedFacts, TheReplyFailuresAreTheDecodersOwn) {
  const std::string errors = joinedText(docsPage("errors.md"));
  std::smatch sentence;
  ASSERT_TRUE(std::regex_search(errors, sentence,
                                std::regex(R"(`ConditionsReply::failure\(\)` is the reader's message, the decoder's )"
                                           R"(\(below\), ([^.]*)\.)")))
      << "no list of the reply's failures in docs/errors.md";
  std::set<std::string> onPage;
  for (const auto& message : matchesIn(sentence[1].str(), R"(`([^`]*)`)")) onPage.insert(message);
  EXPECT_EQ(onPage, replyFailures) << "docs/errors.md";

  const std::string comments = headerComments(NET_WEATHER_CLIENT_HEADER);
  const auto start = comments.find("the decoder's (");
  const auto listed = comments.find("), ", start);
  const auto end = comments.find("It never shows", listed);
  ASSERT_TRUE(start != std::string::npos && listed != std::string::npos && end != std::string::npos)
      << "no list of the reply's failures in client.hpp";
  EXPECT_EQ(quotedIn(comments.substr(listed, end - listed)), replyFailures) << "client.hpp";

  // An example ends with its line, at a ")" or a closing quote; weather-now's
  // "; retry after N s" after the failure is not part of it.
  std::map<std::string, std::string> texts = manPages();
  texts.merge(documentationTexts());
  std::size_t examples = 0;
  for (const auto& [where, text] : texts) {
    for (auto message : matchesIn(text, R"re(HTTP [0-9]{3}: ((?:[^()"\n]|"[^"\n]*")*)[)"])re")) {
      message = std::regex_replace(message, std::regex(R"(; retry after [0-9]+ s$)"), "");
      if (message.starts_with("JSON ") || message.starts_with("key \"") || message.starts_with("expected ")) continue;
      ++examples;
      EXPECT_TRUE(replyFailures.contains(message)) << where << ": \"" << message << "\" is no failure of a reply";
    }
  }
  EXPECT_GE(examples, 2U) << "docs/weather-now.md and weather-now.1 each show a reply's failure";
}

// A version as the texts state it, by the pattern that finds it, and what it must be.
struct StatedVersion {
  const char* pattern;
  std::string expected;
};

// The library's version, its soname's and Boost's, wherever the README, the pages
// under docs/ and the manual pages state them; each pattern is found at least once.
TEST(DocumentedFacts, TheVersionsAreTheBuildsOwn) {
  const std::string version = NET_WEATHER_PROJECT_VERSION;
  const std::string majorMinor = version.substr(0, version.find('.', version.find('.') + 1));
  const std::vector<StatedVersion> stated = {
      {R"(\(netweather\) ([0-9][0-9.]*[0-9]))", version},                             // weather-now --version
      {R"re(\.TH [^ ]+ [0-9] "[^"]*" "netweather ([0-9][0-9.]*[0-9])")re", version},  // a manual page's footer
      {R"(libnetweather\.so\.([0-9][0-9.]*[0-9]))", NET_WEATHER_SOVERSION},
      {R"(`libnetweather([0-9][0-9.]*[0-9])`)", NET_WEATHER_SOVERSION},  // the runtime package
      {R"(find_package\(NetWeather ([0-9][0-9.]*[0-9])\))", majorMinor},
      {R"(accepts only ([0-9]+\.[0-9]+)\.x)", majorMinor},
      {R"(Boost ([0-9]+\.[0-9]+))", NET_WEATHER_BOOST_VERSION},
      {R"(libboost(?:-[a-z]+)?([0-9]+\.[0-9]+)-dev)", NET_WEATHER_BOOST_VERSION},
  };
  std::map<std::string, std::string> texts;
  for (const auto& [page, text] : manPages()) texts[page] = collapsed(text);
  ASSERT_GE(texts.size(), 4U) << "no manual pages in " << NET_WEATHER_MAN_PAGES;
  for (const auto& [where, text] : documentationTexts()) texts[where] = collapsed(text);
  for (const auto& [pattern, expected] : stated) {
    std::size_t found = 0;
    for (const auto& [where, text] : texts) {
      for (const auto& figure : matchesIn(text, pattern)) {
        ++found;
        EXPECT_EQ(figure, expected) << where << ", as " << pattern;
      }
    }
    EXPECT_GT(found, 0U) << "no text states a version as " << pattern;
  }
}

// "an attempt that has not connected within N ms no longer holds up the next address"
TEST(DocumentedFacts, TheConnectionAttemptDelayIsTheLibrarysOwn) {
  const std::string calls = joinedText(docsPage("calls.md"));
  std::smatch match;
  ASSERT_TRUE(std::regex_search(calls, match, std::regex(R"(within ([0-9]+) ms no longer holds up)")))
      << "no connection attempt delay in docs/calls.md";
  EXPECT_EQ(std::stoll(match[1].str()), Net::Weather::detail::connectionAttemptDelay.count());
}

// "365 days (31,536,000 s)", the longest wait retryAfter() gives, in docs/calls.md and
// in client.hpp, is maxRetryAfter, and what a far longer Retry-After reads as.
TEST(DocumentedFacts, TheLongestRetryAfterIsTheLibrarysOwn) {
  using Net::Weather::maxRetryAfter;
  const auto arrived = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  EXPECT_EQ(Net::Weather::detail::retryAfterDelay("99999999999999999999", arrived, maxRetryAfter), maxRetryAfter);
  const std::map<std::string, std::string> texts = {
      {"docs/calls.md", joinedText(docsPage("calls.md"))},
      {"client.hpp", headerComments(NET_WEATHER_CLIENT_HEADER)},
  };
  for (const auto& [where, text] : texts) {
    std::size_t found = 0;
    const std::regex figure(R"(([0-9]+) days \(([0-9,]+) s\))");
    for (std::sregex_iterator it(text.begin(), text.end(), figure), end; it != end; ++it, ++found) {
      EXPECT_EQ(std::stoll((*it)[1].str()), std::chrono::duration_cast<std::chrono::days>(maxRetryAfter).count())
          << where << ": " << it->str();
      EXPECT_EQ(withoutCommas((*it)[2].str()), static_cast<std::uint64_t>(maxRetryAfter.count()))
          << where << ": " << it->str();
    }
    EXPECT_GT(found, 0U) << where << " gives no longest Retry-After";
  }
}

// "on one of N threads that the process keeps", "While all N are held", "holds N threads"
TEST(DocumentedFacts, TheLookupThreadsAreTheResolversOwn) {
  const std::string calls = joinedText(docsPage("calls.md"));
  std::vector<std::string> counts;
  for (const char* pattern : {R"(on one of ([0-9]+) threads that the process keeps)", R"(While all ([0-9]+) are held)",
                              R"(holds ([0-9]+) threads and their sockets)"}) {
    const auto found = matchesIn(calls, pattern);
    EXPECT_EQ(found.size(), 1U) << pattern;
    counts.insert(counts.end(), found.begin(), found.end());
  }
  EXPECT_EQ(counts, std::vector<std::string>(3, std::to_string(Net::Weather::detail::lookupThreads)));
}

// "keeps a name's addresses for N s", "for at most N host and port pairs", "at most N s after"
TEST(DocumentedFacts, TheKeptAddressesAreTheResolversOwn) {
  const std::string calls = joinedText(docsPage("calls.md"));
  const std::map<std::string, std::string> figures = {
      {R"(keeps a name's addresses for ([0-9]+) s)", std::to_string(Net::Weather::detail::addressCacheTime.count())},
      {R"(for at most ([0-9]+) host and port pairs)", std::to_string(Net::Weather::detail::addressCacheEntries)},
      {R"(is seen at most ([0-9]+) s after it changed)",
       std::to_string(Net::Weather::detail::addressCacheTime.count())},
  };
  for (const auto& [pattern, figure] : figures) {
    EXPECT_EQ(matchesIn(calls, pattern), std::vector<std::string>{figure}) << pattern;
  }
}

// The fields of a struct of client.hpp, in order: each member line of its body.
std::vector<std::string> fieldsOf(const std::vector<std::string>& header, const std::string& name) {
  std::vector<std::string> fields;
  const auto start = std::ranges::find(header, "struct " + name + " {");
  const std::regex member(R"(^  [A-Za-z_:<>]+ ([A-Za-z]+)(?:\{| =).*;$)");
  for (auto line = start; line != header.end() && *line != "};"; ++line) {
    std::smatch match;
    if (std::regex_match(*line, match, member)) fields.push_back(match[1].str());
  }
  return fields;
}

// Every field of ClientOptions as code names it, those of its policies as `retry.attempts`.
std::set<std::string> declaredOptions() {
  const auto header = fileLines(NET_WEATHER_CLIENT_HEADER);
  const std::map<std::string, std::string> policies = {
      {"retry", "RetryPolicy"}, {"rateLimit", "RateLimit"}, {"cache", "CachePolicy"}};
  std::set<std::string> options;
  for (const auto& field : fieldsOf(header, "ClientOptions")) {
    if (!policies.contains(field)) {
      options.insert(field);
      continue;
    }
    for (const auto& inner : fieldsOf(header, policies.at(field))) options.insert(field + "." + inner);
  }
  return options;
}

std::string asMilliseconds(std::chrono::milliseconds time) { return std::to_string(time.count()) + " ms"; }
std::string asBytes(std::size_t bytes) { return std::to_string(bytes) + " bytes"; }
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Each option's default, in the units documentedDefault() reads a cell in.
std::map<std::string, std::string> definedDefaults() {
  const Net::Weather::ClientOptions options{};
  std::ostringstream perSecond;
  perSecond << options.rateLimit.perSecond;
  return {
      {"service", quoted(options.service)},
      {"timeout", asMilliseconds(options.timeout)},
      {"caFile", quoted(options.caFile)},
      {"retry.attempts", std::to_string(options.retry.attempts)},
      {"retry.baseDelay", asMilliseconds(options.retry.baseDelay)},
      {"retry.maxDelay", asMilliseconds(options.retry.maxDelay)},
      {"retry.maxCooldown", asMilliseconds(options.retry.maxCooldown)},
      {"rateLimit.perSecond", perSecond.str()},
      {"rateLimit.burst", std::to_string(options.rateLimit.burst)},
      {"idleTimeout", asMilliseconds(options.idleTimeout)},
      {"idleConnections", std::to_string(options.idleConnections)},
      {"cache.entries", std::to_string(options.cache.entries)},
      {"cache.bytes", asBytes(options.cache.bytes)},
      {"cache.staleIfError", asMilliseconds(options.cache.staleIfError)},
      {"proxy", quoted(options.proxy)},
      {"noProxy", quoted(options.noProxy)},
  };
}

// A default cell as written in the README, `""`, "N", "N ms", "N s", "N min",
// "N KiB" or "N MiB", in milliseconds or bytes; what follows the figure (a note in
// parentheses) is not read.
std::string documentedDefault(const std::string& cell) {
  if (cell.starts_with("`\"\"`")) return quoted("");
  std::smatch match;
  if (!std::regex_search(cell, match, std::regex(R"(^([0-9]+(?:\.[0-9]+)?)(?: (ms|s|min|KiB|MiB))?(?: |$))"))) {
    return "unreadable: " + cell;
  }
  const std::string figure = match[1].str(), unit = match[2].str();
  const std::map<std::string, std::pair<std::uint64_t, std::string>> units = {{"ms", {1, " ms"}},
                                                                              {"s", {1000, " ms"}},
                                                                              {"min", {60'000, " ms"}},
                                                                              {"KiB", {1024, " bytes"}},
                                                                              {"MiB", {1024 * 1024, " bytes"}}};
  if (unit.empty()) return figure;
  return std::to_string(std::stoull(figure) * units.at(unit).first) + units.at(unit).second;
}

// The README's options table names every field of ClientOptions and its policies
// once, each with the default that ClientOptions{} has.
TEST(DocumentedFacts, TheOptionsTableIsClientOptionsOwn) {
  std::map<std::string, std::string> documented;
  std::vector<std::string> named;
  const std::regex row(R"(^\| `([A-Za-z.]+)` \| ([^|]*[^ |]) \|.*\|$)");
  for (const auto& line : readmeLines()) {
    std::smatch match;
    if (!std::regex_match(line, match, row)) continue;
    named.push_back(match[1].str());
    documented[match[1].str()] = documentedDefault(match[2].str());
  }
  EXPECT_EQ(named.size(), documented.size()) << "an option is listed twice in the README";
  std::set<std::string> listed;
  for (const auto& [option, ignored] : documented) listed.insert(option);
  EXPECT_EQ(listed, declaredOptions()) << "the README's options table and client.hpp's fields";
  EXPECT_EQ(documented, definedDefaults());
}

// The targets of the links `[text](target)` of a Markdown text that point into the
// source tree: not to another site, nor to a place on the same page.
std::vector<std::string> localLinks(const std::string& text) {
  std::vector<std::string> links;
  for (auto target : matchesIn(text, R"(\]\(([^)\s]+)\))")) {
    if (target.starts_with("http://") || target.starts_with("https://") || target.starts_with("#")) continue;
    links.push_back(target.substr(0, target.find('#')));
  }
  return links;
}

// Every page the README and the pages under docs/ link exists, and the README links
// each page under docs/, so that none is left where no reader finds it.
TEST(DocumentedFacts, EveryLinkedPageExists) {
  const auto readmeFolder = std::filesystem::path(NET_WEATHER_README).parent_path();
  std::set<std::string> linkedFromReadme;
  for (const auto& [where, text] : documentationTexts()) {
    const auto folder = where == "the README" ? readmeFolder : std::filesystem::path(NET_WEATHER_DOCS);
    for (const auto& link : localLinks(text)) {
      EXPECT_TRUE(std::filesystem::is_regular_file(folder / link)) << where << " links " << link << ", not a file";
      if (where == "the README") linkedFromReadme.insert(link);
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(NET_WEATHER_DOCS)) {
    const std::string page = "docs/" + entry.path().filename().string();
    if (entry.path().extension() != ".md" || page == "docs/mainpage.md") continue;  // Doxygen's, not a reader's
    EXPECT_TRUE(linkedFromReadme.contains(page)) << "the README does not link " << page;
  }
}

// "in flight at once, up to 64", the default cap on kept connections, in
// docs/options.md and in client.hpp, and the page's "The cap of 64", are
// idleConnectionsForCallsInFlight.
TEST(DocumentedFacts, TheKeptConnectionsCapIsTheLibrarysOwn) {
  const std::string cap = std::to_string(Net::Weather::idleConnectionsForCallsInFlight);
  const std::string options = joinedText(docsPage("options.md"));
  const std::string header = headerComments(NET_WEATHER_CLIENT_HEADER);
  const std::vector<std::pair<std::string, std::vector<std::string>>> stated = {
      {"docs/options.md", matchesIn(options, R"(in flight at once, up to ([0-9]+))")},
      {"docs/options.md", matchesIn(options, R"(The cap of ([0-9]+))")},
      {"client.hpp", matchesIn(header, R"(in flight at once, up to ([0-9]+))")},
  };
  for (const auto& [where, figures] : stated) {
    EXPECT_FALSE(figures.empty()) << where << " states no cap on kept connections";
    for (const auto& figure : figures) EXPECT_EQ(figure, cap) << where;
  }
}

}  // namespace
