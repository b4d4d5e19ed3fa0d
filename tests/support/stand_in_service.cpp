#include "stand_in_service.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace Net::Weather::testing {

StandInService::StandInService(const std::string& apiKey) {
  std::string folderTemplate = (std::filesystem::temp_directory_path() / "stand-in-XXXXXX").string();
  if (::mkdtemp(folderTemplate.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  folder_ = folderTemplate;
  const std::string readyFile = folder_ + "/ready";

  std::vector<std::string> arguments = {"python3", NET_WEATHER_STAND_IN, "--port", "80", "--api-key",
                                        apiKey,    "--ready-file",       readyFile};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  if (::posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start the stand-in service");
  }
  for (int tries = 0; tries < 200 && !std::filesystem::exists(readyFile); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!std::filesystem::exists(readyFile)) {
    stop();
    throw std::runtime_error("the stand-in service did not start");
  }
}

StandInService::~StandInService() {
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void StandInService::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace Net::Weather::testing
