#include "member_capture.hpp"

#include "sax_parse.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace Net::Weather::detail {

using boost::json::error_code;
using boost::json::string_view;

// Follows the parse events and keeps what captureMembers answers with. The member's
// value, at depth 1, directly follows its key; so does an inner value at depth 2,
// within the member's object. A string or number may arrive in parts: its first part
// starts the value.
class MemberCapturer : public ParseHandlerBase {
 public:
  // `goOn`, when given, is asked every so many values, and a no stops the parse.
  MemberCapturer(std::string_view input, std::string_view member, std::span<const std::string_view> innerKeys,
                 std::optional<ParseGoOn> goOn = std::nullopt)
      : goOn_(goOn),
        input_(input),
        member_(member),
        innerKeys_(innerKeys),
        longestKey_(member.size()),
        memberKeyLength_(lengthBit(member.size())) {
    for (std::size_t i = 0; i < innerKeys.size(); ++i) {
      longestKey_ = std::max(longestKey_, innerKeys[i].size());
      innerKeyLengths_ |= lengthBit(innerKeys[i].size());
      if (i < indexedKeys) innerKeysOfLength_[lengthSlot(innerKeys[i].size())] |= std::uint64_t{1} << i;
    }
    captured_.innerKeys = innerKeys;
    captured_.innerValues.resize(innerKeys.size());
  }

  bool on_array_begin(error_code& ec) { return goesOn(ec) && openContainer(JsonKind::Array); }
  bool on_object_begin(error_code& ec) { return goesOn(ec) && openContainer(JsonKind::Object); }
  bool on_array_end(std::size_t /*size*/, error_code& /*ec*/) { return closeContainer(); }
  bool on_object_end(std::size_t /*size*/, error_code& /*ec*/) { return closeContainer(); }

  bool on_key_part(string_view s, std::size_t /*size*/, error_code& /*ec*/) {
    if (keyMatters()) gatherKeyPart(s);
    return true;
  }
  bool on_key(string_view s, std::size_t /*size*/, error_code& /*ec*/) {
    if (!keyMatters()) return true;
    if (!keyInParts_ && (wantedKeyLengths() & lengthBit(s.size())) == 0) {
      target_ = Target::nothing;  // no wanted key has this length
      return true;
    }
    return closeKey(s);
  }

  bool on_string_part(string_view s, std::size_t /*size*/, error_code& /*ec*/) { return textPart(JsonKind::String, s); }
  bool on_string(string_view s, std::size_t /*size*/, error_code& ec) {
    return goesOn(ec) && (dropsText() || textEnd(JsonKind::String, s));
  }
  bool on_number_part(string_view s, error_code& /*ec*/) { return textPart(JsonKind::Number, s); }
  bool on_int64(std::int64_t /*value*/, string_view s, error_code& ec) {
    return goesOn(ec) && (dropsText() || textEnd(JsonKind::Number, s));
  }
  bool on_uint64(std::uint64_t /*value*/, string_view s, error_code& ec) {
    return goesOn(ec) && (dropsText() || textEnd(JsonKind::Number, s));
  }
  bool on_double(double /*value*/, string_view s, error_code& ec) {
    return goesOn(ec) && (dropsText() || textEnd(JsonKind::Number, s));
  }
  bool on_bool(bool /*value*/, error_code& ec) {
    if (!goesOn(ec)) return false;
    startValue(JsonKind::Boolean);
    return true;
  }
  bool on_null(error_code& ec) {
    if (!goesOn(ec)) return false;
    startValue(JsonKind::Null);
    return true;
  }

  CapturedMembers take() { return std::move(captured_); }
  // Whether the go-on stopped the parse.
  [[nodiscard]] bool stopped() const { return stopped_; }

 private:
  enum class Target : unsigned char { nothing, member, innerValue };

  // How many values pass between two questions to the go-on: tens of microseconds.
  static constexpr unsigned valuesPerAsk = 1024;

  // Whether the parse goes on at this value; when the go-on says no, the parser
  // stops with `ec` (any code: stopped() tells).
  bool goesOn(error_code& ec) {
    if (!goOn_ || --valuesUntilAsk_ != 0) return true;
    valuesUntilAsk_ = valuesPerAsk;
    if ((*goOn_)()) return true;
    stopped_ = true;
    ec = boost::json::error::exception;
    return false;
  }

  // Lengths below 64 as bits of a mask, so that most keys are told apart by length
  // alone; longer ones all share the top bit.
  static std::size_t lengthSlot(std::size_t length) { return std::min<std::size_t>(length, 63); }
  static std::uint64_t lengthBit(std::size_t length) { return std::uint64_t{1} << lengthSlot(length); }

  // Whether two texts of one length are the same: most keys that are not differ in
  // their first 8 bytes, compared at once rather than by a call to memcmp.
  static bool sameOfLength(std::string_view a, std::string_view b) {
    if (a.size() >= 8) {
      std::uint64_t headA = 0;
      std::uint64_t headB = 0;
      std::memcpy(&headA, a.data(), 8);
      std::memcpy(&headB, b.data(), 8);
      if (headA != headB) return false;
    }
    return a == b;
  }

  // The first inner key equal to `key`, or innerKeys_.size(): among the first
  // indexedKeys only those of its length are compared, and any further ones in turn.
  [[nodiscard]] std::size_t findInnerKey(std::string_view key) const {
    for (std::uint64_t candidates = innerKeysOfLength_[lengthSlot(key.size())]; candidates != 0;
         candidates &= candidates - 1) {
      const auto i = static_cast<std::size_t>(std::countr_zero(candidates));
      if (sameOfLength(innerKeys_[i], key)) return i;
    }
    for (std::size_t i = indexedKeys; i < innerKeys_.size(); ++i) {
      if (innerKeys_[i] == key) return i;
    }
    return innerKeys_.size();
  }

  // Keys at depth 1 are the root's, and at depth 2 within the member, the member's.
  [[nodiscard]] bool keyMatters() const { return depth_ == 1 || (insideMember_ && depth_ == 2); }
  [[nodiscard]] std::uint64_t wantedKeyLengths() const { return depth_ == 1 ? memberKeyLength_ : innerKeyLengths_; }

  // A key only needs its bytes kept up to the longest wanted key's length.
  void gatherKeyPart(string_view part) {
    keyInParts_ = true;
    if (keyTooLong_ || keyParts_.size() + part.size() > longestKey_) {
      keyTooLong_ = true;
      return;
    }
    keyParts_.append(part.data(), part.size());
  }

  [[gnu::noinline]] bool closeKey(string_view last) {
    std::string_view key(last.data(), last.size());
    if (keyInParts_) {
      gatherKeyPart(last);
      key = keyParts_;
    }
    const bool tooLong = keyTooLong_;  // only a key in parts can be
    if (depth_ == 1) {
      target_ = !tooLong && key == member_ ? Target::member : Target::nothing;
    } else {
      innerIndex_ = tooLong ? innerKeys_.size() : findInnerKey(key);
      target_ = innerIndex_ == innerKeys_.size() ? Target::nothing : Target::innerValue;
    }
    keyParts_.clear();
    keyInParts_ = false;
    keyTooLong_ = false;
    return true;
  }

  // A value begins: the root, the member, an inner value or none of these. Returns
  // the inner value's place, if it is one.
  CapturedValue* startValue(JsonKind kind) {
    if (depth_ == 0) captured_.rootKind = kind;
    switch (std::exchange(target_, Target::nothing)) {
      case Target::member:
        // A later member of the same name replaces this one and all it held.
        captured_.memberKind = kind;
        for (auto& value : captured_.innerValues) value.reset();
        return nullptr;
      case Target::innerValue: return &captured_.innerValues[innerIndex_].emplace(kind);
      case Target::nothing: return nullptr;
    }
    return nullptr;
  }

  bool textPart(JsonKind kind, string_view part) {
    if (!inText_) {
      inText_ = true;
      textValue_ = startValue(kind);
      if (textValue_ != nullptr) textValue_->decoded_ = true;
    }
    if (textValue_ != nullptr) textValue_->decodedText_.append(part.data(), part.size());
    return true;
  }

  // Whether a string or number now ending is nothing to keep, as most are: neither
  // the root, nor the member, nor an inner value, nor one that arrived in parts.
  [[nodiscard]] bool dropsText() const { return target_ == Target::nothing && !inText_ && depth_ != 0; }

  [[gnu::noinline]] bool textEnd(JsonKind kind, string_view last) {
    if (inText_) {
      textPart(kind, last);
    } else if (CapturedValue* value = startValue(kind); value != nullptr) {
      if (liesWithin(last, input_)) {
        value->inputText_ = std::string_view(last.data(), last.size());
      } else {
        value->decoded_ = true;
        value->decodedText_.assign(last.data(), last.size());
      }
    }
    inText_ = false;
    textValue_ = nullptr;
    return true;
  }

  bool openContainer(JsonKind kind) {
    const bool isMember = target_ == Target::member;
    startValue(kind);
    ++depth_;
    if (isMember && kind == JsonKind::Object) insideMember_ = true;
    return true;
  }

  bool closeContainer() {
    if (insideMember_ && depth_ == 2) insideMember_ = false;  // the member's object ends
    --depth_;
    return true;
  }

  std::optional<ParseGoOn> goOn_;
  unsigned valuesUntilAsk_ = valuesPerAsk;
  bool stopped_ = false;
  std::string_view input_;
  std::string_view member_;
  std::span<const std::string_view> innerKeys_;
  std::size_t longestKey_;
  std::uint64_t memberKeyLength_;      // lengthBit of the member's name
  std::uint64_t innerKeyLengths_ = 0;  // lengthBit of each inner key
  // For each lengthSlot, a bit for each of the first indexedKeys inner keys of that
  // length, so that a key is compared with those alone.
  static constexpr std::size_t indexedKeys = 64;
  std::array<std::uint64_t, 64> innerKeysOfLength_{};
  CapturedMembers captured_;

  std::size_t depth_ = 0;  // containers open now
  bool insideMember_ = false;
  Target target_ = Target::nothing;  // what the next value at this depth is
  std::size_t innerIndex_ = 0;       // which inner value, when it is one
  std::string keyParts_;
  bool keyInParts_ = false;
  bool keyTooLong_ = false;
  bool inText_ = false;                 // a string or number has arrived in part
  CapturedValue* textValue_ = nullptr;  // where its parts go, if it is kept
};

std::optional<DecodeFailure> captureMembers(std::string_view bytes, std::string_view member,
                                            std::span<const std::string_view> innerKeys, CapturedMembers& captured,
                                            ParseGoOn goOn, std::size_t sliceBytes) {
  try {
    std::optional<boost::json::basic_parser<MemberCapturer>> parser;
    parser.emplace(readerOptions(), bytes, member, innerKeys);
    auto end = parseSlices(*parser, bytes, goOn, sliceBytes);
    if (end.mayBeMisplaced) {
      // Found again in one write, where the whole parse finds it; the handler stops
      // between values when goOn says no.
      parser.emplace(readerOptions(), bytes, member, innerKeys, goOn);
      end = {parseWhole(*parser, bytes), false, false};
      if (parser->handler().stopped()) end = {DecodeFailure{std::string(parseStoppedMessage)}, true, false};
    }
    captured = parser->handler().take();
    captured.stopped = end.stopped;
    return std::move(end.failure);
  } catch (const std::bad_alloc&) {
    return DecodeFailure{std::string(documentTooLargeMessage)};
  }
}

}  // namespace Net::Weather::detail
