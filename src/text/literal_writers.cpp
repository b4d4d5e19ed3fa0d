#include "literal_writers.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace Net::Weather::detail {

void appendFloatText(float value, std::string& out) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  std::array<char, 32> buffer{};  // the longest shortest float text is 15 characters
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), result.ptr);
}

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(std::uint32_t codePoint, std::string& out) {
  const char escape[6] = {'\\',
                          'u',
                          hexDigits[(codePoint >> 12) & 0xF],
                          hexDigits[(codePoint >> 8) & 0xF],
                          hexDigits[(codePoint >> 4) & 0xF],
                          hexDigits[codePoint & 0xF]};
  out.append(escape, sizeof escape);
}

// The escape for an ASCII byte, or nullptr when it stands as it is.
const char* asciiEscape(unsigned char byte) noexcept {
  switch (byte) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: return nullptr;
  }
}

// Code points of valid UTF-8 that would make a log line show other than its bytes:
// the C1 controls (U+0085 breaks a line, U+009B starts a terminal command), the line
// and paragraph separators U+2028 and U+2029 with the bidirectional embeddings and
// overrides U+202A-U+202E after them, the bidirectional isolates U+2066-U+2069, and
// the marks that reorder neutral characters around them: U+200E, U+200F and U+061C.
// Invisible characters that reorder nothing (U+200B, the joiners U+200C and U+200D
// that scripts need, U+2060, U+FEFF) stay.
bool isEscapedCodePoint(std::uint32_t codePoint) noexcept {
  return (codePoint >= 0x80 && codePoint <= 0x9F) || (codePoint >= 0x2028 && codePoint <= 0x202E) ||
         (codePoint >= 0x2066 && codePoint <= 0x2069) || codePoint == 0x200E || codePoint == 0x200F ||
         codePoint == 0x061C;
}

bool isContinuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at text[i], or 0 when the byte there
// starts none (overlong forms, surrogates and values past U+10FFFF are ill-formed).
std::size_t utf8SequenceLength(std::string_view text, std::size_t i, std::uint32_t& codePoint) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, codePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if (!isContinuation(byte(k))) return 0;
    codePoint = (codePoint << 6) | (byte(k) & 0x3F);
  }
  if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

void appendEscapedText(std::string_view text, std::string& out) {
  std::size_t runStart = 0;  // bytes from here on are copied as they are, in one piece
  const auto flushRun = [&](std::size_t end) { out.append(text.data() + runStart, end - runStart); };
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      ++i;
      continue;
    }
    if (byte >= 0x80) {
      std::uint32_t codePoint = 0;
      const std::size_t length = utf8SequenceLength(text, i, codePoint);
      if (length != 0 && !isEscapedCodePoint(codePoint)) {
        i += length;
        continue;
      }
      flushRun(i);
      appendUnicodeEscape(length == 0 ? 0xFFFD : codePoint, out);
      i += length == 0 ? 1 : length;
      runStart = i;
      continue;
    }
    flushRun(i);
    if (const char* escape = asciiEscape(byte)) {
      out += escape;
    } else {
      appendUnicodeEscape(byte, out);
    }
    runStart = ++i;
  }
  flushRun(text.size());
}

}  // namespace Net::Weather::detail
