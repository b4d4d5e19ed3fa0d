// DecodeResult: the std::expected-like operations, and the checks that make it
// safer than std::expected.
#include <net/weather/decode_result.hpp>

#include <gtest/gtest.h>

#include "support/decode_result_access.hpp"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using Net::Weather::BadDecodeResultAccess;
using Net::Weather::DecodeFailure;
using Net::Weather::DecodeResult;

// Longer than any small-string buffer, so a move hands over the same characters.
const std::string longMessage(200, 'm');

DecodeResult<int> success(int value) { return value; }
DecodeResult<int> failure(std::string message) { return DecodeFailure{std::move(message)}; }
std::string shown(const DecodeResult<int>& result) {
  return result ? std::to_string(*result) : "failure \"" + result.error() + "\"";
}

TEST(DecodeResult, ValueOrGivesTheValueOrTheFallback) {
  EXPECT_EQ(success(7).value_or(0), 7);
  EXPECT_EQ(failure("no").value_or(0), 0);
  const DecodeResult<std::string> text = DecodeFailure{"no"};
  EXPECT_EQ(text.value_or("fallback"), "fallback");

  DecodeResult<std::unique_ptr<int>> owned = std::make_unique<int>(5);
  const std::unique_ptr<int> taken = std::move(owned).value_or(nullptr);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 5);
}

// value_or and the value constructor convert as std::expected's do: implicitly only
// where T converts implicitly, so 3 never becomes a vector of three zeros.
template <class Result, class Fallback>
concept HasValueOr = requires(Result result, Fallback fallback) {
  result.value_or(std::forward<Fallback>(fallback));
};
static_assert(HasValueOr<DecodeResult<std::string>, const char*>);
static_assert(!HasValueOr<DecodeResult<std::vector<int>>, int>);
static_assert(std::is_convertible_v<const char*, DecodeResult<std::string>>);
static_assert(!std::is_convertible_v<int, DecodeResult<std::vector<int>>>);
static_assert(std::is_constructible_v<DecodeResult<std::vector<int>>, int>);

TEST(DecodeResult, ConvertsValuesAsExpectedDoes) {
  const auto literal = []() -> DecodeResult<std::string> { return "text"; };
  EXPECT_EQ(literal(), std::string("text"));
  const DecodeResult<std::vector<int>> sized(std::size_t{3});
  EXPECT_EQ(sized.value().size(), 3U);
  const DecodeResult<std::vector<int>> failed = DecodeFailure{"no"};
  EXPECT_TRUE(failed.value_or({}).empty());
}

TEST(DecodeResult, AndThenChainsAndPassesTheFirstFailureOn) {
  int calls = 0;
  const auto half = [&calls](int value) -> DecodeResult<int> {
    ++calls;
    if (value % 2 != 0) return DecodeFailure{"odd: " + std::to_string(value)};
    return value / 2;
  };
  EXPECT_EQ(success(8).and_then(half).and_then(half), success(2));
  EXPECT_EQ(success(6).and_then(half).and_then(half), failure("odd: 3"));
  calls = 0;
  EXPECT_EQ(failure("first").and_then(half).and_then(half), failure("first"));
  EXPECT_EQ(calls, 0);

  // To another value type, and on a moved result the value is moved into the function.
  DecodeResult<std::unique_ptr<int>> owned = std::make_unique<int>(3);
  const auto size = std::move(owned).and_then([](std::unique_ptr<int> p) -> DecodeResult<std::string> {
    return std::string(static_cast<std::size_t>(*p), 'x');
  });
  EXPECT_EQ(size, DecodeResult<std::string>("xxx"));
}

TEST(DecodeResult, TransformMapsTheValueAndKeepsTheFailure) {
  int calls = 0;
  const auto describe = [&calls](int value) {
    ++calls;
    return "n=" + std::to_string(value);
  };
  EXPECT_EQ(success(4).transform(describe), DecodeResult<std::string>("n=4"));
  calls = 0;
  EXPECT_EQ(failure("bad").transform(describe), DecodeResult<std::string>(DecodeFailure{"bad"}));
  EXPECT_EQ(calls, 0);

  DecodeResult<int> counter = 1;
  counter.transform([](int& value) { return ++value; });  // the & overload hands the stored value itself
  EXPECT_EQ(counter, 2);
}

TEST(DecodeResult, OrElseRecoversOrFailsAnew) {
  int calls = 0;
  const auto recover = [&calls](const std::string& message) -> DecodeResult<int> {
    ++calls;
    if (message == "recoverable") return -1;
    return DecodeFailure{"still failing: " + message};
  };
  EXPECT_EQ(success(3).or_else(recover), success(3));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(failure("recoverable").or_else(recover), success(-1));
  EXPECT_EQ(failure("other").or_else(recover), failure("still failing: other"));
}

TEST(DecodeResult, RvalueAccessMovesRatherThanCopies) {
  DecodeResult<int> failed = DecodeFailure{longMessage};
  const char* const stored = failed.error().data();
  const std::string message = std::move(failed).error();
  EXPECT_EQ(message, longMessage);
  EXPECT_EQ(message.data(), stored);

  DecodeResult<std::string> text = longMessage;
  const char* const storedText = text.value().data();
  const std::string value = std::move(text).value();
  EXPECT_EQ(value.data(), storedText);

  DecodeResult<std::string> failedAgain = DecodeFailure{longMessage};
  const char* const storedAgain = failedAgain.error().data();
  const auto passedOn = std::move(failedAgain).transform([](std::string s) { return s.size(); });
  EXPECT_EQ(passedOn.error().data(), storedAgain);
}

TEST(DecodeResult, NonConstValueCanBeChanged) {
  DecodeResult<std::string> text = std::string("abc");
  text.value() += "d";
  *text += "e";
  text->push_back('f');
  EXPECT_EQ(text.value(), "abcdef");
}

// `!=` is `==` rewritten by the language, so the two cannot disagree as long as no
// operator!= of the result's own is declared: one would be found by name here.
template <class L, class R>
concept DeclaresNotEqual = requires(const L& left, const R& right) {
  operator!=(left, right);
};
static_assert(!DeclaresNotEqual<DecodeResult<int>, DecodeResult<int>>);
static_assert(!DeclaresNotEqual<DecodeResult<int>, int>);
static_assert(!DeclaresNotEqual<int, DecodeResult<int>>);
static_assert(!DeclaresNotEqual<DecodeResult<int>, DecodeFailure>);
static_assert(!DeclaresNotEqual<DecodeFailure, DecodeResult<int>>);
static_assert(!DeclaresNotEqual<DecodeFailure, DecodeFailure>);

// Each way `==` could go wrong has a case here: comparing only which half is held,
// only the values or only the messages, a value with a message, one order but not
// the other, or reaching into the half that is not held (which throws).
TEST(DecodeResult, Equality) {
  struct Case {
    DecodeResult<int> left, right;
    bool equal;
  };
  const std::vector<Case> cases = {
      {success(1), success(1), true},      {success(1), success(2), false},   {failure("a"), failure("a"), true},
      {failure("a"), failure("b"), false}, {success(0), failure(""), false},  {failure(""), success(0), false},
      {failure("1"), success(1), false},   {success(1), failure("1"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.left == c.right, c.equal) << shown(c.left) << " == " << shown(c.right);
    EXPECT_EQ(c.right == c.left, c.equal) << shown(c.right) << " == " << shown(c.left);
  }

  // Against a plain value, in either order.
  struct ValueCase {
    DecodeResult<int> result;
    int value;
    bool equal;
  };
  const std::vector<ValueCase> valueCases = {
      {success(5), 5, true},
      {success(5), 6, false},
      {failure("5"), 5, false},
      {failure(""), 0, false},
  };
  for (const auto& c : valueCases) {
    EXPECT_EQ(c.result == c.value, c.equal) << shown(c.result) << " == " << c.value;
    EXPECT_EQ(c.value == c.result, c.equal) << c.value << " == " << shown(c.result);
  }

  // Against a failure, in either order.
  struct FailureCase {
    DecodeResult<int> result;
    DecodeFailure failure;
    bool equal;
  };
  const std::vector<FailureCase> failureCases = {
      {failure("x"), DecodeFailure{"x"}, true},
      {failure("x"), DecodeFailure{"y"}, false},
      {success(1), DecodeFailure{"x"}, false},
      {success(0), DecodeFailure{""}, false},
  };
  for (const auto& c : failureCases) {
    EXPECT_EQ(c.result == c.failure, c.equal) << shown(c.result) << " == failure \"" << c.failure.message << '"';
    EXPECT_EQ(c.failure == c.result, c.equal) << "failure \"" << c.failure.message << "\" == " << shown(c.result);
  }
}

TEST(DecodeResult, EveryAccessOfTheMissingHalfThrows) {
  DecodeResult<std::string> failed = DecodeFailure{"key \"weather\" not present"};
  const DecodeResult<std::string>& constFailed = failed;
  try {
    (void)*failed;
    ADD_FAILURE() << "operator* of a failure did not throw";
  } catch (const BadDecodeResultAccess& error) {
    EXPECT_EQ(std::string(error.what()), "DecodeResult holds a failure: key \"weather\" not present");
  }
  EXPECT_THROW((void)failed->size(), BadDecodeResultAccess);
  EXPECT_THROW((void)constFailed->size(), BadDecodeResultAccess);
  const DecodeResult<std::string> succeeded = std::string("v");
  EXPECT_EQ(Net::Weather::testing::wrongHalfAccessesThatDoNotThrow(failed, succeeded), std::vector<std::string>{});
}

// A value whose copy and move throw when told to, as std::deque's move may where it
// allocates.
struct Fragile {
  static inline bool throwing = false;
  int id = 0;
  explicit Fragile(int value) : id(value) {}
  Fragile(const Fragile& other) : id(other.id) { mayThrow(); }
  Fragile(Fragile&& other) noexcept(false) : id(other.id) { mayThrow(); }
  Fragile& operator=(const Fragile&) = default;
  Fragile& operator=(Fragile&&) = default;
  ~Fragile() = default;
  friend bool operator==(const Fragile&, const Fragile&) = default;
  static void mayThrow() {
    if (throwing) throw std::runtime_error("no copy");
  }
};

// Like std::expected's, an assignment whose new value cannot be made leaves the
// result as it was, never empty of both halves.
TEST(DecodeResult, AnAssignmentThatThrowsKeepsTheOldState) {
  using Result = DecodeResult<Fragile>;
  struct Case {
    const char* name;
    Result before;
    std::function<void(Result&)> assign;
  };
  const Result value{Fragile(2)};
  const std::vector<Case> cases = {
      {"copy of a value into a failure", Result(DecodeFailure{longMessage}), [&](Result& r) { r = value; }},
      {"move of a value into a failure", Result(DecodeFailure{longMessage}), [](Result& r) { r = Result{Fragile(2)}; }},
      {"a value into a failure", Result(DecodeFailure{longMessage}), [](Result& r) { r = Fragile(2); }},
  };
  for (const auto& c : cases) {
    Fragile::throwing = false;
    Result result = c.before;
    Fragile::throwing = true;
    EXPECT_THROW(c.assign(result), std::runtime_error) << c.name;
    Fragile::throwing = false;
    EXPECT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result, c.before) << c.name;
    EXPECT_EQ(result.error(), longMessage) << c.name;
    EXPECT_THROW((void)result.value(), BadDecodeResultAccess) << c.name;
    EXPECT_EQ(result.or_else([](const std::string&) { return Result{Fragile(3)}; }), Fragile(3)) << c.name;
  }
  // Assignments that need no throwing copy still change the state.
  Result result{Fragile(1)};
  result = DecodeFailure{"now a failure"};
  EXPECT_EQ(result, DecodeFailure{"now a failure"});
  result = value;
  EXPECT_EQ(result, Fragile(2));
  Result other = DecodeFailure{"moved in"};
  result = std::move(other);
  EXPECT_EQ(result, DecodeFailure{"moved in"});
}

}  // namespace
