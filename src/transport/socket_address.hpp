// An address to connect to, as the resolver gives it.
#pragma once

#include <sys/socket.h>

namespace Net::Weather::detail {

// One address to connect to, copied out of getaddrinfo's list.
struct SocketAddress {
  int family = AF_UNSPEC;
  int type = SOCK_STREAM;
  int protocol = 0;
  sockaddr_storage bytes{};
  socklen_t length = 0;

  [[nodiscard]] const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&bytes); }
};

}  // namespace Net::Weather::detail
