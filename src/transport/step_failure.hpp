// How a step of an exchange fails: the step's name and why, in the system's, the
// TLS library's or the reply reader's words.
#pragma once

#include <string>
#include <utility>

namespace Net::Weather::detail {

struct StepFailure {
  std::string step;  // "resolve", "connect", "tls", "write" or "read"
  std::string description;
  bool timedOut = false;  // the exchange's deadline passed during `step`; description "timed out"

  // "connect: Connection refused", "read: timed out"
  [[nodiscard]] std::string text() const { return step + ": " + description; }
};

// A step's failure because the exchange's deadline passed: "<step>: timed out".
[[nodiscard]] inline StepFailure timedOut(std::string step) { return {std::move(step), "timed out", true}; }

}  // namespace Net::Weather::detail
