#pragma once
// Hexadecimal digits: the one table and the ways the program writes them. Bytes as text, two digits
// per byte in order (Python's bytes.hex(): digests, keys, salts and tags); a number's last few digits
// (the four of a "\u" escape, the two of a "\x"); a number without leading zeros (an HTTP chunk's
// size). Lower case as Python writes them, upper case where a format asks for it (a URI's percent
// escapes, a key's fingerprint).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarnet::py {

enum class HexCase { Lower, Upper };

// The digit of v's low four bits.
constexpr char hex_digit(unsigned v, HexCase c = HexCase::Lower) {
  return (c == HexCase::Lower ? "0123456789abcdef" : "0123456789ABCDEF")[v & 15];
}

// The last `digits` hex digits of v (at most 16), most significant first, written from `at`.
constexpr void put_hex(char* at, uint64_t v, int digits, HexCase c = HexCase::Lower) {
  for (int k = 0; k < digits; ++k) at[k] = hex_digit(static_cast<unsigned>(v >> (4 * (digits - 1 - k))), c);
}

inline void append_hex(std::string& out, uint64_t v, int digits, HexCase c = HexCase::Lower) {
  char buf[16];
  put_hex(buf, v, digits, c);
  out.append(buf, static_cast<std::size_t>(digits));
}

// v's lower-case digits without leading zeros ("0" for 0).
inline std::string hex_number(uint64_t v) {
  int digits = 1;
  while (digits < 16 && (v >> (4 * digits)) != 0) ++digits;
  std::string out;
  append_hex(out, v, digits);
  return out;
}

// Two digits per byte, in order, with `separator` between two bytes when it is not '\0'.
inline std::string hex(std::string_view bytes, HexCase c = HexCase::Lower, char separator = '\0') {
  std::string out;
  out.reserve((separator ? 3 : 2) * bytes.size());
  for (const unsigned char b : bytes) {
    if (separator && !out.empty()) out += separator;
    out += hex_digit(b >> 4, c);
    out += hex_digit(b, c);
  }
  return out;
}

inline std::string hex(const unsigned char* bytes, std::size_t n, HexCase c = HexCase::Lower,
                       char separator = '\0') {
  return hex(std::string_view(reinterpret_cast<const char*>(bytes), n), c, separator);
}

}  // namespace quarnet::py
