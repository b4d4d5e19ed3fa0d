/*
 * Answers questions about a parsed document by index arithmetic over its flat node array, building
 * no tree. A value is a document and a node index; a container's node gives where its children
 * start and how many there are. An array's children are its elements in a row, while an object's
 * alternate key and value, so its count is of pairs. Lookups and iteration hand back new values
 * that point into the same document.
 */
#include "document.hpp"

#include <stdexcept>

namespace Net::Weather {

std::string_view kindName(JsonKind kind) noexcept {
  switch (kind) {
    case JsonKind::Object: return "Object";
    case JsonKind::Array: return "Array";
    case JsonKind::String: return "String";
    case JsonKind::Number: return "Number";
    case JsonKind::Boolean: return "Boolean";
    case JsonKind::Null: return "Null";
  }
  return "Null";
}

// A value without a document reads as Null. The accessors below test the kind first, so they
// return before touching the absent document.
JsonKind JsonValue::kind() const noexcept { return document_ ? document_->nodes[node_].kind : JsonKind::Null; }

std::optional<JsonObject> JsonValue::asObject() const {
  if (kind() != JsonKind::Object) return std::nullopt;
  return JsonObject(document_, node_);
}

std::optional<std::string_view> JsonValue::asString() const noexcept {
  if (kind() != JsonKind::String) return std::nullopt;
  return document_->slice(document_->nodes[node_]);
}

std::optional<std::string_view> JsonValue::asNumberText() const noexcept {
  if (kind() != JsonKind::Number) return std::nullopt;
  return document_->slice(document_->nodes[node_]);
}

std::optional<bool> JsonValue::asBoolean() const noexcept {
  if (kind() != JsonKind::Boolean) return std::nullopt;
  return document_->nodes[node_].boolean;
}

std::size_t JsonValue::arraySize() const noexcept {
  return kind() == JsonKind::Array ? document_->nodes[node_].count : 0;
}

JsonValue JsonValue::arrayElement(std::size_t index) const {
  // arraySize() is 0 for anything but an array, so every index throws there too.
  if (index >= arraySize()) throw std::out_of_range("JSON array index out of range");
  return JsonValue(document_, document_->nodes[node_].first + index);
}

std::optional<std::size_t> JsonObject::findNode(std::string_view key) const noexcept {
  const detail::JsonNode& object = document_->nodes[node_];
  // Backwards, so that of repeated keys the last one wins.
  for (std::size_t member = object.count; member-- > 0;) {
    // With first 10 and count 3, the keys are nodes 14, 12 and 10 in search order; a match at 14
    // returns its value, node 15.
    const std::size_t keyNode = object.first + 2 * member;
    const detail::JsonNode& node = document_->nodes[keyNode];
    // The length first: most keys differ in it.
    if (node.count == key.size() && std::string_view(document_->text.data() + node.first, node.count) == key) {
      return keyNode + 1;
    }
  }
  return std::nullopt;
}

std::optional<JsonValue> JsonObject::find(std::string_view key) const {
  const auto node = findNode(key);
  if (!node) return std::nullopt;
  return JsonValue(document_, *node);
}

bool JsonObject::contains(std::string_view key) const noexcept { return findNode(key).has_value(); }

// Repeated keys count separately, though find() reaches just the last of them.
std::size_t JsonObject::size() const noexcept { return document_->nodes[node_].count; }

JsonMemberIterator JsonObject::begin() const noexcept { return {document_, document_->nodes[node_].first}; }

// One past the last pair, and equal to begin() for an empty object.
JsonMemberIterator JsonObject::end() const noexcept {
  const detail::JsonNode& object = document_->nodes[node_];
  return {document_, object.first + 2 * object.count};
}

// Needs keyNode_ on a key, so end() must not be dereferenced.
JsonMember JsonMemberIterator::operator*() const {
  return {document_->slice(document_->nodes[keyNode_]), JsonValue(document_, keyNode_ + 1)};
}

}  // namespace Net::Weather
