/*
 * Plays the peer in network tests: a server that runs a script on a connection, and two kinds of
 * socket that stay silent. A script is a function over a ServerConnection, which reads requests,
 * sends bytes and closes its socket when it is destroyed; the functions returning a Script build
 * common behaviours out of those calls. ScriptedServer passes the sockets of its accept loop to
 * the script and records the requests read, under a mutex, for requests(). Waits on a client have
 * time limits, so that a failing test does not hang the server.
 */
#include "scripted_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

namespace Net::Weather::testing {
namespace {

constexpr std::size_t maxRequestBytes = 1024 * 1024;
constexpr int readWaitMilliseconds = 5000;
constexpr int closeWaitMilliseconds = 10000;
constexpr timeval sendWait{10, 0};
constexpr std::size_t streamBatchBytes = 64 * 1024;

// The Content-Length a request head announces, or 0.
std::size_t announcedLength(const std::string& head) {
  // Starts at the end of the request line and needs the last field's line end included. In "POST /
  // HTTP/1.1\r\nContent-Length: 5\r\n" the first line end is at 15, the name is compared from 17
  // in any case, and strtoul skips the space and gives 5.
  for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
    constexpr std::string_view name = "content-length:";
    if (head.size() - (at + 2) < name.size()) break;
    bool matches = true;
    for (std::size_t i = 0; i < name.size(); ++i) {
      matches = matches && std::tolower(static_cast<unsigned char>(head[at + 2 + i])) == name[i];
    }
    if (matches) return std::strtoul(head.c_str() + at + 2 + name.size(), nullptr, 10);
  }
  return 0;
}

}  // namespace

// Takes ownership of the socket. The send timeout makes a send to a client that has stopped
// reading fail instead of blocking for good.
ServerConnection::ServerConnection(int fd, RequestSink onRequest) : fd_(fd), onRequest_(std::move(onRequest)) {
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &sendWait, sizeof sendWait);
}

ServerConnection::~ServerConnection() {
  if (fd_ >= 0) ::close(fd_);
}

// Reports the request even when it is empty, as when the client closes without a word;
// readNextRequest() takes that as the end and reports nothing.
std::string ServerConnection::readRequest() {
  std::string received = receiveRequest();
  onRequest_(received);
  return received;
}

std::optional<std::string> ServerConnection::readNextRequest() {
  std::string received = receiveRequest();
  if (received.empty()) return std::nullopt;
  onRequest_(received);
  return received;
}

// Reads until the head and its announced body are in, or until 5 s of silence, a close or the size
// limit, and returns what has come. Bytes received past the body stay in the result; they are not
// kept for the next call.
std::string ServerConnection::receiveRequest() {
  std::string received;
  std::size_t expected = std::string::npos;  // bytes of head and body, once the head is in
  char buffer[4096];
  while (received.size() < maxRequestBytes && (expected == std::string::npos || received.size() < expected)) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, readWaitMilliseconds) <= 0) break;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
    const auto headEnd = received.find("\r\n\r\n");
    if (expected == std::string::npos && headEnd != std::string::npos) {
      expected = headEnd + 4 + announcedLength(received.substr(0, headEnd + 2));
    }
  }
  return received;
}

bool ServerConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // May take a part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error, where SIGPIPE would end the test process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;  // the client went away; the test sees what it got
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ServerConnection::awaitClose() {
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(closeWaitMilliseconds);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    // Bytes that arrive are dropped, or poll would go on reporting them; 0 (closed) and -1 (such
    // as a reset) both count as gone.
    if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
  }
  return false;
}

void ServerConnection::reset() {
  // Lingering for zero seconds makes close send a reset in place of an orderly end; the -1 then
  // keeps the destructor from closing the number again.
  const linger abort{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd_);
  fd_ = -1;
}

std::string httpReply(int status, std::string_view body, std::string_view contentType, std::string_view extraHeaders) {
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
  reply += "Content-Type: " + std::string(contentType) + "\r\n";
  reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  reply += extraHeaders;
  reply += "\r\n";
  reply += body;
  return reply;
}

std::string repeated(std::string_view unit, std::size_t times) {
  std::string bytes;
  bytes.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) bytes += unit;
  return bytes;
}

std::string chunkedReplyHead(int status, std::string_view extraHeaders) {
  return "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n" + std::string(extraHeaders) +
         "Transfer-Encoding: chunked\r\n\r\n";
}

std::string chunkedReply(std::string_view body, std::size_t chunkBytes) {
  return chunkedReply(chunkedReplyHead(), body, chunkBytes, "");
}

// `chunkBytes` must not be 0, or the loop would not advance. A body of 30 bytes in chunks of 26
// gives the size lines "1a" and "4"; an empty body gives the last chunk alone.
std::string chunkedReply(std::string_view head, std::string_view body, std::size_t chunkBytes,
                         std::string_view trailerFields) {
  std::string reply(head);
  for (std::size_t at = 0; at < body.size(); at += chunkBytes) {
    const std::string_view chunk = body.substr(at, chunkBytes);
    char sizeLine[24];
    std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", chunk.size());
    reply += sizeLine;
    reply += chunk;
    reply += "\r\n";
  }
  return reply + "0\r\n" + std::string(trailerFields) + "\r\n";
}

// Pads `head`, which must end in a line end, to exactly `bytes`, the closing blank line included.
// `fieldValueBytes` must be at least 5, as a value may have to give up 5 bytes to the next field.
std::string headOfSize(std::string head, std::size_t bytes, std::size_t fieldValueBytes) {
  constexpr std::size_t fillerBytes = 5;  // "P: " and the line end around each value
  if (head.size() + 2 > bytes) throw std::invalid_argument("head already longer than asked for");
  std::size_t room = bytes - head.size() - 2;
  while (room > 0) {
    if (room < fillerBytes) throw std::invalid_argument("no filler field fits");
    // For a 17-byte head, 127 bytes and values of 100, room is 108: a value of 100 would leave 3,
    // so it shrinks to 95, and a second field takes the remaining 8 with a value of 3.
    std::size_t value = std::min(fieldValueBytes, room - fillerBytes);
    // Leave no remainder too small for a field of its own.
    if (const std::size_t rest = room - fillerBytes - value; rest > 0 && rest <= fillerBytes) value -= fillerBytes;
    head += "P: " + std::string(value, 'p') + "\r\n";
    room -= fillerBytes + value;
  }
  return head + "\r\n";
}

// The request is read first because closing a socket with unread bytes resets the connection,
// which can cost the client the reply. The connection closes once the script has returned.
ScriptedServer::Script ScriptedServer::replying(std::string reply) {
  return [reply = std::move(reply)](ServerConnection& connection) {
    (void)connection.readRequest();
    connection.send(reply);
  };
}

ScriptedServer::Script ScriptedServer::streaming(std::string head, std::string unit, std::size_t atMost) {
  if (unit.empty()) throw std::invalid_argument("streaming needs a unit of at least one byte");
  // Sent in batches of whole units, so that a unit of a few bytes is not a system call.
  std::string batch = unit;
  while (batch.size() < streamBatchBytes) batch += unit;
  return [head = std::move(head), batch = std::move(batch), atMost](ServerConnection& connection) {
    (void)connection.readRequest();
    if (!connection.send(head)) return;
    // `atMost` counts the head too, and the last batch may pass it by less than its own size; a
    // 3-byte unit makes batches of 65538 bytes.
    for (std::size_t sent = head.size(); sent < atMost; sent += batch.size()) {
      if (!connection.send(batch)) return;
    }
  };
}

ScriptedServer::Script ScriptedServer::sendingAndHolding(std::string head) {
  return [head = std::move(head)](ServerConnection& connection) {
    (void)connection.readRequest();
    if (connection.send(head)) (void)connection.awaitClose();
  };
}

ScriptedServer::Script ScriptedServer::trickling(std::string reply, std::chrono::milliseconds interval) {
  return [reply = std::move(reply), interval](ServerConnection& connection) {
    (void)connection.readRequest();
    for (const char byte : reply) {
      if (!connection.send(std::string_view(&byte, 1))) return;
      std::this_thread::sleep_for(interval);
    }
  };
}

// The request is not read, so it does not appear in requests().
ScriptedServer::Script ScriptedServer::ignoringFor(std::chrono::milliseconds hold) {
  return [hold](ServerConnection& /*connection*/) { std::this_thread::sleep_for(hold); };
}

ScriptedServer::Script ScriptedServer::takingTurns(std::vector<Turn> turns) {
  if (turns.empty()) throw std::invalid_argument("taking turns needs a turn at least");
  auto taken = std::make_shared<std::size_t>(0);  // the server answers one connection at a time
  return [turns = std::move(turns), taken](ServerConnection& connection) {
    while (connection.readNextRequest()) {
      // The last turn repeats: with two turns, the first three requests get turns 0, 1 and 1,
      // whichever connections they come on.
      const Turn& turn = turns[std::min(*taken, turns.size() - 1)];
      ++*taken;
      if (!turn.reply.empty() && !connection.send(turn.reply)) return;
      if (turn.thenClose) return;
    }
  };
}

ScriptedServer::ScriptedServer(Script script, std::uint16_t port, Listen families)
    : script_(std::move(script)),
      loop_(port, families == Listen::ipv4Only   ? AcceptLoop::Families::ipv4Only
                  : families == Listen::ipv6Only ? AcceptLoop::Families::ipv6Only
                                                 : AcceptLoop::Families::ipv4AndIpv6) {
  // Started in the body, when all members exist, since a connection may come at once. `connection`
  // closes the socket when the script returns.
  loop_.start([this](int fd) {
    ServerConnection connection(fd, [this](const std::string& request) {
      const std::lock_guard lock(mutex_);
      requests_.push_back(request);
    });
    script_(connection);
  });
}

std::vector<std::string> ScriptedServer::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

// Fills the accept queue of a socket that nobody accepts from, so that a later connect gets no
// answer. The filling connections stay open in sockets_ until the destructor.
UnacceptingListener::UnacceptingListener(std::uint16_t port, int family) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  v6.sin6_addr = in6addr_loopback;
  const bool ipv4 = family == AF_INET;
  const auto* where = ipv4 ? reinterpret_cast<const sockaddr*>(&v4) : reinterpret_cast<const sockaddr*>(&v6);
  const socklen_t length = ipv4 ? sizeof v4 : sizeof v6;
  const int listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (!ipv4) ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(listener, where, length) != 0 || ::listen(listener, 0) != 0) {
    ::close(listener);
    throw std::runtime_error(std::string("cannot listen on loopback: ") + std::strerror(errno));
  }
  sockets_.push_back(listener);
  // Connect until one connection stays unanswered: the queue is full from then on.
  constexpr int maxFillers = 8;
  constexpr int connectWaitMilliseconds = 200;
  for (int i = 0; i < maxFillers; ++i) {
    const int client = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::connect(client, where, length) == 0) {
      sockets_.push_back(client);
      continue;
    }
    pollfd connected{client, POLLOUT, 0};
    // A poll result of 0 means the handshake got no answer in 200 ms: the queue is full, and this
    // probe is no longer needed.
    if (errno == EINPROGRESS && ::poll(&connected, 1, connectWaitMilliseconds) == 0) {
      ::close(client);
      return;
    }
    sockets_.push_back(client);
  }
  // The destructor does not run for a constructor that throws.
  for (const int fd : sockets_) ::close(fd);
  throw std::runtime_error("the listener's accept queue never filled");
}

UnacceptingListener::~UnacceptingListener() {
  for (const int fd : sockets_) ::close(fd);
}

SilentNameServer::SilentNameServer() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const std::string problem = std::strerror(errno);
    ::close(fd_);
    throw std::runtime_error("cannot bind 127.0.0.1:53: " + problem);
  }
}

SilentNameServer::~SilentNameServer() { ::close(fd_); }

bool SilentNameServer::queried() const {
  pollfd waiting{fd_, POLLIN, 0};
  // Neither waits nor reads the datagram, so the answer stays true after the first query.
  return ::poll(&waiting, 1, 0) > 0;
}

}  // namespace Net::Weather::testing
