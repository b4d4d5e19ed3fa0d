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
  // The failure came within a few bytes of a cut between slices, before or after it,
  // where the parser may place it elsewhere than a parse in one write would: a token
  // cut short (a literal, an escape, a character's bytes) may be blamed at the byte
  // that fails rather than where it begins, or a byte before the slice.
  bool nearCut = false;
};

// How close to a cut a failure may be where the cut moved it: past the longest token
// the parser resumes within (a pair of \u escapes, 12 bytes).
inline constexpr std::size_t cutShadowBytes = 32;

// Parses `bytes` with `parser`, which must be new: `firstSliceBytes` first, then
// `sliceBytes` at a time, asking `goOn` before each slice after the first; a text no
// longer than the first slice goes in one write. Whatever the handler or goOn
// throws passes through.
template <class Handler>
[[nodiscard]] SlicedParseEnd parseSlices(boost::json::basic_parser<Handler>& parser, std::string_view bytes,
                                         ParseGoOn goOn, std::size_t firstSliceBytes, std::size_t sliceBytes) {
  boost::json::error_code ec;
  std::size_t cut = 0;  // where the slice now parsed begins
  std::size_t length = std::max<std::size_t>(firstSliceBytes, 1);
  for (;;) {
    if (cut > 0 && !goOn()) return {DecodeFailure{std::string(parseStoppedMessage)}, true, false};
    const bool last = bytes.size() - cut <= length;
    if (last) length = bytes.size() - cut;
    // A slice before the last says more is to come: the parser takes it whole unless
    // the text fails or ends in it.
    const std::size_t used = parser.write_some(!last, bytes.data() + cut, length, ec);
    // Where the parser stopped, which it may place a few bytes ahead of the slice it
    // was given when it blames a token begun before.
    const std::size_t at = cut + used;
    const bool nearCut = (cut > 0 && at < cut + cutShadowBytes) || (!last && at + cutShadowBytes > cut + length);
    if (ec) return {readerFailure(ec, bytes, at), false, nearCut};
    if (used != length) return {readerFailure(boost::json::error::extra_data, bytes, at), false, nearCut};
    if (last) return {};
    cut = at;
    length = std::max<std::size_t>(sliceBytes, 1);
  }
}

// Parses the whole of `bytes` as parseWhole does, failing with the same failure at
// the same byte, but a text longer than `sliceBytes` in slices, asking `goOn` before
// each slice after the first and stopping at its first no. `makeParser()` gives a
// new parser in `parser`; a failure just after a cut is found again by a second
// parse whose cuts lie half a slice away from the first's.
template <class Handler, class MakeParser>
[[nodiscard]] SlicedParseEnd parseInSlices(std::optional<boost::json::basic_parser<Handler>>& parser,
                                           const MakeParser& makeParser, std::string_view bytes, ParseGoOn goOn,
                                           std::size_t sliceBytes) {
  makeParser();
  auto end = parseSlices(*parser, bytes, goOn, sliceBytes, sliceBytes);
  if (!end.nearCut || sliceBytes / 2 <= cutShadowBytes) return end;
  makeParser();
  end = parseSlices(*parser, bytes, goOn, sliceBytes / 2, sliceBytes);
  end.nearCut = false;
  return end;
}

}  // namespace Net::Weather::detail
