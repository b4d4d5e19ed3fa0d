// Three arguments of any bytes and a service URL: the target is built exactly when
// Boost.URL accepts the whole URL, the service's origin followed by the target, as
// a URI without a fragment; then it holds the arguments unchanged. Otherwise
// InvalidUrl names the key with its one fixed message, or the place or region, and
// never depends on the key. A service URL the origin parse accepts is one the URI
// parser reads to the same host and port; an empty one is the build-time service.
#include <net/weather/client.hpp>

#include "../../src/client/conditions_request.hpp"
#include "../../src/http/uri.hpp"
#include "../support/uri_exchange.hpp"
#include "fuzz_input.hpp"

#include <boost/url/parse.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using Net::Weather::fuzzing::expect;
using Net::Weather::fuzzing::takeField;

std::string invalidUrlMessage(const std::string& api, const std::string& leaf, const std::string& parent) {
  try {
    (void)Net::Weather::detail::conditionsTarget(api, leaf, parent);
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
  std::string service = takeField(data, size);
  if (service.empty()) service = "http://" + std::string(Net::Weather::serviceHost);

  const auto origin = Net::Weather::detail::parseOrigin(service);
  if (!origin.ok()) {
    expect(!origin.failure().empty());
    service = "http://" + std::string(Net::Weather::serviceHost);
  } else {
    const auto& parsed = origin.value();
    const auto whole = Net::Weather::testing::parseHttpUri(service);
    expect(whole.has_value() && whole->origin.host == parsed.host && whole->origin.hostHeader == parsed.hostHeader);
    if (service.ends_with('/')) service.pop_back();
  }

  const std::string target = "/api/" + api + "/conditions/q/" + parent + "/" + leaf + ".json";
  // Boost.URL's own parse of the whole URL decides: a URI without a fragment.
  const auto whole = boost::urls::parse_uri(service + target);
  const bool acceptable = whole.has_value() && !whole->has_fragment();
  try {
    expect(Net::Weather::detail::conditionsTarget(api, leaf, parent) == target);
    expect(acceptable);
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
