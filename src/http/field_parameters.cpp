#include "field_parameters.hpp"

#include "field_text.hpp"

namespace Net::Weather::detail {
namespace {

// RFC 9110's tchar.
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Reads a list from the front, one piece after another.
class ListReader {
 public:
  explicit ListReader(std::string_view text) : text_(text) {}

  [[nodiscard]] bool atEnd() const { return at_ == text_.size(); }
  [[nodiscard]] bool at(char c) const { return at_ < text_.size() && text_[at_] == c; }
  [[nodiscard]] std::size_t offset() const { return at_; }

  void skipBlanks() {
    while (at_ < text_.size() && isFieldBlank(text_[at_])) ++at_;
  }
  void skipSeparators() {
    while (at_ < text_.size() && (isFieldBlank(text_[at_]) || text_[at_] == ',')) ++at_;
  }
  std::string_view token() {
    const std::size_t start = at_;
    while (at_ < text_.size() && isTokenChar(text_[at_])) ++at_;
    return text_.substr(start, at_ - start);
  }
  // After the opening quote: the text up to the closing one, its escapes undone;
  // nothing when the text ends first.
  std::optional<std::string> quotedRest() {
    std::string unquoted;
    for (; at_ < text_.size() && text_[at_] != '"'; ++at_) {
      if (text_[at_] == '\\' && at_ + 1 < text_.size()) ++at_;
      unquoted.push_back(text_[at_]);
    }
    if (atEnd()) return std::nullopt;
    ++at_;
    return unquoted;
  }
  // Past the rest of the element up to its comma, commas in quotes included;
  // whether there was nothing to pass.
  bool skipElement() {
    const std::size_t start = at_;
    for (bool quoted = false; at_ < text_.size() && (quoted || text_[at_] != ','); ++at_) {
      if (text_[at_] == '\\' && quoted && at_ + 1 < text_.size()) {
        ++at_;
      } else if (text_[at_] == '"') {
        quoted = !quoted;
      }
    }
    return at_ == start;
  }
  void advance() { ++at_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<FieldParameter> takeParameter(std::string_view& list) {
  ListReader reader(list);
  std::optional<FieldParameter> found;
  while (!found) {
    reader.skipSeparators();
    if (reader.atEnd()) break;
    FieldParameter parameter;
    parameter.name = reader.token();
    reader.skipBlanks();
    if (reader.at('=')) {
      parameter.assigned = true;
      reader.advance();
      reader.skipBlanks();
      if (reader.at('"')) {
        reader.advance();
        parameter.value = reader.quotedRest();
      } else {
        parameter.value.emplace(reader.token());
      }
      reader.skipBlanks();
    }
    if (!reader.skipElement()) parameter.value.reset();
    if (!parameter.name.empty()) found = std::move(parameter);
  }
  list.remove_prefix(reader.offset());
  return found;
}

}  // namespace Net::Weather::detail
