#include <net/weather/client.hpp>

#include "../decoding/conditions_reply.hpp"
#include "../http/exchange.hpp"
#include "../http/retry_after.hpp"
#include "../http/uri.hpp"
#include "conditions_request.hpp"

#include <algorithm>
#include <utility>

namespace Net::Weather {
namespace detail {

// All that a Client's calls share; never changed once made.
struct ClientState {
  ServiceOrigin origin;
  std::chrono::milliseconds timeout{0};
  std::shared_ptr<const TlsContext> tls;  // for https only
};

namespace {

ServiceOrigin originOf(std::string_view service) {
  auto parsed = parseOrigin(service);
  if (!parsed) throw InvalidUrl("invalid service: " + parsed.failure());
  return std::move(parsed).value();
}

std::shared_ptr<const ClientState> makeState(const ClientOptions& options) {
  auto state = std::make_shared<ClientState>();
  state->origin = originOf(options.service.empty() ? "http://" + std::string(serviceHost) : options.service);
  state->timeout = options.timeout;
  if (!options.caFile.empty() && !state->origin.tls) {
    throw InvalidUrl("invalid service: a CA file is given for a service that is not https");
  }
  if (state->origin.tls) {
    auto context = TlsContext::make(options.caFile);
    if (!context) throw IOError(context.failure());
    state->tls = std::move(context).value();
  }
  return state;
}

// The final reply to GET `target`; a connection failure thrown as IOError, a deadline
// passed as TimeoutError.
HttpReply fetch(const ClientState& state, const std::string& target) {
  const ExchangeSettings settings{Deadline::after(state.timeout), state.tls.get(), {}};
  auto outcome = exchange(state.origin, target, settings);
  if (!outcome) {
    const StepFailure& error = outcome.failure();
    if (error.timedOut) throw TimeoutError(error.text());
    throw IOError(error.text());
  }
  return std::move(outcome).value();
}

}  // namespace
}  // namespace detail

ConditionsReply::ConditionsReply(int status, std::optional<Observation> observation, std::string failure,
                                 std::optional<std::chrono::seconds> retryAfter)
    : status_(status), observation_(std::move(observation)), failure_(std::move(failure)), retryAfter_(retryAfter) {}

ConditionsReply::ConditionsReply(int status, std::optional<Observation> observation, std::string failure,
                                 std::optional<std::chrono::seconds> retryAfter, std::string body,
                                 std::vector<HeaderField> header, int attempts)
    : status_(status),
      observation_(std::move(observation)),
      failure_(std::move(failure)),
      retryAfter_(retryAfter),
      body_(std::move(body)),
      header_(std::move(header)),
      attempts_(attempts) {}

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
  const auto reply = detail::fetch(*state_, detail::conditionsTarget(apiSegment, leafSegment, parentSegment));
  return detail::decodeReplyBody(reply.body).observation;
}

ConditionsReply Client::fetchConditions(std::string_view apiSegment, std::string_view leafSegment,
                                        std::string_view parentSegment) const {
  const auto reply = detail::fetch(*state_, detail::conditionsTarget(apiSegment, leafSegment, parentSegment));
  const auto arrived = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  auto outcome = detail::decodeReplyBody(reply.body);
  auto retryAfter = reply.retryAfter ? detail::retryAfterDelay(*reply.retryAfter, arrived) : std::nullopt;
  return {reply.status, std::move(outcome.observation), std::move(outcome.failure), retryAfter};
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
  static const Client* const client = new Client();
  return client->getConditions(apiSegment, leafSegment, parentSegment);
}

}  // namespace Net::Weather
