/*
 * Checks the nanosecond time helpers against fixture tables of pandas and Python results, then
 * against fixed values for NaT, day counts and zones. Instants sit in the fixture as decimal text
 * and are turned into integers before use. Fields are checked in both directions, from the instant
 * and back to it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "py_fixtures.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::py {
namespace {

using test::load_fixture;

TEST(PyTime, CivilFieldsAndFormatsMatchPandas) {
  auto fx = load_fixture("time.json");
  std::vector<std::string> fmts;
  for (const auto& f : fx["formats"]) fmts.push_back(f);
  for (const auto& c : fx["civil"]) {
    const TimeNs t = std::stoll(c[0].get<std::string>());
    const CivilTime ct = civil_from_ns(t);
    const auto& f = c[1];
    EXPECT_EQ(ct.year, f[0].get<int>()) << t;
    EXPECT_EQ(ct.month, f[1].get<int>()) << t;
    EXPECT_EQ(ct.day, f[2].get<int>()) << t;
    EXPECT_EQ(ct.hour, f[3].get<int>()) << t;
    EXPECT_EQ(ct.minute, f[4].get<int>()) << t;
    EXPECT_EQ(ct.second, f[5].get<int>()) << t;
    EXPECT_EQ(ct.nanosecond, f[6].get<int64_t>()) << t;
    // The way back must give the exact instant, so the fields together may lose no nanosecond.
    EXPECT_EQ(ns_from_civil(ct), t);
    EXPECT_EQ(weekday(t), c[2].get<int>()) << t;
    EXPECT_EQ(format_naive_stamp(t), c[3].get<std::string>());
    EXPECT_EQ(format_utc_stamp(t), c[4].get<std::string>());
    EXPECT_EQ(format_iso_date(t), c[5].get<std::string>());
    for (std::size_t k = 0; k < fmts.size(); ++k) EXPECT_EQ(strftime(t, fmts[k]), c[6][k].get<std::string>()) << fmts[k];
  }
}

TEST(PyTime, ParseIsoMatchesPandas) {
  auto fx = load_fixture("time.json");
  for (const auto& c : fx["parse"]) {
    const std::string text = c[0];
    auto got = parse_iso(text);
    if (c[1].is_null()) {
      // The message dereferences got only when the check fails, which is just when it holds a
      // value.
      EXPECT_FALSE(got.has_value()) << "'" << text << "' read as " << *got;
    } else {
      ASSERT_TRUE(got.has_value()) << text;
      EXPECT_EQ(*got, std::stoll(c[1].get<std::string>())) << text;
    }
  }
  // Ten fractional digits are one more than nanoseconds can hold: the text is refused, not cut.
  EXPECT_FALSE(parse_iso("2024-03-05 14:00:00.1234567891").has_value());
}

TEST(PyTime, WallClockWithOffsetMatchesPython) {
  auto fx = load_fixture("time.json");
  // Guards against a short table, with which the loop would pass having checked little or nothing.
  ASSERT_GT(fx["local"].size(), 50u);
  for (const auto& c : fx["local"]) {
    const TimeNs t = std::stoll(c[0].get<std::string>());
    EXPECT_EQ(strftime(t, "%Y-%m-%d %H:%M:%S %z", c[1].get<int>()), c[2].get<std::string>()) << t;
  }
  EXPECT_EQ(strftime(0, "%z"), "+0000");
}

TEST(PyTime, NaTEverywhere) {
  EXPECT_EQ(format_utc_stamp(NaT), "NaT");
  EXPECT_EQ(format_naive_stamp(NaT), "NaT");
  EXPECT_EQ(format_iso_date(NaT), "NaT");
  EXPECT_EQ(strftime(NaT, "%Y"), "NaT");
}

TEST(PyTime, DaysFromCivilAcrossEras) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  // 10957 days lead to 2000-01-01, then 31 for January and 29 for a leap February make 11017.
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(days_from_civil(1, 1, 1), -719162);
  // One leap year and one day before 0001-01-01: -719162 - 366 - 1 = -719529.
  EXPECT_EQ(days_from_civil(-1, 12, 31), -719529);  // proleptic, year 0 is a leap year
}

// The local offset follows the zone's rules, daylight saving included.
TEST(PyTime, LocalOffsetFollowsTheZone) {
  const char* old = std::getenv("TZ");
  // Copied at once, because setenv may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // In UTC these are 2024-03-05 14:00 and 2024-07-01 00:00. Berlin is one hour ahead in the first
  // and two in the second, so the summer text reads 02:00.
  const TimeNs winter = 1709647200 * kNsPerSecond, summer = 1719792000 * kNsPerSecond;
  const int w = local_utc_offset_s(winter), s = local_utc_offset_s(summer);
  const std::string text = strftime(summer, "%Y-%m-%d %H:%M:%S %z", s);
  // TZ belongs to the whole process, so it is put back before the checks; an unset variable is
  // unset again, not left empty.
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  EXPECT_EQ(w, 3600);
  EXPECT_EQ(s, 7200);
  EXPECT_EQ(text, "2024-07-01 02:00:00 +0200");
}

TEST(PyTime, NowAndLocalOffsetAreSane) {
  const TimeNs t = now();
  EXPECT_GT(t, *parse_iso("2020-01-01"));
  const int off = local_utc_offset_s(t);
  EXPECT_GE(off, -14 * 3600);
  EXPECT_LE(off, 14 * 3600);
}

}  // namespace
}  // namespace quarnet::py
