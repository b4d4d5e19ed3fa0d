#include "percent_encoding.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace Net::Weather::detail {

std::string percentEncodeAllButUnreserved(std::string_view text) {
  // Sized first and written in place: Boost's string-returning form is noexcept, so
  // running out of memory there would end the program instead of throwing.
  std::string encoded(boost::urls::encoded_size(text, boost::urls::unreserved_chars), '\0');
  boost::urls::encode(encoded.data(), encoded.size(), text, boost::urls::unreserved_chars);
  return encoded;
}

}  // namespace Net::Weather::detail
