// The JSON reader: Boost.JSON's validating SAX parser driving a builder of our own,
// which keeps every number as the exact text the document wrote.
#include "json_document.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <memory>
#include <new>
#include <string>

namespace Net::Weather {
namespace {

using boost::json::error_code;
using boost::json::string_view;
using detail::JsonNode;

// Collects parse events into a JsonDocument. Values wait on `pending_` until their
// container closes; then the container's children move, contiguous, to the document.
class DocumentBuilder {
 public:
  // The parser takes these limits from its handler; at the largest size_t no length is refused,
  // which leaves nesting depth as the limit set here.
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  DocumentBuilder() : document_(std::make_shared<detail::JsonDocument>()) {}

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  // Nothing to note at a container's start: its end event brings the count, and its children are
  // then the last nodes on `pending_`.
  bool on_array_begin(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_array_end(std::size_t n, error_code&) { return closeContainer(JsonKind::Array, n, n); }
  // Each member left two nodes, key then value, so {"a":1,"b":2} moves 4 nodes but records a count
  // of 2.
  bool on_object_end(std::size_t n, error_code&) { return closeContainer(JsonKind::Object, n, 2 * n); }

  bool on_string_part(string_view s, std::size_t, error_code&) { return appendPart(s); }
  bool on_string(string_view s, std::size_t, error_code&) { return closeText(JsonKind::String, s); }
  bool on_key_part(string_view s, std::size_t, error_code&) { return appendPart(s); }
  bool on_key(string_view s, std::size_t, error_code&) { return closeText(JsonKind::String, s); }
  bool on_number_part(string_view s, error_code&) { return appendPart(s); }
  // The converted number is ignored in favour of its text, so 1.10 stays "1.10".
  bool on_int64(std::int64_t, string_view s, error_code&) { return closeText(JsonKind::Number, s); }
  bool on_uint64(std::uint64_t, string_view s, error_code&) { return closeText(JsonKind::Number, s); }
  bool on_double(double, string_view s, error_code&) { return closeText(JsonKind::Number, s); }

  bool on_bool(bool b, error_code&) { return push({JsonKind::Boolean, b, 0, 0}); }
  bool on_null(error_code&) { return push({JsonKind::Null, false, 0, 0}); }
  bool on_comment_part(string_view, error_code&) { return true; }  // comments are not enabled
  bool on_comment(string_view, error_code&) { return true; }

  // The finished document; call once, after the parser reports it done.
  std::shared_ptr<const detail::JsonDocument> finish() {
    // Only the root is still pending here, and it becomes the last node. Afterwards `pending_` is
    // empty and `document_` null, so a second call would have nothing to take.
    document_->nodes.push_back(pending_.back());
    pending_.clear();
    return std::move(document_);
  }

 private:
  // Marks that no text is open; 0 would not do, being the first text's offset.
  static constexpr std::size_t noText = static_cast<std::size_t>(-1);

  bool push(const JsonNode& node) {
    pending_.push_back(node);
    return true;
  }

  bool appendPart(string_view part) {
    if (textStart_ == noText) textStart_ = document_->text.size();
    document_->text.append(part.data(), part.size());
    return true;
  }

  // `last` is only the final piece. With 5 bytes stored, pieces "ab" and "c" give start 5, length
  // 3. An empty string still gets a start, with length 0.
  bool closeText(JsonKind kind, string_view last) {
    appendPart(last);
    const std::size_t start = textStart_;
    textStart_ = noText;
    return push({kind, false, start, document_->text.size() - start});
  }

  // For [1,[2,3]] the inner array moves 2 and 3 to nodes 0 and 1, then waits beside 1; the outer
  // one moves both to nodes 2 and 3. Indices, unlike pointers, survive the vector's growth.
  bool closeContainer(JsonKind kind, std::size_t count, std::size_t children) {
    auto& nodes = document_->nodes;
    const std::size_t first = nodes.size();
    const auto begin = pending_.end() - static_cast<std::ptrdiff_t>(children);
    nodes.insert(nodes.end(), begin, pending_.end());
    pending_.erase(begin, pending_.end());
    return push({kind, false, first, count});
  }

  std::shared_ptr<detail::JsonDocument> document_;
  std::vector<JsonNode> pending_;
  std::size_t textStart_ = noText;
};

DecodeFailure readerFailure(const error_code& ec, std::size_t offset) {
  return {"JSON " + ec.message() + " at byte " + std::to_string(offset)};
}

}  // namespace

DecodeResult<JsonValue> parseJsonDocument(std::string_view bytes) {
  boost::json::parse_options options;
  options.max_depth = maxJsonDepth;
  try {
    boost::json::basic_parser<DocumentBuilder> parser(options);
    error_code ec;
    // `false` says no more bytes follow, so a document cut short is an error instead of a pause.
    const std::size_t used = parser.write_some(false, bytes.data(), bytes.size(), ec);
    if (ec) return readerFailure(ec, used);
    // The parser stops after one complete value without an error, so leftover bytes, as in `{} x`,
    // must be caught here, before finish() is called.
    if (used != bytes.size()) return readerFailure(boost::json::error::extra_data, used);
    return detail::JsonDocument::rootOf(parser.handler().finish());
  } catch (const std::bad_alloc&) {
    return DecodeFailure{"JSON document too large for the memory available"};
  }
}

}  // namespace Net::Weather
