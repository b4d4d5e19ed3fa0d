#include <net/weather/client.hpp>

#include "../http/header_fields.hpp"
#include "../http/no_proxy.hpp"
#include "../http/proxy_url.hpp"
#include "../http/uri.hpp"
#include "call.hpp"
#include "client_state.hpp"
#include "conditions_request.hpp"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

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

// A negative timeout, for example, gives "invalid options: timeout is negative".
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
  // NaN needs its own test: NaN < 0 is false, so the sign check below would let it through. An
  // infinite rate passes both.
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

// Where a call returns to its caller: its failure, a value until here, becomes the
// exception the caller sees.
CallAnswer answerOrThrow(CallResult&& result) {
  if (result) return std::move(result).value();
  const auto& failure = result.failure();
  if (failure.timedOut) throw TimeoutError(failure.step, failure.code, failure.text());
  if (failure.cancelled) throw CancelledError(failure.step, failure.code, failure.text());
  throw IOError(failure.step, failure.code, failure.text());
}

ConditionsReply replyFrom(CallAnswer&& answer) {
  ConditionsReply::Details details;
  details.attempts = answer.attempts;
  details.connectionReused = answer.connection.reused;
  details.tlsVersion = std::move(answer.connection.tlsVersion);
  details.tlsResumed = answer.connection.tlsResumed;
  details.cacheStatus = answer.cacheStatus;
  details.age = answer.age;
  details.held = answer.held;
  if (auto* notSent = std::get_if<NotSent>(&answer.reply)) {
    return {notSent->status, std::nullopt, std::move(notSent->because), answer.retryAfter, std::move(details)};
  }
  if (auto* own = std::get_if<StoredReply>(&answer.reply)) {
    details.body = std::move(own->body);
    details.header = std::move(own->fields);
    return {own->status, std::move(own->observation), std::move(own->failure), answer.retryAfter, std::move(details)};
  }
  const StoredReply& stored = *std::get<std::shared_ptr<const StoredReply>>(answer.reply);
  details.body = stored.body;
  details.header = stored.fields;
  return {stored.status, stored.observation, stored.failure, answer.retryAfter, std::move(details)};
}

// What replyFrom(answer).observation() is, without the rest of the reply.
std::optional<Observation> observationFrom(CallAnswer&& answer) {
  if (auto* own = std::get_if<StoredReply>(&answer.reply)) return std::move(own->observation);
  if (const auto* shared = std::get_if<std::shared_ptr<const StoredReply>>(&answer.reply)) {
    return (*shared)->observation;
  }
  return std::nullopt;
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

// Both ends of one path: getConditions() keeps the observation of what
// fetchConditions() would return. A default stop_token can never stop, and costs
// the call no listener.
std::optional<Observation> Client::getConditions(std::string_view apiSegment, std::string_view leafSegment,
                                                 std::string_view parentSegment) const {
  return getConditions(apiSegment, leafSegment, parentSegment, std::stop_token{});
}

std::optional<Observation> Client::getConditions(std::string_view apiSegment, std::string_view leafSegment,
                                                 std::string_view parentSegment, std::stop_token stop) const {
  const auto target = detail::conditionsTarget(apiSegment, leafSegment, parentSegment);
  return detail::observationFrom(detail::answerOrThrow(detail::makeCall(*state_, target, std::move(stop))));
}

ConditionsReply Client::fetchConditions(std::string_view apiSegment, std::string_view leafSegment,
                                        std::string_view parentSegment) const {
  return fetchConditions(apiSegment, leafSegment, parentSegment, std::stop_token{});
}

ConditionsReply Client::fetchConditions(std::string_view apiSegment, std::string_view leafSegment,
                                        std::string_view parentSegment, std::stop_token stop) const {
  const auto target = detail::conditionsTarget(apiSegment, leafSegment, parentSegment);
  return detail::replyFrom(detail::answerOrThrow(detail::makeCall(*state_, target, std::move(stop))));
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
