// Making a TLS context from a CA file, and the errors for the files it cannot use.
// Nothing here connects anywhere; the files are those support/make-test-certificates
// made for the run.
#include <gtest/gtest.h>

#include "../src/transport/tls.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace {

using Net::Weather::detail::TlsContext;
using namespace std::chrono_literals;

const std::string certificates = NET_WEATHER_TLS_CERTIFICATES;

std::string failureOf(const std::string& file) {
  const auto made = TlsContext::make(file);
  return made.ok() ? "made" : made.failure();
}

TEST(TlsContextMake, ReportsACaFileItCannotUse) {
  const struct {
    std::string file;
    const char* error;
  } cases[] = {
      {certificates + "/absent.pem", "tls: cannot load CA file: No such file or directory"},
      {certificates + "/empty.pem", "tls: cannot load CA file: no certificate or crl found"},
      {certificates + "/ca.key", "tls: cannot load CA file: no certificate or crl found"},
      {certificates, "tls: cannot load CA file: not a regular file"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureOf(c.file), c.error) << c.file;
}

// Opening a FIFO for reading waits for a writer, which may never come: the file is
// refused before it is opened. Should the open wait all the same, the test stops
// waiting and opens the FIFO's other end, so that the open, and the read after it, end.
TEST(TlsContextMake, RefusesAFifoWithoutWaitingForAWriter) {
  std::string folder = (std::filesystem::temp_directory_path() / "tls-context-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::string fifo = folder + "/ca.pem";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  std::promise<std::string> outcome;
  auto made = outcome.get_future();
  std::thread making([&] { outcome.set_value(failureOf(fifo)); });
  if (made.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "still waiting for the FIFO's writer after 10 s";
    for (int tries = 0; tries < 100 && made.wait_for(100ms) != std::future_status::ready; ++tries) {
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
  }
  making.join();
  EXPECT_EQ(made.get(), "tls: cannot load CA file: not a regular file");
  std::filesystem::remove_all(folder);
}

}  // namespace
