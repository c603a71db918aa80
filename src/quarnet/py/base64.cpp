/*
 * Converts between bytes and base64 text, with one alphabet serving both ways: the encoder indexes
 * it directly and the decoder uses a reverse table built from it at compile time. The encoder
 * takes three bytes at a time and pads the rest; the decoder goes character by character, carrying
 * leftover bits between steps.
 */
#include "quarnet/py/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "quarnet/py/errors.hpp"

namespace quarnet::py {

namespace {

constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Value of each ASCII character; 64 for characters outside the alphabet. Both alphabets are read.
constexpr std::array<uint8_t, 128> valores() {
  std::array<uint8_t, 128> t{};
  for (auto& v : t) v = 64;
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kUrlAlphabet[i])] = i;
  t['+'] = 62;
  t['/'] = 63;
  return t;
}
constexpr auto kValores = valores();

}  // namespace

std::string urlsafe_b64encode(std::string_view bytes) {
  std::string out;
  // Four characters per started group of three: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                       uint32_t(uint8_t(bytes[i + 2]));
    for (int s = 18; s >= 0; s -= 6) out += kUrlAlphabet[(n >> s) & 63];
  }
  const std::size_t resto = bytes.size() - i;
  // One byte fills two characters, the second with four zero bits at its end: 0x41 gives 16 and
  // 16, so "QQ==".
  if (resto == 1) {
    const uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    out += kUrlAlphabet[(n >> 18) & 63];
    out += kUrlAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (resto == 2) {
    const uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
    out += kUrlAlphabet[(n >> 18) & 63];
    out += kUrlAlphabet[(n >> 12) & 63];
    out += kUrlAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string urlsafe_b64decode(std::string_view text) {
  // The whole text is checked first, so a character beyond ASCII throws even after the final
  // padding, and every index into the 128-entry table stays in range.
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80)
      throw ValueError("string argument should contain only ASCII characters");
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  int quad = 0, pads = 0;
  unsigned esquerda = 0;
  for (const char ch : text) {
    if (ch == '=') {
      // The short circuit leaves pads alone before two characters of a group are in. After "QQ"
      // two "=" are needed (2 + 2), after three characters one.
      if (quad >= 2 && quad + ++pads >= 4) return out;
      continue;
    }
    const unsigned v = kValores[static_cast<unsigned char>(ch)];
    if (v >= 64) continue;
    // A data character cancels padding that did not complete its group.
    pads = 0;
    switch (quad) {
      case 0:
        esquerda = v;
        quad = 1;
        break;
      case 1:
        // For "QQ" this is 16 << 2 | 16 >> 4 = 65, the byte 0x41; the low four bits wait for the
        // next character.
        out += static_cast<char>(((esquerda << 2) | (v >> 4)) & 0xFF);
        esquerda = v & 0x0F;
        quad = 2;
        break;
      case 2:
        out += static_cast<char>(((esquerda << 4) | (v >> 2)) & 0xFF);
        esquerda = v & 0x03;
        quad = 3;
        break;
      default:
        out += static_cast<char>(((esquerda << 6) | v) & 0xFF);
        esquerda = 0;
        quad = 0;
        break;
    }
  }
  // Only whole groups have been written here, so 3 bytes out means 3 / 3 * 4 + 1 = 5 characters
  // read.
  if (quad == 1)
    throw ValueError(fmt::format(
        "Invalid base64-encoded string: number of data characters ({}) cannot be 1 more than a multiple of 4",
        out.size() / 3 * 4 + 1));
  if (quad != 0) throw ValueError("Incorrect padding");
  return out;
}

}  // namespace quarnet::py
