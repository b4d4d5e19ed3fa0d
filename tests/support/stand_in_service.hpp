// The bundled stand-in service (tools/stand-in-service) as a child process of the
// test, listening on port 80 of the test's private loopback.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace Net::Weather::testing {

class StandInService {
 public:
  // Starts the service with `apiKey` and waits (at most 10 s, tools/wait-for-ready-file)
  // until it listens.
  explicit StandInService(const std::string& apiKey);
  // The same with further command-line options after the others, such as
  // {"--script", "503:Retry-After=1,200", "--keep-alive-timeout", "2"}
  // (tools/man/netweather-stand-in.1); a later --port overrides port 80.
  StandInService(const std::string& apiKey, const std::vector<std::string>& options);
  StandInService(const StandInService&) = delete;
  StandInService& operator=(const StandInService&) = delete;
  ~StandInService();

  // Stops the service (the child this object started, by its PID) and waits for it.
  void stop();

  // The service's --log file, in this object's temporary folder: one tab-separated
  // line per connection, request and close, each request's written before its reply.
  const std::string& logFile() const { return logFile_; }

 private:
  pid_t pid_ = -1;
  std::string folder_;
  std::string logFile_;
};

}  // namespace Net::Weather::testing
