#include "quarnet/factory/data/measures.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quarnet/py/errors.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::factory::data {
namespace {

TimeNs day(int y, int m, int d, int h = 0, int mi = 0, int s = 0) { return py::ns_from_civil({y, m, d, h, mi, s}); }

Ohlcv series(std::size_t n, TimeNs start, int64_t step_ns) {
  Ohlcv s;
  s.time.emplace();
  for (std::size_t i = 0; i < n; ++i) {
    const double c = 100 + static_cast<double>(i);
    s.open.push_back(c);
    s.high.push_back(c + 1);
    s.low.push_back(c - 1);
    s.close.push_back(c);
    s.volume.push_back(1);
    s.time->push_back(start + static_cast<int64_t>(i) * step_ns);
  }
  return s;
}

TEST(BarrasPorDia, CountsWhateverTheOrder) {
  std::vector<TimeNs> t = {day(2024, 3, 3, 10), day(2024, 3, 1, 9), py::NaT, day(2024, 3, 1, 23, 59), day(2024, 3, 3)};
  auto [d0, counts] = barras_por_dia(t);
  EXPECT_EQ(d0, "2024-03-01");
  EXPECT_EQ(counts, (std::vector<int64_t>{2, 0, 2}));
  int64_t total = 0;
  for (auto c : counts) total += c;
  EXPECT_EQ(total, 4);  // every bar whose time could be read
  std::vector<TimeNs> none = {py::NaT};
  EXPECT_THROW(barras_por_dia(none), py::ValueError);
}

TEST(MesesSoDiario, Threshold) {
  // March 2024: 20 days with bars; 30 bars is daily-only, 31 is not. April: no bars at all.
  std::vector<int64_t> dias(61, 0);
  for (int i = 0; i < 20; ++i) dias[i] = 1;
  for (int i = 0; i < 10; ++i) dias[i] += 1;
  dias[60] = 5;  // 30 April
  EXPECT_EQ(meses_so_diario("2024-03-01", dias, "M30"), (std::vector<std::string>{"2024-03"}));
  EXPECT_EQ(meses_so_diario("2024-03-01", dias, ""), (std::vector<std::string>{"2024-03"}));
  EXPECT_EQ(meses_so_diario("2024-03-01", dias, "d1"), (std::vector<std::string>{"2024-03"}));
  EXPECT_TRUE(meses_so_diario("2024-03-01", dias, "D1").empty());
  dias[11] += 1;
  EXPECT_TRUE(meses_so_diario("2024-03-01", dias, "M30").empty());

  const auto m = _meses_do_arquivo("2024-03-01", dias);
  EXPECT_EQ(m.meses, (std::vector<std::string>{"2024-03", "2024-04"}));
  EXPECT_EQ(m.soma[1], 5.0);
  EXPECT_EQ(m.com_barra[1], 1.0);
}

// Day counts from d0 for the given months: daily months get one bar a day, intraday 24, empty none.
std::vector<int64_t> months(int y0, int m0, const std::string& kinds) {
  std::vector<int64_t> out;
  int y = y0, m = m0;
  for (char k : kinds) {
    const int64_t first = py::days_from_civil(y, m, 1);
    const int64_t next = m == 12 ? py::days_from_civil(y + 1, 1, 1) : py::days_from_civil(y, m + 1, 1);
    for (int64_t d = first; d < next; ++d) out.push_back(k == 'd' ? 1 : k == 'i' ? 24 : 0);
    if (++m == 13) m = 1, ++y;
  }
  return out;
}

TEST(InicioIntradiario, Walk) {
  struct Case { std::string kinds; std::optional<std::string> want; } cases[] = {
      {"ddddi", "2020-05-01"}, {"dd-ii", "2020-04-01"}, {"iidd", std::nullopt},
      {"ddiddi", "2020-03-01"}, {"iddi", "2020-04-01"}, {"ii", std::nullopt},
  };
  for (const auto& c : cases) {
    auto dias = months(2020, 1, c.kinds);
    auto so = meses_so_diario("2020-01-01", dias, "H1");
    EXPECT_EQ(inicio_intradiario("2020-01-01", dias, so), c.want) << c.kinds;
  }
  auto dias = months(2020, 1, "ddi");
  EXPECT_EQ(inicio_intradiario("2020-01-01", dias, meses_so_diario("2020-01-01", dias, "D1")), std::nullopt);
}

TEST(RecortarJanela, SizesAndFallbacks) {
  auto s49 = series(49, day(2024, 1, 1), py::kNsPerHour);
  EXPECT_FALSE(recortar_janela(s49, "", ""));
  EXPECT_FALSE(recortar_janela(s49, "2024-01-01", ""));
  auto s50 = series(50, day(2024, 1, 1), py::kNsPerHour);
  EXPECT_EQ(recortar_janela(s50, "", "")->view.size(), 50u);

  auto s2000 = series(2000, day(2024, 1, 1), py::kNsPerHour);
  auto w = recortar_janela(s2000, "", "");
  EXPECT_EQ(w->view.size(), 800u);
  EXPECT_EQ(w->view.close.front(), s2000.close[1200]);
  EXPECT_EQ(recortar_janela(series(300, 0, py::kNsPerHour), "", "")->view.size(), 300u);

  // Too few bars inside, a reversed window or no times: the whole series.
  EXPECT_EQ(recortar_janela(s2000, "2024-01-01", "2024-01-01")->view.size(), 2000u);
  EXPECT_EQ(recortar_janela(s2000, "2024-02-01", "2024-01-01")->view.size(), 2000u);
  Ohlcv untimed = s2000;
  untimed.time.reset();
  EXPECT_EQ(recortar_janela(untimed, "2024-01-01", "")->view.size(), 2000u);
}

TEST(RecortarJanela, FiftyKeptBarsAreEnough) {
  // Hourly bars from 1 March 2024 00:00: the window from 3 March keeps the bars after the first 48.
  auto s = series(98, day(2024, 3, 1), py::kNsPerHour);
  auto w = recortar_janela(s, "2024-03-03", "");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->view.size(), 50u);
  EXPECT_EQ(w->view.time->front(), day(2024, 3, 3));
  s = series(97, day(2024, 3, 1), py::kNsPerHour);  // 49 kept: the whole series
  w = recortar_janela(s, "2024-03-03", "");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->view.size(), 97u);
}

TEST(RecortarJanela, DateBounds) {
  // Minute bars over 5-6 March 2024 plus one bar at 23:59:59 on the 5th.
  auto s = series(60, day(2024, 3, 5, 23, 0), py::kNsPerMinute);
  (*s.time)[59] = day(2024, 3, 5, 23, 59, 59);
  auto extra = series(60, day(2024, 3, 6), py::kNsPerMinute);
  using Col = std::vector<double> Ohlcv::*;
  for (Col col : {&Ohlcv::open, &Ohlcv::high, &Ohlcv::low, &Ohlcv::close, &Ohlcv::volume})
    (s.*col).insert((s.*col).end(), (extra.*col).begin(), (extra.*col).end());
  s.time->insert(s.time->end(), extra.time->begin(), extra.time->end());
  auto w = recortar_janela(s, "", "2024-03-05");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->view.size(), 60u);  // the 23:59:59 bar is in, 6 March 00:00 is out
  w = recortar_janela(s, "2024-03-05T15:00", "");
  EXPECT_EQ(w->view.size(), 120u);  // starts at 00:00 on 5 March
  w = recortar_janela(s, "2024-03-06", "");
  EXPECT_EQ(w->view.size(), 60u);
  EXPECT_EQ(w->view.time->front(), day(2024, 3, 6));
  // Bars without a time never enter a bounded window.
  (*s.time)[61] = py::NaT;
  w = recortar_janela(s, "2024-03-06", "2024-03");
  EXPECT_EQ(w->view.size(), 120u);  // an end before the start keeps nothing: the whole series
  w = recortar_janela(s, "2024", "");
  ASSERT_TRUE(w->owned);           // not contiguous any more: a copy of the kept bars
  EXPECT_EQ(w->view.size(), 119u);
  EXPECT_THROW(recortar_janela(s, "05/03/2024", ""), py::ValueError);
  EXPECT_THROW(recortar_janela(s, "2024-02-30", ""), py::ValueError);
}

TEST(ResumoAtr, Statistics) {
  std::vector<double> v = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, std::nan(""), INFINITY};
  auto r = resumo_atr(v, 1.234567);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->atr, 5.5);
  EXPECT_EQ(r->atr_p90, 9.1);
  EXPECT_EQ(r->atr_worst, 10.0);
  EXPECT_EQ(r->bars, 10);
  EXPECT_EQ(r->price, 1.23457);
  std::vector<double> none = {std::nan("")};
  EXPECT_FALSE(resumo_atr(none, 1.0));
}

// The summary as the screens read it, byte for byte.
TEST(AtrResumo, FullRecordByteForByte) {
  const AtrResumo r{1.23456, 2.5, 3.0, 42, 1950.12345};
  EXPECT_EQ(py::dumps(r.to_json()), R"({"atr": 1.23456, "atr_p90": 2.5, "atr_worst": 3.0, "bars": 42, "price": 1950.12345})");
}

}  // namespace
}  // namespace quarnet::factory::data
