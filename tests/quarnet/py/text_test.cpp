/*
 * Compares the UTF-8 string helpers with results recorded from Python's str methods, first on
 * whole strings and then one code point at a time over character blocks. Hand-written cases cover
 * splitting, UTF-8 validity and encoding, and a seeded random stream feeds in arbitrary bytes to
 * check rules that hold for any input. Strings are held as bytes, but lengths and slice positions
 * count code points.
 */
#include <gtest/gtest.h>

#include "py_fixtures.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::py {
namespace {

using test::load_fixture;

TEST(PyText, StrMethodsMatchPython) {
  auto fx = load_fixture("text.json");
  for (const auto& c : fx["strings"]) {
    const std::string s = c["s"];
    SCOPED_TRACE(c["repr"].get<std::string>());
    EXPECT_EQ(len(s), c["len"].get<std::size_t>());
    EXPECT_EQ(lower(s), c["lower"].get<std::string>());
    EXPECT_EQ(upper(s), c["upper"].get<std::string>());
    EXPECT_EQ(capitalize(s), c["capitalize"].get<std::string>());
    EXPECT_EQ(isalnum(s), c["isalnum"].get<bool>());
    EXPECT_EQ(isalpha(s), c["isalpha"].get<bool>());
    EXPECT_EQ(isdecimal(s), c["isdecimal"].get<bool>());
    EXPECT_EQ(isprintable(s), c["isprintable"].get<bool>());
    EXPECT_EQ(isspace(s), c["isspace"].get<bool>());
    EXPECT_EQ(strip(s), c["strip"].get<std::string>());
    EXPECT_EQ(splitlines(s), c["splitlines"].get<std::vector<std::string>>());
    EXPECT_EQ(splitlines(s, true), c["splitlines_keep"].get<std::vector<std::string>>());
    EXPECT_EQ(str_repr(s), c["repr"].get<std::string>());
    // Each entry is start, stop and expected text.
    for (const auto& sl : c["slices"]) EXPECT_EQ(slice(s, sl[0], sl[1]), sl[2].get<std::string>()) << sl.dump();
    EXPECT_TRUE(valid_utf8(s));
  }
}

// str.split with a one-byte separator keeps every empty piece: at either end, between two
// separators, and the whole of an empty text.
TEST(PyText, SplitOnOneByteKeepsEmptyPieces) {
  // n separators give n + 1 pieces, so the four commas of ",a,,b," give five. The \xc3\xa9 row
  // shows a two-byte character kept whole.
  const struct {
    const char* s;
    char sep;
    std::vector<std::string> want;
  } cases[] = {
      {"", ',', {""}},
      {"a", ',', {"a"}},
      {"a,b", ',', {"a", "b"}},
      {",a,,b,", ',', {"", "a", "", "b", ""}},
      {",", ',', {"", ""}},
      {"Date,Time,\xc3\xa9", ',', {"Date", "Time", "\xc3\xa9"}},
      {"one\ntwo\n", '\n', {"one", "two", ""}},
      {"a,b\nc", '\n', {"a,b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(split(c.s, c.sep), c.want);
  }
}

// Code point by code point over the blocks the program meets.
TEST(PyText, CharacterClassesAndCaseOverWholeBlocks) {
  auto fx = load_fixture("text.json");
  for (const auto& b : fx["blocks"]) {
    const std::string s = b["s"];
    EXPECT_EQ(lower(s), b["lower"].get<std::string>()) << str_repr(s);
    EXPECT_EQ(upper(s), b["upper"].get<std::string>()) << str_repr(s);
    // One flag per code point: "a1" would give alnum "11", alpha "10" and decimal "01".
    std::string alnum, alpha, decimal, printable, space;
    std::size_t i = 0;
    while (i < s.size()) {
      const std::size_t start = i;
      // Called only to move i past one code point; the loop ends because i grows each time.
      decode_utf8(s, i);
      const std::string one = s.substr(start, i - start);
      alnum.push_back(isalnum(one) ? '1' : '0');
      alpha.push_back(isalpha(one) ? '1' : '0');
      decimal.push_back(isdecimal(one) ? '1' : '0');
      printable.push_back(isprintable(one) ? '1' : '0');
      space.push_back(isspace(one) ? '1' : '0');
    }
    EXPECT_EQ(alnum, b["isalnum"].get<std::string>()) << str_repr(s);
    EXPECT_EQ(alpha, b["isalpha"].get<std::string>()) << str_repr(s);
    EXPECT_EQ(decimal, b["isdecimal"].get<std::string>()) << str_repr(s);
    EXPECT_EQ(printable, b["isprintable"].get<std::string>()) << str_repr(s);
    EXPECT_EQ(space, b["isspace"].get<std::string>()) << str_repr(s);
  }
}

TEST(PyText, Utf8Validity) {
  // Rejected are cut-off sequences (C3, E2 82), an overlong form of "/" (C0 AF), the surrogate
  // U+D800 (ED A0 80), U+110000, which is just past the last code point (F4 90 80 80), and FF,
  // which never occurs in UTF-8.
  const std::pair<std::string, bool> cases[] = {
      {"plain", true},         {"a\xC3\xA7", true},     {"\xC3", false},           {"\xC0\xAF", false},
      {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false}, {"\xF0\x9F\x98\x80", true}, {"\xFF", false},
      {"\xE2\x82", false},
  };
  for (const auto& [s, ok] : cases) EXPECT_EQ(valid_utf8(s), ok) << str_repr(s);
  // Undecodable bytes count as one code point each and are shown as Python's escaped bytes.
  EXPECT_EQ(len("a\xFF" "b"), 3u);
  // Python maps an undecodable byte to 0xDC00 plus its value, so FF is shown as dcff.
  EXPECT_EQ(str_repr("a\xFF"), "'a\\udcff'");
}

// Arbitrary bytes: every helper copes, and what it makes of valid text is valid text.
TEST(PyText, ArbitraryBytesAreHandled) {
  // The fixed seed makes every run test the same 3000 strings of 0 to 15 bytes.
  test::SplitMix sm(11);
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    const int n = static_cast<int>(sm.next() % 16);
    for (int k = 0; k < n; ++k) s.push_back(static_cast<char>(sm.next() & 0xFF));
    const std::size_t l = len(s);
    // A code point, or an undecodable byte counted as one, takes at least one byte.
    EXPECT_LE(l, s.size());
    // Required even when s itself is invalid, so bad bytes cannot simply be copied into these
    // results.
    EXPECT_TRUE(valid_utf8(lower(s)));
    EXPECT_TRUE(valid_utf8(upper(s)));
    EXPECT_TRUE(valid_utf8(str_repr(s)));
    EXPECT_LE(strip(s).size(), s.size());
    std::string joined;
    for (const auto& line : splitlines(s, true)) joined += line;
    // With line ends kept, the pieces must add up to the input byte for byte, bad bytes included.
    EXPECT_EQ(joined, s);
    // Slicing over the full length must also return the bad bytes unchanged.
    EXPECT_EQ(slice(s, 0, static_cast<long>(l)), s);
  }
}

TEST(PyText, DecodeAndEncodeRoundTrip) {
  // Covers each encoded length, 1, 2, 3, 4 and 4 bytes, so i must end at 14.
  const std::u32string cps = {U'a', 0xE7, 0x20AC, 0x1F600, 0x10FFFF};
  std::string s;
  for (char32_t c : cps) append_utf8(s, c);
  std::size_t i = 0;
  for (char32_t c : cps) EXPECT_EQ(decode_utf8(s, i), c);
  EXPECT_EQ(i, s.size());
}

}  // namespace
}  // namespace quarnet::py
