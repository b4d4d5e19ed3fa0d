#include "http_client.hpp"

#include <net/weather/version.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <optional>

namespace Net::Weather::detail {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr std::string_view userAgent = "netweather/" NET_WEATHER_VERSION_STRING;
// Headers past this size are refused; the body is never limited.
constexpr std::uint32_t replyHeaderLimit = 1024 * 1024;

ConnectionError failure(std::string step, const boost::system::error_code& ec) {
  return {std::move(step), ec.message()};
}

}  // namespace

std::variant<HttpReply, ConnectionError> exchange(const HttpUri& uri) {
  asio::io_context context;
  boost::system::error_code ec;

  tcp::resolver resolver(context);
  const auto addresses = resolver.resolve(uri.host, uri.port, ec);
  if (ec) return failure("resolve", ec);

  tcp::socket socket(context);
  asio::connect(socket, addresses, ec);
  if (ec) return failure("connect", ec);

  http::request<http::empty_body> get(http::verb::get, uri.target, 11);
  get.set(http::field::host, uri.hostHeader);
  get.set(http::field::user_agent, userAgent);
  http::write(socket, get, ec);
  if (ec) return failure("write", ec);

  // Interim (1xx) replies may come first, wanted or not; the final reply follows.
  boost::beast::flat_buffer buffer;
  std::optional<http::response_parser<http::string_body>> reply;
  do {
    reply.emplace();
    reply->body_limit(boost::none);
    reply->header_limit(replyHeaderLimit);
    http::read(socket, buffer, *reply, ec);
    if (ec) return failure("read", ec);
  } while (http::to_status_class(reply->get().result_int()) == http::status_class::informational);

  socket.shutdown(tcp::socket::shutdown_both, ec);  // the reply is whole; a failed close changes nothing
  return HttpReply{std::move(reply->release().body())};
}

}  // namespace Net::Weather::detail
