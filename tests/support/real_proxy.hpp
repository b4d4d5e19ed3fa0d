// A real HTTP proxy for tests, tinyproxy or squid, on 127.0.0.1 at a port of the
// test's: started with a configuration written for it in a temporary folder (no
// system configuration, no system service), as an unprivileged user of a user
// namespace of its own so that neither refuses to run as root, waited for until it
// accepts, and stopped by its process id.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace Net::Weather::testing {

class RealProxy {
 public:
  enum class Kind { tinyproxy, squid };
  struct Settings {
    Kind kind = Kind::tinyproxy;
    std::uint16_t port = 3128;
    // Not empty: the proxy asks for these credentials (Basic), tinyproxy only.
    std::string user{};
    std::string password{};
  };

  // Throws when the proxy's program is not installed, or it does not accept
  // connections within 20 s.
  explicit RealProxy(Settings settings);
  RealProxy(const RealProxy&) = delete;
  RealProxy& operator=(const RealProxy&) = delete;
  ~RealProxy();

  [[nodiscard]] std::uint16_t port() const { return settings_.port; }
  // The proxy's own log of the requests it handled, as text.
  [[nodiscard]] std::string log() const;
  [[nodiscard]] static const char* name(Kind kind) { return kind == Kind::tinyproxy ? "tinyproxy" : "squid"; }

 private:
  void stop();

  Settings settings_;
  std::string folder_;
  pid_t pid_ = -1;
};

}  // namespace Net::Weather::testing
