#include "field_readers.hpp"

#include "../text/decimal_to_float.hpp"
#include "decode_failures.hpp"

#include <limits>

namespace Net::Weather::detail {
namespace {

// std::numeric_limits' quiet NaN, sign bit clear (a runtime 0.0f / 0.0f on x86 would
// set it), shared by every null temperature.
constexpr float nullTemperature = std::numeric_limits<float>::quiet_NaN();

}  // namespace

DecodeResult<std::string> readTextField(const FieldValue& member, const FieldKey& field) {
  if (!member) return DecodeFailure{std::string(field.missingMessage)};
  if (member->kind == JsonKind::String) return std::string(member->text);
  return DecodeFailure{kindMismatchMessage("String", member->kind)};
}

DecodeResult<float> readFloatField(const FieldValue& member, const FieldKey& field) {
  if (!member) return DecodeFailure{std::string(field.missingMessage)};
  if (member->kind == JsonKind::Number) return decimalToFloat(member->text);
  if (member->kind == JsonKind::Null) return nullTemperature;
  return DecodeFailure{kindMismatchMessage("Float", member->kind)};
}

}  // namespace Net::Weather::detail
