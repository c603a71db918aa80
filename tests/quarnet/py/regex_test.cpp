/*
 * Runs the Regex wrapper on patterns, subjects and replacement templates recorded from Python's re
 * module and compares matches, groups, substitutions and error messages. Hand-written cases add
 * Python-only syntax, invalid UTF-8 and moving a compiled pattern. A match is turned into Python's
 * list form first, so it can be compared with the JSON directly.
 */
#include <gtest/gtest.h>

#include <optional>

#include "py_fixtures.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/regex.hpp"

namespace quarnet::py {
namespace {

using test::load_fixture;

// Python's groups as a list with null for a group that took no part.
nlohmann::ordered_json as_python(const Match& m) {
  // groups and matched run in parallel with group 0 as the whole match; matched separates a group
  // that matched empty text from one that took no part.
  auto out = nlohmann::ordered_json::array();
  for (std::size_t g = 0; g < m.groups.size(); ++g) {
    if (m.matched[g])
      out.push_back(m.groups[g]);
    else
      out.push_back(nullptr);
  }
  return out;
}

TEST(PyRegex, SearchFullmatchAndSubMatchPython) {
  auto fx = load_fixture("regex.json");
  for (const auto& c : fx["cases"]) {
    SCOPED_TRACE(c["pattern"].get<std::string>() + " on " + c["subject"].dump());
    Regex rx(c["pattern"].get<std::string>(), c["flags"].get<unsigned>());
    const std::string subject = c["subject"];
    // Shared by both calls below, so it is read only after a call that returned true.
    Match m;
    const bool found = rx.search(subject, &m);
    EXPECT_EQ(found, !c["search"].is_null());
    if (found) {
      EXPECT_EQ(as_python(m), c["search"]);
    }
    const bool full = rx.fullmatch(subject, &m);
    EXPECT_EQ(full, !c["fullmatch"].is_null());
    if (full) {
      EXPECT_EQ(as_python(m), c["fullmatch"]);
    }
    EXPECT_EQ(rx.sub(c["repl"].get<std::string>(), subject), c["sub"].get<std::string>());
    std::string got = rx.sub(
        [](const Match& mm) {
          std::string u;
          // The unsigned char cast is needed because toupper is undefined for negative values. The
          // match "ab" becomes "<AB>".
          for (char ch : mm.groups[0]) u.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
          return "<" + u + ">";
        },
        subject);
    // Python's upper() is Unicode-aware; compare only where the match is ASCII.
    bool ascii = true;
    // Looks at the whole subject, so one non-ASCII byte outside the match also skips the
    // comparison.
    for (unsigned char ch : subject) ascii = ascii && ch < 0x80;
    if (ascii) {
      EXPECT_EQ(got, c["sub_fn"].get<std::string>());
    }
  }
}

TEST(PyRegex, TemplateErrorsCarryPythonMessages) {
  auto fx = load_fixture("regex.json");
  for (const auto& c : fx["template_errors"]) {
    // Built outside the try: the pattern must compile, and only the template may fail.
    Regex rx(c[0].get<std::string>());
    try {
      rx.sub(c[1].get<std::string>(), "ab");
      ADD_FAILURE() << "no error for " << c[1];
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c[2].get<std::string>());
    }
  }
}

TEST(PyRegex, PythonOnlySpellings) {
  // {,2} means zero to two: "aa", "aa", an empty match before b and one at the end give four
  // dashes.
  EXPECT_EQ(Regex("a{,2}").sub("-", "aaaab"), "---b-");  // as re.sub gives
  // Inside a class { and , are plain characters, so this must not be read as a repeat count.
  EXPECT_EQ(Regex("[{,]2}").sub("-", "{2} ,2}"), "- -");
  EXPECT_TRUE(Regex("end\\Z").search("the end"));
  EXPECT_FALSE(Regex("end\\Z").search("the end\n"));
  EXPECT_TRUE(Regex("(?P<x>a)(?P=x)").fullmatch("aa"));
  // The literal is split so that the hex escape does not swallow the b.
  EXPECT_EQ(Regex("\\s+").sub("_", "a\x1c\x1f" "b\u00a0c"), "a_b_c");
  EXPECT_EQ(Regex("[\\s,]").sub("_", "a,\x1d b"), "a___b");
  EXPECT_EQ(Regex("\\S+").sub("x", "ab\x1e" "cd"), "x\x1e" "x");
}

TEST(PyRegex, ArbitraryBytesAreSearchedWithoutFailing) {
  test::SplitMix sm(5);
  // Group 1 takes no part when \s or $ matches, so the template's \1 must then expand to nothing.
  const Regex words("(\\w+)|\\s|$", Regex::kIgnoreCase);
  for (int i = 0; i < 2000; ++i) {
    std::string s;
    const int n = static_cast<int>(sm.next() % 16);
    for (int k = 0; k < n; ++k) s.push_back(static_cast<char>(sm.next() & 0xFF));
    EXPECT_NO_THROW(words.sub("<\\1>", s));
    EXPECT_NO_THROW(words.search(s));
  }
}

TEST(PyRegex, BadPatternAndInvalidSubject) {
  EXPECT_THROW(Regex("(unclosed"), ValueError);
  Regex rx("b+");
  // Invalid UTF-8 in the subject does not match but does not fail either.
  EXPECT_TRUE(rx.search("a\xFF" "bb"));
  EXPECT_EQ(rx.sub("-", "a\xFF" "bb"), "a\xFF-");
  // The compiled pattern must keep working under its new owner; rx is not used again.
  Regex moved = std::move(rx);
  EXPECT_TRUE(moved.fullmatch("bbb"));
  EXPECT_FALSE(moved.fullmatch("bbba"));
}

}  // namespace
}  // namespace quarnet::py
