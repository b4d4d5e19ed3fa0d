// A value, or why there is none: what every step of the transport and of HTTP
// returns instead of throwing.
#pragma once

#include "step_failure.hpp"

#include <type_traits>
#include <utility>
#include <variant>

namespace Net::Weather::detail {

// A V that converts to To and not to Other: which side of a Result it makes.
template <class V, class To, class Other>
concept ConvertsOnlyTo = std::is_convertible_v<V, To> && !std::is_convertible_v<V, Other>;

// Holds a T or an E (of another type than T), made implicitly from anything that
// converts to one of them and not to the other, so that a function returns its value
// or its failure as it stands ("return std::make_unique<Derived>()", "return
// \"why\""). Reading the side not held is a programming error (std::get's
// std::bad_variant_access).
template <class T, class E = StepFailure>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<T, E>, "a Result's value and failure need types of their own");

 public:
  template <ConvertsOnlyTo<T, E> V>
  // NOLINTNEXTLINE(bugprone-forwarding-reference-overload): constrained, never a copy
  Result(V&& value) : held_(std::in_place_index<0>, std::forward<V>(value)) {}
  template <ConvertsOnlyTo<E, T> F>
  // NOLINTNEXTLINE(bugprone-forwarding-reference-overload): constrained, never a copy
  Result(F&& failure) : held_(std::in_place_index<1>, std::forward<F>(failure)) {}

  [[nodiscard]] bool ok() const noexcept { return held_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  [[nodiscard]] T& value() & { return std::get<0>(held_); }
  [[nodiscard]] const T& value() const& { return std::get<0>(held_); }
  [[nodiscard]] T&& value() && { return std::get<0>(std::move(held_)); }

  [[nodiscard]] E& failure() & { return std::get<1>(held_); }
  [[nodiscard]] const E& failure() const& { return std::get<1>(held_); }
  [[nodiscard]] E&& failure() && { return std::get<1>(std::move(held_)); }

 private:
  std::variant<T, E> held_;
};

}  // namespace Net::Weather::detail
