// The storage behind JsonValue: a whole document in two flat arrays, so copying a
// value is one reference count and destroying a document never recurses.
#pragma once

#include <net/weather/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Net::Weather::detail {

struct JsonNode {
  JsonKind kind;
  bool boolean;
  // String and Number: a slice of JsonDocument::text.
  // Array: `count` elements at nodes[first...]. Object: `count` members, stored as
  // key, value, key, value... from nodes[first] (keys are String nodes).
  std::size_t first;
  std::size_t count;
};

struct JsonDocument {
  std::vector<JsonNode> nodes;  // the root is the last node
  // A copy of the parsed input, in which strings, keys and numbers that stand in it
  // as they are are slices; texts decoded from escapes follow it.
  std::string text;

  [[nodiscard]] std::string_view slice(const JsonNode& node) const noexcept {
    return {text.data() + node.first, node.count};
  }

  static JsonValue rootOf(std::shared_ptr<const JsonDocument> document) noexcept {
    const std::size_t root = document->nodes.size() - 1;
    return JsonValue(std::move(document), root);
  }
};

}  // namespace Net::Weather::detail
