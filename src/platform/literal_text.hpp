// Literal texts: of a float, of a string's body and of a sequence, as a record's text
// form is made of. Each appends to `out` and never fails.
#pragma once

#include <string>
#include <string_view>

namespace Net::Weather::detail {

// The shortest text that reads back to the same float ("72.5", "1e+10", "-0");
// every NaN is "nan", the infinities are "inf" and "-inf".
void appendFloatText(float value, std::string& out);

// The body of a JSON string literal for `text`, without the quotes. Invalid UTF-8
// bytes become \ufffd; U+2028 and U+2029 are escaped so the text stays on one line.
void appendEscapedText(std::string_view text, std::string& out);

// "[" then each element written by `writeElement(element, out)`, separated by
// ", ", then "]".
template <class Range, class Writer>
void appendSequence(const Range& elements, std::string& out, Writer writeElement) {
  out += '[';
  bool first = true;
  for (const auto& element : elements) {
    if (!first) out += ", ";
    first = false;
    writeElement(element, out);
  }
  out += ']';
}

}  // namespace Net::Weather::detail
