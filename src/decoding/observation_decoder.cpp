#include <net/weather/decoding.hpp>

#include "decode_failures.hpp"
#include "field_readers.hpp"
#include "observation_fields.hpp"

namespace Net::Weather {

DecodeResult<Observation> parseJSON(const JsonValue& value) {
  const auto object = value.asObject();
  if (!object) return DecodeFailure{std::string(detail::notAnObjectMessage)};

  auto time = detail::readTextField(*object, detail::observationTimeKey);
  if (!time) return DecodeFailure{std::move(time).error()};
  auto weather = detail::readTextField(*object, detail::weatherKey);
  if (!weather) return DecodeFailure{std::move(weather).error()};
  auto temp = detail::readFloatField(*object, detail::tempKey);
  if (!temp) return DecodeFailure{std::move(temp).error()};
  auto relativeHumidity = detail::readTextField(*object, detail::relativeHumidityKey);
  if (!relativeHumidity) return DecodeFailure{std::move(relativeHumidity).error()};
  auto wind = detail::readTextField(*object, detail::windKey);
  if (!wind) return DecodeFailure{std::move(wind).error()};
  auto feelsLike = detail::readTextField(*object, detail::feelsLikeKey);
  if (!feelsLike) return DecodeFailure{std::move(feelsLike).error()};

  return Observation(std::move(time).value(), std::move(weather).value(), *temp, std::move(relativeHumidity).value(),
                     std::move(wind).value(), std::move(feelsLike).value());
}

}  // namespace Net::Weather
