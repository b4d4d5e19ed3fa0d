/*
 * Fetches the current conditions in one exchange: a connection failure is thrown as an IOError
 * carrying only its text, while a reply's body goes to the decoder, whose result is returned as it
 * is.
 */
#include <net/weather/client.hpp>

#include "../platform/http_client.hpp"
#include "conditions_reply.hpp"
#include "conditions_request.hpp"

namespace Net::Weather {

std::optional<Observation> getConditions(std::string_view apiSegment, std::string_view leafSegment,
                                         std::string_view parentSegment) {
  const detail::HttpUri uri = detail::conditionsRequest(apiSegment, leafSegment, parentSegment);
  auto outcome = detail::exchange(uri);
  if (const auto* error = std::get_if<detail::ConnectionError>(&outcome)) throw IOError(error->text());
  return detail::decodeConditionsReply(std::get<detail::HttpReply>(outcome).body);
}

}  // namespace Net::Weather
