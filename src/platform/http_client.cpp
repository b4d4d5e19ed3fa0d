#include "http_client.hpp"

#include <net/weather/version.hpp>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/system/system_error.hpp>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace Net::Weather::detail {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

constexpr std::string_view userAgent = "netweather/" NET_WEATHER_VERSION_STRING;

error_code lastSystemError() { return {errno, boost::system::system_category()}; }

// Makes a system call again for as long as a signal interrupts it.
template <class SystemCall>
auto retryingInterrupts(SystemCall call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// One blocking TCP connection: the synchronous stream Beast writes the request to,
// and the source the reply is read from. Beast needs no more of a socket than this;
// an Asio socket would also bring an io_context with its epoll, eventfd and timerfd:
// ten more system calls a call.
class Connection final : public ReplySource {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&&) = delete;
  Connection& operator=(Connection&&) = delete;
  ~Connection() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Connects to each address in turn until one accepts; the error is the last one's.
  error_code connect(const addrinfo* addresses) {
    error_code ec = asio::error::host_not_found;
    for (const addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
      fd_ = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
      if (fd_ < 0) {
        ec = lastSystemError();
        continue;
      }
      ec = connectTo(*address);
      if (!ec) return ec;
      ::close(fd_);
      fd_ = -1;
    }
    return ec;
  }

  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, error_code& ec) {
    iovec pieces[16];
    std::size_t count = 0;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers) && count < 16; ++it) {
      const asio::const_buffer piece(*it);
      pieces[count++] = {const_cast<void*>(piece.data()), piece.size()};
    }
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = count;
    const ssize_t sent = retryingInterrupts([&] { return ::sendmsg(fd_, &message, MSG_NOSIGNAL); });
    if (sent < 0) {
      ec = lastSystemError();
      return 0;
    }
    ec = {};
    return static_cast<std::size_t>(sent);
  }

  // The throwing form the stream concept asks for; Beast is only given the other.
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers) {
    error_code ec;
    const std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  std::size_t readSome(char* into, std::size_t size, error_code& ec) override {
    const ssize_t received = retryingInterrupts([&] { return ::recv(fd_, into, size, 0); });
    if (received < 0) {
      ec = lastSystemError();
      return 0;
    }
    ec = received == 0 ? error_code(asio::error::eof) : error_code();
    return static_cast<std::size_t>(received);
  }

 private:
  error_code connectTo(const addrinfo& address) {
    if (::connect(fd_, address.ai_addr, address.ai_addrlen) == 0) return {};
    if (errno != EINTR) return lastSystemError();
    // Interrupted: the connection goes on being made; wait for its outcome.
    pollfd writable{fd_, POLLOUT, 0};
    if (retryingInterrupts([&] { return ::poll(&writable, 1, -1); }) < 0) return lastSystemError();
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return lastSystemError();
    return {error, boost::system::system_category()};
  }

  int fd_ = -1;
};

// The addresses of a host, as getaddrinfo gives them, freed on scope exit.
class Addresses {
 public:
  Addresses() = default;
  Addresses(const Addresses&) = delete;
  Addresses& operator=(const Addresses&) = delete;
  ~Addresses() {
    if (list_ != nullptr) ::freeaddrinfo(list_);
  }

  // Empty on success, else what went wrong, in the resolver's words.
  std::string resolve(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    const int result = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list_);
    if (result == 0) return {};
    if (result == EAI_SYSTEM) return lastSystemError().message();
    return ::gai_strerror(result);
  }
  [[nodiscard]] const addrinfo* list() const { return list_; }

 private:
  addrinfo* list_ = nullptr;
};

ConnectionError failure(std::string step, const error_code& ec) { return {std::move(step), ec.message()}; }

}  // namespace

std::variant<HttpReply, ConnectionError> exchange(const Endpoint& endpoint, std::string_view target,
                                                  const ExchangeSettings& settings) {
  if (endpoint.tls) return ConnectionError{"tls", "TLS is not built in"};
  return exchange(HttpUri{endpoint.host, endpoint.hostHeader, endpoint.port, std::string(target)}, settings.limits);
}

std::variant<HttpReply, ConnectionError> exchange(const HttpUri& uri, const ReplyLimits& limits) {
  Addresses addresses;
  if (auto problem = addresses.resolve(uri.host, uri.port); !problem.empty()) {
    return ConnectionError{"resolve", std::move(problem)};
  }

  Connection connection;
  if (const auto ec = connection.connect(addresses.list())) return failure("connect", ec);

  error_code ec;
  http::request<http::empty_body> get(http::verb::get, uri.target, 11);
  get.set(http::field::host, uri.hostHeader);
  get.set(http::field::user_agent, userAgent);
  http::write(connection, get, ec);
  if (ec) return failure("write", ec);

  return readReply(connection, limits);
}

}  // namespace Net::Weather::detail
