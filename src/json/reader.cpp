// The JSON reader: Boost.JSON's validating SAX parser driving a builder of our own,
// which keeps every number as the exact text the document wrote.
#include "reader.hpp"

#include "document.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace Net::Weather {
namespace {

using boost::json::error_code;
using boost::json::string_view;
using detail::JsonNode;

// Keeps every value.
struct KeepEverything {
  static constexpr bool lastOfRepeatedKeys = false;  // every member stays, as written
  static bool keepMember(std::size_t /*objectDepth*/, std::string_view /*key*/) { return true; }
  static bool keepContents(JsonKind /*container*/, std::size_t /*depth*/) { return true; }
};

// Keeps what a JsonPruning names: the root object's chosen members, and of those
// that are objects, the chosen inner members.
class KeepPruned {
 public:
  // A kept member replaces an earlier one of the same key: lookups find the last
  // one anyway, and a document repeating a key a million times stays small.
  static constexpr bool lastOfRepeatedKeys = true;

  explicit KeepPruned(const detail::JsonPruning& pruning) : pruning_(&pruning) {}

  [[nodiscard]] bool keepMember(std::size_t objectDepth, std::string_view key) const {
    if (objectDepth == 1) return key == pruning_->member;
    const auto& keys = pruning_->innerKeys;
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  }
  static bool keepContents(JsonKind container, std::size_t depth) {
    return container == JsonKind::Object && depth <= 2;
  }

 private:
  const detail::JsonPruning* pruning_;
};

// Collects parse events into a JsonDocument. Kept values wait on `pending_` until
// their container closes; then its children move, contiguous, to the document.
// Values the policy drops are still parsed and checked, but never stored.
template <class Policy>
class DocumentBuilder {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  // `inputBytes`: the size of the document's text, which its texts never pass.
  DocumentBuilder(Policy policy, std::size_t inputBytes)
      : policy_(policy), inputBytes_(inputBytes), document_(std::make_shared<detail::JsonDocument>()) {
    // Room for a small document, such as what a pruned parse keeps, without regrowing.
    document_->nodes.reserve(initialNodes);
    document_->text.reserve(initialText);
    pending_.reserve(initialNodes);
    openChildren_.reserve(initialDepth);
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code&) { return openContainer(JsonKind::Array); }
  bool on_object_begin(error_code&) { return openContainer(JsonKind::Object); }
  bool on_array_end(std::size_t, error_code&) { return closeContainer(JsonKind::Array); }
  bool on_object_end(std::size_t, error_code&) { return closeContainer(JsonKind::Object); }

  bool on_string_part(string_view s, std::size_t, error_code&) { return keepingValue() ? appendPart(s) : true; }
  bool on_string(string_view s, std::size_t, error_code&) { return closeScalarText(JsonKind::String, s); }
  bool on_key_part(string_view s, std::size_t, error_code&) { return skipDepth_ == 0 ? appendPart(s) : true; }
  bool on_key(string_view s, std::size_t, error_code&) { return closeKey(s); }
  bool on_number_part(string_view s, error_code&) { return keepingValue() ? appendPart(s) : true; }
  bool on_int64(std::int64_t, string_view s, error_code&) { return closeScalarText(JsonKind::Number, s); }
  bool on_uint64(std::uint64_t, string_view s, error_code&) { return closeScalarText(JsonKind::Number, s); }
  bool on_double(double, string_view s, error_code&) { return closeScalarText(JsonKind::Number, s); }

  bool on_bool(bool b, error_code&) { return closeScalar({JsonKind::Boolean, b, 0, 0}); }
  bool on_null(error_code&) { return closeScalar({JsonKind::Null, false, 0, 0}); }
  bool on_comment_part(string_view, error_code&) { return true; }  // comments are not enabled
  bool on_comment(string_view, error_code&) { return true; }

  // The finished document; call once, after the parser reports it done.
  std::shared_ptr<const detail::JsonDocument> finish() {
    document_->nodes.push_back(pending_.back());
    pending_.clear();
    return std::move(document_);
  }

 private:
  static constexpr std::size_t noText = static_cast<std::size_t>(-1);
  static constexpr std::size_t initialNodes = 32;
  static constexpr std::size_t initialText = 512;
  static constexpr std::size_t initialDepth = 8;
  // Below this, unused bytes are left where they are.
  static constexpr std::size_t minimumCompaction = 1024;

  // Whether the value now being parsed is stored.
  [[nodiscard]] bool keepingValue() const { return skipDepth_ == 0 && !dropNextValue_; }

  bool appendPart(string_view part) {
    auto& text = document_->text;
    if (textStart_ == noText) textStart_ = text.size();
    // Texts are decoded from distinct bytes of the input, so they never need more
    // room than the input: grow by doubling, but no further than that.
    const std::size_t needed = text.size() + part.size();
    if (needed > text.capacity()) text.reserve(std::max(needed, std::min(2 * text.capacity(), inputBytes_)));
    text.append(part.data(), part.size());
    return true;
  }

  // Takes the text gathered since the first part, plus `last`, as one slice.
  JsonNode takeText(JsonKind kind, string_view last) {
    appendPart(last);
    const std::size_t start = textStart_;
    textStart_ = noText;
    return {kind, false, start, document_->text.size() - start};
  }

  bool closeScalar(const JsonNode& node) {
    if (keepingValue()) pending_.push_back(node);
    dropNextValue_ = false;
    return true;
  }

  bool closeScalarText(JsonKind kind, string_view last) {
    if (!keepingValue()) {
      dropNextValue_ = false;
      return true;
    }
    pending_.push_back(takeText(kind, last));
    return true;
  }

  bool closeKey(string_view last) {
    if (skipDepth_ != 0) return true;
    if (textStart_ == noText) {  // the whole key is in `last`: store it only if kept
      if (policy_.keepMember(depth_, std::string_view(last.data(), last.size()))) {
        keepKey(takeText(JsonKind::String, last));
      } else {
        dropNextValue_ = true;
      }
      return true;
    }
    const JsonNode key = takeText(JsonKind::String, last);
    if (policy_.keepMember(depth_, document_->slice(key))) {
      keepKey(key);
    } else {
      document_->text.resize(key.first);  // the key's text is not needed either
      dropNextValue_ = true;
    }
    return true;
  }

  void keepKey(const JsonNode& key) {
    if constexpr (Policy::lastOfRepeatedKeys) {
      // Members of the open object stand in pending_ as key, value pairs.
      const std::string_view text = document_->slice(key);
      for (std::size_t at = openChildren_.back(); at + 1 < pending_.size(); at += 2) {
        if (document_->slice(pending_[at]) == text) {
          countUnused(pending_[at]);
          countUnused(pending_[at + 1]);
          const auto pair = pending_.begin() + static_cast<std::ptrdiff_t>(at);
          pending_.erase(pair, pair + 2);
          break;
        }
      }
      pending_.push_back(key);
      if (unusedBytes() > std::max(storedBytes() - unusedBytes(), minimumCompaction)) compact();
      return;
    }
    pending_.push_back(key);
  }

  static bool holdsText(const JsonNode& node) { return node.kind == JsonKind::String || node.kind == JsonKind::Number; }
  // How many nodes follow from nodes[node.first] as its children.
  static std::size_t childNodes(const JsonNode& node) {
    if (node.kind == JsonKind::Object) return 2 * node.count;
    return node.kind == JsonKind::Array ? node.count : 0;
  }

  // Adds to the unused bytes the texts and nodes of a value no longer referred to.
  void countUnused(const JsonNode& value) {
    if (childNodes(value) == 0) {
      if (holdsText(value)) unusedText_ += value.count;
      return;
    }
    std::vector<JsonNode> toVisit{value};
    while (!toVisit.empty()) {
      const JsonNode node = toVisit.back();
      toVisit.pop_back();
      if (holdsText(node)) unusedText_ += node.count;
      const std::size_t children = childNodes(node);
      unusedNodes_ += children;
      const auto first = document_->nodes.begin() + static_cast<std::ptrdiff_t>(node.first);
      toVisit.insert(toVisit.end(), first, first + static_cast<std::ptrdiff_t>(children));
    }
  }

  [[nodiscard]] std::size_t storedBytes() const {
    return document_->text.size() + document_->nodes.size() * sizeof(JsonNode);
  }
  [[nodiscard]] std::size_t unusedBytes() const { return unusedText_ + unusedNodes_ * sizeof(JsonNode); }

  // Rebuilds the document from what pending_ refers to, leaving out replaced members.
  // It runs once the unused part outweighs the rest, so over a parse it costs no more
  // than the bytes that became unused, and the document holds at most about twice
  // what it keeps. Containers' children are copied breadth first, without recursion.
  void compact() {
    detail::JsonDocument kept;
    kept.nodes.reserve(std::max(document_->nodes.size() - unusedNodes_, initialNodes));
    kept.text.reserve(std::max(document_->text.size() - unusedText_, initialText));
    const auto move = [&](JsonNode& node) {
      if (holdsText(node)) {
        const std::string_view text = document_->slice(node);
        node.first = kept.text.size();
        kept.text.append(text);
      } else if (const std::size_t children = childNodes(node); children != 0) {
        const auto first = document_->nodes.begin() + static_cast<std::ptrdiff_t>(node.first);
        node.first = kept.nodes.size();
        kept.nodes.insert(kept.nodes.end(), first, first + static_cast<std::ptrdiff_t>(children));
      }
    };
    for (JsonNode& node : pending_) move(node);
    // Each copied node in turn, while its children are appended behind it.
    for (std::size_t done = 0; done < kept.nodes.size();) {
      JsonNode node = kept.nodes[done];  // a copy: appending children may reallocate
      move(node);
      kept.nodes[done++] = node;
    }
    document_->nodes = std::move(kept.nodes);
    document_->text = std::move(kept.text);
    unusedText_ = 0;
    unusedNodes_ = 0;
  }

  bool openContainer(JsonKind kind) {
    ++depth_;
    if (skipDepth_ != 0) return true;
    if (dropNextValue_) {
      dropNextValue_ = false;
      skipDepth_ = depth_;
    } else if (policy_.keepContents(kind, depth_)) {
      openChildren_.push_back(pending_.size());
    } else {
      pending_.push_back({kind, false, document_->nodes.size(), 0});  // the kind alone
      skipDepth_ = depth_;
    }
    return true;
  }

  bool closeContainer(JsonKind kind) {
    const std::size_t depth = depth_--;
    if (skipDepth_ != 0) {
      if (skipDepth_ == depth) skipDepth_ = 0;
      return true;
    }
    const std::size_t firstChild = openChildren_.back();
    openChildren_.pop_back();
    const std::size_t children = pending_.size() - firstChild;
    auto& nodes = document_->nodes;
    const std::size_t first = nodes.size();
    const auto begin = pending_.begin() + static_cast<std::ptrdiff_t>(firstChild);
    nodes.insert(nodes.end(), begin, pending_.end());
    pending_.erase(begin, pending_.end());
    pending_.push_back({kind, false, first, kind == JsonKind::Object ? children / 2 : children});
    return true;
  }

  Policy policy_;
  std::size_t inputBytes_;
  std::shared_ptr<detail::JsonDocument> document_;
  std::vector<JsonNode> pending_;
  std::vector<std::size_t> openChildren_;  // where each open, kept container's children start in pending_
  std::size_t depth_ = 0;                  // containers open now
  std::size_t skipDepth_ = 0;              // when not 0, the depth of the container being dropped
  bool dropNextValue_ = false;             // the member's key was not kept, so neither is its value
  std::size_t textStart_ = noText;
  std::size_t unusedText_ = 0;   // bytes of text that replaced members left behind
  std::size_t unusedNodes_ = 0;  // nodes that replaced members left behind
};

// What went wrong, in words of our own: Boost's texts vary between releases and
// some repeat the word JSON.
std::string_view problemText(const error_code& ec) {
  using boost::json::error;
  if (ec == error::syntax) return "syntax error";
  if (ec == error::extra_data) return "extra data";
  if (ec == error::incomplete) return "ends early";
  if (ec == error::exponent_overflow) return "exponent overflow";
  if (ec == error::too_deep) return "too deep";
  if (ec == error::illegal_leading_surrogate || ec == error::illegal_trailing_surrogate ||
      ec == error::expected_utf16_escape) {
    return "unpaired surrogate escape";
  }
  if (ec == error::expected_hex_digit) return "expected hex digit";
  return "cannot be read";
}

// "JSON <problem> at byte <offset>", say "JSON syntax error at byte 7".
DecodeFailure readerFailure(const error_code& ec, std::size_t offset) {
  std::string message = "JSON ";
  message += problemText(ec);
  message += " at byte ";
  message += std::to_string(offset);
  return {std::move(message)};
}

// Boost.JSON reports a number that stops right after its '.' or its exponent's sign
// as a syntax error at the end of the text, though one that stops after its '-' or
// 'e' ends early. Outside strings those bytes stand only in numbers, and a text that
// stops inside a string ends early already.
bool endsInsideNumber(const error_code& ec, std::string_view bytes, std::size_t offset) {
  if (ec != boost::json::error::syntax || bytes.empty() || offset != bytes.size()) return false;
  const char last = bytes.back();
  return last == '.' || last == '+' || last == '-';
}

template <class Policy>
DecodeResult<JsonValue> parseWith(std::string_view bytes, Policy policy) {
  boost::json::parse_options options;
  options.max_depth = maxJsonDepth;
  try {
    boost::json::basic_parser<DocumentBuilder<Policy>> parser(options, policy, bytes.size());
    error_code ec;
    const std::size_t used = parser.write_some(false, bytes.data(), bytes.size(), ec);
    if (endsInsideNumber(ec, bytes, used)) return readerFailure(boost::json::error::incomplete, used);
    if (ec) return readerFailure(ec, used);
    if (used != bytes.size()) return readerFailure(boost::json::error::extra_data, used);
    return detail::JsonDocument::rootOf(parser.handler().finish());
  } catch (const std::bad_alloc&) {
    return DecodeFailure{"JSON document too large for the memory available"};
  }
}

}  // namespace

DecodeResult<JsonValue> parseJsonDocument(std::string_view bytes) { return parseWith(bytes, KeepEverything{}); }

namespace detail {

DecodeResult<JsonValue> parseJsonDocumentPruned(std::string_view bytes, const JsonPruning& pruning) {
  return parseWith(bytes, KeepPruned(pruning));
}

}  // namespace detail
}  // namespace Net::Weather
