// weather-now [OPTION...] [KEY] PLACE REGION
// Prints the current observation for PLACE in REGION, in its one-line text form.
// Without KEY the API key is read from NET_WEATHER_API_KEY, which other users
// cannot see as they can see a command line. An HTTP proxy is taken from the
// environment as curl takes it (https_proxy, http_proxy, all_proxy, no_proxy)
// unless --proxy or --noproxy says otherwise. PLACE and REGION are taken as typed,
// each as one name: they are percent-encoded before they go into the request URL.
// Exit status: 0 printed, 1 the service had no observation, 2 the request failed or
// the output could not be written, 64 wrong usage.
#include <net/weather.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int failed = 2;       // the request failed, or the output was lost
constexpr int usageError = 64;  // EX_USAGE

constexpr std::string_view program = "weather-now: ";
constexpr std::string_view keyVariable = "NET_WEATHER_API_KEY";
constexpr int maxRetries = 10;

constexpr std::string_view usage =
    "usage: weather-now [OPTION...] [KEY] PLACE REGION\n"
    "       weather-now --help | --version\n";

void printHelp(std::ostream& out) {
  out << usage << "Prints the current observation for PLACE in REGION from the weather service at\n"
      << "http://" << Net::Weather::serviceHost << "/, using the API key KEY, or without KEY the key in the\n"
      << "environment variable " << keyVariable << " (a command line is visible to other users).\n"
      << "PLACE and REGION may hold any text, such as \"Sao Paulo\" or \"Brasil/SP\".\n"
      << "Options, before the operands, as --option VALUE or --option=VALUE:\n"
      << "  --service URL      ask the service at URL instead: http://host[:port] or\n"
      << "                     https://host[:port]\n"
      << "  --timeout SECONDS  give up on a request that has not ended within SECONDS,\n"
      << "                     a decimal number above 0 such as 2.5 (default: no limit)\n"
      << "  --ca-file FILE     trust the CAs in the PEM file FILE instead of the\n"
      << "                     system's (https only)\n"
      << "  --verbose          say on stderr what the call did: the service, the\n"
      << "                     proxy, the connection, TLS, the cache, the status\n"
      << "                     and the time\n"
      << "  --retries N        retry up to N times (0 to " << maxRetries << ", default 0) after a failure\n"
      << "                     before any reply byte or a reply of 408, 429, 500, 502,\n"
      << "                     503 or 504\n"
      << "  --proxy URL        go through the HTTP proxy at URL,\n"
      << "                     http://[user[:password]@]host[:port]; \"\" for none\n"
      << "                     (default: as https_proxy or HTTPS_PROXY for an https\n"
      << "                     service, http_proxy for an http one, else all_proxy or\n"
      << "                     ALL_PROXY say)\n"
      << "  --noproxy LIST     reach the hosts in LIST directly, names, addresses or\n"
      << "                     CIDR blocks separated by commas, * for all (default:\n"
      << "                     as no_proxy or NO_PROXY say)\n"
      << "Exit status: 0 printed, 1 no observation, 2 the request failed or the output\n"
      << "could not be written, 64 wrong usage.\n";
}

// A standard descriptor the program was started without is held by /dev/null, read
// only, so that a write to it fails as it would on the closed one: no socket or file
// opened later takes its number and gets what was meant for stdout or stderr.
void holdClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (held < 0) return;
    // The lowest free number is this one, as the lower ones are open.
    if (held != fd) {
      (void)::dup2(held, fd);
      (void)::close(held);
    }
  }
}

// `status`, once all written to stdout has reached it; otherwise, a closed stdout or
// a full disk say, a failure of its own, in one line on stderr.
int afterOutput(int status) {
  errno = 0;
  if (std::cout.flush()) return status;
  const int error = errno;
  std::cerr << program << "cannot write the output: " << (error != 0 ? std::strerror(error) : "write failed") << '\n';
  return failed;
}

// A wrong command line: the reason, then the usage, on stderr. The reason never
// quotes an argument, since a misplaced one may be the key.
int usageFailure(std::string_view reason) {
  if (!reason.empty()) std::cerr << program << reason << '\n';
  std::cerr << usage;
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

// N for --retries: a whole number from 0 to maxRetries, digits only.
std::optional<int> parseRetries(std::string_view text) {
  int retries = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, retries);
  if (text.empty() || text.front() == '-' || error != std::errc{} || stop != end || retries > maxRetries) {
    return std::nullopt;
  }
  return retries;
}

// The options weather-now takes, each with a value.
constexpr std::string_view knownOptions[] = {"--service", "--timeout", "--ca-file",
                                             "--retries", "--proxy",   "--noproxy"};

bool isKnownOption(std::string_view name) {
  for (const auto known : knownOptions) {
    if (name == known) return true;
  }
  return false;
}

// The service's own words for a reply that is not 2xx: the first line of its body,
// at most 200 bytes cut at a character's start, quoted and escaped as the text form
// writes text, so that nothing the service sends can break the line or reorder it.
std::string firstLineOf(std::string_view body) {
  constexpr std::size_t limit = 200;
  auto line = body.substr(0, body.find_first_of("\r\n"));
  if (line.size() > limit) {
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line = line.substr(0, cut);
  }
  return Net::Weather::showString(line);
}

std::string_view cacheWord(Net::Weather::CacheStatus status) {
  switch (status) {
    case Net::Weather::CacheStatus::miss: return "cache miss";
    case Net::Weather::CacheStatus::hit: return "cache hit";
    case Net::Weather::CacheStatus::revalidated: return "cache revalidated";
    case Net::Weather::CacheStatus::stale: return "cache stale";
    case Net::Weather::CacheStatus::none: break;
  }
  return "no cache";
}

// --verbose: one line on stderr of what the call did, which never holds the key
// (the service's address is the client's, the path is left out).
void describeCall(const Net::Weather::Client& client, const Net::Weather::ConditionsReply& reply,
                  std::chrono::steady_clock::duration took) {
  std::cerr << program << client.service();
  // Client::proxy() holds no credentials; its scheme is always http.
  if (const auto proxy = client.proxy(); !proxy.empty())
    std::cerr << " via proxy " << proxy.substr(proxy.find("//") + 2);
  std::cerr << ", ";
  if (reply.attempts() == 0) {
    std::cerr << "nothing sent";
  } else {
    std::cerr << (reply.connectionReused() ? "reused connection" : "new connection");
    if (!reply.tlsVersion().empty()) {
      std::cerr << ", " << reply.tlsVersion() << (reply.tlsResumed() ? " resumed" : " full handshake");
    }
    std::cerr << ", " << reply.attempts() << (reply.attempts() == 1 ? " attempt" : " attempts");
  }
  std::cerr << ", " << cacheWord(reply.cacheStatus()) << ", HTTP " << reply.status() << ", "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

}  // namespace

int main(int argc, char** argv) {
  holdClosedStandardDescriptors();
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  if (arguments.size() == 1) {
    if (arguments[0] == "--help" || arguments[0] == "-h") {
      printHelp(std::cout);
      return afterOutput(0);
    }
    if (arguments[0] == "--version") {
      std::cout << "weather-now (netweather) " << Net::Weather::libraryVersion << '\n';
      return afterOutput(0);
    }
  }

  // Options come first; the first argument that is not one, or all after "--", are
  // the operands [KEY] PLACE REGION.
  Net::Weather::ClientOptions options;
  std::size_t next = 0;
  bool optionsEnded = false;
  bool verbose = false;
  std::optional<std::string> proxy;  // --proxy, "" for none
  std::optional<std::string> noProxy;
  for (; next < arguments.size() && arguments[next].starts_with("-"); ++next) {
    if (arguments[next] == "--") {
      ++next;
      optionsEnded = true;
      break;
    }
    if (arguments[next] == "--verbose") {
      verbose = true;
      continue;
    }
    const auto equals = arguments[next].find('=');
    const auto option = arguments[next].substr(0, equals);
    if (!isKnownOption(option)) return usageFailure("unknown option");
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = arguments[next].substr(equals + 1);
    } else if (++next == arguments.size()) {
      return usageFailure("an option without its value");
    } else {
      value = arguments[next];
    }
    if (option == "--service") {
      options.service = value;
    } else if (option == "--ca-file") {
      options.caFile = value;
    } else if (option == "--proxy") {
      proxy = value;
    } else if (option == "--noproxy") {
      noProxy = value;
    } else if (option == "--retries") {
      const auto retries = parseRetries(value);
      if (!retries) return usageFailure("--retries takes a whole number from 0 to 10");
      options.retry.attempts = *retries + 1;
    } else if (const auto timeout = parseSeconds(value)) {
      options.timeout = *timeout;
    } else {
      return usageFailure("--timeout takes a number of seconds above 0, such as 2.5");
    }
  }
  std::vector<std::string_view> operands(arguments.begin() + static_cast<std::ptrdiff_t>(next), arguments.end());
  if (!optionsEnded) {
    for (const auto operand : operands) {
      if (!operand.starts_with("-")) continue;
      // Only a known option is named: anything else may be the key.
      const auto name = operand.substr(0, operand.find('='));
      return usageFailure(isKnownOption(name) || name == "--verbose"
                              ? "the option " + std::string(name) + " comes after the operands"
                              : std::string("an option after the operands"));
    }
  }
  std::string key;
  if (operands.size() == 2) {
    const char* fromEnvironment = std::getenv(keyVariable.data());
    if (fromEnvironment == nullptr || *fromEnvironment == '\0') {
      return usageFailure("no KEY given, and " + std::string(keyVariable) + " is not set");
    }
    key = fromEnvironment;
  } else if (operands.size() == 3) {
    key = operands.front();
    operands.erase(operands.begin());
  } else {
    return usageFailure({});
  }

  try {
    // The environment's proxy unless the command line names one or none; its
    // noProxy unless the command line gives a list, even an empty one.
    if (!proxy || !proxy->empty()) {
      options.proxy = proxy.value_or("");
      options = Net::Weather::withProxyFromEnvironment(options);
    }
    if (noProxy) options.noProxy = *noProxy;
    const Net::Weather::Client client(options);
    const auto started = std::chrono::steady_clock::now();
    const auto reply =
        client.fetchConditions(key, Net::Weather::encodeSegment(operands[0]), Net::Weather::encodeSegment(operands[1]));
    if (verbose) describeCall(client, reply, std::chrono::steady_clock::now() - started);
    if (const auto& observation = reply.observation()) {
      std::cout << Net::Weather::show(*observation) << '\n';
      return afterOutput(0);
    }
    std::cerr << program << "no observation (HTTP " << reply.status() << ": " << reply.failure();
    if (const auto retryAfter = reply.retryAfter()) std::cerr << "; retry after " << retryAfter->count() << " s";
    std::cerr << ')';
    const bool success = reply.status() >= 200 && reply.status() < 300;
    if (!success && !reply.body().empty()) std::cerr << "; the service said " << firstLineOf(reply.body());
    std::cerr << '\n';
    return 1;
  } catch (const Net::Weather::IOError& error) {  // TimeoutError included
    std::cerr << program << error.what() << '\n';
  } catch (const Net::Weather::InvalidUrl& error) {
    std::cerr << program << error.what() << '\n';
  }
  return failed;
}
