// The shared money account of overlapping trades and the ladder run's account rows.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "quarnet/factory/backtest/ladder.hpp"
#include "quarnet/factory/backtest/tier2.hpp"

namespace bt = quarnet::factory::backtest;
using quarnet::py::Json;

namespace {

Json row(const char* entry, const char* exit, double pnl, double mae) {
  return Json{{"entry_time", entry}, {"exit_time", exit}, {"pnl", pnl}, {"mae", mae}};
}

TEST(SharedAccount, TwoOverlappingTrades) {
  const Json rows = Json::array({row("2024-01-02 10:00", "2024-01-02 12:00", 50.0, -30.0),
                                 row("2024-01-02 11:00", "2024-01-02 13:00", -80.0, -100.0)});
  const Json out = bt::conta_compartilhada(rows, 1000.0);
  const Json expect = {{"ordem_fechamento", {0, 1}},
                       {"equity_money", {50.0, -30.0}},
                       {"saldos", {1050.0, 970.0}},
                       {"max_dd_money", 80.0},
                       {"max_dd_pct", 7.62},
                       {"max_dd_flutuante_money", 130.0},
                       {"max_dd_flutuante_pct", 13.0},
                       {"max_simultaneas", 2},
                       {"trades_sobrepostos_pct", 50.0}};
  EXPECT_EQ(out, expect);
  EXPECT_EQ(out.dump(), expect.dump());  // key order too
}

TEST(SharedAccount, EdgeCases) {
  const Json empty = bt::conta_compartilhada(Json::array(), 1000.0);
  EXPECT_EQ(empty.dump(),
            R"({"equity_money":[],"saldos":[],"max_dd_money":0.0,"max_dd_pct":0.0,"max_dd_flutuante_money":0.0,)"
            R"("max_dd_flutuante_pct":0.0,"max_simultaneas":0,"trades_sobrepostos_pct":0.0})");
  EXPECT_EQ(bt::conta_compartilhada(Json::array({nullptr, nullptr}), 1000.0), empty);

  // Touching times: the entry is replayed before the exit, so the trades overlap.
  const Json touch = bt::conta_compartilhada(
      Json::array({row("a1", "a2", 1.0, 0.0), row("a2", "a3", 1.0, 0.0)}), 100.0);
  EXPECT_EQ(touch["max_simultaneas"], 2);
  const Json apart = bt::conta_compartilhada(
      Json::array({row("a1", "a2", 1.0, 0.0), row("a3", "a4", 1.0, 0.0)}), 100.0);
  EXPECT_EQ(apart["max_simultaneas"], 1);
  EXPECT_EQ(apart["trades_sobrepostos_pct"], 0.0);

  // No capital: percentages only while the peak is above 0.
  const Json nocap = bt::conta_compartilhada(Json::array({row("a1", "a2", -10.0, 0.0)}), std::nullopt);
  EXPECT_EQ(nocap["saldos"], Json::array({-10.0}));
  EXPECT_EQ(nocap["max_dd_money"], 10.0);
  EXPECT_EQ(nocap["max_dd_pct"], 0.0);

  // A positive excursion counts as 0.
  const Json pos = bt::conta_compartilhada(Json::array({row("a1", "a2", -10.0, 5.0)}), 100.0);
  EXPECT_EQ(pos["max_dd_flutuante_money"], pos["max_dd_money"]);

  // Null entries are skipped; positions count the rows that remain. A row without exit time
  // closes first in the closing order; equal exit times keep list order.
  Json no_exit = row("a5", "", 1.0, 0.0);
  no_exit.erase("exit_time");
  const Json mixed = bt::conta_compartilhada(
      Json::array({row("a1", "a9", 1.0, 0.0), nullptr, row("a2", "a9", 2.0, 0.0), no_exit}), 0.0);
  EXPECT_EQ(mixed["ordem_fechamento"], Json::array({2, 0, 1}));
  EXPECT_EQ(mixed["equity_money"], Json::array({1.0, 2.0, 4.0}));

  // An exit that sorts before its entry is replayed first (the balance moves, nothing is removed);
  // from its entry on the trade stays open to the end.
  const Json back = bt::conta_compartilhada(
      Json::array({row("a5", "a1", -10.0, -50.0), row("a6", "a7", 5.0, 0.0)}), 100.0);
  EXPECT_EQ(back["ordem_fechamento"], Json::array({0, 1}));
  EXPECT_EQ(back["max_simultaneas"], 2);
  EXPECT_EQ(back["max_dd_money"], 10.0);
  EXPECT_EQ(back["max_dd_flutuante_money"], 60.0);
}

TEST(LadderAccount, RowsStampsAndExcursions) {
  bt::BacktestRun run;
  bt::Trade a;
  a.entry_idx = 7;
  a.exit_idx = 12;
  a.pnl_money = 5.0;
  a.mae_r = 0.5;
  a.risk_price = 2.0;
  a.lot = 0.01;
  bt::Trade b = a;
  b.entry_idx = 3;
  b.exit_idx = 3;
  b.mae_r = -0.5;
  bt::Trade c = a;
  c.risk_price = 0.0;
  run.trades = {a, b, c};
  const Json conta = bt::_conta_da_cesta(run, std::nullopt, bt::ExecConfig());
  const Json& rows = conta["carimbos"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (Json{{"entry_time", "bar 000000007"}, {"exit_time", "bar 000000012"}, {"pnl", 5.0}, {"mae", -1.0}}));
  EXPECT_EQ(rows[1]["entry_time"], rows[1]["exit_time"]);
  EXPECT_EQ(rows[1]["mae"], -1.0);
  EXPECT_EQ(rows[2]["mae"], 0.0);
  EXPECT_EQ(conta["saldos"], Json::array({1005.0, 1010.0, 1015.0}));  // capital of the default settings
  // The account is recomputed for another capital from the rows alone.
  const Json again = bt::conta_do_run(run, 0.0);
  EXPECT_TRUE(again.is_null());  // the run's own conta is empty: no rows to replay
  run.conta = conta;
  EXPECT_EQ(bt::conta_do_run(run, 500.0)["saldos"], Json::array({505.0, 510.0, 515.0}));

  const std::vector<quarnet::py::TimeNs> t{0, 3600LL * 1'000'000'000, 7200LL * 1'000'000'000};
  EXPECT_EQ(bt::_carimbo(std::span<const quarnet::py::TimeNs>(t), 2), "1970-01-01 02:00:00+00:00");

  bt::BacktestRun vazio;
  const Json c0 = bt::_conta_da_cesta(vazio, std::nullopt, bt::ExecConfig());
  EXPECT_EQ(c0["carimbos"], Json::array());
  EXPECT_EQ(c0["max_simultaneas"], 0);
  EXPECT_FALSE(c0.contains("ordem_fechamento"));
}

// Order keys of texts compare as the texts do: around 16 bytes, with zero bytes inside, a text that
// begins another, bytes above 127.
TEST(ChaveDeTexto, ComparesAsTheTexts) {
  using namespace std::string_literals;
  const std::vector<std::string> textos = {"",
                                           "2024-03-05 09:00",
                                           "2024-03-05 09:00:00",
                                           "2024-03-05 09:00:01",
                                           "2024-03-05 09:0",
                                           "2024-03-05",
                                           "2024-03-05\0"s,
                                           "2024-03-05\0\0\0\0\0\0"s,
                                           "2024-03-05\0\0\0\0\0\0\0"s,
                                           "2024-03-05 09:00\0"s,
                                           "\xff",
                                           "a\xe9",
                                           "a",
                                           "abcdefghijklmnopq",
                                           "abcdefghijklmnopr"};
  for (const std::string& a : textos) {
    for (const std::string& b : textos) {
      SCOPED_TRACE(::testing::Message() << '"' << a << "\" vs \"" << b << '"');
      const int esperado = std::string_view(a).compare(b);
      const int c = bt::ChaveDeTexto(a).compare(bt::ChaveDeTexto(b));
      EXPECT_EQ(c < 0, esperado < 0);
      EXPECT_EQ(c == 0, esperado == 0);
    }
  }
}

}  // namespace
