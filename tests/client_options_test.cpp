// Making a Client: which service URLs it takes, how it names them, the message for
// each it refuses, the times and rates it refuses, and the CA files it cannot use.
// Nothing here connects anywhere.
#include <net/weather/client.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Net::Weather::Client;
using Net::Weather::ClientOptions;
using Net::Weather::InvalidUrl;
using Net::Weather::IOError;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// The host this build was configured to ask, as the build passes it to the test
// rather than as the library says.
const std::string configuredHost = NET_WEATHER_SERVICE_HOST;

// The files support/make-test-certificates made for this run.
const std::string certificates = NET_WEATHER_TLS_CERTIFICATES;

TEST(ClientOptions, ServiceHostIsTheConfiguredOne) { EXPECT_EQ(Net::Weather::serviceHost, configuredHost); }

TEST(ClientOptions, AcceptedServicesAndTheOriginEachNames) {
  struct Case {
    std::string service, origin;
  };
  const std::vector<Case> cases = {
      {"", "http://" + configuredHost + ":80"},
      {"http://weather.example", "http://weather.example:80"},
      {"http://weather.example/", "http://weather.example:80"},
      {"HTTP://Weather.Example", "http://Weather.Example:80"},
      {"hTTpS://weather.example", "https://weather.example:443"},
      {"http://weather.example:8080", "http://weather.example:8080"},
      {"https://weather.example:8443/", "https://weather.example:8443"},
      {"http://my_host.internal:1", "http://my_host.internal:1"},
      {"http://192.0.2.7:65535", "http://192.0.2.7:65535"},
      {"http://[::1]", "http://[::1]:80"},
      {"https://[2001:db8::17]:9443", "https://[2001:db8::17]:9443"},
      // Names that merely begin like numbers: the resolver looks these up as names.
      {"http://123.example", "http://123.example:80"},
      {"http://0x7f.example", "http://0x7f.example:80"},
      {"http://1.2.3.256", "http://1.2.3.256:80"},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(Client(ClientOptions{.service = c.service}).service(), c.origin) << c.service;
    } catch (const std::exception& error) {
      // An https client needs the system's CAs; a build without TLS says so here.
      ADD_FAILURE() << c.service << ": " << error.what();
    }
  }
  EXPECT_EQ(Client().service(), "http://" + configuredHost + ":80");
}

TEST(ClientOptions, RefusedServicesSayWhatIsWrong) {
  struct Case {
    std::string service, message;
  };
  const std::string form = "invalid service: not a URL of the form http://host[:port] or https://host[:port]";
  const std::string numeric = "invalid service: the host is a numeric address in a form other than a.b.c.d";
  const std::vector<Case> cases = {
      {"weather.example", form},
      {"weather.example:80", form},
      {"http:weather.example", form},
      {"http//weather.example", form},
      {"http://weather example", form},
      {"ftp://weather.example", "invalid service: the scheme is neither http nor https"},
      {"ws://weather.example", "invalid service: the scheme is neither http nor https"},
      {"http://user:pass@weather.example", "invalid service: user information is not allowed"},
      {"http://@weather.example", "invalid service: user information is not allowed"},
      {"http://weather.example/api", "invalid service: a path is not allowed"},
      {"http://weather.example//", "invalid service: a path is not allowed"},
      {"http://weather.example?x=1", "invalid service: a query is not allowed"},
      {"http://weather.example/?", "invalid service: a query is not allowed"},
      {"http://weather.example#top", "invalid service: a fragment is not allowed"},
      {"http://", "invalid service: the host is empty"},
      {"http://:8080", "invalid service: the host is empty"},
      {"http://wea%74her.example", "invalid service: the host name holds a character that a host name cannot hold"},
      {"http://weather!.example", "invalid service: the host name holds a character that a host name cannot hold"},
      {"http://[v1.x]", "invalid service: the host is neither a name, an IPv4 address nor a bracketed IPv6 address"},
      {"http://weather.example:", "invalid service: the port is not a number from 1 to 65535"},
      {"http://weather.example:0", "invalid service: the port is not a number from 1 to 65535"},
      {"http://weather.example:65536", "invalid service: the port is not a number from 1 to 65535"},
      {"http://weather.example:99999999999999999999", "invalid service: the port is not a number from 1 to 65535"},
      // Where the port's text is not all digits, the URL parser ends the authority
      // early and takes the rest for a path.
      {"http://localhost:+80", "invalid service: the port is not a number from 1 to 65535"},
      {"http://localhost:-1", "invalid service: the port is not a number from 1 to 65535"},
      {"http://localhost:0x50", "invalid service: the port is not a number from 1 to 65535"},
      {"http://localhost:80:", "invalid service: the port is not a number from 1 to 65535"},
      {"http://a:b:c", "invalid service: the port is not a number from 1 to 65535"},
      {"http://[::1]:x", "invalid service: the port is not a number from 1 to 65535"},
      {"http://[::1]x", "invalid service: the host is neither a name, an IPv4 address nor a bracketed IPv6 address"},
      // The resolver reads these as IPv4 addresses (0177.0.0.1 and 0x7f.0.0.1 are
      // 127.0.0.1), while TLS would check them as names: what is connected to and
      // what is verified would differ.
      {"http://0177.0.0.1", numeric},
      {"https://0177.0.0.1", numeric},
      {"http://0x7f.0.0.1", numeric},
      {"http://0X7F.1", numeric},
      {"http://2130706433", numeric},
      {"http://127.1", numeric},
      {"http://127.0.0.01", numeric},
      {"http://123", numeric},
      {"http://0x7f:8080", numeric},
      {"http://4294967295", numeric},
      // An IPv4 address with more after it: no resolver reads it as a.b.c.d.
      {"http://1.2.3.4.5", numeric},
      {"http://127.0.0.1.", numeric},
      {"http://127.0.0.1.:8080", numeric},
  };
  for (const auto& c : cases) {
    try {
      (void)Client(ClientOptions{.service = c.service});
      ADD_FAILURE() << c.service << ": accepted";
    } catch (const InvalidUrl& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.service;
    }
  }
}

// A time or rate below zero is refused when the Client is made, by an
// std::invalid_argument that names the option and is no InvalidUrl: taken as it
// stood, a timeout of -1 ms was no deadline at all. Zero and the largest values are
// accepted: a limit that far away is one never reached.
TEST(ClientOptions, DurationsBelowZeroAreRefusedAndHugeOnesAccepted) {
  struct Case {
    std::string name;
    std::function<void(ClientOptions&)> set;
    std::string refusal;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"timeout -1 ms", [](ClientOptions& o) { o.timeout = -1ms; }, "invalid options: timeout is negative"},
      {"timeout min", [](ClientOptions& o) { o.timeout = std::chrono::milliseconds::min(); },
       "invalid options: timeout is negative"},
      {"idleTimeout -1 ms", [](ClientOptions& o) { o.idleTimeout = -1ms; }, "invalid options: idleTimeout is negative"},
      {"baseDelay -1 ms", [](ClientOptions& o) { o.retry.baseDelay = -1ms; },
       "invalid options: retry.baseDelay is negative"},
      {"maxDelay -1 ms", [](ClientOptions& o) { o.retry.maxDelay = -1ms; },
       "invalid options: retry.maxDelay is negative"},
      {"maxCooldown -1 s", [](ClientOptions& o) { o.retry.maxCooldown = -1s; },
       "invalid options: retry.maxCooldown is negative"},
      {"perSecond -0.5", [](ClientOptions& o) { o.rateLimit.perSecond = -0.5; },
       "invalid options: rateLimit.perSecond is negative"},
      {"perSecond NaN", [](ClientOptions& o) { o.rateLimit.perSecond = std::nan(""); },
       "invalid options: rateLimit.perSecond is not a number"},
      {"staleIfError -1 s", [](ClientOptions& o) { o.cache.staleIfError = -1s; },
       "invalid options: cache.staleIfError is negative"},
      {"every duration zero",
       [](ClientOptions& o) {
         o.timeout = 0ms;
         o.idleTimeout = 0ms;
         o.retry.baseDelay = 0ms;
         o.retry.maxDelay = 0ms;
         o.retry.maxCooldown = 0s;
         o.rateLimit.perSecond = 0;
         o.cache.staleIfError = 0s;
       },
       ""},
      {"every duration the largest",
       [](ClientOptions& o) {
         o.timeout = std::chrono::milliseconds::max();
         o.idleTimeout = std::chrono::milliseconds::max();
         o.retry.baseDelay = std::chrono::milliseconds::max();
         o.retry.maxDelay = std::chrono::milliseconds::max();
         o.retry.maxCooldown = std::chrono::seconds::max();
         o.rateLimit.perSecond = std::numeric_limits<double>::infinity();
         o.cache.entries = 1;
         o.cache.staleIfError = std::chrono::seconds::max();
       },
       ""},
  };
  for (const auto& c : cases) {
    ClientOptions options;
    options.service = "http://weather.example";
    c.set(options);
    try {
      (void)Client(options);
      EXPECT_EQ(c.refusal, "") << c.name << ": accepted";
    } catch (const InvalidUrl& error) {
      ADD_FAILURE() << c.name << ": InvalidUrl " << error.what();
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), c.refusal) << c.name;
    }
  }
}

TEST(ClientOptions, ACaFileIsForHttpsOnly) {
  try {
    (void)Client(ClientOptions{.service = "http://weather.example", .caFile = "ca.pem"});
    ADD_FAILURE() << "accepted";
  } catch (const InvalidUrl& error) {
    EXPECT_EQ(std::string(error.what()), "invalid service: a CA file is given for a service that is not https");
  }
}

TEST(ClientOptions, ACaFileThatHoldsNoCertificateIsRefusedWhenTheClientIsMade) {
  for (const std::string& file : {certificates + "/empty.pem", certificates + "/no-such-file.pem"}) {
    try {
      (void)Client(ClientOptions{.service = "https://tls.test:8443", .caFile = file});
      ADD_FAILURE() << file << ": accepted";
    } catch (const IOError& error) {
      EXPECT_THAT(error.what(), StartsWith("tls: cannot load CA file")) << file;
    }
  }
}

}  // namespace
