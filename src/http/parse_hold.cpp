#include "parse_hold.hpp"

#include <algorithm>

namespace Net::Weather::detail {
namespace {

constexpr std::string_view crlf = "\r\n";
constexpr std::string_view blockEnd = "\r\n\r\n";
// Below this many waiting bytes the parser may still be reading the status line from
// its start; it costs little to let it.
constexpr std::size_t shortestHeldHeader = 4;

}  // namespace

void ParseHold::parked(std::string_view waiting, Stage stage) {
  switch (stage) {
    case Stage::header:
      // With this much untaken, Beast only looks for the empty line ending the block.
      awaited_ = waiting.size() < shortestHeldHeader ? Awaited::nothing : Awaited::blockEnd;
      searchFrom_ = 0;
      return;
    case Stage::chunkSizeLine:
    case Stage::chunkSizeLineAfterData: {
      afterData_ = stage == Stage::chunkSizeLineAfterData;
      const std::size_t lineStart = afterData_ ? crlf.size() : 0;
      const std::size_t cr = waiting.find('\r', lineStart);
      if (cr != std::string_view::npos && cr + 1 < waiting.size()) {
        // A whole line the parser did not take is the last chunk's: it waits for the
        // trailer's end, looking from that line's CRLF.
        awaited_ = Awaited::blockEnd;
        searchFrom_ = cr;
        return;
      }
      awaited_ = Awaited::lineEnd;
      searchFrom_ = cr != std::string_view::npos ? cr : std::max(lineStart, waiting.size());
      return;
    }
    case Stage::other: awaited_ = Awaited::nothing; return;
  }
}

bool ParseHold::ready(std::string_view waiting) {
  switch (awaited_) {
    case Awaited::nothing: return true;
    case Awaited::lineEnd: {
      // Beast checks chunk data's CRLF once it holds two bytes past it.
      if (afterData_ && waiting.size() >= 2 * crlf.size() && !waiting.starts_with(crlf)) return true;
      const std::size_t cr = waiting.find('\r', searchFrom_);
      if (cr == std::string_view::npos) {
        searchFrom_ = std::max(searchFrom_, waiting.size());
        return false;
      }
      searchFrom_ = cr;
      return cr + 1 < waiting.size();
    }
    case Awaited::blockEnd:
      if (waiting.find(blockEnd, searchFrom_) != std::string_view::npos) return true;
      // The end may start in the last three bytes and finish in bytes yet to come.
      searchFrom_ = std::max(searchFrom_, waiting.size() - std::min(waiting.size(), blockEnd.size() - 1));
      return false;
  }
  return true;
}

}  // namespace Net::Weather::detail
