// Decodes one observation through the public interface and checks its text form.
#include <net/weather.hpp>

#include <iostream>

int main() {
  const auto document = Net::Weather::parseJsonDocument(
      R"({"observation_time": "noon", "weather": "Fog", "temp_f": 41, "relative_humidity": "99%",)"
      R"( "wind_string": "Calm", "feelslike_string": "38 F"})");
  if (!document) return 1;
  const auto observation = Net::Weather::parseJSON(document.value());
  if (!observation) return 2;
  const std::string expected =
      R"(Observation {obsTime = "noon", obsWeather = "Fog", obsTemp = 41, obsRelHumidity = "99%", )"
      R"(obsWind = "Calm", obsFeelsLike = "38 F"})";
  const std::string form = Net::Weather::show(observation.value());
  std::cout << form << '\n' << "library " << Net::Weather::libraryVersion << '\n';
  return form == expected ? 0 : 3;
}
