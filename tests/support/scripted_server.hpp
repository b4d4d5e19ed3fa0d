// A loopback HTTP server for tests: it listens on 127.0.0.1 and ::1, records every
// request it receives and answers each connection as the test's script says.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Net::Weather::testing {

// One accepted connection, as the script sees it.
class ServerConnection {
 public:
  explicit ServerConnection(int fd) : fd_(fd) {}
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;
  ~ServerConnection();

  // Reads one request head and any body its Content-Length announces (at most
  // 1 MiB, waiting at most 5 s); returns what arrived.
  std::string readRequest();
  void send(std::string_view bytes);
  // Closes so that the peer sees a reset rather than an orderly end.
  void reset();
  // Every byte read from the client so far.
  [[nodiscard]] const std::string& received() const { return received_; }

 private:
  int fd_;
  std::string received_;
};

// "HTTP/1.1 <status>" with Content-Type and Content-Length, then the body.
std::string httpReply(int status, std::string_view body, std::string_view contentType = "application/json",
                      std::string_view extraHeaders = "");

class ScriptedServer {
 public:
  using Script = std::function<void(ServerConnection&)>;

  // Answers every connection with `script`, one connection at a time.
  explicit ScriptedServer(Script script, std::uint16_t port = 80);
  // A script that reads the request and sends `reply`, then closes.
  static Script replying(std::string reply);

  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  ~ScriptedServer();

  // The requests received so far, one per connection, as raw bytes.
  [[nodiscard]] std::vector<std::string> requests() const;
  [[nodiscard]] std::size_t connections() const { return connections_.load(); }

 private:
  void serve();

  Script script_;
  std::vector<int> listeners_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace Net::Weather::testing
