// Three arguments of any bytes: the request is built exactly when the URI parser
// accepts the URL and no argument holds a "#", and then its target holds the
// arguments unchanged; otherwise InvalidUrl names the key with its one fixed
// message, or the place or region, never the host, and never depends on the key.
#include <net/weather/client.hpp>

#include "../../src/client/conditions_request.hpp"
#include "../../src/platform/uri.hpp"
#include "fuzz_input.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using Net::Weather::fuzzing::expect;
using Net::Weather::fuzzing::takeField;

std::string invalidUrlMessage(const std::string& api, const std::string& leaf, const std::string& parent) {
  try {
    (void)Net::Weather::detail::conditionsRequest(api, leaf, parent);
  } catch (const Net::Weather::InvalidUrl& error) {
    return error.what();
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string api = takeField(data, size);
  const std::string leaf = takeField(data, size);
  const std::string parent = takeField(data, size);
  const std::string url = Net::Weather::detail::conditionsUrl(api, leaf, parent);
  const bool acceptable = url.find('#') == std::string::npos && Net::Weather::detail::parseHttpUri(url).has_value();
  try {
    const auto uri = Net::Weather::detail::conditionsRequest(api, leaf, parent);
    expect(acceptable);
    expect(uri.target == "/api/" + api + "/conditions/q/" + parent + "/" + leaf + ".json");
    expect(uri.host == Net::Weather::serviceHost);
  } catch (const Net::Weather::InvalidUrl& error) {
    expect(!acceptable);
    const std::string message = error.what();
    if (message == "invalid URL: the API key (first argument) holds a character that a URL cannot hold") return 0;
    expect(message.starts_with("invalid URL: the place (second argument) holds ") ||
           message.starts_with("invalid URL: the region (third argument) holds "));
    // With a plain key in its place the message stays the same.
    expect(message == invalidUrlMessage("K", leaf, parent));
  }
  return 0;
}
