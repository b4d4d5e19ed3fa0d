#include <net/weather/client.hpp>

#include "../decoding/conditions_reply.hpp"
#include "../http/uri.hpp"
#include "client_state.hpp"
#include "conditions_request.hpp"
#include "service_call.hpp"

#include <algorithm>
#include <utility>

namespace Net::Weather {
namespace detail {
namespace {

ServiceOrigin originOf(std::string_view service) {
  auto parsed = parseOrigin(service);
  if (!parsed) throw InvalidUrl("invalid service: " + parsed.failure());
  return std::move(parsed).value();
}

std::shared_ptr<const ClientState> makeState(const ClientOptions& options) {
  auto origin = originOf(options.service.empty() ? "http://" + std::string(serviceHost) : options.service);
  if (!options.caFile.empty() && !origin.tls) {
    throw InvalidUrl("invalid service: a CA file is given for a service that is not https");
  }
  std::shared_ptr<const TlsContext> tls;
  if (origin.tls) {
    auto context = TlsContext::make(options.caFile);
    if (!context) throw IOError(IoStep::tls, make_error_code(Errc::tlsFailed), context.failure());
    tls = std::move(context).value();
  }
  return std::make_shared<const ClientState>(std::move(origin), options, std::move(tls));
}

std::vector<HeaderField> headerOf(std::vector<ReplyField>&& fields) {
  std::vector<HeaderField> header;
  header.reserve(fields.size());
  for (auto& field : fields) header.push_back({std::move(field.name), std::move(field.value)});
  return header;
}

}  // namespace
}  // namespace detail

ConditionsReply::ConditionsReply(int status, std::optional<Observation> observation, std::string failure,
                                 std::optional<std::chrono::seconds> retryAfter)
    : status_(status), observation_(std::move(observation)), failure_(std::move(failure)), retryAfter_(retryAfter) {}

ConditionsReply::ConditionsReply(int status, std::optional<Observation> observation, std::string failure,
                                 std::optional<std::chrono::seconds> retryAfter, std::string body,
                                 std::vector<HeaderField> header, int attempts, bool connectionReused,
                                 CacheStatus cacheStatus, std::chrono::seconds age)
    : status_(status),
      observation_(std::move(observation)),
      failure_(std::move(failure)),
      retryAfter_(retryAfter),
      body_(std::move(body)),
      header_(std::move(header)),
      attempts_(attempts),
      connectionReused_(connectionReused),
      cacheStatus_(cacheStatus),
      age_(age) {}

std::optional<std::string_view> ConditionsReply::header(std::string_view name) const noexcept {
  const auto sameName = [name](std::string_view other) {
    return other.size() == name.size() && std::equal(other.begin(), other.end(), name.begin(), [](char a, char b) {
             const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
             return lower(a) == lower(b);
           });
  };
  for (const auto& field : header_) {
    if (sameName(field.name)) return field.value;
  }
  return std::nullopt;
}

Client::Client() : Client(ClientOptions{}) {}

Client::Client(const ClientOptions& options) : state_(detail::makeState(options)) {}

std::optional<Observation> Client::getConditions(std::string_view apiSegment, std::string_view leafSegment,
                                                 std::string_view parentSegment) const {
  auto call = detail::callService(*state_, detail::conditionsTarget(apiSegment, leafSegment, parentSegment));
  if (!call.reply) return std::nullopt;
  return detail::decodeReplyBody(call.reply->body).observation;
}

ConditionsReply Client::fetchConditions(std::string_view apiSegment, std::string_view leafSegment,
                                        std::string_view parentSegment) const {
  auto call = detail::callService(*state_, detail::conditionsTarget(apiSegment, leafSegment, parentSegment));
  if (!call.reply) {
    return {call.status, std::nullopt, std::move(call.notSentBecause), call.retryAfter, {}, {}, 0};
  }
  auto& reply = *call.reply;
  auto outcome = detail::decodeReplyBody(reply.body);
  return {reply.status,    std::move(outcome.observation), std::move(outcome.failure),
          call.retryAfter, std::move(reply.body),          detail::headerOf(std::move(reply.header)),
          call.attempts};
}

std::string Client::service() const {
  const auto& origin = state_->origin;
  const bool ipv6 = origin.host.find(':') != std::string::npos;
  std::string text = origin.tls ? "https://" : "http://";
  text += ipv6 ? "[" + origin.host + "]" : origin.host;
  return text + ":" + origin.port;
}

std::optional<Observation> getConditions(std::string_view apiSegment, std::string_view leafSegment,
                                         std::string_view parentSegment) {
  // Made once (CMake checked the build-time host, so this cannot fail) and never
  // destroyed, so that a thread still calling at exit finds it whole.
  // The plain call makes one exchange and heeds no cooldown: no Client state of the
  // caller's is shared with it.
  static const Client* const client = new Client(ClientOptions{.retry = {.maxCooldown = std::chrono::seconds{0}}});
  return client->getConditions(apiSegment, leafSegment, parentSegment);
}

}  // namespace Net::Weather
