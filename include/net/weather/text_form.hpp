/// @file
/// The fixed single-line text form of an Observation, shaped like a record literal.
///
///     Observation {obsTime = "09:00", obsWeather = "Clear", obsTemp = 72.5, ...}
///
/// Text values are JSON string literals, so the form is one line in which nothing
/// reorders the characters around it: besides the quote, the backslash, the C0
/// controls U+0000-U+001F and U+007F, the C1 controls U+0080-U+009F, U+2028, U+2029,
/// the bidirectional controls U+202A-U+202E and U+2066-U+2069 and the marks U+200E,
/// U+200F and U+061C are escaped (as JSON unicode escapes, lowercase hex), and each byte
/// that is not part of valid UTF-8 is replaced by the escape of U+FFFD. The
/// temperature is the shortest text that reads back to the same float ("nan", "inf"
/// and "-inf" for the non-finite values).
///
/// Any number of threads may call these functions at once, on one Observation or on
/// several, each with an output (`out` or `os`) of its own.
#pragma once

#include <net/weather/export.hpp>
#include <net/weather/observation.hpp>

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace Net::Weather {

/// Appends the form to `out`; at precedence 11 or more it is wrapped in "(" and ")".
NET_WEATHER_EXPORT void showsPrec(std::int64_t precedence, const Observation& observation, std::string& out);

/// The form at precedence 0, never wrapped.
[[nodiscard]] NET_WEATHER_EXPORT std::string show(const Observation& observation);

/// Appends "[" then each observation's unwrapped form, separated by ", ", then "]".
NET_WEATHER_EXPORT void showList(std::span<const Observation> observations, std::string& out);

/// A text as the form writes a text value: a JSON string literal, quotes included,
/// escaped as above; for showing any text from outside (a service's error words) on
/// one line.
[[nodiscard]] NET_WEATHER_EXPORT std::string showString(std::string_view text);

/// Writes show(observation) to `os`.
NET_WEATHER_EXPORT std::ostream& operator<<(std::ostream& os, const Observation& observation);

}  // namespace Net::Weather
