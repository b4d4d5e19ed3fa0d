/*
 * Runs a proxy program as a child process that lives as long as its RealProxy object. The
 * constructor finds the program, writes its configuration, spawns it through unshare and polls the
 * port; the destructor ends the child and then deletes the folder. Both rely on stop(), and pid_
 * carries the state between them: above zero there is a child to signal and reap, at -1 there is
 * none. Configuration, log and captured output share the one folder.
 */
#include "real_proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace Net::Weather::testing {
namespace {

// Where the Debian packages put them; PATH first.
std::string programPath(const std::string& name) {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("PATH")) {
    std::stringstream list(path);
    for (std::string folder; std::getline(list, folder, ':');) folders.push_back(folder);
  }
  // Tried after PATH, so that "/a:/b" gives /a, /b, /usr/sbin, /usr/bin; an ordinary user's PATH
  // often lacks /usr/sbin.
  folders.insert(folders.end(), {"/usr/sbin", "/usr/bin"});
  for (const auto& folder : folders) {
    const auto candidate = std::filesystem::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  throw std::runtime_error(name + " is not installed (apt-get install " + name + ")");
}

// Both kinds write their request log to "log" in the folder, the name that log() reads, and listen
// on the loopback address alone.
std::string configuration(const RealProxy::Settings& settings, const std::string& folder) {
  const std::string port = std::to_string(settings.port);
  std::ostringstream text;
  if (settings.kind == RealProxy::Kind::tinyproxy) {
    text << "Port " << port << "\nListen 127.0.0.1\nTimeout 10\nMaxClients 16\nLogLevel Info\n"
         << "LogFile \"" << folder << "/log\"\nPidFile \"" << folder << "/pid\"\nAllow 127.0.0.1\n";
    if (!settings.user.empty()) text << "BasicAuth " << settings.user << " " << settings.password << "\n";
  } else {
    if (!settings.user.empty()) throw std::runtime_error("the squid proxy of the tests takes no credentials");
    text << "http_port 127.0.0.1:" << port << "\npid_filename " << folder << "/pid\ncache_log " << folder
         << "/cache.log\naccess_log stdio:" << folder << "/log\ncoredump_dir " << folder
         << "\ncache deny all\ncache_mem 1 MB\nhttp_access allow all\nshutdown_lifetime 0 seconds\n";
  }
  return text.str();
}

bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

RealProxy::RealProxy(Settings settings) : settings_(std::move(settings)) {
  const std::string program = programPath(name(settings_.kind));
  const std::string unshare = programPath("unshare");
  std::string folderTemplate = (std::filesystem::temp_directory_path() / "real-proxy-XXXXXX").string();
  // mkdtemp replaces the X's in the string's own buffer, so the string holds the real folder name
  // afterwards.
  if (::mkdtemp(folderTemplate.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  folder_ = folderTemplate;
  const std::string configFile = folder_ + "/proxy.conf";
  std::ofstream(configFile) << configuration(settings_, folder_);

  // A user namespace in which the proxy is an ordinary user: squid refuses root and
  // would switch to a user of the system's, which a user namespace cannot hold.
  std::vector<std::string> arguments = {unshare, "--user", "--map-user=1000", "--map-group=1000", program};
  // -d and -N keep the proxy in the foreground, and unshare executes it in its own place, so pid_
  // is the proxy's own process id, the one stop() signals.
  if (settings_.kind == Kind::tinyproxy) {
    arguments.insert(arguments.end(), {"-d", "-c", configFile});
  } else {
    arguments.insert(arguments.end(), {"-N", "-f", configFile});
  }
  // The pointers lead into `arguments`, which must not change before the spawn; the null ends the
  // list.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  // Standard error becomes a copy of standard output, so the copy must come after the open. The
  // failure message below quotes this file.
  const std::string output = folder_ + "/output";
  ::posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int spawned = ::posix_spawn(&pid_, unshare.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error(std::string("cannot start ") + name(settings_.kind));
  }
  using Clock = std::chrono::steady_clock;
  for (const auto until = Clock::now() + std::chrono::seconds(20); !accepts(settings_.port);) {
    int status = 0;
    const bool ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
    // waitpid has reaped the child and its id may be reused: -1 keeps stop() from signalling
    // another process.
    if (ended) pid_ = -1;
    if (ended || Clock::now() >= until) {
      // A constructor that throws gets no destructor call, so a child still running is ended here.
      stop();
      std::ifstream said(output);
      throw std::runtime_error(std::string(name(settings_.kind)) +
                               " did not start: " + std::string(std::istreambuf_iterator<char>(said), {}));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

RealProxy::~RealProxy() {
  // Stopped first, so that the proxy writes nothing more into the folder being removed; the error
  // code keeps remove_all from throwing out of a destructor.
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string RealProxy::log() const {
  std::ifstream file(folder_ + "/log");
  return {std::istreambuf_iterator<char>(file), {}};
}

void RealProxy::stop() {
  // Makes a second call harmless; kill with -1 would signal every process the user may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // A proxy that lingers over its shutdown is killed: the test waits 5 s at most.
  using Clock = std::chrono::steady_clock;
  int status = 0;
  for (const auto until = Clock::now() + std::chrono::seconds(5); ::waitpid(pid_, &status, WNOHANG) == 0;) {
    if (Clock::now() >= until) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

}  // namespace Net::Weather::testing
