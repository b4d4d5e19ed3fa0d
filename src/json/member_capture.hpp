// The JSON reader's parse of a document of which only a few members are wanted: it
// checks everything and keeps no document.
#pragma once

#include "value_view.hpp"

#include <net/weather/decode_result.hpp>
#include <net/weather/json.hpp>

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

  [[nodiscard]] ValueView view() const noexcept NET_WEATHER_LIFETIMEBOUND {
    return {kind_, decoded_ ? std::string_view(decodedText_) : inputText_};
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
  // When that member is an object: of each inner key in turn, its last value.
  // Values that are arrays or objects keep only their kind.
  std::vector<std::optional<CapturedValue>> innerValues;
};

// Checks the whole of `bytes` exactly as parseJsonDocument does, failing on the same
// inputs with the same failures, and puts in `captured` what parseJsonDocument's
// document would answer of the root's last member named `member` and of that
// member's last members named in `innerKeys`. Kept texts may refer into `bytes`,
// which must outlive `captured`. Returns the failure, if any; `captured` then holds
// whatever the text had shown up to it.
// (An out parameter: a DecodeResult of this type confuses libabigail into reporting a
// change in std::string's storage under every DecodeResult of the public headers.)
[[nodiscard]] std::optional<DecodeFailure> captureMembers(std::string_view bytes, std::string_view member,
                                                          std::span<const std::string_view> innerKeys,
                                                          CapturedMembers& captured);

}  // namespace Net::Weather::detail
