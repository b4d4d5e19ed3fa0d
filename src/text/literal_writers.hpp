// Literal texts: of a float, of a string's body and of a sequence, as a record's text
// form is made of. Each appends to `out` and never fails.
#pragma once

#include <string>
#include <string_view>

namespace Net::Weather::detail {

// The shortest text that reads back to the same float ("72.5", "1e+10", "-0");
// every NaN is "nan", the infinities are "inf" and "-inf".
void appendFloatText(float value, std::string& out);

// The body of a JSON string literal for `text`, without the quotes. Each byte that is
// not part of valid UTF-8 is replaced by \ufffd. Escaped with \uXXXX (lowercase hex)
// are the C0 controls and U+007F but for \b \f \n \r \t, and the code points above
// U+007F that isEscapedCodePoint (literal_writers.cpp) names, so the text stays on one
// line and nothing in it reorders the characters around it; `"` and `\` are escaped
// as usual; everything else stays.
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
