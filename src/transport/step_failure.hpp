// How a step of an exchange fails: the step, why in the system's, the TLS library's
// or the reply reader's words, and the code a program branches on.
#pragma once

#include <net/weather/errors.hpp>

#include <boost/system/error_code.hpp>

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace Net::Weather::detail {

// The word a failure's text gives its step: "resolve", "connect", "tls", "write",
// "read" or "proxy" (the CONNECT exchange with an HTTP proxy).
[[nodiscard]] constexpr std::string_view stepWord(IoStep step) {
  switch (step) {
    case IoStep::resolve: return "resolve";
    case IoStep::connect: return "connect";
    case IoStep::tls: return "tls";
    case IoStep::write: return "write";
    case IoStep::read: return "read";
    case IoStep::proxy: return "proxy";
  }
  return "read";
}

struct StepFailure {
  IoStep step = IoStep::read;
  std::string description;
  bool timedOut = false;  // the exchange's deadline passed during `step`; description "timed out"
  // The system's error (ECONNREFUSED), or an Errc; timedOut goes with Errc::timedOut.
  std::error_code code;
  // The service's host and port, for the steps that reach it (resolve, connect,
  // tls): "weather.example port 443". Never anything of the request's target.
  std::string where{};
  // A read failure after a byte of the reply had arrived: the peer answered, so
  // the request may have had its effect.
  bool replyStarted = false;
  // The call's stop came during `step`; description "cancelled", code Errc::cancelled.
  bool cancelled = false;

  // "connect to weather.example port 443: Connection refused", "read: timed out"
  [[nodiscard]] std::string text() const {
    std::string text(stepWord(step));
    if (!where.empty()) {
      text += step == IoStep::connect ? " to " : step == IoStep::tls ? " with " : " ";
      text += where;
    }
    return text.append(": ").append(description);
  }
};

// A step's failure because the exchange's deadline passed: "<step>: timed out".
[[nodiscard]] inline StepFailure timedOut(IoStep step) {
  return {.step = step, .description = "timed out", .timedOut = true, .code = Errc::timedOut};
}

// A step's failure because the call's stop came: "<step>: cancelled".
[[nodiscard]] inline StepFailure cancelled(IoStep step) {
  return {.step = step, .description = "cancelled", .code = Errc::cancelled, .cancelled = true};
}

// A step's failure with the system's (or Beast's, or Asio's) error: its message and,
// for the system's own errors, its code; `otherwise` for any other category.
[[nodiscard]] inline StepFailure systemFailure(IoStep step, const boost::system::error_code& error, Errc otherwise) {
  const bool system =
      error.category() == boost::system::system_category() || error.category() == boost::system::generic_category();
  return {.step = step,
          .description = error.message(),
          .code = system ? std::error_code(error.value(), std::system_category()) : make_error_code(otherwise)};
}

// A step's failure with the system's error number `error` (errno), in its words.
[[nodiscard]] inline StepFailure systemFailure(IoStep step, int error) {
  return {.step = step,
          .description = std::system_category().message(error),
          .code = std::error_code(error, std::system_category())};
}

// A step's failure in the library's own words, with an Errc (or a portable std::errc).
[[nodiscard]] inline StepFailure libraryFailure(IoStep step, std::error_code code, std::string description) {
  return {.step = step, .description = std::move(description), .code = code};
}

// `failure`, once a byte of the reply had arrived before it.
[[nodiscard]] inline StepFailure afterReplyStarted(StepFailure failure) {
  failure.replyStarted = true;
  return failure;
}

}  // namespace Net::Weather::detail
