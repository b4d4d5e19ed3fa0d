// weather-now [--service URL] [--timeout SECONDS] [--ca-file FILE] KEY PLACE REGION
// Prints the current observation for PLACE in REGION, in its one-line text form.
// PLACE and REGION are taken as typed, each as one name: they are percent-encoded
// before they go into the request URL.
// Exit status: 0 printed, 1 the service had no observation, 2 the request failed,
// 64 wrong usage.
#include <net/weather.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int usageError = 64;  // EX_USAGE

constexpr std::string_view usage =
    "usage: weather-now [--service URL] [--timeout SECONDS] [--ca-file FILE] KEY PLACE REGION\n"
    "       weather-now --help | --version\n"
    "Prints the current observation for PLACE in REGION from the weather service at\n"
    "http://" /* serviceHost follows */;

void printUsage(std::ostream& out) {
  out << usage << Net::Weather::serviceHost << "/, using the API key KEY.\n"
      << "PLACE and REGION may hold any text, such as \"Sao Paulo\" or \"Brasil/SP\".\n"
      << "  --service URL      ask the service at URL instead: http://host[:port] or\n"
      << "                     https://host[:port]\n"
      << "  --timeout SECONDS  give up on a request that has not ended within SECONDS,\n"
      << "                     a decimal number above 0 such as 2.5 (default: no limit)\n"
      << "  --ca-file FILE     trust the CAs in the PEM file FILE instead of the\n"
      << "                     system's (https only)\n"
      << "Exit status: 0 printed, 1 no observation, 2 the request failed, 64 wrong usage.\n";
}

// A wrong command line: the reason, then the usage, on stderr. The reason never
// quotes an argument, since a misplaced one may be the key.
int usageFailure(std::string_view reason) {
  if (!reason.empty()) std::cerr << "weather-now: " << reason << '\n';
  printUsage(std::cerr);
  return usageError;
}

// SECONDS as a whole number of milliseconds, a fraction of one rounded up so that
// no positive value becomes zero: digits with at most one '.', at least one digit,
// nothing else (no sign, exponent, "inf" or "nan"). Nothing when it is not such a
// number, is zero, or has more than 9 digits before the '.'.
std::optional<std::chrono::milliseconds> parseSeconds(std::string_view text) {
  const auto dot = text.find('.');
  const auto whole = text.substr(0, dot);
  const auto fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if (whole.size() > 9) return std::nullopt;
  const auto allDigits = [](std::string_view part) {
    for (const char c : part) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  if (!allDigits(whole) || !allDigits(fraction)) return std::nullopt;
  std::int64_t milliseconds = 0;
  for (const char c : whole) milliseconds = milliseconds * 10 + (c - '0');
  for (std::size_t i = 0; i < 3; ++i) {
    milliseconds = milliseconds * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  }
  if (fraction.size() > 3 && fraction.substr(3).find_first_not_of('0') != std::string_view::npos) ++milliseconds;
  if (milliseconds == 0) return std::nullopt;
  return std::chrono::milliseconds(milliseconds);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  if (arguments.size() == 1) {
    if (arguments[0] == "--help" || arguments[0] == "-h") {
      printUsage(std::cout);
      return 0;
    }
    if (arguments[0] == "--version") {
      std::cout << "weather-now (netweather) " << Net::Weather::libraryVersion << '\n';
      return 0;
    }
  }

  // Options come first; the first argument that is not one, or all after "--", are
  // the operands KEY PLACE REGION.
  Net::Weather::ClientOptions options;
  std::size_t next = 0;
  for (; next < arguments.size() && arguments[next].starts_with("-"); ++next) {
    const auto option = arguments[next];
    if (option == "--") {
      ++next;
      break;
    }
    if (option != "--service" && option != "--timeout" && option != "--ca-file") {
      return usageFailure("unknown option");
    }
    if (++next == arguments.size()) return usageFailure("an option without its value");
    const auto value = arguments[next];
    if (option == "--service") {
      options.service = value;
    } else if (option == "--ca-file") {
      options.caFile = value;
    } else if (const auto timeout = parseSeconds(value)) {
      options.timeout = *timeout;
    } else {
      return usageFailure("--timeout takes a number of seconds above 0, such as 2.5");
    }
  }
  const std::vector<std::string_view> operands(arguments.begin() + static_cast<std::ptrdiff_t>(next), arguments.end());
  if (operands.size() != 3) return usageFailure({});

  try {
    const Net::Weather::Client client(options);
    const auto reply = client.fetchConditions(operands[0], Net::Weather::encodeSegment(operands[1]),
                                              Net::Weather::encodeSegment(operands[2]));
    if (const auto& observation = reply.observation()) {
      std::cout << Net::Weather::show(*observation) << '\n';
      return 0;
    }
    std::cerr << "no observation (HTTP " << reply.status() << ": " << reply.failure() << ")\n";
    return 1;
  } catch (const Net::Weather::IOError& error) {  // TimeoutError included
    std::cerr << error.what() << '\n';
  } catch (const Net::Weather::InvalidUrl& error) {
    std::cerr << error.what() << '\n';
  }
  return 2;
}
