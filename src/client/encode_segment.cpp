#include <net/weather/client.hpp>

#include "../http/percent_encoding.hpp"

namespace Net::Weather {

// A segment may hold pchar escapes only: a "/" would start another segment, "?" a
// query and "#" a fragment, so all of them are encoded along with everything else
// that is not unreserved.
std::string encodeSegment(std::string_view text) { return detail::percentEncodeAllButUnreserved(text); }

}  // namespace Net::Weather
