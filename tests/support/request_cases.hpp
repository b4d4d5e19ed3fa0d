// The request targets and InvalidUrl messages that the conditions request gives for
// arguments, one table each, checked on the request builder alone
// (conditions_request_test) and end to end against a server (client_test).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Net::Weather::testing {

struct TargetCase {
  std::string api, leaf, parent, target;
};

// Arguments go into the target unchanged, the region before the place; a "?" starts
// a query that is sent as written.
inline const std::vector<TargetCase>& requestTargetCases() {
  static const std::vector<TargetCase> cases = {
      {"K", "B", "A", "/api/K/conditions/q/A/B.json"},
      {"", "", "", "/api//conditions/q//.json"},
      {"K", "B", "X/Y", "/api/K/conditions/q/X/Y/B.json"},
      {"K", "a%20b", "A", "/api/K/conditions/q/A/a%20b.json"},
      {"K", "a%2Fb", "A", "/api/K/conditions/q/A/a%2Fb.json"},
      {"K", "../b", "./A", "/api/K/conditions/q/./A/../b.json"},
      {"K", "b?x=1&y=2", "A", "/api/K/conditions/q/A/b?x=1&y=2.json"},
      {"K:@!$&'()*+,;=-._~", "B", "A", "/api/K:@!$&'()*+,;=-._~/conditions/q/A/B.json"},
      {"K", "b?x=1", "A", "/api/K/conditions/q/A/b?x=1.json"},
      {"K?", "B", "A", "/api/K?/conditions/q/A/B.json"},
      {"K", "B", "A?b?c", "/api/K/conditions/q/A?b?c/B.json"},
      {"k3y-5ECRET-9f41", "Strelsau?x=1", "Ruritania", "/api/k3y-5ECRET-9f41/conditions/q/Ruritania/Strelsau?x=1.json"},
  };
  return cases;
}

struct InvalidUrlCase {
  std::string api, leaf, parent, message;
};

inline const std::string invalidKeyMessage =
    "invalid URL: the API key (first argument) holds a character that a URL cannot hold";

// A "#" (whose fragment would never be sent) or a character no URL holds: the message
// names the argument, and for the place or region the character and its offset; for
// the key it is one fixed message that shows nothing of it.
inline const std::vector<InvalidUrlCase>& invalidUrlCases() {
  const auto place = [](const std::string& what, int offset) {
    return "invalid URL: the place (second argument) holds " + what + " at offset " + std::to_string(offset) +
           ", which a URL cannot hold there";
  };
  const auto region = [](const std::string& what, int offset) {
    return "invalid URL: the region (third argument) holds " + what + " at offset " + std::to_string(offset) +
           ", which a URL cannot hold there";
  };
  static const std::vector<InvalidUrlCase> cases = {
      {"K", "b#part", "A", place("the character '#'", 1)},
      {"K", "#", "A", place("the character '#'", 0)},
      {"K", "b?x#", "A", place("the character '#'", 3)},
      {"K", "Strel#sau", "Ruritania", place("the character '#'", 5)},
      {"K", "B", "Ruri#tania", region("the character '#'", 4)},
      {"K", "B#", "A#", region("the character '#'", 1)},
      {"SECRET#tail", "B", "A", invalidKeyMessage},
      {"k3y-5ECRET-9f41#tail", "Strelsau", "Ruritania", invalidKeyMessage},
      {"#", "B#", "A#", invalidKeyMessage},
      {"K?q#", "B", "A", invalidKeyMessage},
      {"K", "a b", "A", place("a space", 1)},
      {"K", "ab\"", "A", place("the character '\"'", 2)},
      {"K", "%g0", "A", place("a '%' not followed by two hex digits", 0)},
      {"K", "\xc3\xa9", "A", place("the byte 0xC3", 0)},
  };
  return cases;
}

struct InvalidPiece {
  std::string piece;
  std::size_t faultAt;  // where in the piece the URL turns invalid
};

// Pieces a URL cannot hold where an argument goes, each to follow "ok" in the
// argument, so that the fault is at offset 2 + faultAt: in the key the message is the
// fixed one, in the place or region it names the argument and that offset.
inline const std::vector<InvalidPiece>& invalidUrlPieces() {
  static const std::vector<InvalidPiece> pieces = {{" ", 0},
                                                   {"a\"", 1},
                                                   {"%41\xc3\xa9", 3},
                                                   {"%", 0},
                                                   {"-._~%4", 4},
                                                   {"%2F%zz", 3},
                                                   {"b<", 1},
                                                   {"x=y>", 3},
                                                   {"\\", 0},
                                                   {"!$&'()*+,;=:@^", 13},
                                                   {"`", 0},
                                                   {"/{", 1},
                                                   {"?q}", 2},
                                                   {"a?b?c|", 5},
                                                   {"[", 0},
                                                   {"0]", 1},
                                                   {std::string("ab") + '\0', 2},
                                                   {"\n", 0},
                                                   {"#a#", 0},
                                                   {"a?#", 2}};
  return pieces;
}

}  // namespace Net::Weather::testing
