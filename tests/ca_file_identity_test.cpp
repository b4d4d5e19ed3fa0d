// A Client trusts exactly the CA file it was given, though the process keeps one
// store per file for all its clients: a relative path is the file of the folder the
// Client was made in, and a file rewritten since is read anew. Against the loopback
// TLS server, whose certificate either the test CA or the untrusted CA signed
// (support/make-test-certificates); tls.test names 127.0.0.1 (support/hosts).
#include <net/weather.hpp>

#include <gtest/gtest.h>

#include "support/conditions_document.hpp"
#include "support/tls_server.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace std::chrono_literals;
using Net::Weather::Client;
using Net::Weather::ClientOptions;
using Net::Weather::IOError;
using Net::Weather::testing::conditionsJson;
using Net::Weather::testing::TlsServer;
using Net::Weather::testing::TlsServerSettings;

const std::string certificates = NET_WEATHER_TLS_CERTIFICATES;

// "accepted", or the code's name of a handshake the client refused.
std::string verdictOn(const Client& client) {
  try {
    static_cast<void>(client.getConditions("k3y-ca-identity", "Strelsau", "Ruritania"));
    return "accepted";
  } catch (const IOError& error) {
    return error.code() == Net::Weather::Errc::certificateRejected ? "rejected" : error.what();
  }
}

std::string contentsOf(const std::string& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const std::filesystem::path& file, const std::string& contents) { std::ofstream(file) << contents; }

// Two folders, each with a ca.pem of its own CA, and the folder the test began in
// back when it ends.
class CaFileIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    char folderTemplate[] = "/tmp/netweather-ca-XXXXXX";
    ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
    root_ = folderTemplate;
    start_ = std::filesystem::current_path();
    std::filesystem::create_directory(root_ / "a");
    std::filesystem::create_directory(root_ / "b");
    write(root_ / "a" / "ca.pem", testCa);
    write(root_ / "b" / "ca.pem", untrustedCa);
  }
  void TearDown() override {
    std::filesystem::current_path(start_);
    std::filesystem::remove_all(root_);
  }

  static Client clientTrusting(const std::string& caFile) {
    // No connection kept: the server answers one at a time, each until the client ends it.
    return Client(ClientOptions{.service = "https://tls.test", .timeout = 20s, .caFile = caFile, .idleTimeout = 0ms});
  }
  // A server whose certificate `stem` is, signed by the test CA or the untrusted one.
  static TlsServerSettings serving(const std::string& stem) {
    return {Net::Weather::testing::identityIn(certificates, stem),
            {},
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(conditionsJson.size()) + "\r\n\r\n" + conditionsJson};
  }

  const std::string testCa = contentsOf(certificates + "/ca.pem");
  const std::string untrustedCa = contentsOf(certificates + "/untrusted-ca.pem");
  std::filesystem::path root_;
  std::filesystem::path start_;
};

TEST_F(CaFileIdentity, ARelativePathIsTheFileOfTheFolderTheClientWasMadeIn) {
  std::filesystem::current_path(root_ / "a");
  const Client inA = clientTrusting("ca.pem");  // kept: its store stays in the process
  std::filesystem::current_path(root_ / "b");
  const Client inB = clientTrusting("ca.pem");
  {
    TlsServer server(serving("tls-test"));
    EXPECT_EQ(verdictOn(inA), "accepted");
    EXPECT_EQ(verdictOn(inB), "rejected");
  }
  TlsServer server(serving("untrusted"));
  EXPECT_EQ(verdictOn(inA), "rejected");
  EXPECT_EQ(verdictOn(inB), "accepted");
}

TEST_F(CaFileIdentity, ARewrittenFileIsReadAnewByTheNextClient) {
  const auto file = (root_ / "a" / "ca.pem").string();
  const Client before = clientTrusting(file);
  // Another size as well as another time: a file system with coarse times still tells.
  write(file, untrustedCa + "\n");
  const Client after = clientTrusting(file);
  TlsServer server(serving("untrusted"));
  EXPECT_EQ(verdictOn(before), "rejected");
  EXPECT_EQ(verdictOn(after), "accepted");
}

}  // namespace
