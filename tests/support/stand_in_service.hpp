// The bundled stand-in service (tools/stand-in-service) as a child process of the
// test, listening on port 80 of the test's private loopback.
#pragma once

#include <sys/types.h>
#include <string>

namespace Net::Weather::testing {

class StandInService {
 public:
  // Starts the service with `apiKey` and waits (at most 10 s, tools/wait-for-ready-file)
  // until it listens.
  explicit StandInService(const std::string& apiKey);
  StandInService(const StandInService&) = delete;
  StandInService& operator=(const StandInService&) = delete;
  ~StandInService();

  // Stops the service (the child this object started, by its PID) and waits for it.
  void stop();

 private:
  pid_t pid_ = -1;
  std::string folder_;
};

}  // namespace Net::Weather::testing
