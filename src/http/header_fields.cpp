#include "header_fields.hpp"

#include <boost/beast/core/string.hpp>

#include <algorithm>

namespace Net::Weather::detail {

const HeaderField* firstField(std::span<const HeaderField> fields, std::string_view name) noexcept {
  const auto found = std::find_if(fields.begin(), fields.end(),
                                  [&](const HeaderField& field) { return boost::beast::iequals(field.name, name); });
  return found == fields.end() ? nullptr : &*found;
}

}  // namespace Net::Weather::detail
