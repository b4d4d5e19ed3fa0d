/// @file
/// The observation record: one current-conditions report of the weather service.
#pragma once

#include <net/weather/export.hpp>

#include <string>

namespace Net::Weather {

/// One current-conditions report: an immutable record of six values.
///
/// It holds exactly what it was given, unchecked: any text (UTF-8 or not) and any
/// float, NaN and the infinities included.
class NET_WEATHER_EXPORT Observation {
 public:
  /// Holds the six values, in the order of the accessors. Makes no check and cannot fail.
  Observation(std::string obsTime, std::string obsWeather, float obsTemp, std::string obsRelHumidity,
              std::string obsWind, std::string obsFeelsLike);

  /// When the service observed it, as the service words it (from "observation_time").
  [[nodiscard]] const std::string& obsTime() const noexcept { return time_; }
  /// The weather description, say "Light Drizzle" (from "weather").
  [[nodiscard]] const std::string& obsWeather() const noexcept { return weather_; }
  /// The temperature in degrees Fahrenheit; NaN when the service gave none (from "temp_f").
  [[nodiscard]] float obsTemp() const noexcept { return temp_; }
  /// The relative humidity as the service writes it, say "87%" (from "relative_humidity").
  [[nodiscard]] const std::string& obsRelHumidity() const noexcept { return relHumidity_; }
  /// The wind as the service words it (from "wind_string").
  [[nodiscard]] const std::string& obsWind() const noexcept { return wind_; }
  /// The feels-like temperature as the service writes it (from "feelslike_string").
  [[nodiscard]] const std::string& obsFeelsLike() const noexcept { return feelsLike_; }

  /// Field by field; obsTemp compares as a float, so a record holding NaN equals no record.
  friend bool operator==(const Observation&, const Observation&) = default;

 private:
  std::string time_;
  std::string weather_;
  float temp_;
  std::string relHumidity_;
  std::string wind_;
  std::string feelsLike_;
};

}  // namespace Net::Weather
