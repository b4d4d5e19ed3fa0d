/*
 * Looks members up through `object` only after decodeObservation has seen the kind is Object, so
 * it is not dereferenced for other kinds.
 */
#include <net/weather/decoding.hpp>

#include "observation_fields.hpp"

namespace Net::Weather {

DecodeResult<Observation> parseJSON(const JsonValue& value) {
  const auto object = value.asObject();
  return detail::decodeObservation(value.kind(), [&](std::string_view key) -> detail::FieldValue {
    const auto member = object->find(key);
    if (!member) return std::nullopt;
    return detail::decoderInputOf(*member);
  });
}

}  // namespace Net::Weather
