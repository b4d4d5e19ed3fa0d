// Running Boost.JSON's validating SAX parser over the whole of a text with a handler
// of ours: its options, the handler callbacks every handler shares, and the failure
// in the reader's own words.
#pragma once

#include <net/weather/decode_result.hpp>
#include <net/weather/json.hpp>

#include "parse_go_on.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Net::Weather::detail {

// What every handler of ours shares: no size limits of Boost's own (the reply limits
// bound the input), and comments, which are not enabled, ignored.
struct ParseHandlerBase {
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  static bool on_document_begin(boost::json::error_code& /*ec*/) { return true; }
  static bool on_document_end(boost::json::error_code& /*ec*/) { return true; }
  static bool on_comment_part(boost::json::string_view /*part*/, boost::json::error_code& /*ec*/) { return true; }
  static bool on_comment(boost::json::string_view /*comment*/, boost::json::error_code& /*ec*/) { return true; }
};

// Whether `text` lies within `input`: a text the parser hands over whole as it stands
// in the input, rather than decoded into a buffer of its own.
[[nodiscard]] inline bool liesWithin(boost::json::string_view text, std::string_view input) noexcept {
  const auto begin = reinterpret_cast<std::uintptr_t>(input.data());
  const auto at = reinterpret_cast<std::uintptr_t>(text.data());
  return at >= begin && at - begin <= input.size() && text.size() <= input.size() - (at - begin);
}

// Where `text`, which lies within `input`, starts in it.
[[nodiscard]] inline std::size_t offsetWithin(boost::json::string_view text, std::string_view input) noexcept {
  return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(text.data()) -
                                  reinterpret_cast<std::uintptr_t>(input.data()));
}

// The reader's options: standard JSON only, nested at most maxJsonDepth deep.
[[nodiscard]] boost::json::parse_options readerOptions() noexcept;

// The failure of a parse that stopped after `used` bytes of `bytes` with `ec`:
// "JSON <problem> at byte <offset>", say "JSON syntax error at byte 7".
[[nodiscard]] DecodeFailure readerFailure(const boost::json::error_code& ec, std::string_view bytes, std::size_t used);

// The failure of a parse that ran out of memory.
inline constexpr std::string_view documentTooLargeMessage = "JSON document too large for the memory available";

// Parses the whole of `bytes` with `parser`, which must be new: nothing when `bytes`
// is one JSON text, else the failure. Whatever the handler throws passes through.
template <class Handler>
[[nodiscard]] std::optional<DecodeFailure> parseWhole(boost::json::basic_parser<Handler>& parser,
                                                      std::string_view bytes) {
  boost::json::error_code ec;
  const std::size_t used = parser.write_some(false, bytes.data(), bytes.size(), ec);
  if (ec) return readerFailure(ec, bytes, used);
  if (used != bytes.size()) return readerFailure(boost::json::error::extra_data, bytes, used);
  return std::nullopt;
}

// How a parse in slices ended: complete when it has no failure.
struct SlicedParseEnd {
  std::optional<DecodeFailure> failure;
  bool stopped = false;  // goOn said no; failure is parseStoppedMessage
  // The failure came after the first cut between slices, or just before it, where
  // the parser may place it elsewhere than a parse in one write would: a token or a
  // string the cut fell in may be blamed at another byte than where the whole parse
  // blames it, however far on in the string the failure is.
  bool mayBeMisplaced = false;
};

// How close before a cut a failure may be where the cut moved it: past the longest
// token the parser takes in one piece when it can (a pair of \u escapes, 12 bytes).
inline constexpr std::size_t cutShadowBytes = 32;

// Parses `bytes` with `parser`, which must be new, `sliceBytes` at a time, asking
// `goOn` before each slice after the first; a text of one slice goes in one write,
// as parseWhole parses it. Whatever the handler or goOn throws passes through.
template <class Handler>
[[nodiscard]] SlicedParseEnd parseSlices(boost::json::basic_parser<Handler>& parser, std::string_view bytes,
                                         ParseGoOn goOn, std::size_t sliceBytes) {
  boost::json::error_code ec;
  std::size_t cut = 0;  // where the slice now parsed begins
  const std::size_t length = std::max<std::size_t>(sliceBytes, 1);
  for (;;) {
    if (cut > 0 && !goOn()) return {DecodeFailure{std::string(parseStoppedMessage)}, true, false};
    const bool last = bytes.size() - cut <= length;
    const std::size_t sliceLength = last ? bytes.size() - cut : length;
    // A slice before the last says more is to come: the parser takes it whole unless
    // the text fails or ends in it.
    const std::size_t used = parser.write_some(!last, bytes.data() + cut, sliceLength, ec);
    const std::size_t at = cut + used;
    const bool misplaced = cut > 0 || (!last && at + cutShadowBytes > length);
    if (ec) return {readerFailure(ec, bytes, at), false, misplaced};
    if (used != sliceLength) return {readerFailure(boost::json::error::extra_data, bytes, at), false, misplaced};
    if (last) return {};
    cut = at;
  }
}

}  // namespace Net::Weather::detail
