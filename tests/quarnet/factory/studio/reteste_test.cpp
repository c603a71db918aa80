// The retest: a run's trades split at the end of the mined window, each part summed up on its own.
#include "quarnet/factory/studio/reteste.hpp"

#include <gtest/gtest.h>

#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::factory::studio {
namespace {

using py::Json;

// For {10, -4, 6} the running total goes 10, 6, 12: the drawdown is 10 - 6 = 4 and the profit
// factor 16 / 4 = 4. The peak starts at zero, so {-5, 10} has a drawdown of 5. Without a loss the
// profit factor is null; a zero result is no win, and win_pct is null only for an empty part.
TEST(Reteste, PartMetrics) {
  struct Caso {
    std::vector<double> pnl;
    const char* esperado;
  };
  const Caso casos[] = {
      {{10, -4, 6}, R"({"trades":3,"net":12.0,"pf":4.0,"win_pct":66.7,"dd_max":4.0,"de":"a","ate":"b"})"},
      {{-5, 10}, R"({"trades":2,"net":5.0,"pf":2.0,"win_pct":50.0,"dd_max":5.0,"de":"a","ate":"b"})"},
      {{3, 4}, R"({"trades":2,"net":7.0,"pf":null,"win_pct":100.0,"dd_max":0.0,"de":"a","ate":"b"})"},
      {{0, 0}, R"({"trades":2,"net":0.0,"pf":null,"win_pct":0.0,"dd_max":0.0,"de":"a","ate":"b"})"},
      {{}, R"({"trades":0,"net":0.0,"pf":null,"win_pct":null,"dd_max":0.0,"de":"a","ate":"b"})"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.esperado);
    // Comparing the dumped text also fixes key order, rounding and the choice between null and
    // 0.0.
    EXPECT_EQ(_metricas(c.pnl, "a", "b").dump(), c.esperado);
  }
}

// Ten daily bars at 23:30 from 2024-03-01 (stored without a zone: each keeps its calendar day).
std::vector<py::TimeNs> dias() {
  std::vector<py::TimeNs> t;
  const py::TimeNs inicio = *py::parse_iso("2024-03-01T23:30:00");
  for (int i = 0; i < 10; ++i) t.push_back(inicio + int64_t{i} * 86'400 * py::kNsPerSecond);
  return t;
}

// Sets the bars of entry and exit and the money result; the other fields keep their defaults.
backtest::Trade trade(int64_t entrada, int64_t saida, double pnl) {
  backtest::Trade t;
  t.entry_idx = entrada;
  t.exit_idx = saida;
  t.pnl_money = pnl;
  return t;
}

TEST(Reteste, CutByEntryBar) {
  const auto t = dias();
  // The run lists a new trade (entered on bar 6) before a window trade that closes later.
  const std::vector<backtest::Trade> trades = {trade(1, 2, 10), trade(6, 7, -3), trade(4, 8, 5), trade(7, 9, 2)};
  // The window is bars 0 to 4, and the entry bar decides. The trade entered on bar 4 belongs to
  // the window although it closes on bar 8, which is what sets aberto_no_corte. The curve puts the
  // window's trades first, 10 and 15, then the new ones, 12 and 14, so the exit dates need not
  // ascend. corte is 2, the number of window trades.
  const Json r = reteste_dos_trades(trades, t, 5, "2024-03-05", 1000.0);
  EXPECT_EQ(r.dump(),
            R"({"janela":{"trades":2,"net":15.0,"pf":null,"win_pct":100.0,"dd_max":0.0,"de":"2024-03-01","ate":"2024-03-05"},)"
            R"("novo":{"trades":2,"net":-1.0,"pf":0.67,"win_pct":50.0,"dd_max":3.0,"de":"2024-03-06","ate":"2024-03-10","poucos":true},)"
            R"("curva":[10.0,15.0,12.0,14.0],"datas":["2024-03-03","2024-03-09","2024-03-08","2024-03-10"],)"
            R"("corte":2,"fim_janela":"2024-03-05","ultimo_candle":"2024-03-10","aberto_no_corte":true,"start_balance":1000.0})");

  // A window as long as the series or longer takes all four trades and leaves novo null. Zero or a
  // negative length puts them all in novo, which then starts at the first bar. An end date given
  // by the caller is shown as it is; an empty one becomes the date of the window's last bar, or
  // stays empty when there is no window.
  struct Caso {
    const char* nome;
    int64_t n_janela;
    const char* fim;
    int64_t corte;
    const char* fim_mostrado;
    bool com_novo;
  };
  const Caso casos[] = {
      {"the whole series is the window", 10, "", 4, "2024-03-10", false},
      {"beyond the series", 99, "x", 4, "x", false},
      {"no window", 0, "", 0, "", true},
      {"a negative window", -3, "y", 0, "y", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const Json a = reteste_dos_trades(trades, t, c.n_janela, c.fim, 500.0);
    EXPECT_EQ(a["corte"], c.corte);
    EXPECT_EQ(a["fim_janela"], c.fim_mostrado);
    EXPECT_EQ(a["janela"]["de"], "2024-03-01");
    EXPECT_EQ(a["janela"]["ate"], c.fim_mostrado);
    EXPECT_EQ(a["novo"].is_null(), !c.com_novo);
    if (c.com_novo) EXPECT_EQ(a["novo"]["de"], "2024-03-01");
    EXPECT_EQ(a["curva"].back(), 14.0);
  }

  // Pins the limit of poucos: nine new trades are few, ten are not.
  std::vector<backtest::Trade> nove, dez;
  for (int i = 0; i < 9; ++i) nove.push_back(trade(5, 6, 1));
  dez = nove;
  dez.push_back(trade(5, 6, 1));
  EXPECT_EQ(reteste_dos_trades(nove, t, 5, "", 0)["novo"]["poucos"], true);
  EXPECT_EQ(reteste_dos_trades(dez, t, 5, "", 0)["novo"]["poucos"], false);

  // Without trades the lists are empty arrays, not null, and novo is still there because bars
  // follow the window.
  const Json vazio = reteste_dos_trades({}, t, 5, "", 0);
  EXPECT_EQ(vazio["curva"], Json::array());
  EXPECT_EQ(vazio["datas"], Json::array());
  EXPECT_EQ(vazio["corte"], 0);
  EXPECT_EQ(vazio["aberto_no_corte"], false);
  EXPECT_EQ(vazio["novo"]["poucos"], true);
  EXPECT_EQ(vazio["fim_janela"], "2024-03-05");
}

TEST(Reteste, OneRunOverTheWholeSeries) {
  data::Ohlcv o;
  o.time.emplace();
  for (int i = 0; i < 400; ++i) {
    // A triangle wave of 20 bars between 100 and 110, so the price keeps crossing its five-bar
    // average and trades occur.
    const double p = 100.0 + (i % 20 < 10 ? i % 20 : 20 - i % 20);
    o.open.push_back(p);
    o.high.push_back(p + 1);
    o.low.push_back(p - 1);
    o.close.push_back(p + 0.5);
    o.volume.push_back(1);
    o.time->push_back(*py::parse_iso("2024-01-01T00:00:00") + int64_t{i} * 3'600 * py::kNsPerSecond);
  }
  const auto g = genome::make_genome(
      genome::make_compare(genome::make_indicator("PRICE"), "CROSS_UP", genome::make_indicator("SMA", {5})), "long", 1.0, 2.0, 5);
  const Json r = reteste(*g, o, 300, std::nullopt, "");
  // The reference is one direct run over the whole series. Two separate runs for window and rest
  // could treat a trade across the cut differently.
  const auto run = backtest::backtest_tier2(*g, o);
  ASSERT_GT(run.trades.size(), 0u);
  EXPECT_EQ(r["curva"].size(), run.trades.size());
  // The two parts together hold as many trades as the run, so none is lost or counted twice.
  EXPECT_EQ(r["janela"]["trades"].get<int64_t>() + r["novo"]["trades"].get<int64_t>(),
            static_cast<int64_t>(run.trades.size()));
  EXPECT_EQ(r["start_balance"], 1000.0);
  EXPECT_EQ(r["fim_janela"], "2024-01-13");  // bar 299 is 2024-01-13 11:00
}

}  // namespace
}  // namespace quarnet::factory::studio
