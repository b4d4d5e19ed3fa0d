/// @file
/// @brief The JSON reader and its parsed document: immutable values that share one document.
///
/// Numbers keep their exact decimal text; strings hold validated UTF-8.
#pragma once

#include <net/weather/decode_result.hpp>
#include <net/weather/export.hpp>
#include <net/weather/lifetimebound.hpp>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace Net::Weather {

/// @brief The six kinds of JSON value.
enum class JsonKind : std::uint8_t {
  Object,   ///< `{...}`
  Array,    ///< `[...]`
  String,   ///< `"..."`
  Number,   ///< a number, kept as written
  Boolean,  ///< `true` or `false`
  Null      ///< `null`
};

/// @brief "Object", "Array", "String", "Number", "Boolean" or "Null".
[[nodiscard]] NET_WEATHER_EXPORT std::string_view kindName(JsonKind kind) noexcept;

namespace detail {
/// @brief The storage of a parsed document, private to the library.
struct JsonDocument;
}  // namespace detail

class JsonObject;

/// @brief One value of a parsed document.
///
/// Copies are cheap: they share the document, which lives as long as any value taken
/// from it. Views returned by the accessors stay valid as long as this value, or any
/// other value of the same document, lives; clang warns (`-Wdangling`) when one is
/// kept from a temporary value.
class NET_WEATHER_EXPORT JsonValue {
 public:
  /// @brief A null value that belongs to no document.
  JsonValue() noexcept = default;

  /// @brief The value's kind.
  [[nodiscard]] JsonKind kind() const noexcept;
  /// @brief True when the value is null.
  [[nodiscard]] bool isNull() const noexcept { return kind() == JsonKind::Null; }

  /// @brief The members, when the value is an object.
  [[nodiscard]] std::optional<JsonObject> asObject() const;
  /// @brief The string's text (UTF-8, escapes resolved), when the value is a string.
  [[nodiscard]] std::optional<std::string_view> asString() const noexcept NET_WEATHER_LIFETIMEBOUND;
  /// @brief The boolean, when the value is one.
  [[nodiscard]] std::optional<bool> asBoolean() const noexcept;
  /// @brief The number exactly as the document wrote it (sign, digits, fraction and
  /// exponent), when the value is a number.
  [[nodiscard]] std::optional<std::string_view> asNumberText() const noexcept NET_WEATHER_LIFETIMEBOUND;

  /// @brief The number of elements of an array, in order; zero for any other kind.
  [[nodiscard]] std::size_t arraySize() const noexcept;
  /// @brief The element at `index`. @throws std::out_of_range unless index < arraySize().
  [[nodiscard]] JsonValue arrayElement(std::size_t index) const;

 private:
  friend class JsonObject;
  friend class JsonMemberIterator;
  friend struct detail::JsonDocument;
  JsonValue(std::shared_ptr<const detail::JsonDocument> document, std::size_t node) noexcept
      : document_(std::move(document)), node_(node) {}

  std::shared_ptr<const detail::JsonDocument> document_;
  std::size_t node_ = 0;
};

/// @brief One member of a JSON object, as iterating a JsonObject yields it.
struct JsonMember {
  std::string_view key;  ///< The key, valid as long as any value of the document lives.
  JsonValue value;       ///< The member's value.
};

/// @brief A forward iterator over the members of a JsonObject, in document order.
///
/// It shares the document, like a value, so it stays valid after the JsonObject it
/// came from is gone. Dereferencing yields a JsonMember by value.
class NET_WEATHER_EXPORT JsonMemberIterator {
 public:
  using iterator_concept = std::forward_iterator_tag;  ///< A multi-pass forward iterator.
  using iterator_category = std::input_iterator_tag;   ///< Yields members by value.
  using value_type = JsonMember;                       ///< What it yields.
  using reference = JsonMember;                        ///< Members are made on each dereference.
  using difference_type = std::ptrdiff_t;              ///< Distance between two iterators.

  /// @brief An iterator that belongs to no object; equal only to another such.
  JsonMemberIterator() noexcept = default;

  /// @brief The member at this position.
  [[nodiscard]] JsonMember operator*() const;
  /// @brief Moves to the next member.
  JsonMemberIterator& operator++() noexcept {
    keyNode_ += 2;  // a member is two nodes, its key and its value
    return *this;
  }
  /// @brief Moves to the next member; yields the position before.
  JsonMemberIterator operator++(int) noexcept {
    JsonMemberIterator before = *this;
    ++*this;
    return before;
  }
  /// @brief Equal when both stand at the same member of the same document.
  friend bool operator==(const JsonMemberIterator& a, const JsonMemberIterator& b) noexcept {
    return a.document_ == b.document_ && a.keyNode_ == b.keyNode_;
  }

 private:
  friend class JsonObject;
  JsonMemberIterator(std::shared_ptr<const detail::JsonDocument> document, std::size_t keyNode) noexcept
      : document_(std::move(document)), keyNode_(keyNode) {}

  std::shared_ptr<const detail::JsonDocument> document_;
  std::size_t keyNode_ = 0;
};

/// @brief The members of a JSON object.
///
/// A range of JsonMember in document order: a key that repeats shows every member
/// with that key, in order. Looking a key up matches it exactly (byte for byte,
/// letter case included) and finds the last member with that key. Its iterators
/// share the document. As with any `std::optional`, iterate a named object: in
/// `for (auto m : *value.asObject())` the optional is a temporary that C++20 does not
/// keep alive for the loop.
class NET_WEATHER_EXPORT JsonObject {
 public:
  /// @brief The member with this key, the last one if it repeats; nothing if none has it.
  [[nodiscard]] std::optional<JsonValue> find(std::string_view key) const;
  /// @brief True when some member has this key.
  [[nodiscard]] bool contains(std::string_view key) const noexcept;

  /// @brief The number of members, repeated keys counted each time.
  [[nodiscard]] std::size_t size() const noexcept;
  /// @brief True when the object has no member.
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }
  /// @brief The first member, in document order.
  [[nodiscard]] JsonMemberIterator begin() const noexcept;
  /// @brief Past the last member.
  [[nodiscard]] JsonMemberIterator end() const noexcept;

 private:
  friend class JsonValue;
  JsonObject(std::shared_ptr<const detail::JsonDocument> document, std::size_t node) noexcept
      : document_(std::move(document)), node_(node) {}

  [[nodiscard]] std::optional<std::size_t> findNode(std::string_view key) const noexcept;

  std::shared_ptr<const detail::JsonDocument> document_;
  std::size_t node_;
};

/// @brief Parses one whole JSON text (RFC 8259).
///
/// White space may surround the value; nothing else may follow it. Strings must be
/// valid UTF-8 and escapes must pair surrogates. Nesting deeper than maxJsonDepth
/// fails. Never throws: a failure says what went wrong and where, in the form
/// "JSON syntax error at byte 7". Any number of threads may call it at once, and may
/// read and copy the values of one document at once: a document never changes once
/// parsed.
[[nodiscard]] NET_WEATHER_EXPORT DecodeResult<JsonValue> parseJsonDocument(std::string_view bytes);

/// @brief The deepest nesting of arrays and objects that parseJsonDocument accepts.
inline constexpr std::size_t maxJsonDepth = 512;

}  // namespace Net::Weather
