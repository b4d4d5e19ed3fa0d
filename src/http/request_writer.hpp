// The bytes of the one request an exchange sends: a GET with an empty body.
#pragma once

#include <net/weather/header_field.hpp>

#include "proxy_url.hpp"
#include "uri.hpp"

#include <span>
#include <string>
#include <string_view>

namespace Net::Weather::detail {

// "GET <target> HTTP/1.1", then Host: <hostHeader>, User-Agent: netweather/<version>,
// Proxy-Authorization: <proxyAuthorization> when it is not empty, and the `extra`
// fields, as Beast's serializer would write them, made at once so that the request
// goes out in one send. `target` is a path and an optional query, already valid, or
// that in absolute form.
[[nodiscard]] std::string getRequest(std::string_view target, std::string_view hostHeader,
                                     std::span<const HeaderField> extra, std::string_view proxyAuthorization = {});

// The GET of `target` that goes to `origin` by its route: through `proxy` to an http
// origin, in absolute form with the proxy's credentials, since the proxy reads it;
// directly, or inside a tunnel to an https origin, in origin form and without them,
// since the service reads it.
[[nodiscard]] std::string getRequestVia(const ProxyServer* proxy, const ServiceOrigin& origin, std::string_view target,
                                        std::span<const HeaderField> extra);

}  // namespace Net::Weather::detail
