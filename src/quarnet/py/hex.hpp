#pragma once
// Bytes as text: two lower-case hexadecimal digits per byte, in order (Python's bytes.hex()). The
// one encoder of digests, keys, salts and tags.
#include <cstddef>
#include <string>
#include <string_view>

namespace quarnet::py {

inline std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (const unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

inline std::string hex(const unsigned char* bytes, std::size_t n) {
  return hex(std::string_view(reinterpret_cast<const char*>(bytes), n));
}

}  // namespace quarnet::py
