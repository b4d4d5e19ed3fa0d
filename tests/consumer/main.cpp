// Decodes one observation through the public interface and checks its text form,
// then checks that the fetch links, plain and over HTTPS, and reports an invalid URL.
#include <net/weather.hpp>

#include <chrono>
#include <iostream>
#include <string_view>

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
  if (form != expected) return 3;
  // The library linked is the release whose headers were compiled against.
  if (std::string_view(Net::Weather::libraryVersion) != NET_WEATHER_VERSION_STRING) return 5;
  if (Net::Weather::encodeSegment("a/b c") != "a%2Fb%20c") return 6;

  // The fetch links, and its exceptions are caught by their public types. An invalid
  // URL fails before any connection, so this needs no network.
  try {
    (void)Net::Weather::getConditions("key", "not a valid segment", "region");
    return 4;
  } catch (const Net::Weather::InvalidUrl& error) {
    std::cout << error.what() << '\n';
  }

  // An HTTPS client with a deadline links TLS too; its calls fail as plainly.
  const Net::Weather::Client client({.service = "https://weather.example:8443", .timeout = std::chrono::seconds(5)});
  if (client.service() != "https://weather.example:8443") return 7;
  try {
    (void)client.fetchConditions("key", "place", "not a valid segment");
    return 8;
  } catch (const Net::Weather::TimeoutError&) {
    return 9;
  } catch (const Net::Weather::InvalidUrl& error) {
    std::cout << error.what() << '\n';
  }
  return 0;
}
