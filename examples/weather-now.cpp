// weather-now KEY PLACE REGION
// Prints the current observation for PLACE in REGION, in its one-line text form.
// Exit status: 0 printed, 1 the service had no observation, 2 the request failed,
// 64 wrong usage.
#include <net/weather.hpp>

#include <iostream>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: weather-now KEY PLACE REGION\n";
    return 64;
  }
  try {
    const auto observation = Net::Weather::getConditions(argv[1], argv[2], argv[3]);
    if (!observation) {
      std::cerr << "no observation\n";
      return 1;
    }
    std::cout << Net::Weather::show(*observation) << '\n';
    return 0;
  } catch (const Net::Weather::IOError& error) {
    std::cerr << error.what() << '\n';
  } catch (const Net::Weather::InvalidUrl& error) {
    std::cerr << error.what() << '\n';
  }
  return 2;
}
