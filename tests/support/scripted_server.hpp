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
  using RequestSink = std::function<void(const std::string&)>;
  ServerConnection(int fd, RequestSink onRequest) : fd_(fd), onRequest_(std::move(onRequest)) {}
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;
  ~ServerConnection();

  // Reads one request head and any body its Content-Length announces (at most
  // 1 MiB, waiting at most 5 s); records it with the server before returning it,
  // so it is on record before any reply goes out.
  std::string readRequest();
  void send(std::string_view bytes);
  // Closes so that the peer sees a reset rather than an orderly end.
  void reset();

 private:
  int fd_;
  RequestSink onRequest_;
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

  // The requests read so far, as raw bytes, in the order they were read.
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
