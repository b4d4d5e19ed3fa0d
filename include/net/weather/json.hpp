// A parsed JSON document: immutable values that share one document.
// Numbers keep their exact decimal text; strings hold validated UTF-8.
#pragma once

#include <net/weather/decode_result.hpp>
#include <net/weather/export.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace Net::Weather {

enum class JsonKind : std::uint8_t { Object, Array, String, Number, Boolean, Null };

// "Object", "Array", "String", "Number", "Boolean" or "Null".
[[nodiscard]] NET_WEATHER_EXPORT std::string_view kindName(JsonKind kind) noexcept;

namespace detail {
struct JsonDocument;
}

class JsonObject;

// One value of a parsed document. Copies are cheap: they share the document, which
// lives as long as any value taken from it. Views returned by the accessors stay
// valid as long as this value, or any other value of the same document, lives.
class NET_WEATHER_EXPORT JsonValue {
 public:
  JsonValue() noexcept = default;  // null

  [[nodiscard]] JsonKind kind() const noexcept;
  [[nodiscard]] bool isNull() const noexcept { return kind() == JsonKind::Null; }

  // Present when the value is of the accessor's kind.
  [[nodiscard]] std::optional<JsonObject> asObject() const;
  [[nodiscard]] std::optional<std::string_view> asString() const noexcept;
  [[nodiscard]] std::optional<bool> asBoolean() const noexcept;
  // The number exactly as the document wrote it: sign, digits, fraction and exponent.
  [[nodiscard]] std::optional<std::string_view> asNumberText() const noexcept;

  // Elements of an array, in order; zero for any other kind.
  [[nodiscard]] std::size_t arraySize() const noexcept;
  // Throws std::out_of_range unless index < arraySize().
  [[nodiscard]] JsonValue arrayElement(std::size_t index) const;

 private:
  friend class JsonObject;
  friend struct detail::JsonDocument;
  JsonValue(std::shared_ptr<const detail::JsonDocument> document, std::size_t node) noexcept
      : document_(std::move(document)), node_(node) {}

  std::shared_ptr<const detail::JsonDocument> document_;
  std::size_t node_ = 0;
};

// The members of a JSON object, looked up by exact key (byte for byte, letter case
// included). When a key repeats, the last member with that key is the one found.
class NET_WEATHER_EXPORT JsonObject {
 public:
  [[nodiscard]] std::optional<JsonValue> find(std::string_view key) const;
  [[nodiscard]] bool contains(std::string_view key) const noexcept;

 private:
  friend class JsonValue;
  JsonObject(std::shared_ptr<const detail::JsonDocument> document, std::size_t node) noexcept
      : document_(std::move(document)), node_(node) {}

  [[nodiscard]] std::optional<std::size_t> findNode(std::string_view key) const noexcept;

  std::shared_ptr<const detail::JsonDocument> document_;
  std::size_t node_;
};

// Parses one whole JSON text (RFC 8259): white space may surround the value, nothing
// else may follow it. Strings must be valid UTF-8 and escapes must pair surrogates.
// Nesting deeper than maxJsonDepth fails. Never throws; a failure says what went wrong.
[[nodiscard]] NET_WEATHER_EXPORT DecodeResult<JsonValue> parseJsonDocument(std::string_view bytes);

inline constexpr std::size_t maxJsonDepth = 512;

}  // namespace Net::Weather
