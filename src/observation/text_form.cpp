/*
 * Turns observations and plain strings into one-line record text. Everything about an observation
 * is written by showsPrec, which appends to the caller's string; show and showList call it with
 * precedence 0, so their text has no parentheses, and the stream operator prints what show
 * returns.
 */
#include <net/weather/text_form.hpp>

#include "../text/literal_writers.hpp"

#include <ostream>
#include <string_view>

namespace Net::Weather {
namespace {

// Precedence from which the form is wrapped in parentheses.
constexpr std::int64_t wrapPrecedence = 11;

constexpr std::string_view recordOpening = "Observation {";
constexpr std::string_view fieldSeparator = ", ";
constexpr std::string_view recordClosing = "}";

// The label brings its own " = "; only the value is escaped, so a quote inside it cannot end the
// literal early.
void appendTextField(std::string_view label, const std::string& value, std::string& out) {
  out += label;
  out += '"';
  detail::appendEscapedText(value, out);
  out += '"';
}

}  // namespace

std::string showString(std::string_view text) {
  std::string out;
  // Two more for the quotes; a text with escapes outgrows this and the string regrows.
  out.reserve(text.size() + 2);
  out += '"';
  detail::appendEscapedText(text, out);
  out += '"';
  return out;
}

// Appends, keeping what `out` already holds. Precedence 10 gives Observation {...}, 11 gives
// (Observation {...}).
void showsPrec(std::int64_t precedence, const Observation& observation, std::string& out) {
  const bool wrapped = precedence >= wrapPrecedence;
  if (wrapped) out += '(';
  out += recordOpening;
  appendTextField("obsTime = ", observation.obsTime(), out);
  out += fieldSeparator;
  appendTextField("obsWeather = ", observation.obsWeather(), out);
  out += fieldSeparator;
  out += "obsTemp = ";
  detail::appendFloatText(observation.obsTemp(), out);
  out += fieldSeparator;
  appendTextField("obsRelHumidity = ", observation.obsRelHumidity(), out);
  out += fieldSeparator;
  appendTextField("obsWind = ", observation.obsWind(), out);
  out += fieldSeparator;
  appendTextField("obsFeelsLike = ", observation.obsFeelsLike(), out);
  out += recordClosing;
  if (wrapped) out += ')';
}

std::string show(const Observation& observation) {
  // The fixed pieces, quotes and the longest number text are 124 characters; texts
  // that need no escaping then fit without the string regrowing.
  constexpr std::size_t frame = 124;
  std::string out;
  // The 124 is 14 for the opening and closing, 10 for separators, 75 for labels, 10 for quotes and
  // 15 for the number; a changed label or field changes it.
  out.reserve(frame + observation.obsTime().size() + observation.obsWeather().size() +
              observation.obsRelHumidity().size() + observation.obsWind().size() + observation.obsFeelsLike().size());
  showsPrec(0, observation, out);
  return out;
}

// An empty span gives "[]".
void showList(std::span<const Observation> observations, std::string& out) {
  detail::appendSequence(observations, out,
                         [](const Observation& observation, std::string& text) { showsPrec(0, observation, text); });
}

std::ostream& operator<<(std::ostream& os, const Observation& observation) { return os << show(observation); }

}  // namespace Net::Weather
