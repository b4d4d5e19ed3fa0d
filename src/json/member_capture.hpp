// The JSON reader's parse of a document of which only a few members are wanted: it
// checks everything and keeps no document.
#pragma once

#include <net/weather/decode_result.hpp>
#include <net/weather/json.hpp>
#include <net/weather/lifetimebound.hpp>

#include "parse_go_on.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Net::Weather::detail {

// A value kept by captureMembers: its kind, and a string's or a number's text, either
// where it stands in the parsed bytes or decoded into a string of its own.
class CapturedValue {
 public:
  explicit CapturedValue(JsonKind kind) noexcept : kind_(kind) {}

  [[nodiscard]] JsonKind kind() const noexcept { return kind_; }
  // A string's decoded text or a number's text as written; empty for the other kinds.
  [[nodiscard]] std::string_view text() const noexcept NET_WEATHER_LIFETIMEBOUND {
    return decoded_ ? std::string_view(decodedText_) : inputText_;
  }

 private:
  friend class MemberCapturer;
  JsonKind kind_;
  bool decoded_ = false;
  std::string_view inputText_;  // when not decoded_: a slice of the parsed bytes
  std::string decodedText_;
};

// What captureMembers keeps of a document.
struct CapturedMembers {
  JsonKind rootKind = JsonKind::Null;
  // The kind of the root object's last member of the wanted name; none if there is
  // no such member, or the root is not an object.
  std::optional<JsonKind> memberKind;
  // The inner keys asked for, and when that member is an object, of each in turn its
  // last value there. Values that are arrays or objects keep only their kind.
  std::span<const std::string_view> innerKeys;
  std::vector<std::optional<CapturedValue>> innerValues;
  // The parse's go-on said no before the end of the text; the failure is then
  // parseStoppedMessage.
  bool stopped = false;

  // The member's last value named `key`, one of innerKeys; nullptr when it has none.
  [[nodiscard]] const CapturedValue* find(std::string_view key) const noexcept NET_WEATHER_LIFETIMEBOUND {
    for (std::size_t i = 0; i < innerKeys.size(); ++i) {
      if (innerKeys[i] == key) return innerValues[i] ? &*innerValues[i] : nullptr;
    }
    return nullptr;
  }
};

// Checks the whole of `bytes` exactly as parseJsonDocument does, failing on the same
// inputs with the same failures, and puts in `captured` what parseJsonDocument's
// document would answer of the root's last member named `member` and of that
// member's last members named in `innerKeys`. Kept texts may refer into `bytes`, and
// `captured` to `innerKeys`, which must both outlive it. A text longer than
// `sliceBytes` is parsed in slices, and `goOn` asked before each after the first
// (see parseSlices); a failure the slices may have misplaced is found again by a
// parse in one write, which asks goOn every so many values. Returns the failure, if
// any; `captured` then holds whatever the text had shown up to it.
// (An out parameter: a DecodeResult of this type confuses libabigail into reporting a
// change in std::string's storage under every DecodeResult of the public headers.)
[[nodiscard]] std::optional<DecodeFailure> captureMembers(std::string_view bytes, std::string_view member,
                                                          std::span<const std::string_view> innerKeys,
                                                          CapturedMembers& captured, ParseGoOn goOn = {},
                                                          std::size_t sliceBytes = parseSliceBytes);

}  // namespace Net::Weather::detail
