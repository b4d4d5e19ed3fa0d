// Proxy settings from environment variables, as curl reads them, over any lookup of
// variables so that the rules are tested without touching the process's own.
#pragma once

#include <net/weather/client.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Net::Weather::detail {

// A variable's value, or nothing when it is not set.
using VariableLookup = std::function<std::optional<std::string>(std::string_view name)>;

// `options` with proxy and noProxy from `lookup` for options.service, as
// withProxyFromEnvironment documents; throws InvalidUrl as it does.
[[nodiscard]] ClientOptions withProxyFrom(ClientOptions options, const VariableLookup& lookup);

}  // namespace Net::Weather::detail
