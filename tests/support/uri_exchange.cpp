/*
 * Turns a URL's text into the origin and target of a plain HTTP request with Boost.URL, then hands
 * both to the library's exchange. The parts are taken in their encoded form, so percent-escapes
 * reach the request undecoded.
 */
#include "uri_exchange.hpp"

#include <boost/url/parse.hpp>

namespace Net::Weather::testing {

std::optional<HttpUri> parseHttpUri(std::string_view text) {
  const auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& uri = *parsed;
  HttpUri result;
  result.origin.host = uri.encoded_host_address();
  result.origin.hostHeader = uri.encoded_host_and_port();
  result.origin.port = uri.has_port() ? std::string(uri.port()) : "80";
  result.origin.tls = false;
  // Path and query stand side by side in the text: take them as written, "?" included.
  const auto path = uri.encoded_path();
  const char* end = path.data() + path.size();
  // An empty query differs from none: "/a?" has one, so the end moves past the "?" and the target
  // stays "/a?".
  if (uri.has_query()) {
    const auto query = uri.encoded_query();
    end = query.data() + query.size();
  }
  result.target = path.empty() && !uri.has_query() ? "/" : std::string(path.data(), end);
  return result;
}

detail::Result<detail::HttpReply> exchange(const HttpUri& uri, const detail::ReplyLimits& limits) {
  return detail::exchange(uri.origin, uri.target,
                          detail::ExchangeSettings{.deadline = {}, .tls = nullptr, .limits = limits});
}

}  // namespace Net::Weather::testing
