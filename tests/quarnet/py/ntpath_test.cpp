/*
 * Compares Windows path functions with a table of Python's results, then checks that decomposing
 * text and dropping what is not ASCII removes accents.
 */
#include "quarnet/py/ntpath.hpp"

#include <gtest/gtest.h>

#include "py_fixtures.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::py {
namespace {

// Reference table written by tests/fixtures/py/gen_ntpath.py.
TEST(Ntpath, NormpathAndSplitdriveAsPython) {
  for (const auto& c : test::load_fixture("ntpath.json")) {
    const std::string p = c["path"];
    SCOPED_TRACE(p);
    EXPECT_EQ(ntpath_normpath(p), c["normpath"].get<std::string>());
    const auto [drive, rest] = ntpath_splitdrive(p);
    EXPECT_EQ(drive, c["splitdrive"][0].get<std::string>());
    EXPECT_EQ(rest, c["splitdrive"][1].get<std::string>());
  }
}

TEST(Text, NfkdAndAsciiDropTheAccents) {
  // Compatibility decomposition also turns the ligature into "fi" and the circled digit into "1".
  EXPECT_EQ(ascii_ignore(normalize_nfkd("Fábrica ção ﬁ ①")), "Fabrica cao fi 1");
  EXPECT_EQ(ascii_ignore(normalize_nfkd("日本")), "");
}

}  // namespace
}  // namespace quarnet::py
