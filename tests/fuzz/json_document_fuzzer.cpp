// Any bytes through the JSON reader and the observation decoder: no crash, no leak,
// and every accepted document can be walked and decoded without a throw.
#include <net/weather.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void walk(const Net::Weather::JsonValue& value, int depth) {
  if (depth > 600) __builtin_trap();  // deeper than the reader allows
  for (std::size_t i = 0; i < value.arraySize(); ++i) walk(value.arrayElement(i), depth + 1);
  if (const auto object = value.asObject()) {
    for (const char* key : {"", "a", "current_observation", "temp_f"}) {
      if (const auto member = object->find(key)) walk(*member, depth + 1);
    }
  }
  (void)value.asString();
  (void)value.asNumberText();
  (void)value.asBoolean();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto document = Net::Weather::parseJsonDocument(bytes);
  if (!document) {
    if (document.error().empty()) __builtin_trap();
    return 0;
  }
  walk(document.value(), 0);
  const auto observation = Net::Weather::parseJSON(document.value());
  if (observation) {
    (void)Net::Weather::show(observation.value());
  } else if (observation.error().empty()) {
    __builtin_trap();
  }
  return 0;
}
