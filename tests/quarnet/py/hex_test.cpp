#include "quarnet/py/hex.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace quarnet::py {
namespace {

// Two lower-case digits per byte, high nibble first, every byte value (signed chars included).
TEST(Hex, TwoLowerCaseDigitsPerByteInOrder) {
  const struct {
    std::string bytes;
    std::string esperado;
  } casos[] = {
      {"", ""},
      {std::string("\x00", 1), "00"},
      {"\x0f\xf0", "0ff0"},
      {"\x7f\x80\xff", "7f80ff"},
      {"\xde\xad\xbe\xef", "deadbeef"},
      {"abc", "616263"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.esperado);
    EXPECT_EQ(hex(c.bytes), c.esperado);
    EXPECT_EQ(hex(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()), c.esperado);
  }
}

// Upper case and a separator between bytes (never before the first nor after the last), as a key's
// fingerprint is written.
TEST(Hex, UpperCaseWithSeparator) {
  EXPECT_EQ(hex("\xde\xad\x0f", HexCase::Upper), "DEAD0F");
  EXPECT_EQ(hex("\xde\xad\x0f", HexCase::Upper, ':'), "DE:AD:0F");
  EXPECT_EQ(hex("\x01", HexCase::Lower, ':'), "01");
  EXPECT_EQ(hex("", HexCase::Upper, ':'), "");
}

// A number's last digits at a fixed width (leading zeros kept, higher digits dropped), and its digits
// without leading zeros.
TEST(Hex, NumbersAtAWidthAndWithoutLeadingZeros) {
  const struct {
    uint64_t v;
    int digits;
    HexCase caso;
    std::string esperado;
  } casos[] = {
      {0xe9, 4, HexCase::Lower, "00e9"},   {0xdc80, 4, HexCase::Lower, "dc80"},
      {0x1b, 2, HexCase::Lower, "1b"},     {0x1f600, 8, HexCase::Lower, "0001f600"},
      {0x2f, 2, HexCase::Upper, "2F"},     {0x12345, 4, HexCase::Lower, "2345"},
      {~uint64_t{0}, 16, HexCase::Upper, "FFFFFFFFFFFFFFFF"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.esperado);
    std::string out = "x";
    append_hex(out, c.v, c.digits, c.caso);
    EXPECT_EQ(out, "x" + c.esperado);
  }
  const struct {
    uint64_t v;
    std::string esperado;
  } numeros[] = {{0, "0"}, {15, "f"}, {16, "10"}, {0x1000, "1000"}, {~uint64_t{0}, "ffffffffffffffff"}};
  for (const auto& c : numeros) {
    SCOPED_TRACE(c.esperado);
    EXPECT_EQ(hex_number(c.v), c.esperado);
  }
}

}  // namespace
}  // namespace quarnet::py
