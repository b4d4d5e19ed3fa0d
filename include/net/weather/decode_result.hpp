// The outcome of a decoding step: a value, or a failure message and no value.
// Named and shaped like std::expected<T, std::string>.
#pragma once

#include <net/weather/export.hpp>

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace Net::Weather {

// Thrown when a DecodeResult is asked for the half it does not hold.
class NET_WEATHER_EXPORT BadDecodeResultAccess : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The failure half of a DecodeResult, as std::unexpected is for std::expected.
struct DecodeFailure {
  std::string message;
};

template <class T>
class DecodeResult {
 public:
  using value_type = T;
  using error_type = std::string;

  DecodeResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit like expected
  DecodeResult(DecodeFailure failure)                                          // NOLINT: implicit like expected
      : state_(std::in_place_index<1>, std::move(failure.message)) {}

  [[nodiscard]] bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  [[nodiscard]] const T& value() const& {
    requireValue();
    return *std::get_if<0>(&state_);
  }
  [[nodiscard]] T&& value() && {
    requireValue();
    return std::move(*std::get_if<0>(&state_));
  }
  [[nodiscard]] const std::string& error() const {
    if (has_value()) throw BadDecodeResultAccess("DecodeResult holds a value, not a failure");
    return *std::get_if<1>(&state_);
  }

  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  const T* operator->() const { return &value(); }

 private:
  void requireValue() const {
    if (!has_value()) throw BadDecodeResultAccess("DecodeResult holds a failure: " + *std::get_if<1>(&state_));
  }

  std::variant<T, std::string> state_;
};

}  // namespace Net::Weather
