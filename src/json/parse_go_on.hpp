// What a long parse asks between the slices it reads a text in: whether to go on.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <type_traits>

namespace Net::Weather::detail {

// Asked between the slices of a long parse whether it may go on: a reference to a
// callable returning bool, which the caller keeps alive for the parse, or none, for
// a parse that always goes on. It neither copies nor allocates.
class ParseGoOn {
 public:
  ParseGoOn() = default;
  // Implicit, so that a call passes the callable itself.
  template <class Callable, std::enable_if_t<!std::is_same_v<std::remove_cvref_t<Callable>, ParseGoOn>, int> = 0>
  ParseGoOn(Callable& callable) noexcept  // NOLINT(google-explicit-constructor)
      : callable_(std::addressof(callable)),
        ask_([](const void* c) { return static_cast<bool>((*static_cast<Callable*>(const_cast<void*>(c)))()); }) {}

  [[nodiscard]] bool operator()() const { return ask_ == nullptr || ask_(callable_); }

 private:
  const void* callable_ = nullptr;
  bool (*ask_)(const void*) = nullptr;
};

// The slices a text longer than one is parsed in, the go-on asked after each: a
// slice parses in well under a millisecond (the slowest text, one-digit numbers,
// in about half of one), and a reply of usual size is one.
inline constexpr std::size_t parseSliceBytes = std::size_t{64} * 1024;

// The failure of a parse that `goOn` stopped before the end of the text.
inline constexpr std::string_view parseStoppedMessage = "JSON parse stopped before the end of the text";

}  // namespace Net::Weather::detail
