#include "uri.hpp"

#include <boost/url/parse.hpp>

namespace Net::Weather::detail {

std::optional<HttpUri> parseHttpUri(std::string_view text) {
  const auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& uri = *parsed;
  HttpUri result;
  result.host = uri.encoded_host_address();
  result.hostHeader = uri.encoded_host_and_port();
  result.port = uri.has_port() ? std::string(uri.port()) : "80";
  result.target = uri.encoded_path();
  if (result.target.empty()) result.target = "/";
  if (uri.has_query()) {
    result.target += '?';
    result.target += uri.encoded_query();
  }
  return result;
}

}  // namespace Net::Weather::detail
