/*
 * Checks the line wrapper against a fixture table of expected lines, then against a few fixed
 * cases for cuts, blanks and non-ASCII text.
 */
#include "quarnet/py/textwrap.hpp"

#include <gtest/gtest.h>

#include "py_fixtures.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::py {
namespace {

using test::load_fixture;

TEST(PyTextwrap, WrapMatchesPython) {
  for (const auto& c : load_fixture("textwrap.json")) {
    const std::string text = c["text"];
    const std::size_t width = c["width"];
    SCOPED_TRACE(str_repr(text) + " at width " + std::to_string(width));
    EXPECT_EQ(wrap(text, width), c["lines"].get<std::vector<std::string>>());
  }
}

TEST(PyTextwrap, BreaksAtBlanksOnlyAndCutsLongWords) {
  EXPECT_EQ(wrap("ab-cd ef", 4), (std::vector<std::string>{"ab-c", "d ef"}));
  // Width 3 is filled by the two leading blanks and x; the blank at the break is dropped, so y
  // starts clean.
  EXPECT_EQ(wrap("  x y", 3), (std::vector<std::string>{"  x", "y"}));
  EXPECT_TRUE(wrap(" \t\n ", 88).empty());
  EXPECT_EQ(wrap("ééééé", 2), (std::vector<std::string>{"éé", "éé", "é"}));  // code points, not bytes
}

}  // namespace
}  // namespace quarnet::py
