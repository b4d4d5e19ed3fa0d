#include "request_writer.hpp"

#include <net/weather/version.hpp>

namespace Net::Weather::detail {
namespace {

constexpr std::string_view userAgent = "netweather/" NET_WEATHER_VERSION_STRING;

}  // namespace

std::string getRequest(std::string_view target, std::string_view hostHeader, std::span<const HeaderField> extra,
                       std::string_view proxyAuthorization) {
  constexpr std::string_view method = "GET ";
  constexpr std::string_view version = " HTTP/1.1\r\nHost: ";
  constexpr std::string_view agentField = "\r\nUser-Agent: ";
  constexpr std::string_view proxyAuthorizationField = "\r\nProxy-Authorization: ";
  constexpr std::string_view separator = ": ";
  constexpr std::string_view lineEnd = "\r\n";
  std::size_t size = method.size() + target.size() + version.size() + hostHeader.size() + agentField.size() +
                     userAgent.size() + 2 * lineEnd.size();
  if (!proxyAuthorization.empty()) size += proxyAuthorizationField.size() + proxyAuthorization.size();
  for (const auto& field : extra) size += lineEnd.size() + field.name.size() + separator.size() + field.value.size();
  std::string request;
  request.reserve(size);
  request.append(method).append(target).append(version).append(hostHeader);
  request.append(agentField).append(userAgent);
  if (!proxyAuthorization.empty()) request.append(proxyAuthorizationField).append(proxyAuthorization);
  for (const auto& field : extra) request.append(lineEnd).append(field.name).append(separator).append(field.value);
  request.append(lineEnd).append(lineEnd);
  return request;
}

std::string getRequestVia(const ProxyServer* proxy, const ServiceOrigin& origin, std::string_view target,
                          std::span<const HeaderField> extra) {
  if (proxy == nullptr || origin.tls) return getRequest(target, origin.hostHeader, extra);
  return getRequest(absoluteFormTarget(origin, target), origin.hostHeader, extra, proxy->authorization);
}

}  // namespace Net::Weather::detail
