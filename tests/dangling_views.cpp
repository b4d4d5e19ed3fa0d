// Compiled, not run: with no DANGLE_ macro it keeps every view's document alive and
// must compile cleanly under -Werror=dangling; each DANGLE_ macro adds one line that
// keeps a view into a temporary result, which clang must reject.
#include <net/weather.hpp>

#include <optional>
#include <string>
#include <string_view>

std::size_t keptViews(std::string_view text);

std::size_t keptViews(std::string_view text) {
  const auto document = Net::Weather::parseJsonDocument(text);
  if (!document) {
    const std::string& message = document.error();
    return message.size();
  }
  const Net::Weather::JsonValue& value = *document;
  const auto string = value.asString();
  std::size_t total = string ? string->size() : value.arraySize();
#if defined(DANGLE_STRING_OF_TEMPORARY_RESULT)
  auto dangling = Net::Weather::parseJsonDocument(text).value().asString();
  total += dangling->size();
#elif defined(DANGLE_NUMBER_OF_TEMPORARY_RESULT)
  std::optional<std::string_view> dangling = (*Net::Weather::parseJsonDocument(text)).asNumberText();
  total += dangling->size();
#elif defined(DANGLE_MESSAGE_OF_TEMPORARY_RESULT)
  const std::string& dangling = Net::Weather::parseJsonDocument(text).error();
  total += dangling.size();
#elif defined(DANGLE_VALUE_OF_TEMPORARY_RESULT)
  const Net::Weather::JsonValue& dangling = Net::Weather::parseJsonDocument(text).value();
  total += dangling.arraySize();
#endif
  return total;
}
