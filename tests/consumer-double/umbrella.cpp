// umbrella KEY PLACE REGION
// A small program that calls getConditions, as a caller would write one: it says
// whether to take an umbrella to PLACE, from the weather there now.
// Exit status: 0 answered, 1 the service had no observation, 2 the request failed,
// 64 wrong usage.
#include <net/weather.hpp>

#include <array>
#include <iostream>
#include <string_view>

namespace {

// Words of the service's weather descriptions that mean it is wet outside.
bool meansRain(std::string_view weather) {
  constexpr std::array<std::string_view, 4> wetWords{"Rain", "Drizzle", "Showers", "Thunderstorm"};
  for (const auto word : wetWords) {
    if (weather.find(word) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: umbrella KEY PLACE REGION\n";
    return 64;
  }
  try {
    const auto observation = Net::Weather::getConditions(argv[1], argv[2], argv[3]);
    if (!observation) {
      std::cout << "umbrella: unknown (no observation)\n";
      return 1;
    }
    std::cout << "umbrella: " << (meansRain(observation->obsWeather()) ? "yes" : "no") << " ("
              << observation->obsWeather() << ")\n";
    return 0;
  } catch (const Net::Weather::IOError& error) {
    std::cout << "umbrella: unknown (" << error.what() << ")\n";
  } catch (const Net::Weather::InvalidUrl& error) {
    std::cout << "umbrella: unknown (" << error.what() << ")\n";
  }
  return 2;
}
