/*
 * Builds an Observation from its six values, taking the strings by value and moving them into the
 * members, so a caller that passes temporaries pays for no copy.
 */
#include <net/weather/observation.hpp>

#include <utility>

namespace Net::Weather {

Observation::Observation(std::string obsTime, std::string obsWeather, float obsTemp, std::string obsRelHumidity,
                         std::string obsWind, std::string obsFeelsLike)
    : time_(std::move(obsTime)),
      weather_(std::move(obsWeather)),
      temp_(obsTemp),
      relHumidity_(std::move(obsRelHumidity)),
      wind_(std::move(obsWind)),
      feelsLike_(std::move(obsFeelsLike)) {}

}  // namespace Net::Weather
