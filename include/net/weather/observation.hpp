// The observation record: one current-conditions report of the weather service.
#pragma once

#include <net/weather/export.hpp>

#include <string>

namespace Net::Weather {

// An immutable record of six values. It holds exactly what it was given, unchecked:
// any text (UTF-8 or not) and any float, NaN and the infinities included.
class NET_WEATHER_EXPORT Observation {
 public:
  Observation(std::string obsTime, std::string obsWeather, float obsTemp, std::string obsRelHumidity,
              std::string obsWind, std::string obsFeelsLike);

  [[nodiscard]] const std::string& obsTime() const noexcept { return time_; }
  [[nodiscard]] const std::string& obsWeather() const noexcept { return weather_; }
  [[nodiscard]] float obsTemp() const noexcept { return temp_; }
  [[nodiscard]] const std::string& obsRelHumidity() const noexcept { return relHumidity_; }
  [[nodiscard]] const std::string& obsWind() const noexcept { return wind_; }
  [[nodiscard]] const std::string& obsFeelsLike() const noexcept { return feelsLike_; }

  // Field by field; obsTemp compares as a float, so a record holding NaN equals no record.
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
