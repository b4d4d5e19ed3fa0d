#include <net/weather/client.hpp>

#include "../http/header_fields.hpp"
#include "../http/no_proxy.hpp"
#include "../http/proxy_url.hpp"
#include "../http/uri.hpp"
#include "cached_call.hpp"
#include "client_state.hpp"
#include "conditions_request.hpp"
#include "service_call.hpp"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace Net::Weather {
namespace detail {
namespace {

ServiceOrigin originOf(std::string_view service) {
  auto parsed = parseOrigin(service);
  if (!parsed) throw InvalidUrl("invalid service: " + parsed.failure());
  return std::move(parsed).value();
}

// The proxy `options` send calls to `origin` through, or none when they go directly.
std::optional<ProxyServer> routeTo(const ServiceOrigin& origin, const ClientOptions& options) {
  auto bypass = parseNoProxy(options.noProxy);
  if (!bypass) throw InvalidUrl("invalid noProxy: " + bypass.failure());
  if (options.proxy.empty()) return std::nullopt;
  auto proxy = parseProxy(options.proxy);
  if (!proxy) throw InvalidUrl("invalid proxy: " + proxy.failure());
  if (bypassesProxy(bypass.value(), origin)) return std::nullopt;
  return std::move(proxy).value();
}

[[noreturn]] void refuseOption(std::string_view name, std::string_view fault) {
  throw std::invalid_argument("invalid options: " + std::string(name) + " is " + std::string(fault));
}

// A time or a rate below zero is refused rather than read as zero or as "none": no
// caller means either by it. Zero is "none" where the options say so, and a huge
// value is kept, as a limit that lies far away.
void checkLimits(const ClientOptions& options) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  if (options.timeout < milliseconds::zero()) refuseOption("timeout", "negative");
  if (options.idleTimeout < milliseconds::zero()) refuseOption("idleTimeout", "negative");
  if (options.retry.baseDelay < milliseconds::zero()) refuseOption("retry.baseDelay", "negative");
  if (options.retry.maxDelay < milliseconds::zero()) refuseOption("retry.maxDelay", "negative");
  if (options.retry.maxCooldown < seconds::zero()) refuseOption("retry.maxCooldown", "negative");
  if (std::isnan(options.rateLimit.perSecond)) refuseOption("rateLimit.perSecond", "not a number");
  if (options.rateLimit.perSecond < 0) refuseOption("rateLimit.perSecond", "negative");
  if (options.cache.staleIfError < seconds::zero()) refuseOption("cache.staleIfError", "negative");
}

std::shared_ptr<const ClientState> makeState(const ClientOptions& options) {
  checkLimits(options);
  auto origin = originOf(options.service.empty() ? "http://" + std::string(serviceHost) : options.service);
  if (!options.caFile.empty() && !origin.tls) {
    throw InvalidUrl("invalid service: a CA file is given for a service that is not https");
  }
  auto route = routeTo(origin, options);
  std::shared_ptr<const TlsContext> tls;
  if (origin.tls) {
    auto context = TlsContext::make(options.caFile);
    if (!context) throw IOError(IoStep::tls, make_error_code(Errc::tlsFailed), context.failure());
    tls = std::move(context).value();
  }
  return std::make_shared<const ClientState>(std::move(origin), std::move(route), options, std::move(tls));
}

// What a call that sent nothing says: why not, and the status and time of the
// cooldown that held it.
ConditionsReply notSent(CallOutcome& call, CacheStatus cacheStatus = CacheStatus::none) {
  ConditionsReply::Details details;
  details.attempts = 0;
  details.cacheStatus = cacheStatus;
  return {call.status, std::nullopt, std::move(call.notSentBecause), call.retryAfter, std::move(details)};
}

// The connection the final exchange went over, as the reply tells it.
void describeConnection(const CallOutcome& call, ConditionsReply::Details& details) {
  details.attempts = call.attempts;
  if (!call.reply) return;
  details.connectionReused = call.reply->connection.reused;
  details.tlsVersion = call.reply->connection.tlsVersion;
  details.tlsResumed = call.reply->connection.tlsResumed;
}

ConditionsReply replyFrom(CallOutcome&& call) {
  if (!call.reply) return notSent(call);
  auto& reply = *call.reply;
  auto outcome = decodeWithin(reply.body, call.deadline);
  ConditionsReply::Details details;
  details.body = std::move(reply.body);
  details.header = std::move(reply.header);
  describeConnection(call, details);
  return {reply.status, std::move(outcome.observation), std::move(outcome.failure), call.retryAfter,
          std::move(details)};
}

ConditionsReply replyFrom(const CacheAnswer& answer) {
  if (!answer.reply) {
    CallOutcome call = answer.call;
    return notSent(call, answer.cacheStatus);
  }
  const StoredReply& stored = *answer.reply;
  ConditionsReply::Details details;
  details.body = stored.body;
  details.header = stored.fields;
  details.cacheStatus = answer.cacheStatus;
  details.age = answer.age;
  describeConnection(answer.call, details);
  return {stored.status, stored.observation, stored.failure, answer.call.retryAfter, std::move(details)};
}

}  // namespace
}  // namespace detail

ConditionsReply::ConditionsReply(int status, std::optional<Observation> observation, std::string failure,
                                 std::optional<std::chrono::seconds> retryAfter)
    : status_(status), observation_(std::move(observation)), failure_(std::move(failure)), retryAfter_(retryAfter) {}

ConditionsReply::ConditionsReply(int status, std::optional<Observation> observation, std::string failure,
                                 std::optional<std::chrono::seconds> retryAfter, Details details)
    : status_(status),
      observation_(std::move(observation)),
      failure_(std::move(failure)),
      retryAfter_(retryAfter),
      details_(std::move(details)) {}

std::optional<std::string_view> ConditionsReply::header(std::string_view name) const noexcept {
  if (const auto* field = detail::firstField(details_.header, name)) return field->value;
  return std::nullopt;
}

Client::Client() : Client(ClientOptions{}) {}

Client::Client(const ClientOptions& options) : state_(detail::makeState(options)) {}

std::optional<Observation> Client::getConditions(std::string_view apiSegment, std::string_view leafSegment,
                                                 std::string_view parentSegment) const {
  const auto target = detail::conditionsTarget(apiSegment, leafSegment, parentSegment);
  if (state_->cache) {
    const auto answer = detail::callThroughCache(*state_, target);
    if (!answer->reply) return std::nullopt;
    return answer->reply->observation;
  }
  auto call = detail::callService(*state_, target);
  if (!call.reply) return std::nullopt;
  return detail::decodeWithin(call.reply->body, call.deadline).observation;
}

ConditionsReply Client::fetchConditions(std::string_view apiSegment, std::string_view leafSegment,
                                        std::string_view parentSegment) const {
  const auto target = detail::conditionsTarget(apiSegment, leafSegment, parentSegment);
  if (state_->cache) return detail::replyFrom(*detail::callThroughCache(*state_, target));
  return detail::replyFrom(detail::callService(*state_, target));
}

std::string Client::service() const {
  const auto& origin = state_->origin;
  const bool ipv6 = origin.host.find(':') != std::string::npos;
  std::string text = origin.tls ? "https://" : "http://";
  text += ipv6 ? "[" + origin.host + "]" : origin.host;
  return text + ":" + origin.port;
}

std::string Client::proxy() const { return state_->proxy ? detail::proxyText(*state_->proxy) : std::string(); }

std::optional<Observation> getConditions(std::string_view apiSegment, std::string_view leafSegment,
                                         std::string_view parentSegment) {
  // Made once (CMake checked the build-time host, so this cannot fail) and never
  // destroyed, so that a thread still calling at exit finds it whole.
  // The plain call makes one exchange over a connection of its own, with no cooldown
  // and no cache.
  static const Client* const client = new Client(
      ClientOptions{.retry = {.maxCooldown = std::chrono::seconds{0}}, .idleTimeout = std::chrono::milliseconds{0}});
  return client->getConditions(apiSegment, leafSegment, parentSegment);
}

}  // namespace Net::Weather
