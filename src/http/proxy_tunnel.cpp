#include "proxy_tunnel.hpp"

#include "../transport/socket_io.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace Net::Weather::detail {
namespace {

constexpr std::string_view statusPrefix = "HTTP/1.";
constexpr std::string_view blockEnd = "\r\n\r\n";
// A reason phrase longer than this is cut in messages: the proxy's words, not ours.
constexpr std::size_t reasonShown = 128;
// Looked at per receive: a header block is rarely longer.
constexpr std::size_t lookSize = 4096;

ConnectReplyScan failed(std::string fault, Errc code) {
  ConnectReplyScan scan;
  scan.state = ConnectReplyScan::State::failed;
  scan.fault = std::move(fault);
  scan.code = make_error_code(code);
  return scan;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/1.x NNN reason", the reason optional: its status and reason, or nothing.
bool readStatusLine(std::string_view line, ConnectReplyScan& scan) {
  // "HTTP/1.1 200" at least, then nothing or a space and the reason.
  if (line.size() < statusPrefix.size() + 5 || !line.starts_with(statusPrefix)) return false;
  const std::string_view rest = line.substr(statusPrefix.size());
  if (!isDigit(rest[0]) || rest[1] != ' ' || !isDigit(rest[2]) || !isDigit(rest[3]) || !isDigit(rest[4])) return false;
  if (rest[2] < '1' || rest[2] > '5') return false;
  if (rest.size() > 5 && rest[5] != ' ') return false;
  scan.status = (rest[2] - '0') * 100 + (rest[3] - '0') * 10 + (rest[4] - '0');
  const std::string_view reason = rest.size() > 6 ? rest.substr(6, reasonShown) : std::string_view{};
  scan.reason.reserve(reason.size());
  for (const char c : reason) scan.reason += c >= ' ' && c <= '~' ? c : '?';
  return true;
}

}  // namespace

std::string connectRequest(const ProxyServer& proxy, const ServiceOrigin& target) {
  const std::string authority = authorityOf(target);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!proxy.authorization.empty()) request += "Proxy-Authorization: " + proxy.authorization + "\r\n";
  request += "\r\n";
  return request;
}

ConnectReplyScan scanConnectReply(std::string_view received, std::size_t searched, const ReplyLimits& limits) {
  // Garbage shows in its first bytes: no need to wait for a block that may never end.
  const std::size_t prefixSeen = std::min(received.size(), statusPrefix.size());
  if (received.substr(0, prefixSeen) != statusPrefix.substr(0, prefixSeen)) {
    return failed("not an HTTP reply", Errc::proxyRefused);
  }
  const std::size_t from = searched < blockEnd.size() ? 0 : searched - (blockEnd.size() - 1);
  const std::size_t end = received.find(blockEnd, from);
  const std::size_t headBytes = end == std::string_view::npos ? std::string_view::npos : end + blockEnd.size();
  if ((headBytes == std::string_view::npos ? received.size() : headBytes) > limits.headerBytes) {
    return failed("header limit exceeded", Errc::replyLimitExceeded);
  }
  if (headBytes == std::string_view::npos) return {};
  ConnectReplyScan scan;
  if (!readStatusLine(received.substr(0, received.find("\r\n")), scan)) {
    return failed("not an HTTP reply", Errc::proxyRefused);
  }
  scan.state = ConnectReplyScan::State::complete;
  scan.headBytes = headBytes;
  return scan;
}

Result<OwnedFd> openTunnel(OwnedFd socket, const ProxyServer& proxy, const ServiceOrigin& target,
                           const Deadline& deadline, const ReplyLimits& limits) {
  const std::string connect = "CONNECT " + target.host + " port " + target.port;
  // Every failure here is the proxy's step, located at the proxy.
  const auto atProxy = [&proxy](StepFailure failure) {
    failure.where = proxy.origin.host + " port " + proxy.origin.port;
    return failure;
  };
  const auto fromSystem = [&](const boost::system::error_code& ec) {
    if (ec == deadlinePassed()) return atProxy(timedOut(IoStep::proxy));
    if (ec == callStopped()) return atProxy(cancelled(IoStep::proxy));
    auto failure = systemFailure(IoStep::proxy, ec, Errc::proxyRefused);
    failure.description = connect + ": " + failure.description;
    return atProxy(std::move(failure));
  };
  const auto failedWith = [&](std::string description, std::error_code code) {
    return atProxy(libraryFailure(IoStep::proxy, code, std::move(description)));
  };
  const auto refused = [&](std::string_view why, std::error_code code) {
    return failedWith(connect + " refused: " + std::string(why), code);
  };

  const std::string request = connectRequest(proxy, target);
  for (std::string_view left = request; !left.empty();) {
    auto sent = sendSome(socket, left, deadline);
    if (!sent) return fromSystem(sent.failure());
    left.remove_prefix(sent.value());
  }

  std::string head;
  std::array<char, lookSize> looked{};
  for (;;) {
    auto seen = peekWhenReady(socket, looked.data(), looked.size(), deadline);
    if (!seen) return fromSystem(seen.failure());
    if (seen.value() == 0) {
      return refused(head.empty() ? "the proxy closed the connection" : "the reply ended before its header was whole",
                     make_error_code(Errc::proxyRefused));
    }
    const std::size_t searched = head.size();
    head.append(looked.data(), seen.value());
    const auto scan = scanConnectReply(head, searched, limits);
    if (scan.state == ConnectReplyScan::State::failed) {
      if (scan.code == Errc::replyLimitExceeded) {
        return failedWith(connect + ": " + scan.fault, scan.code);
      }
      return refused(scan.fault, scan.code);
    }
    // Take what was looked at, up to the block's end and not one byte further.
    std::size_t take = scan.state == ConnectReplyScan::State::complete ? scan.headBytes - searched : seen.value();
    while (take > 0) {
      auto taken = receiveArrived(socket, looked.data(), take);
      if (!taken) return fromSystem(taken.failure());
      if (taken.value() == 0)
        return refused("the reply ended before its header was whole", make_error_code(Errc::proxyRefused));
      take -= taken.value();
    }
    if (scan.state == ConnectReplyScan::State::needMore) continue;
    if (scan.status >= 200 && scan.status <= 299) return socket;
    std::string status = "HTTP " + std::to_string(scan.status);
    if (!scan.reason.empty()) status += " " + scan.reason;
    return refused(std::move(status),
                   make_error_code(scan.status == 407 ? Errc::proxyAuthRequired : Errc::proxyRefused));
  }
}

}  // namespace Net::Weather::detail
