// Byte sequences that are not well-formed UTF-8 (RFC 3629), each named; a JSON
// reader must refuse a document holding any of them inside a string or a key.
#pragma once

#include <string>
#include <vector>

namespace Net::Weather::testing {

struct InvalidUtf8 {
  const char* name;
  std::string bytes;
};

inline const std::vector<InvalidUtf8>& invalidUtf8Sequences() {
  static const std::vector<InvalidUtf8> sequences = {
      {"the byte FF", "\xff"},
      {"a lone continuation byte", "\x80"},
      {"an overlong two-byte form", "\xc0\xaf"},
      {"an overlong three-byte form", "\xe0\x80\xaf"},
      {"an overlong four-byte form", "\xf0\x80\x80\xaf"},
      {"an encoded surrogate", "\xed\xa0\x80"},
      {"a sequence cut short", "\xe2\x82"},
      {"a code point past U+10FFFF", "\xf4\x90\x80\x80"},
      {"the first byte F5", "\xf5\x80\x80\x80"},
  };
  return sequences;
}

}  // namespace Net::Weather::testing
