// How a step of an exchange fails: the step's name, why in the system's, the TLS
// library's or the reply reader's words, and the code a program branches on.
#pragma once

#include <net/weather/errors.hpp>

#include <boost/system/error_code.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace Net::Weather::detail {

struct StepFailure {
  std::string step;  // "resolve", "connect", "tls", "write", "read" or "proxy"
  std::string description;
  bool timedOut = false;  // the exchange's deadline passed during `step`; description "timed out"
  // The system's error (ECONNREFUSED), or an Errc; timedOut goes with Errc::timedOut.
  std::error_code code;
  // The service's host and port, for the steps that reach it (resolve, connect,
  // tls): "weather.example port 443". Never anything of the request's target.
  std::string where;
  // A read failure after a byte of the reply had arrived: the peer answered, so
  // the request may have had its effect.
  bool replyStarted = false;

  // "connect to weather.example port 443: Connection refused", "read: timed out"
  [[nodiscard]] std::string text() const {
    if (where.empty()) return step + ": " + description;
    const char* preposition = step == "connect" ? " to " : step == "tls" ? " with " : " ";
    return step + preposition + where + ": " + description;
  }
};

// The step `name` names: "resolve", "connect", "tls", "write", "read" or "proxy";
// nothing for any other name.
[[nodiscard]] inline std::optional<IoStep> ioStepNamed(std::string_view name) {
  if (name == "resolve") return IoStep::resolve;
  if (name == "connect") return IoStep::connect;
  if (name == "tls") return IoStep::tls;
  if (name == "write") return IoStep::write;
  if (name == "read") return IoStep::read;
  if (name == "proxy") return IoStep::proxy;
  return std::nullopt;
}

// A step's failure because the exchange's deadline passed: "<step>: timed out".
[[nodiscard]] inline StepFailure timedOut(std::string step) {
  return {std::move(step), "timed out", true, Errc::timedOut, {}, false};
}

// A step's failure with the system's (or Beast's, or Asio's) error: its message and,
// for the system's own errors, its code; `otherwise` for any other category.
[[nodiscard]] inline StepFailure systemFailure(std::string step, const boost::system::error_code& error,
                                               Errc otherwise) {
  const bool system =
      error.category() == boost::system::system_category() || error.category() == boost::system::generic_category();
  return {std::move(step),
          error.message(),
          false,
          system ? std::error_code(error.value(), std::system_category()) : make_error_code(otherwise),
          {},
          false};
}

}  // namespace Net::Weather::detail
