/*
 * Checks the measures taken from a price series: the ATR of its recent bars, the period measure
 * with its JSON form, and the memo in front of measuring a file. Most series come from
 * testdata::walk, so bar counts and dates can be worked out by hand. The first tests measure in
 * memory, one fills a measure field by field to pin its text, and the last writes a CSV to a
 * temporary directory.
 */
#include "quarnet/factory/indicators/cache_measures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "cache_support.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/factory/indicators/kernels/volatility.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/json.hpp"
#include "support/testing.hpp"

namespace quarnet::factory::indicators {
namespace {

using testdata::at;

TEST(AtrDaJanela, AtrOfTheRecentWindow) {
  auto s = testdata::walk(1000, at(2024, 1, 1), 60);
  auto r = atr_da_janela(*s, "", "");
  ASSERT_TRUE(r);
  // ATR(14) over the last 800 bars: 14 warm-up bars are NaN.
  EXPECT_EQ(r->bars, 800 - 14);
  // Bars 200 to 999 are the last 800 of 1000. The expected value is rebuilt from this slice, so
  // warm-up starts inside the window and earlier bars have no influence.
  auto view = s->view().slice(200, 1000);
  auto atr = kernels::atr(view.high, view.low, view.close, 14);
  EXPECT_EQ(r->atr, data::resumo_atr(atr, view.close.back())->atr);
  // Too short a series gives an empty result, not a zero ATR: 49 bars yield none, while the 60
  // below yield 46 values.
  EXPECT_FALSE(atr_da_janela(*testdata::walk(49, at(2024, 1, 1), 60), "", ""));
  // A date on a series without times: the whole series is measured.
  EXPECT_EQ(atr_da_janela(*testdata::walk(60, 0, 60, false), "2024-01-01", "")->bars, 60 - 14);
}

TEST(MedirSerie, Shape) {
  // 960 hourly bars fill exactly 40 days: 31 in January and 9 in February, hence the last date
  // 2024-02-09.
  auto s = testdata::walk(24 * 40, at(2024, 1, 1), 60);
  auto m = medir_serie(*s, "H1", "", "");
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.d0, "2024-01-01");
  EXPECT_EQ(m.arquivo_de, m.d0);
  EXPECT_EQ(m.arquivo_ate, "2024-02-09");
  EXPECT_EQ(m.barras_dia.size(), 40u);
  EXPECT_TRUE(m.meses_so_diario.empty());
  EXPECT_EQ(m.inicio_intradiario, std::nullopt);
  const auto j = m.to_json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // Comparing vectors pins the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "timeframe", "arquivo_de", "arquivo_ate", "d0", "barras_dia",
                                            "meses_so_diario", "inicio_intradiario", "atr"}));
  EXPECT_EQ(j["atr"].size(), 4u);
  EXPECT_TRUE(j["inicio_intradiario"].is_null());

  auto untimed = testdata::walk(100, 0, 60, false);
  EXPECT_EQ(medir_serie(*untimed, "H1", "", "").to_json().dump(), R"({"ok":false})");
  auto unreadable = testdata::walk(100, at(2024, 1, 1), 60);
  // The time column is present here but holds no usable time, which must end like having no column
  // at all.
  for (auto& t : *unreadable->time) t = py::NaT;
  EXPECT_EQ(medir_serie(*unreadable, "H1", "", "").to_json().dump(), R"({"ok":false})");
  auto no_bars = testdata::walk(0, at(2024, 1, 1), 60);
  EXPECT_FALSE(medir_serie(*no_bars, "H1", "", "").ok);
}

TEST(MedirSerie, FullMeasuresAsTheDataScreenReadsThemByteForByte) {
  PeriodMeasure m;
  EXPECT_EQ(py::dumps(m.to_json()), R"({"ok": false})");
  m.timeframe = "M15";  // kept but not written while the measure is not ok
  EXPECT_EQ(py::dumps(m.to_json()), R"({"ok": false})");
  m.ok = true;
  m.arquivo_de = "2023-11-30";
  m.arquivo_ate = "2024-02-02";
  m.d0 = "2023-11-30";
  // A day without bars keeps its place in the list as 0.
  m.barras_dia = {1, 0, 96};
  m.meses_so_diario = {"2023-11", "2023-12"};
  m.inicio_intradiario = "2024-01-03";
  m.atr = AtrDoPeriodo{.mediana = 0.00125, .p90 = 0.1, .barras = 786, .price = 1.0};
  EXPECT_EQ(py::dumps(m.to_json()),
            R"({"ok": true, "timeframe": "M15", "arquivo_de": "2023-11-30", "arquivo_ate": "2024-02-02", )"
            R"("d0": "2023-11-30", "barras_dia": [1, 0, 96], "meses_so_diario": ["2023-11", "2023-12"], )"
            R"("inicio_intradiario": "2024-01-03", )"
            R"("atr": {"mediana": 0.00125, "p90": 0.1, "barras": 786, "price": 1.0}})");
  // Absent optionals are written as null and empty lists as [], so every key stays present once ok
  // is true.
  m.inicio_intradiario.reset();
  m.atr.reset();
  m.barras_dia.clear();
  m.meses_so_diario.clear();
  EXPECT_EQ(py::dumps(m.to_json()),
            R"({"ok": true, "timeframe": "M15", "arquivo_de": "2023-11-30", "arquivo_ate": "2024-02-02", )"
            R"("d0": "2023-11-30", "barras_dia": [], "meses_so_diario": [], "inicio_intradiario": null, )"
            R"("atr": null})");
}

TEST(MedirPeriodo, MemoFollowsTheFileVersion) {
  testing::TempDir dir;
  const auto path = dir / "H1.csv";
  data::write_ohlcv(*testdata::walk(500, at(2024, 1, 1), 60), path);
  auto a = medir_periodo(path, "H1", "", "");
  // Pointers are compared, not values: a second measurement would give equal numbers at another
  // address.
  EXPECT_EQ(medir_periodo(path, "H1", "", "").get(), a.get());  // a hit hands out the stored measure
  EXPECT_NE(medir_periodo(path, "M30", "", "").get(), a.get());

  // A rewritten file has a new modification time and is measured again (the time set past the old
  // one, as a file system with a coarse clock may give the same stamp to both writes).
  const auto antes = std::filesystem::last_write_time(path);
  data::write_ohlcv(*testdata::walk(600, at(2024, 1, 1), 60), path);
  std::filesystem::last_write_time(path, antes + std::chrono::seconds(1));
  auto b = medir_periodo(path, "H1", "", "");
  EXPECT_NE(b.get(), a.get());
  // 600 hourly bars make 25 days; the earlier 500 would have given 21.
  EXPECT_EQ(b->barras_dia.size(), 25u);

  // Eight entries: a ninth distinct request evicts the least recently used.
  for (int i = 0; i < 8; ++i) medir_periodo(path, "X" + std::to_string(i), "", "");
  // X0 to X7 take all eight places, so H1 is measured anew. Holding b keeps its address from being
  // reused, which makes the pointer comparison reliable.
  EXPECT_NE(medir_periodo(path, "H1", "", "").get(), b.get());

  EXPECT_THROW(medir_periodo(dir / "missing.csv", "H1", "", ""), std::filesystem::filesystem_error);
  // A malformed date throws even though this file can be measured; it isn't reported through ok.
  EXPECT_THROW(medir_periodo(path, "H1", "not a date", ""), py::ValueError);
}

}  // namespace
}  // namespace quarnet::factory::indicators
