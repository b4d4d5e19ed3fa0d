// Making a TLS context from a CA file, and the errors for the files it cannot use.
// Nothing here connects anywhere; the files are those support/make-test-certificates
// made for the run.
#include <gtest/gtest.h>

#include "../src/transport/tls.hpp"

#include <string>

namespace {

using Net::Weather::detail::TlsContext;

const std::string certificates = NET_WEATHER_TLS_CERTIFICATES;

TEST(TlsContextMake, ReportsACaFileItCannotUse) {
  const struct {
    std::string file;
    const char* error;
  } cases[] = {
      {certificates + "/absent.pem", "tls: cannot load CA file: No such file or directory"},
      {certificates + "/empty.pem", "tls: cannot load CA file: no certificate or crl found"},
      {certificates + "/ca.key", "tls: cannot load CA file: no certificate or crl found"},
  };
  for (const auto& c : cases) {
    const auto made = TlsContext::make(c.file);
    ASSERT_FALSE(made.ok()) << c.file;
    EXPECT_EQ(made.failure(), c.error) << c.file;
  }
}

}  // namespace
