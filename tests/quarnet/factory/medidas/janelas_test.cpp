/*
 * Checks the helpers that cut a price series to a date window or to its leading share, and those
 * that describe it: days covered, trade frequency and date range. Small series are built in memory
 * with the bar's index as its close, so a kept close tells which bar survived. Series without a
 * time column are tried as well, since that column is optional.
 */
#include "quarnet/factory/medidas/janelas.hpp"

#include <gtest/gtest.h>

#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/time.hpp"

namespace md = quarnet::factory::medidas;
namespace data = quarnet::factory::data;
namespace py = quarnet::py;
using py::Json;

namespace {

// The parsed optional is dereferenced unchecked, so the text must be a date that parse_iso can
// read.
py::TimeNs ts(const char* s) { return *py::parse_iso(s); }

// A series of the given times; close i = i.
md::Serie serie(const std::vector<const char*>& tempos) {
  auto o = std::make_shared<data::Ohlcv>();
  o->time.emplace();
  for (std::size_t i = 0; i < tempos.size(); ++i) {
    const double x = static_cast<double>(i);
    o->open.push_back(x);
    o->high.push_back(x);
    o->low.push_back(x);
    o->close.push_back(x);
    o->volume.push_back(1.0);
    o->time->push_back(ts(tempos[i]));
  }
  return o;
}

data::Ohlcv closes(std::size_t n) {
  data::Ohlcv o;
  o.close.assign(n, 1.0);
  o.open = o.high = o.low = o.volume = o.close;
  return o;
}

}  // namespace

TEST(SliceOhlcv, KeepsBothEndsOfTheWindow) {
  const auto s = serie({"2020-12-31 23:00", "2020-12-31 23:59", "2021-01-01 00:00", "2021-06-01 12:00",
                        "2022-01-01 00:00", "2022-01-01 00:01", "2022-01-01 01:00"});
  struct Case {
    const char *de, *ate;
    std::vector<double> closes;
  };
  // Dates bound whole days: "2021-12-31" as the end keeps bar 4 at 2022-01-01 00:00, the midnight
  // that closes the day, but drops bar 5 one minute later. An empty text leaves that side open,
  // and a window past the data gives an empty series, not an error.
  const Case cases[] = {
      {"2021-01-01", "2021-12-31", {2, 3, 4}},
      {"", "2021-12-31", {0, 1, 2, 3, 4}},
      {"2021-01-01", "", {2, 3, 4, 5, 6}},
      {"2030-01-01", "2030-02-01", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.de) + " .. " + c.ate);
    const auto r = md::slice_ohlcv(s, c.de, c.ate);
    EXPECT_EQ(r->close, c.closes);
    EXPECT_EQ(r->time->size(), c.closes.size());
    EXPECT_EQ(r->volume.size(), c.closes.size());
  }
}

TEST(SliceOhlcv, ReturnsTheSeriesItselfWhenThereIsNothingToCut) {
  const auto s = serie({"2021-01-01", "2021-01-02"});
  EXPECT_EQ(md::slice_ohlcv(s, "", "").get(), s.get());
  // Without times there is nothing to compare the dates with, so the same object comes back
  // although both limits are given.
  auto sem_tempo = std::make_shared<data::Ohlcv>(closes(3));
  const md::Serie st = sem_tempo;
  EXPECT_EQ(md::slice_ohlcv(st, "2021-01-01", "2021-02-01").get(), st.get());
}

TEST(SliceOhlcv, CarriesColumnsOfAnotherLengthUnchanged) {
  auto o = std::make_shared<data::Ohlcv>(*serie({"2021-01-01", "2021-01-02", "2021-01-03"}));
  o->spread = std::vector<double>{9.0};  // not one entry per bar
  const auto r = md::slice_ohlcv(o, "2021-01-02", "");
  EXPECT_EQ(r->close, (std::vector<double>{1, 2}));
  EXPECT_EQ(*r->spread, std::vector<double>{9.0});
}

TEST(SliceOhlcv, AnUnreadableDateFails) {
  EXPECT_THROW(md::slice_ohlcv(serie({"2021-01-01"}), "31/12/2021", ""), py::ValueError);
}

TEST(IsSlice, CutsByTheTruncatedProduct) {
  struct Case {
    std::size_t n;
    double frac;
    std::size_t kept;
  };
  // The count is n * frac with the fraction dropped, held to at most n - 2 and then to at least 1:
  // 57 * 0.6 = 34.2 keeps 34, 100 * 0.29 falls just under 29 in floating point and keeps 28, 1000
  // * 1.0 is held to 998, and 2 * 0.6 still keeps 1.
  const Case cases[] = {{1000, 0.6, 600}, {57, 0.6, 34}, {100, 0.29, 28}, {1000, 1.0, 998},
                        {1000, 0.0, 1},   {2, 0.6, 1},   {1, 0.6, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " x " + std::to_string(c.frac));
    const auto o = closes(c.n);
    const auto v = md::is_slice(o.view(), c.frac);
    EXPECT_EQ(v.size(), c.kept);
    EXPECT_EQ(v.close.data(), o.close.data());  // a prefix of the same storage
  }
  // The minimum of one bar does not apply to an empty series.
  const data::Ohlcv vazio;
  EXPECT_EQ(md::is_slice(vazio.view(), 0.6).size(), 0u);
}

TEST(SpanDays, CountsWholeDaysFromFirstToLast) {
  struct Case {
    std::vector<const char*> t;
    double dias;
  };
  // Partial days are dropped, so 30 days and 23 hours count as 30; a negative span, here -4 days,
  // becomes 0.
  const Case cases[] = {
      {{"2020-01-01 00:00"}, 0.0},
      {{"2020-01-01 00:00", "2020-01-01 23:00"}, 0.0},
      {{"2020-01-01 00:00", "2020-01-31 23:00"}, 30.0},
      {{"2020-01-01 00:00", "2020-01-03 23:00"}, 2.0},
      {{"2020-01-05 00:00", "2020-01-01 00:00"}, 0.0},  // decreasing: first and last in array order
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t.front());
    EXPECT_EQ(md::span_days(serie(c.t)->view()), c.dias);
  }
  EXPECT_EQ(md::span_days(closes(5).view()), 0.0);
}

TEST(AddFrequency, WritesBothKeysFromTheTradeCount) {
  struct Case {
    const char* metrics;
    double span;
    const char* expected;
  };
  // 150 trades in 365 days are 0.411 a day, stored as 0.41, and with months of about 30.44 days
  // 12.51 a month, stored as 12.5. A zero n_trades falls back to n, no count at all gives zeros,
  // and a zero span leaves the record untouched, including an existing trades_per_day.
  const Case cases[] = {
      {R"({"n_trades": 150})", 365.0,
       R"({"n_trades": 150, "trades_per_day": 0.41, "trades_per_month": 12.5})"},
      {R"({"n_trades": 0, "n": 12})", 30.44,
       R"({"n_trades": 0, "n": 12, "trades_per_day": 0.39, "trades_per_month": 12.0})"},
      {R"({})", 10.0, R"({"trades_per_day": 0.0, "trades_per_month": 0.0})"},
      {R"({"n": 5, "trades_per_day": 7})", 0.0, R"({"n": 5, "trades_per_day": 7})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.metrics);
    auto m = Json::parse(c.metrics);
    md::add_frequency(m, c.span);
    EXPECT_EQ(m, Json::parse(c.expected));
  }
}

TEST(DataRange, NamesTheEarliestAndTheLatestDay) {
  // The earliest and latest days sit in the middle, so reading the first and last entries, as
  // span_days does, would fail here.
  const auto s = serie({"2021-03-05 10:00", "2019-01-02 00:00", "2024-06-28 23:00", "2020-01-01"});
  EXPECT_EQ(md::data_range(s->view()), "2019-01-02 \u2192 2024-06-28");
  // Without times: the translated message (its key's readable fallback when no catalogue has it).
  EXPECT_FALSE(md::data_range(closes(3).view()).empty());
  EXPECT_EQ(md::data_range(closes(3).view()).find("\u2192"), std::string::npos);
}
