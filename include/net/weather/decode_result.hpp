/// @file
/// @brief DecodeResult: the outcome of a decoding step, a value or a failure message.
#pragma once

#include <net/weather/export.hpp>
#include <net/weather/lifetimebound.hpp>

#include <concepts>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace Net::Weather {

/// @brief Thrown when a DecodeResult is asked for the half it does not hold.
class NET_WEATHER_EXPORT BadDecodeResultAccess : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

/// @brief The failure half of a DecodeResult, as `std::unexpected` is for `std::expected`.
struct DecodeFailure {
  std::string message;  ///< What went wrong, in plain English.

  /// @brief Equal when the messages are equal.
  friend bool operator==(const DecodeFailure&, const DecodeFailure&) = default;
};

template <class T>
class DecodeResult;

namespace detail {
/// @brief Whether `R` is a DecodeResult; the monadic operations check their functions with it.
template <class R>
inline constexpr bool isDecodeResult = false;
/// @brief A DecodeResult is one.
template <class U>
inline constexpr bool isDecodeResult<DecodeResult<U>> = true;

/// @brief A value that a `DecodeResult<T>` compares with: neither a result nor a failure.
template <class U, class T>
concept ComparableValueOf = !isDecodeResult<U> && !std::same_as<U, DecodeFailure> && requires(const T& t, const U& u) {
  { t == u } -> std::convertible_to<bool>;
};
}  // namespace detail

/// @brief A decoded value of type `T`, or a failure message and no value, not even a partial one.
///
/// Named and shaped like `std::expected<T, std::string>`: has_value(), value(),
/// error(), value_or(), and_then(), transform(), or_else() and operator== work as
/// they do there. One difference is deliberate: every access is checked. value(),
/// operator* and operator-> throw BadDecodeResultAccess when the result is a failure,
/// and error() throws it when the result is a value, where `std::expected` leaves
/// operator*, operator-> and error() undefined. Test has_value() first, or use
/// value_or() and the monadic operations, which never throw of their own.
template <class T>
class DecodeResult {
  static_assert(std::is_object_v<T> && !std::is_array_v<T> && !std::is_const_v<T>,
                "DecodeResult holds a plain object type");

 public:
  using value_type = T;            ///< The type of the decoded value.
  using error_type = std::string;  ///< The type of the failure message.

  /// @brief A success holding `value`.
  DecodeResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit like expected
  /// @brief A success holding a `T` made from `value`; implicit when `U` converts to `T`
  /// implicitly, as `std::expected`'s is (so `return "text";` makes a `DecodeResult<std::string>`).
  template <class U>
  requires(!std::same_as<std::remove_cvref_t<U>, T> && !detail::isDecodeResult<std::remove_cvref_t<U>> &&
           !std::same_as<std::remove_cvref_t<U>, DecodeFailure> &&
           std::constructible_from<T, U&&>) explicit(!std::convertible_to<U&&, T>)
      DecodeResult(U&& value)  // NOLINT: implicit like expected
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  /// @brief A failure holding `failure.message`.
  DecodeResult(DecodeFailure failure)  // NOLINT: implicit like expected
      : state_(std::in_place_index<1>, std::move(failure.message)) {}

  /// @brief A copy of `other`.
  DecodeResult(const DecodeResult& other) = default;
  /// @brief Takes over the value or message of `other`.
  DecodeResult(DecodeResult&& other) noexcept(std::is_nothrow_move_constructible_v<T>) = default;
  /// @brief Destroys the value or message held.
  ~DecodeResult() = default;

  /// @brief Holds a copy of what `other` holds. If making the copy throws, this result
  /// keeps what it held, as `std::expected`'s assignments do: it is never left empty.
  DecodeResult& operator=(const DecodeResult& other) {
    if (other.has_value()) {
      assignValue(std::get<0>(other.state_));
    } else {
      assignMessage(std::get<1>(other.state_));
    }
    return *this;
  }
  /// @brief Takes over what `other` holds; if moving the value throws, keeps what it held.
  DecodeResult& operator=(DecodeResult&& other) noexcept(
      std::is_nothrow_move_constructible_v<T>&& std::is_nothrow_move_assignable_v<T>) {
    if (other.has_value()) {
      assignValue(std::get<0>(std::move(other.state_)));
    } else {
      assignMessage(std::get<1>(std::move(other.state_)));
    }
    return *this;
  }

  /// @brief True when the result holds a value.
  [[nodiscard]] bool has_value() const noexcept { return state_.index() == 0; }
  /// @brief Same as has_value().
  explicit operator bool() const noexcept { return has_value(); }

  /// @brief The value. @throws BadDecodeResultAccess when the result is a failure.
  [[nodiscard]] T& value() & NET_WEATHER_LIFETIMEBOUND {
    requireValue();
    return std::get<0>(state_);
  }
  /// @brief The value. @throws BadDecodeResultAccess when the result is a failure.
  [[nodiscard]] const T& value() const& NET_WEATHER_LIFETIMEBOUND {
    requireValue();
    return std::get<0>(state_);
  }
  /// @brief The value, to move from. @throws BadDecodeResultAccess when the result is a failure.
  [[nodiscard]] T&& value() && NET_WEATHER_LIFETIMEBOUND {
    requireValue();
    return std::get<0>(std::move(state_));
  }
  /// @brief The value. @throws BadDecodeResultAccess when the result is a failure.
  [[nodiscard]] const T&& value() const&& NET_WEATHER_LIFETIMEBOUND {
    requireValue();
    return std::get<0>(std::move(state_));
  }

  /// @brief The failure message. @throws BadDecodeResultAccess when the result is a value.
  [[nodiscard]] const std::string& error() const& NET_WEATHER_LIFETIMEBOUND {
    requireFailure();
    return std::get<1>(state_);
  }
  /// @brief The failure message, to move from. @throws BadDecodeResultAccess when the result is a value.
  [[nodiscard]] std::string&& error() && NET_WEATHER_LIFETIMEBOUND {
    requireFailure();
    return std::get<1>(std::move(state_));
  }

  /// @brief Checked like value(): throws BadDecodeResultAccess when the result is a failure.
  T& operator*() & NET_WEATHER_LIFETIMEBOUND { return value(); }
  /// @brief Checked like value(): throws BadDecodeResultAccess when the result is a failure.
  const T& operator*() const& NET_WEATHER_LIFETIMEBOUND { return value(); }
  /// @brief Checked like value(): throws BadDecodeResultAccess when the result is a failure.
  T&& operator*() && NET_WEATHER_LIFETIMEBOUND { return std::move(*this).value(); }
  /// @brief Checked like value(): throws BadDecodeResultAccess when the result is a failure.
  T* operator->() NET_WEATHER_LIFETIMEBOUND { return &value(); }
  /// @brief Checked like value(): throws BadDecodeResultAccess when the result is a failure.
  const T* operator->() const NET_WEATHER_LIFETIMEBOUND { return &value(); }

  /// @brief The value, or `fallback` (implicitly converted to `T`) when the result is a failure.
  template <class U = T>
  requires std::convertible_to<U&&, T>
  [[nodiscard]] T value_or(U&& fallback) const& {
    if (has_value()) return std::get<0>(state_);
    return std::forward<U>(fallback);
  }
  /// @brief The value, moved out, or `fallback` (implicitly converted to `T`) when the result is a failure.
  template <class U = T>
  requires std::convertible_to<U&&, T>
  [[nodiscard]] T value_or(U&& fallback) && {
    if (has_value()) return std::get<0>(std::move(state_));
    return std::forward<U>(fallback);
  }

  /// @brief `f(value)`, itself a DecodeResult, or this failure passed on unchanged.
  template <class F>
  auto and_then(F&& f) & {
    return andThen(*this, std::forward<F>(f));
  }
  /// @brief `f(value)`, itself a DecodeResult, or this failure passed on unchanged.
  template <class F>
  auto and_then(F&& f) const& {
    return andThen(*this, std::forward<F>(f));
  }
  /// @brief `f(value)` on the moved value, itself a DecodeResult, or this failure moved on.
  template <class F>
  auto and_then(F&& f) && {
    return andThen(std::move(*this), std::forward<F>(f));
  }

  /// @brief A success holding `f(value)`, or this failure passed on unchanged.
  template <class F>
  auto transform(F&& f) & {
    return transformed(*this, std::forward<F>(f));
  }
  /// @brief A success holding `f(value)`, or this failure passed on unchanged.
  template <class F>
  auto transform(F&& f) const& {
    return transformed(*this, std::forward<F>(f));
  }
  /// @brief A success holding `f(value)` on the moved value, or this failure moved on.
  template <class F>
  auto transform(F&& f) && {
    return transformed(std::move(*this), std::forward<F>(f));
  }

  /// @brief This value, or `f(message)`, a `DecodeResult<T>` that may recover or fail anew.
  template <class F>
  DecodeResult or_else(F&& f) const& {
    return orElse(*this, std::forward<F>(f));
  }
  /// @brief This value, moved, or `f(message)` on the moved message.
  template <class F>
  DecodeResult or_else(F&& f) && {
    return orElse(std::move(*this), std::forward<F>(f));
  }

  /// @brief Equal when both hold equal values or both hold equal messages.
  friend bool operator==(const DecodeResult& a, const DecodeResult& b) requires std::equality_comparable<T> {
    return a.state_ == b.state_;
  }
  /// @brief Equal when the result holds a value equal to `value`.
  template <detail::ComparableValueOf<T> U>
  friend bool operator==(const DecodeResult& result, const U& value) {
    return result.has_value() && std::get<0>(result.state_) == value;
  }
  /// @brief Equal when the result is a failure with the message of `failure`.
  friend bool operator==(const DecodeResult& result, const DecodeFailure& failure) {
    return !result.has_value() && std::get<1>(result.state_) == failure.message;
  }

 private:
  // A value replacing a message: the message is set aside first (moving a string
  // never throws) and put back if making the value throws.
  template <class U>
  void assignValue(U&& value) {
    if (has_value()) {
      std::get<0>(state_) = std::forward<U>(value);
    } else if constexpr (std::is_nothrow_constructible_v<T, U&&>) {
      state_.template emplace<0>(std::forward<U>(value));
    } else {
      std::string message = std::get<1>(std::move(state_));
      try {
        state_.template emplace<0>(std::forward<U>(value));
      } catch (...) {
        state_.template emplace<1>(std::move(message));
        throw;
      }
    }
  }
  // A message replacing a value: made before the value goes, so a failing copy
  // changes nothing.
  template <class S>
  void assignMessage(S&& message) {
    if (!has_value()) {
      std::get<1>(state_) = std::forward<S>(message);
      return;
    }
    std::string made(std::forward<S>(message));
    state_.template emplace<1>(std::move(made));
  }

  void requireValue() const {
    if (!has_value()) throw BadDecodeResultAccess("DecodeResult holds a failure: " + std::get<1>(state_));
  }
  void requireFailure() const {
    if (has_value()) throw BadDecodeResultAccess("DecodeResult holds a value, not a failure");
  }

  // The stored value or message of `self`, with the value category of `self`.
  template <class Self>
  static decltype(auto) storedValue(Self&& self) {
    return std::get<0>(std::forward<Self>(self).state_);
  }
  template <class Self>
  static decltype(auto) storedMessage(Self&& self) {
    return std::get<1>(std::forward<Self>(self).state_);
  }

  template <class Self, class F>
  static auto andThen(Self&& self, F&& f) {
    using Next = std::remove_cvref_t<std::invoke_result_t<F, decltype(storedValue(std::forward<Self>(self)))>>;
    static_assert(detail::isDecodeResult<Next>, "and_then takes a function that returns a DecodeResult");
    if (self.has_value()) return std::invoke(std::forward<F>(f), storedValue(std::forward<Self>(self)));
    return Next(DecodeFailure{storedMessage(std::forward<Self>(self))});
  }

  template <class Self, class F>
  static auto transformed(Self&& self, F&& f) {
    using U = std::remove_cvref_t<std::invoke_result_t<F, decltype(storedValue(std::forward<Self>(self)))>>;
    static_assert(!std::is_void_v<U>, "transform takes a function that returns a value");
    if (self.has_value())
      return DecodeResult<U>(std::invoke(std::forward<F>(f), storedValue(std::forward<Self>(self))));
    return DecodeResult<U>(DecodeFailure{storedMessage(std::forward<Self>(self))});
  }

  template <class Self, class F>
  static DecodeResult orElse(Self&& self, F&& f) {
    using Recovered = std::remove_cvref_t<std::invoke_result_t<F, decltype(storedMessage(std::forward<Self>(self)))>>;
    static_assert(std::is_same_v<Recovered, DecodeResult>,
                  "or_else takes a function that returns the same DecodeResult");
    if (self.has_value()) return DecodeResult(storedValue(std::forward<Self>(self)));
    return std::invoke(std::forward<F>(f), storedMessage(std::forward<Self>(self)));
  }

  std::variant<T, std::string> state_;
};

}  // namespace Net::Weather
