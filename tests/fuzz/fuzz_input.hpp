// Splitting a fuzz input into fields: each a length byte, then up to that many bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Net::Weather::fuzzing {

inline std::string takeField(const std::uint8_t*& data, std::size_t& size) {
  if (size == 0) return {};
  std::size_t length = *data++;
  --size;
  length = length < size ? length : size;
  std::string field(reinterpret_cast<const char*>(data), length);
  data += length;
  size -= length;
  return field;
}

// Stops the fuzzer at a broken property.
inline void expect(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace Net::Weather::fuzzing
