#include "proxy_environment.hpp"

#include "../http/no_proxy.hpp"
#include "../http/proxy_url.hpp"
#include "../http/uri.hpp"

#include <cstdlib>
#include <initializer_list>
#include <utility>

namespace Net::Weather {
namespace detail {
namespace {

struct Found {
  std::string name;
  std::string value;
};

// The first of `names` that is set and not empty.
std::optional<Found> firstSet(std::initializer_list<std::string_view> names, const VariableLookup& lookup) {
  for (const auto name : names) {
    auto value = lookup(name);
    if (value && !value->empty()) return Found{std::string(name), std::move(*value)};
  }
  return std::nullopt;
}

// The proxy variable that applies to a service, for an https one or not.
std::optional<Found> proxyVariable(bool https, const VariableLookup& lookup) {
  if (https) {
    if (auto found = firstSet({"https_proxy", "HTTPS_PROXY"}, lookup)) return found;
  } else {
    // Under CGI a request's "Proxy:" header becomes HTTP_PROXY, so the environment
    // is the client's to set no longer.
    if (lookup("REQUEST_METHOD")) return std::nullopt;
    if (auto found = firstSet({"http_proxy"}, lookup)) return found;
  }
  return firstSet({"all_proxy", "ALL_PROXY"}, lookup);
}

}  // namespace

ClientOptions withProxyFrom(ClientOptions options, const VariableLookup& lookup) {
  // A service the Client will refuse is left for its constructor to name.
  const auto origin = parseOrigin(options.service.empty() ? "http://" + std::string(serviceHost) : options.service);
  if (!origin) return options;
  if (options.proxy.empty()) {
    if (auto found = proxyVariable(origin.value().tls, lookup)) {
      std::string url = found->value.find("://") == std::string::npos ? "http://" + found->value : found->value;
      if (auto proxy = parseProxy(url); !proxy) {
        throw InvalidUrl("invalid proxy in " + found->name + ": " + proxy.failure());
      }
      options.proxy = std::move(url);
    }
  }
  if (options.noProxy.empty()) {
    if (auto found = firstSet({"no_proxy", "NO_PROXY"}, lookup)) {
      if (auto list = parseNoProxy(found->value); !list) {
        throw InvalidUrl("invalid noProxy in " + found->name + ": " + list.failure());
      }
      options.noProxy = std::move(found->value);
    }
  }
  return options;
}

}  // namespace detail

ClientOptions withProxyFromEnvironment(ClientOptions options) {
  return detail::withProxyFrom(std::move(options), [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace Net::Weather
