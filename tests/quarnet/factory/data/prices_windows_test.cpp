// In-sample / out-of-sample windows.
#include <gtest/gtest.h>

#include <string>

#include "quarnet/factory/data/windows.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "prices_testing.hpp"
#include "quarnet/py/time.hpp"

namespace {

using namespace quarnet::factory::data;
using quarnet::i18n::ErroDeTela;
using quarnet::py::Json;
using quarnet::py::TimeNs;

using quarnet::datatest::at;

// The close of bar i is i, and the other columns copy it; spread stays unset, which the
// absent-entry test relies on. With with_time false the time column is absent, not merely empty.
Ohlcv series(std::size_t n, bool with_time = true, TimeNs start = 0, int64_t step = quarnet::py::kNsPerDay) {
  Ohlcv s;
  for (std::size_t i = 0; i < n; ++i) s.close.push_back(static_cast<double>(i));
  s.open = s.high = s.low = s.volume = s.close;
  if (with_time) {
    s.time.emplace();
    for (std::size_t i = 0; i < n; ++i) s.time->push_back(start + static_cast<int64_t>(i) * step);
  }
  return s;
}

TEST(Fracoes, FallBackAndClamp) {
  struct Case {
    Json is, oos2;
    double want_is, want_oos2;
  } cases[] = {
      {60, 20, 0.6, 0.2},          {"75", "30", 0.75, 0.15},     {80, 50, 0.8, 0.1},
      {90, 40, 0.9, 0.0},          {10, 40, 0.1, 0.4},           {50, "x", 0.5, 0.2},
      {95, 5, 0.6, 0.2},           {nullptr, 30, 0.6, 0.2},      {true, 30, 0.6, 0.2},
      {nullptr, nullptr, 0.6, 0.2}, {9.99, 10, 0.6, 0.2},        {90.01, 10, 0.6, 0.2},
      {60, -5, 0.6, 0.2},          {60, 41, 0.6, 0.2},           {60, 35, 0.6, 0.3},
      {" 60 ", Json::array(), 0.6, 0.2}, {"nan", 10, 0.6, 0.2}, {"60%", 10, 0.6, 0.2},
  };
  for (const auto& c : cases) {
    auto [fi, fo] = fracoes_da_divisao(c.is, c.oos2);
    EXPECT_DOUBLE_EQ(fi, c.want_is) << c.is << " " << c.oos2;
    EXPECT_DOUBLE_EQ(fo, c.want_oos2) << c.is << " " << c.oos2;
  }
}

// The parts are weights, not percentages: 30, 10 and 10 sum to 50, so the first is 30 / 50 = 0.6.
// A sum of zero or less (-10 + 5) gives the first piece the whole.
TEST(WindowSpecFractions, DivideBySum) {
  EXPECT_EQ((WindowSpec{30, 10, 10}.fractions()), std::make_tuple(0.6, 0.2, 0.2));
  EXPECT_EQ((WindowSpec{0, 0, 0}.fractions()), std::make_tuple(1.0, 0.0, 0.0));
  EXPECT_EQ((WindowSpec{-10, 5, 0}.fractions()), std::make_tuple(1.0, 0.0, 0.0));
}

// The cuts are cumulative positions rounded to the nearest bar, halves to the even one: 13 bars at
// 50/25/25 cut at 6 (from 6.5) and 10 (from 9.75), leaving 6, 4 and 3. A last piece without bars
// is absent, and the second keeps at least one bar, so 100/0/0 cuts ten bars at 9.
TEST(Split, CutPositionsTable) {
  struct Case {
    std::size_t n;
    double is, oos, oos2;
    std::size_t is_n, oos_n;
    std::optional<std::size_t> oos2_n;
  } cases[] = {
      {1000, 60, 20, 20, 600, 200, 200}, {10, 60, 20, 20, 6, 2, 2},       {13, 50, 25, 25, 6, 4, 3},
      {14, 50, 25, 25, 7, 3, 4},          {10, 60, 39, 1, 6, 4, std::nullopt}, {12, 60, 40, 0, 7, 5, std::nullopt},
      {10, 100, 0, 0, 9, 1, std::nullopt}, {10, 0, 0, 0, 9, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    Ohlcv s = series(c.n);
    Slices sl = split(s, WindowSpec{c.is, c.oos, c.oos2});
    EXPECT_EQ(sl.is_.size(), c.is_n) << c.n;
    EXPECT_EQ(sl.oos.size(), c.oos_n) << c.n;
    EXPECT_EQ(sl.oos2.has_value(), c.oos2_n.has_value()) << c.n;
    if (sl.oos2 && c.oos2_n) {
      EXPECT_EQ(sl.oos2->size(), *c.oos2_n);
    }
    // Views, not copies: the pieces point into the series.
    EXPECT_EQ(sl.is_.close.data(), s.close.data());
    EXPECT_EQ(sl.oos.close.data(), s.close.data() + c.is_n);
  }
}

TEST(Split, LabelsAndShortSeries) {
  Ohlcv no_time = series(10, false);
  Slices a = split(no_time, WindowSpec{60, 20, 20, "2024-01-01", "2024-02-01"});  // bounds ignored
  ASSERT_EQ(a.bounds.size(), 3u);
  // Without times the label gives bar positions with the end excluded: 0 to 6 holds bars 0 to 5,
  // and the next piece starts at 6.
  EXPECT_EQ(a.bounds[0], (std::pair<std::string, std::string>{"is", "barras 0\u20136 (6)"}));
  EXPECT_EQ(a.bounds[1].second, "barras 6\u20138 (2)");
  EXPECT_EQ(a.bounds[2], (std::pair<std::string, std::string>{"oos2", "barras 8\u201310 (2)"}));
  EXPECT_EQ(a.full.close.data(), no_time.close.data());

  Ohlcv daily = series(1000, true, at(2021, 1, 4));
  Slices b = split(daily);
  EXPECT_EQ(b.bounds[0].second, "2021-01-04 \u2192 2022-08-26 (600 barras)");

  try {
    const Ohlcv nine = series(9);
    split(nine);
    FAIL();
  } catch (const quarnet::py::ValueError& e) {
    EXPECT_STREQ(e.what(), "dataset curto demais: 9 barras");
  }
  // Nine bars left by the date window.
  try {
    // The month itself is long enough, so the length has to be checked after clipping; 2 to 10
    // January, both included, is nine daily bars.
    const Ohlcv month = series(30, true, at(2024, 1, 1));
    split(month, WindowSpec{60, 20, 20, "2024-01-02", "2024-01-10"});
    FAIL();
  } catch (const quarnet::py::ValueError& e) {
    EXPECT_STREQ(e.what(), "dataset curto demais: 9 barras");
  }
}

TEST(ClipDates, InclusiveInstantsOnTheSeriesClock) {
  // A date without a time means its midnight at either end, so an end date keeps that day's first
  // instant and not the whole day.
  Ohlcv s = series(5, true, at(2024, 1, 1, 23, 58), quarnet::py::kNsPerMinute);  // 23:58 .. 00:02
  OhlcvView v = clip_dates(s, "", "2024-01-02");
  EXPECT_EQ(v.size(), 3u);  // up to 00:00:00 included, 00:01 dropped
  OhlcvView w = clip_dates(s, "2024-01-02", "");
  EXPECT_EQ(w.size(), 3u);
  EXPECT_EQ((*w.time)[0], at(2024, 1, 2));
  OhlcvView x = clip_dates(s, "2024-01-01 23:59", "2024-01-02T00:01:00");
  EXPECT_EQ(x.size(), 3u);
  EXPECT_EQ(clip_dates(s, "", "").close.data(), s.close.data());
  try {
    // A window that starts after the last bar is an error, not an empty view.
    clip_dates(s, "2025-01-01", "");
    FAIL();
  } catch (const ErroDeTela& e) {
    EXPECT_EQ(e.chave(), "erro.janela_sem_barra");
    EXPECT_EQ(e.status(), 400);
  }
  EXPECT_THROW(clip_dates(s, "ontem", ""), quarnet::py::ValueError);
}

TEST(Split, AbsentEntriesStayAbsent) {
  Ohlcv s = series(20);
  Slices sl = split(s);
  EXPECT_FALSE(sl.is_.spread);
  EXPECT_TRUE(sl.is_.time);
  // The pieces are made from the series as it is at the call, so a new split is needed to see the
  // spread.
  s.spread = std::vector<double>(20, 1.0);
  ASSERT_TRUE(split(s).oos2);
  EXPECT_TRUE(split(s).oos2->spread);
}

TEST(ApproxYears, WholeDaysOver365_25) {
  struct Case {
    int64_t span_ns;
    double want;
  } cases[] = {
      {730 * quarnet::py::kNsPerDay, 2.0},
      {365 * quarnet::py::kNsPerDay + 23 * quarnet::py::kNsPerHour, 1.0},
      {183 * quarnet::py::kNsPerDay, 0.5},
      {1000 * quarnet::py::kNsPerDay, 2.74},
      {quarnet::py::kNsPerDay, 0.0},
  };
  for (const auto& c : cases) {
    // With two bars the step is the whole span; 1000 days / 365.25 = 2.738, rounded to 2.74.
    Ohlcv s = series(2, true, at(2020, 1, 1), c.span_ns);
    EXPECT_DOUBLE_EQ(approx_years(s), c.want);
  }
  EXPECT_EQ(approx_years(series(1)), 0.0);
  EXPECT_EQ(approx_years(series(5, false)), 0.0);
}

}  // namespace
