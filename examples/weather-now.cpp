// weather-now KEY PLACE REGION
// Prints the current observation for PLACE in REGION, in its one-line text form.
// PLACE and REGION are taken as typed, each as one name: they are percent-encoded
// before they go into the request URL.
// Exit status: 0 printed, 1 the service had no observation, 2 the request failed,
// 64 wrong usage.
#include <net/weather.hpp>

#include <iostream>
#include <string_view>

namespace {

constexpr int usageError = 64;  // EX_USAGE

constexpr std::string_view usage =
    "usage: weather-now KEY PLACE REGION\n"
    "       weather-now --help | --version\n"
    "Prints the current observation for PLACE in REGION from the weather service at\n"
    "http://" /* serviceHost follows */;

void printUsage(std::ostream& out) {
  out << usage << Net::Weather::serviceHost << "/, using the API key KEY.\n"
      << "PLACE and REGION may hold any text, such as \"Sao Paulo\" or \"Brasil/SP\".\n"
      << "Exit status: 0 printed, 1 no observation, 2 the request failed, 64 wrong usage.\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) {
    const std::string_view option = argv[1];
    if (option == "--help" || option == "-h") {
      printUsage(std::cout);
      return 0;
    }
    if (option == "--version") {
      std::cout << "weather-now (netweather) " << Net::Weather::libraryVersion << '\n';
      return 0;
    }
  }
  if (argc != 4) {
    printUsage(std::cerr);
    return usageError;
  }
  try {
    const auto observation = Net::Weather::getConditions(argv[1], Net::Weather::encodeSegment(argv[2]),
                                                         Net::Weather::encodeSegment(argv[3]));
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
