// The JSON reader: Boost.JSON's validating SAX parser driving a builder of our own,
// which keeps every number as the exact text the document wrote.
#include "document.hpp"
#include "sax_parse.hpp"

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

// Collects parse events into a JsonDocument. Values wait on `pending_` until their
// container closes; then its children move, contiguous, to the document.
//
// The document's text starts as a copy of the whole input, made at once: a string or
// number that the parser hands over whole from the input is a slice of that copy at
// the same offset. Texts decoded from escapes, or handed over in parts, are
// appended behind it.
class DocumentBuilder : public detail::ParseHandlerBase {
 public:
  explicit DocumentBuilder(std::string_view input)
      : input_(input), document_(std::make_shared<detail::JsonDocument>()) {
    auto& text = document_->text;
    text.reserve(input.size() + input.size() / 8);  // room for a few escapes
    text.assign(input);
    // Values take a few bytes of input each (a conditions reply, one per 14 bytes):
    // start with room for one per 12, and for half as many waiting at once, up to a
    // bound past which a large document grows its arrays as it needs them.
    const std::size_t expectedNodes = std::min(input.size() / 12, maxExpectedNodes);
    document_->nodes.reserve(expectedNodes + initialNodes);
    pending_.resize(expectedNodes / 2 + initialNodes);
    openChildren_.reserve(initialDepth);
  }

  bool on_array_begin(error_code& /*ec*/) { return openContainer(); }
  bool on_object_begin(error_code& /*ec*/) { return openContainer(); }
  bool on_array_end(std::size_t /*size*/, error_code& /*ec*/) { return closeContainer(JsonKind::Array); }
  bool on_object_end(std::size_t /*size*/, error_code& /*ec*/) { return closeContainer(JsonKind::Object); }

  bool on_string_part(string_view s, std::size_t /*size*/, error_code& /*ec*/) { return appendPart(s); }
  bool on_string(string_view s, std::size_t /*size*/, error_code& /*ec*/) { return keepText(JsonKind::String, s); }
  bool on_key_part(string_view s, std::size_t /*size*/, error_code& /*ec*/) { return appendPart(s); }
  bool on_key(string_view s, std::size_t /*size*/, error_code& /*ec*/) { return keepText(JsonKind::String, s); }
  bool on_number_part(string_view s, error_code& /*ec*/) { return appendPart(s); }
  bool on_int64(std::int64_t /*value*/, string_view s, error_code& /*ec*/) { return keepText(JsonKind::Number, s); }
  bool on_uint64(std::uint64_t /*value*/, string_view s, error_code& /*ec*/) { return keepText(JsonKind::Number, s); }
  bool on_double(double /*value*/, string_view s, error_code& /*ec*/) { return keepText(JsonKind::Number, s); }
  bool on_bool(bool b, error_code& /*ec*/) { return keep({JsonKind::Boolean, b, 0, 0}); }
  bool on_null(error_code& /*ec*/) { return keep({JsonKind::Null, false, 0, 0}); }

  // The finished document; call once, after the parser reports it done.
  std::shared_ptr<const detail::JsonDocument> finish() {
    document_->nodes.push_back(pending_[0]);
    return std::move(document_);
  }

 private:
  static constexpr std::size_t noText = static_cast<std::size_t>(-1);
  static constexpr std::size_t initialNodes = 16;
  static constexpr std::size_t maxExpectedNodes = std::size_t{1} << 16;
  static constexpr std::size_t initialDepth = 8;

  // pending_ is used up to pendingSize_ and written by index: a push is then two
  // stores where the vector's push_back was a call.
  bool keep(const JsonNode& node) {
    if (pendingSize_ == pending_.size()) [[unlikely]]
      growPending();
    pending_[pendingSize_++] = node;
    return true;
  }
  [[gnu::noinline]] void growPending() { pending_.resize(2 * pending_.size()); }

  bool appendPart(string_view part) {
    auto& text = document_->text;
    if (partsStart_ == noText) partsStart_ = text.size();
    // Decoded texts come from distinct bytes of the input and are never longer, so
    // the text never needs more than twice the input: grow by doubling up to that.
    const std::size_t needed = text.size() + part.size();
    if (needed > text.capacity()) text.reserve(std::max(needed, std::min(2 * text.capacity(), 2 * input_.size())));
    text.append(part.data(), part.size());
    return true;
  }

  // A string, key or number ending with `last`: a slice of the input's copy if it
  // came whole from the input, else the parts gathered behind it plus `last`.
  bool keepText(JsonKind kind, string_view last) {
    if (partsStart_ == noText && detail::liesWithin(last, input_)) {
      return keep({kind, false, detail::offsetWithin(last, input_), last.size()});
    }
    appendPart(last);
    const std::size_t start = partsStart_;
    partsStart_ = noText;
    return keep({kind, false, start, document_->text.size() - start});
  }

  bool openContainer() {
    openChildren_.push_back(pendingSize_);
    return true;
  }

  bool closeContainer(JsonKind kind) {
    const std::size_t firstChild = openChildren_.back();
    openChildren_.pop_back();
    const std::size_t children = pendingSize_ - firstChild;
    auto& nodes = document_->nodes;
    const std::size_t first = nodes.size();
    const auto begin = pending_.begin() + static_cast<std::ptrdiff_t>(firstChild);
    nodes.insert(nodes.end(), begin, begin + static_cast<std::ptrdiff_t>(children));
    pendingSize_ = firstChild;
    return keep({kind, false, first, kind == JsonKind::Object ? children / 2 : children});
  }

  std::string_view input_;
  std::shared_ptr<detail::JsonDocument> document_;
  std::vector<JsonNode> pending_;
  std::size_t pendingSize_ = 0;
  std::vector<std::size_t> openChildren_;  // where each open container's children start in pending_
  std::size_t partsStart_ = noText;        // where the text now arriving in parts starts
};

}  // namespace

DecodeResult<JsonValue> parseJsonDocument(std::string_view bytes) {
  try {
    boost::json::basic_parser<DocumentBuilder> parser(detail::readerOptions(), bytes);
    if (auto failure = detail::parseWhole(parser, bytes)) return std::move(*failure);
    return detail::JsonDocument::rootOf(parser.handler().finish());
  } catch (const std::bad_alloc&) {
    return DecodeFailure{std::string(detail::documentTooLargeMessage)};
  }
}

}  // namespace Net::Weather
