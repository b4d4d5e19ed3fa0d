// The protocol versions a Client over HTTPS accepts: TLS 1.2 and newer, by the
// library's own settings. This process runs under an OpenSSL configuration of its
// own (support/openssl-old-versions.cnf) that lets every context make TLS 1.0 and 1.1
// handshakes unless it refuses them itself, so no system-wide setting refuses them
// for the library here: each case first shows that a bare OpenSSL client meets the
// server at its version. The server's RSA certificate is one the old versions can
// use; the certificates are made for the run (support/make-test-certificates).
#include <net/weather.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/tls_server.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using Net::Weather::Client;
using Net::Weather::ClientOptions;
using Net::Weather::IOError;
using Net::Weather::Observation;
using Net::Weather::testing::TlsServer;
using Net::Weather::testing::TlsServerSettings;
using ::testing::HasSubstr;
using ::testing::Not;

// OpenSSL reads its configuration when the first context is made, after main has
// started: set here, before any test runs, it holds for the whole process, however
// the test binary is started.
const bool oldVersionsConfigured = ::setenv("OPENSSL_CONF", NET_WEATHER_OPENSSL_OLD_VERSIONS_CONF, 1) == 0;

const std::string certificates = NET_WEATHER_TLS_CERTIFICATES;
const std::string secretKey = "k3y-5ECRET-version-9e2b";
constexpr std::uint16_t port = 8443;

const std::string conditionsJson =
    R"({"current_observation": {"observation_time": "Last Updated on May 2, 6:00 AM", "weather": "Fog",)"
    R"( "temp_f": 41.0, "relative_humidity": "97%", "wind_string": "Calm", "feelslike_string": "41 F"}})";
const Observation expectedObservation("Last Updated on May 2, 6:00 AM", "Fog", 41.0F, "97%", "Calm", "41 F");

TlsServerSettings offering(int version) {
  TlsServerSettings settings;
  settings.defaultIdentity = Net::Weather::testing::identityIn(certificates, "rsa");
  settings.reply =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(conditionsJson.size()) +
      "\r\n\r\n" + conditionsJson;
  settings.onlyVersion = version;
  return settings;
}

// The version a client context that sets nothing of its own, as this process's
// configuration makes it, agrees on with the server at 127.0.0.1:port; else what failed.
std::string bareHandshakeVersion() {
  const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  if (!context || SSL_CTX_load_verify_locations(context.get(), (certificates + "/ca.pem").c_str(), nullptr) != 1) {
    return "no context";
  }
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string outcome = "no connection";
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), &SSL_free);
    if (ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_set1_host(ssl.get(), "tls.test") == 1 &&
        SSL_connect(ssl.get()) == 1) {
      outcome = SSL_get_version(ssl.get());
    } else {
      char text[256] = "";
      ERR_error_string_n(ERR_peek_error(), text, sizeof text);
      outcome = std::string("handshake failed: ") + text;
    }
  }
  ERR_clear_error();
  ::close(fd);
  return outcome;
}

// How a Client's call to the server ends: "present", or the exception's type and message.
std::string callOutcome() {
  const Client client(ClientOptions{
      .service = "https://tls.test:" + std::to_string(port), .timeout = 20s, .caFile = certificates + "/ca.pem"});
  try {
    const auto observation = client.getConditions(secretKey, "Strelsau", "Ruritania");
    if (!observation) return "absent";
    return *observation == expectedObservation ? "present" : "another observation";
  } catch (const IOError& error) {
    return std::string("IOError: ") + error.what();
  }
}

struct VersionCase {
  const char* name;
  int version;
  const char* bareName;  // the version's name, as OpenSSL gives it
  const char* outcome;
};

void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.name; }

class TlsVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(TlsVersion, IsAcceptedFromTls12Only) {
  const auto& c = GetParam();
  ASSERT_TRUE(oldVersionsConfigured);
  TlsServer server(offering(c.version), port);
  // Nothing but the library's own settings can refuse the version.
  ASSERT_EQ(bareHandshakeVersion(), c.bareName);
  const std::string outcome = callOutcome();
  EXPECT_EQ(outcome, c.outcome);
  EXPECT_THAT(outcome, Not(HasSubstr(secretKey)));
}

const VersionCase versionCases[] = {
    {"Tls10", TLS1_VERSION, "TLSv1", "IOError: tls with tls.test port 8443: tlsv1 alert protocol version"},
    {"Tls11", TLS1_1_VERSION, "TLSv1.1", "IOError: tls with tls.test port 8443: tlsv1 alert protocol version"},
    {"Tls12", TLS1_2_VERSION, "TLSv1.2", "present"},
    {"Tls13", TLS1_3_VERSION, "TLSv1.3", "present"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TlsVersion, ::testing::ValuesIn(versionCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
