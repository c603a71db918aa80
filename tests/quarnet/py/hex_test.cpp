#include "quarnet/py/hex.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quarnet::py
