// When Beast's HTTP parser asks for more bytes, it hands back what it has not taken
// and, on the next call, goes through those bytes again; at the last chunk it parses
// the whole chunk-size line again on every call until the trailer ends. A ParseHold
// keeps the reader from calling it again until the waiting bytes hold what the parser
// waits for, and searches each waiting byte once, so parsing costs a few passes over
// each byte however the bytes arrive.
#pragma once

#include <cstddef>
#include <string_view>

namespace Net::Weather::detail {

class ParseHold {
 public:
  // Where the parser stopped when it asked for more.
  enum class Stage {
    header,                  // in the status line or the header fields
    chunkSizeLine,           // at the chunk-size line that starts the body
    chunkSizeLineAfterData,  // at a chunk-size line after chunk data, whose CRLF comes first
    other,                   // anywhere else: nothing is held back
  };

  // The parser asked for more, leaving `waiting` untaken.
  void parked(std::string_view waiting, Stage stage);
  // The parser took a step: nothing is held back.
  void released() { awaited_ = Awaited::nothing; }
  // Whether the parser can take a step on `waiting`: the bytes it left, and more.
  [[nodiscard]] bool ready(std::string_view waiting);

 private:
  enum class Awaited {
    nothing,   // any bytes go to the parser
    lineEnd,   // a CR with a byte after it: a chunk-size line's end, or a fault
    blockEnd,  // CRLF CRLF: the end of a header block or of the trailer
  };

  Awaited awaited_ = Awaited::nothing;
  bool afterData_ = false;      // lineEnd: the waiting bytes start with chunk data's CRLF
  std::size_t searchFrom_ = 0;  // what is awaited starts at this offset or later
};

}  // namespace Net::Weather::detail
