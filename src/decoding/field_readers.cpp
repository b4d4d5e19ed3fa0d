#include "field_readers.hpp"

#include "../platform/decimal_to_float.hpp"
#include "decode_failures.hpp"

#include <limits>

namespace Net::Weather::detail {
namespace {

// std::numeric_limits' quiet NaN, sign bit clear (a runtime 0.0f / 0.0f on x86 would
// set it), shared by every null temperature.
constexpr float nullTemperature = std::numeric_limits<float>::quiet_NaN();

}  // namespace

DecodeResult<std::string> readTextField(const JsonObject& object, const FieldKey& field) {
  const auto member = object.find(field.key);
  if (!member) return DecodeFailure{std::string(field.missingMessage)};
  if (const auto text = member->asString()) return std::string(*text);
  return DecodeFailure{kindMismatchMessage("String", *member)};
}

DecodeResult<float> readFloatField(const JsonObject& object, const FieldKey& field) {
  const auto member = object.find(field.key);
  if (!member) return DecodeFailure{std::string(field.missingMessage)};
  if (const auto number = member->asNumberText()) return decimalToFloat(*number);
  if (member->isNull()) return nullTemperature;
  return DecodeFailure{kindMismatchMessage("Float", *member)};
}

}  // namespace Net::Weather::detail
