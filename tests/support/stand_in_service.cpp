/*
 * Runs a Python service as a child process for the lifetime of one object. The constructor makes a
 * fresh folder, spawns the child with its ready file and log inside it, then blocks in a shell
 * script until that script reports success or failure. stop() ends and reaps the child; the
 * destructor calls it before deleting the folder, because the log is in there.
 */
#include "stand_in_service.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace Net::Weather::testing {
namespace {

// Whether `readyFile` is made while `service` runs, as tools/wait-for-ready-file
// says: the one wait for the stand-in that its scripts and callers share.
bool waitForReadyFile(const std::string& readyFile, pid_t service) {
  std::vector<std::string> arguments = {"sh", NET_WEATHER_WAIT_FOR_READY, readyFile, std::to_string(service)};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t waiter = -1;
  if (::posix_spawnp(&waiter, "sh", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (::waitpid(waiter, &status, 0) != waiter) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

StandInService::StandInService(const std::string& apiKey) : StandInService(apiKey, {}) {}

StandInService::StandInService(const std::string& apiKey, const std::vector<std::string>& options) {
  // mkdtemp replaces the six X's in place, so after the call this string is the new folder's path.
  std::string folderTemplate = (std::filesystem::temp_directory_path() / "stand-in-XXXXXX").string();
  if (::mkdtemp(folderTemplate.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  folder_ = folderTemplate;
  const std::string readyFile = folder_ + "/ready";
  logFile_ = folder_ + "/log";

  std::vector<std::string> arguments = {"python3", NET_WEATHER_STAND_IN, "--port",  "80",    "--api-key",
                                        apiKey,    "--ready-file",       readyFile, "--log", logFile_};
  arguments.insert(arguments.end(), options.begin(), options.end());
  // Built only after the options are inserted: the pointers refer into the strings, and growing
  // the vector could move them.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  if (::posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start the stand-in service");
  }
  if (!waitForReadyFile(readyFile, pid_)) {
    // A destructor does not run for a constructor that throws, so the child must be ended here.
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
  // kill with 0 or -1 would signal a whole group of processes; the reset to -1 below also makes a
  // second call harmless.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace Net::Weather::testing
