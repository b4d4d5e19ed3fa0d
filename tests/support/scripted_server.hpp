// A loopback HTTP server for tests: it listens on 127.0.0.1 and ::1 (or on one of them
// alone), records every request it receives and answers each connection as the
// test's script says.
#pragma once

#include "accept_loop.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

namespace Net::Weather::testing {

// One accepted connection, as the script sees it.
class ServerConnection {
 public:
  using RequestSink = std::function<void(const std::string&)>;
  ServerConnection(int fd, RequestSink onRequest);
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;
  ~ServerConnection();

  // Reads one request head and any body its Content-Length announces (at most
  // 1 MiB, waiting at most 5 s); records it with the server before returning it,
  // so it is on record before any reply goes out.
  std::string readRequest();
  // Reads the next request as readRequest does and records it; nothing, and nothing
  // on record, when the connection ends or stays silent (5 s) before a byte of one.
  std::optional<std::string> readNextRequest();
  // Sends all of `bytes`; false once the client has gone away or has read nothing
  // for 10 s.
  bool send(std::string_view bytes);
  // Waits until the client closes the connection, at most 10 s; true if it did.
  bool awaitClose();
  // Closes so that the peer sees a reset rather than an orderly end.
  void reset();

 private:
  std::string receiveRequest();

  int fd_;
  RequestSink onRequest_;
};

// "HTTP/1.1 <status>" with Content-Type and Content-Length, then the body.
std::string httpReply(int status, std::string_view body, std::string_view contentType = "application/json",
                      std::string_view extraHeaders = "");

// "HTTP/1.1 <status> Scripted" with `extraHeaders` (each field with its CRLF),
// Transfer-Encoding: chunked and the empty line: the head a chunked body follows.
std::string chunkedReplyHead(int status = 200, std::string_view extraHeaders = "");
// A chunked reply carrying `body` in chunks of `chunkBytes`, then the last chunk.
std::string chunkedReply(std::string_view body, std::size_t chunkBytes);
// `head`, as chunkedReplyHead makes it, then `body` in chunks of `chunkBytes`, the
// last chunk, `trailerFields` (each with its CRLF) and the empty line.
std::string chunkedReply(std::string_view head, std::string_view body, std::size_t chunkBytes,
                         std::string_view trailerFields);
// `unit` written `times` times over.
std::string repeated(std::string_view unit, std::size_t times);
// `head` (a status line and any fields) with filler fields, values of at most
// `fieldValueBytes` bytes, and the empty line that ends it: `bytes` bytes in all.
std::string headOfSize(std::string head, std::size_t bytes, std::size_t fieldValueBytes);

class ScriptedServer {
 public:
  using Script = std::function<void(ServerConnection&)>;
  enum class Listen { ipv4AndIpv6, ipv4Only, ipv6Only };
  // One request's answer in takingTurns: `reply` (nothing, when empty), then the
  // connection closed or left open for the next request.
  struct Turn {
    std::string reply;
    bool thenClose = false;
  };

  // Answers every connection with `script`, one connection at a time. A family that
  // cannot listen is left out (see AcceptLoop); throws when none listens.
  explicit ScriptedServer(Script script, std::uint16_t port = 80, Listen families = Listen::ipv4AndIpv6);
  // A script that reads the request and sends `reply`, then closes.
  static Script replying(std::string reply);
  // A script that reads the request, sends `head`, then `unit` again and again until
  // the client closes the connection or `atMost` bytes have gone out, then closes: a
  // client that stops reading of its own accord sees the connection reset, one that
  // reads it all sees it end.
  static Script streaming(std::string head, std::string unit, std::size_t atMost);
  // A script that reads the request, sends `head` and keeps the connection open
  // until the client closes it (at most 10 s).
  static Script sendingAndHolding(std::string head);
  // A script that reads the request, then sends `reply` one byte every `interval`,
  // and closes when all of it has gone out or the client has gone away.
  static Script trickling(std::string reply, std::chrono::milliseconds interval);
  // A script that neither reads nor sends for `hold`, then closes: a peer whose
  // receive window fills and stays shut.
  static Script ignoringFor(std::chrono::milliseconds hold);
  // A script that reads request after request on each connection and answers the
  // n-th the server reads, over all its connections, with turns[n] (the last one
  // repeating); a connection ends when a turn closes it, when the client closes it
  // or when no request comes for 5 s.
  static Script takingTurns(std::vector<Turn> turns);

  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // The requests read so far, as raw bytes, in the order they were read.
  [[nodiscard]] std::vector<std::string> requests() const;
  [[nodiscard]] std::size_t connections() const { return loop_.connections(); }

 private:
  Script script_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  AcceptLoop loop_;  // last: stopped before what its answers use goes
};

// A TCP listener on [::1]:port (or 127.0.0.1:port, for AF_INET) that completes no
// connection: it listens with a backlog of 0 and fills its accept queue with a
// connection nobody accepts, so that the kernel drops every further SYN and a connect
// to it neither succeeds nor fails until the client's SYN retries run out.
class UnacceptingListener {
 public:
  explicit UnacceptingListener(std::uint16_t port = 80, int family = AF_INET6);
  UnacceptingListener(const UnacceptingListener&) = delete;
  UnacceptingListener& operator=(const UnacceptingListener&) = delete;
  ~UnacceptingListener();

 private:
  std::vector<int> sockets_;  // the listener, then what fills its queue
};

// A name server on 127.0.0.1, UDP port 53, that takes every query and answers none.
class SilentNameServer {
 public:
  SilentNameServer();
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;
  ~SilentNameServer();

  // Whether a query has come (it is left unread, as every one is).
  [[nodiscard]] bool queried() const;

 private:
  int fd_;
};

}  // namespace Net::Weather::testing
