#include <net/weather/decoding.hpp>

#include "decode_failures.hpp"
#include "field_readers.hpp"
#include "observation_fields.hpp"

namespace Net::Weather {

namespace detail {

DecodeResult<Observation> observationFromFields(const ObservationFields& fields) {
  const auto& [timeValue, weatherValue, tempValue, relativeHumidityValue, windValue, feelsLikeValue] = fields;
  auto time = readTextField(timeValue, observationTimeKey);
  if (!time) return DecodeFailure{std::move(time).error()};
  auto weather = readTextField(weatherValue, weatherKey);
  if (!weather) return DecodeFailure{std::move(weather).error()};
  auto temp = readFloatField(tempValue, tempKey);
  if (!temp) return DecodeFailure{std::move(temp).error()};
  auto relativeHumidity = readTextField(relativeHumidityValue, relativeHumidityKey);
  if (!relativeHumidity) return DecodeFailure{std::move(relativeHumidity).error()};
  auto wind = readTextField(windValue, windKey);
  if (!wind) return DecodeFailure{std::move(wind).error()};
  auto feelsLike = readTextField(feelsLikeValue, feelsLikeKey);
  if (!feelsLike) return DecodeFailure{std::move(feelsLike).error()};

  return Observation(std::move(time).value(), std::move(weather).value(), *temp, std::move(relativeHumidity).value(),
                     std::move(wind).value(), std::move(feelsLike).value());
}

}  // namespace detail

DecodeResult<Observation> parseJSON(const JsonValue& value) {
  const auto object = value.asObject();
  if (!object) return DecodeFailure{std::string(detail::notAnObjectMessage)};
  detail::ObservationFields fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (const auto member = object->find(detail::observationKeys[i])) fields[i] = detail::viewOf(*member);
  }
  return detail::observationFromFields(fields);
}

}  // namespace Net::Weather
