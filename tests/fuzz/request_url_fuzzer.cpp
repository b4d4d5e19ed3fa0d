// Three arguments of any bytes: the request either fails with InvalidUrl, whose
// message does not depend on the API key, or its target holds the arguments
// unchanged (up to a "#", which starts the fragment the request leaves out).
#include <net/weather/client.hpp>

#include "../../src/client/conditions_request.hpp"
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
  try {
    const auto uri = Net::Weather::detail::conditionsRequest(api, leaf, parent);
    const std::string path = "/api/" + api + "/conditions/q/" + parent + "/" + leaf + ".json";
    expect(uri.target == path.substr(0, path.find('#')));
    expect(uri.host == Net::Weather::serviceHost);
  } catch (const Net::Weather::InvalidUrl& error) {
    const std::string message = error.what();
    expect(message.starts_with("invalid URL: "));
    // With a plain key in its place the message stays the same, unless the key
    // itself was at fault, which has one fixed message. (A "#" in the key moves the
    // fragment's start, so the plain key keeps one too.)
    const std::string withPlainKey = invalidUrlMessage(api.find('#') == std::string::npos ? "K" : "K#", leaf, parent);
    expect(message == withPlainKey ||
           message == "invalid URL: the API key (first argument) holds a character that a URL cannot hold");
  }
  return 0;
}
