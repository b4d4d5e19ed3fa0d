#include "uri.hpp"

#include <boost/url/grammar/charset.hpp>
#include <boost/url/grammar/hexdig_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/pchars.hpp>

namespace Net::Weather::detail {
namespace {

// A path's characters and "/", and from the first "?" on a query's, which add only
// "?" itself; percent escapes aside.
constexpr auto pathAndQueryChars = boost::urls::pchars + '/' + '?';

}  // namespace

std::optional<HttpUri> parseHttpUri(std::string_view text) {
  const auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& uri = *parsed;
  HttpUri result;
  result.host = uri.encoded_host_address();
  result.hostHeader = uri.encoded_host_and_port();
  result.port = uri.has_port() ? std::string(uri.port()) : "80";
  // Path and query stand side by side in the text: take them as written, "?" included.
  const auto path = uri.encoded_path();
  const char* end = path.data() + path.size();
  if (uri.has_query()) {
    const auto query = uri.encoded_query();
    end = query.data() + query.size();
  }
  result.target = path.empty() && !uri.has_query() ? "/" : std::string(path.data(), end);
  return result;
}

std::optional<std::size_t> firstInvalidPathOrQueryCharacter(std::string_view text) noexcept {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* at = begin; (at = boost::urls::grammar::find_if_not(at, end, pathAndQueryChars)) != end; at += 3) {
    const bool percentEscape = *at == '%' && end - at >= 3 && boost::urls::grammar::hexdig_chars(at[1]) &&
                               boost::urls::grammar::hexdig_chars(at[2]);
    if (!percentEscape) return static_cast<std::size_t>(at - begin);
  }
  return std::nullopt;
}

}  // namespace Net::Weather::detail
