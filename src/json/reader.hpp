// The JSON reader's parse of a document of which only a few members are wanted.
#pragma once

#include <net/weather/json.hpp>

#include <span>
#include <string_view>

namespace Net::Weather::detail {

// What to keep of a document whose top level is an object: the members named
// `member`, and, where such a member holds an object, only its members named in
// `innerKeys`. Kept values that are arrays, or objects below that, keep their kind
// and lose their contents; everything else is checked and dropped.
struct JsonPruning {
  std::string_view member;
  std::span<const std::string_view> innerKeys;
};

// Checks the whole of `bytes` exactly as parseJsonDocument does, so it fails and
// succeeds on the same inputs, but builds only what `pruning` keeps.
[[nodiscard]] DecodeResult<JsonValue> parseJsonDocumentPruned(std::string_view bytes, const JsonPruning& pruning);

}  // namespace Net::Weather::detail
