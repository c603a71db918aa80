// Portfolio metrics, the sparkline and the exposure-cap replay.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quarnet/factory/backtest/ladder.hpp"
#include "quarnet/factory/portfolio/gestao.hpp"
#include "quarnet/factory/portfolio/metricas.hpp"
#include "quarnet/py/errors.hpp"
#include "analysis_reference.hpp"

namespace quarnet::factory::portfolio {
namespace {

using py::Json;

const Json& reference() { return teste::analysis_reference(); }

TEST(Estabilidade, MatchesNumpyPolyfit) {
  // The tolerance leaves room for the last bits of a least-squares fit, which change with the
  // order of the sums.
  for (const auto& c : reference()["estabilidade"]) {
    SCOPED_TRACE(c["eq"].dump());
    const auto eq = c["eq"].get<std::vector<double>>();
    EXPECT_NEAR(estabilidade(eq), c["valor"].get<double>(), 1e-12);
  }
}

// Capital is passed as nullopt in the table cases: a net of 150 giving a final equity of 1150 and
// a return of 15% shows that 1000 then stands in. A report with conta has its figures read from
// there; the case with bare trades expects them worked out from the rows.
TEST(MetricasDoPortfolio, EdgeCases) {
  const Json ctx{{"n_membros", 2}, {"membros", {4, 9}}, {"date_from", "2021-01-01"}, {"dias", 100}};
  struct Caso {
    const char* nome;
    Json rep;
    Json esperado;  // the keys checked
  };
  const auto com_curva = [](Json eq) {
    return Json{{"conta", {{"equity_money", std::move(eq)}, {"max_dd_money", 1.0}}}};
  };
  // Stability is the R² of a line fitted to the curve with a 0 put before it. {10, 5, 15} becomes
  // 0, 10, 5, 15 with mean 7.5: slope 20 / 5 = 4, then 16 * 5 / 125 = 0.64. A curve without
  // variation gives 0 instead of a division by zero. A drawdown of 1e-9 counts as none, so
  // retdd_money is 0 and not 150 / 1e-9. In the replayed pair the second trade enters at a2,
  // before the first exits at a3, so one of two overlaps: 50%.
  const Caso casos[] = {
      {"money and drawdown",
       {{"money", {{"net", 150}}}, {"conta", {{"max_dd_money", 60}}}},
       {{"net_money", 150.0}, {"final_equity", 1150.0}, {"return_pct", 15.0}, {"max_dd_money", 60.0}, {"retdd_money", 2.5}}},
      {"no drawdown", {{"money", {{"net", 150}}}, {"conta", {{"max_dd_money", 1e-9}}}}, {{"retdd_money", 0.0}}},
      {"no account nor trades", Json::object(),
       {{"stability", 0.0}, {"eq_spark", Json::array()}, {"max_simultaneas", 0}, {"trades_sobrepostos_pct", 0.0},
        {"max_dd_flutuante_money", 0.0}}},
      {"one trade", com_curva({12.345}), {{"stability", 0.0}, {"eq_spark", {0.0, 12.35}}}},
      {"straight", com_curva({10, 20, 30}), {{"stability", 1.0}}},
      {"flat line", com_curva({10, 0}), {{"stability", 0.0}}},
      {"slope 4", com_curva({10, 5, 15}), {{"stability", 0.64}}},
      {"no variation", com_curva({0, 0}), {{"stability", 0.0}}},
      {"trades replayed",
       {{"trades", {{{"entry_time", "a1"}, {"exit_time", "a3"}, {"pnl", 10}, {"mae", -5}},
                    {{"entry_time", "a2"}, {"exit_time", "a4"}, {"pnl", -4}, {"mae", -8}}}}},
       {{"max_simultaneas", 2}, {"trades_sobrepostos_pct", 50.0}, {"eq_spark", {0.0, 10.0, 6.0}}, {"max_dd_money", 4.0}}},
      {"taken over unrounded",
       {{"stats", {{"performance", {{"sharpe", 1.23456}, {"sqn", nullptr}, {"expectancy", 3.14159}}},
                   {"win_loss", {{"max_consec_losses", 4.0}}},
                   {"advanced", {{"ulcer", 2.5}, {"cagr_pct", 0}}}}},
        {"summary", {{"avg_bars", 7.25}}},
        {"buy_sell", {{"long", {{"n", 3}}}, {"short", {{"n", "2"}}}}}},
       {{"sharpe", 1.23456}, {"sqn", 0.0}, {"expectancy", 3.14}, {"max_consec_losses", 4}, {"ulcer", 2.5}, {"cagr", 0.0},
        {"avg_bars", 7.25}, {"long_n", 3}, {"short_n", 2}}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const Json antes = caso.rep;
    const Json m = metricas_do_portfolio(caso.rep, std::nullopt, ctx);
    EXPECT_EQ(m.size(), 25u);
    for (const auto& [k, v] : caso.esperado.items()) EXPECT_EQ(m[k], v) << k;
    EXPECT_EQ(caso.rep, antes);  // the account computed is not stored back
  }
  const Json m = metricas_do_portfolio(Json::object(), 0.0, ctx);
  EXPECT_EQ(m["pf_em_dolar"], 1);
  EXPECT_EQ(m["n_membros"], 2);
  EXPECT_EQ(m["membros"], Json::array({4, 9}));
  // Comparing the text fixes the key order too. ctx has no date_to and no dias_descartados, which
  // come out as empty text and 0.
  EXPECT_EQ(m["janela"].dump(), R"({"date_from":"2021-01-01","date_to":"","dias":100,"dias_descartados":0})");
  EXPECT_EQ(metricas_do_portfolio(Json::object(), 500.0, Json::object())["membros"], Json::array());
}

TEST(MetricasDoPortfolio, BuyAndHoldOnlyForOneSymbol) {
  const Json rep{{"money", {{"net", 10}, {"buy_hold_net", 120.5}}}};
  const Json um = metricas_do_portfolio(rep, 1000.0, {{"symbols", {"EURUSD"}}});
  ASSERT_EQ(um.size(), 26u);
  // Members keep their insertion order, and the extra one goes last so that the 25 before it hold
  // their places.
  EXPECT_EQ(std::prev(um.end()).key(), "buy_hold_net");
  EXPECT_EQ(um["buy_hold_net"], 120.5);
  EXPECT_EQ(metricas_do_portfolio(rep, 1000.0, {{"symbols", {"EURUSD", "GBPUSD"}}}).size(), 25u);
  EXPECT_EQ(metricas_do_portfolio({{"money", {{"buy_hold_net", nullptr}}}}, 1000.0, {{"symbols", {"X"}}}).size(), 25u);
}

// A missing value falls back to a default, but these present ones must convert as in Python's
// int() and float(): text that is no number is a ValueError, a null or a list a TypeError. A null
// sqn, read as 0.0 in the cases above, is not held to this.
TEST(MetricasDoPortfolio, PresentValuesThatDoNotConvertFail) {
  struct Caso {
    const char* nome;
    Json rep;
    const char* tipo;
  };
  const Caso casos[] = {
      {"net text", {{"money", {{"net", "abc"}}}}, "ValueError"},
      {"null long n", {{"buy_sell", {{"long", {{"n", nullptr}}}}}}, "TypeError"},
      {"null overlap", {{"conta", {{"max_dd_money", 1.0}, {"trades_sobrepostos_pct", nullptr}}}}, "TypeError"},
      {"list sharpe", {{"stats", {{"performance", {{"sharpe", {1}}}}}}}, "TypeError"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    try {
      metricas_do_portfolio(caso.rep, 1000.0, Json::object());
      ADD_FAILURE() << "no error";
    } catch (const py::TypeError&) {
      EXPECT_STREQ(caso.tipo, "TypeError");
    } catch (const py::ValueError&) {
      EXPECT_STREQ(caso.tipo, "ValueError");
    }
  }
}

TEST(Spark, EvenlySpreadPositions) {
  const auto pontos = [](std::size_t n) {
    std::vector<double> eq(n);
    for (std::size_t i = 0; i < n; ++i) eq[i] = static_cast<double>(i);
    return spark(eq);
  };
  EXPECT_EQ(spark(std::vector<double>{}), Json::array());
  EXPECT_EQ(pontos(40).size(), 40u);
  // One point over the limit of 40: output i takes position i * 40 / 39, cut and not rounded, so
  // 38 gives 38.97 and picks 38, while 39 gives 40. Both ends stay and point 39 drops out.
  const Json q41 = pontos(41);
  ASSERT_EQ(q41.size(), 40u);
  EXPECT_EQ(q41[38], 38.0);
  EXPECT_EQ(q41[39], 40.0);
  EXPECT_EQ(pontos(100), Json::array({0, 2, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27, 30, 33, 35, 38, 40, 43, 45, 48,
                                      50, 53, 55, 58, 60, 63, 66, 68, 71, 73, 76, 78, 81, 83, 86, 88, 91, 93, 96, 99}));
  // Rounding follows the stored binary value: 2.675 is held slightly below that and gives 2.67,
  // whereas scaling by 100 first would reach 267.5 and give 2.68.
  EXPECT_EQ(spark(std::vector<double>{1.005, 2.675}), Json::array({1.0, 2.67}));
}

TEST(SimularGestao, MatchesTheReferenceReplays) {
  // Pairs of total cap and cap per asset, 0 meaning none. They are matched by index with the
  // replays in the fixture, so their order and number must follow it.
  const std::vector<std::pair<int64_t, int64_t>> tetos{{0, 0},  {2, 0},  {3, 0}, {4, 0}, {5, 0}, {6, 0}, {8, 0},
                                                       {10, 0}, {15, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}};
  for (const auto& c : reference()["gestao"]) {
    SCOPED_TRACE(c["trades"].size());
    const double capital = c["capital"].get<double>();
    EXPECT_EQ(backtest::conta_compartilhada(c["trades"], capital), c["conta"]);
    for (std::size_t k = 0; k < tetos.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(simular_gestao(c["trades"], capital, tetos[k].first, tetos[k].second), c["replays"][k]);
    }
  }
}

TEST(SimularGestao, EdgeCases) {
  // The times need only sort correctly as text; several are not dates at all.
  const auto row = [](const char* e, const char* x, double pnl, const char* ativo = nullptr) {
    Json r{{"entry_time", e}, {"exit_time", x}, {"pnl", pnl}, {"mae", -1.0}};
    if (ativo) r["ativo"] = ativo;
    return r;
  };
  struct Caso {
    const char* nome;
    Json trades;
    int64_t teto, teto_ativo;
    Json esperado;
  };
  const Json a = row("d 10:00", "d 12:00", 7.0), b = row("d 11:00", "d 13:00", -2.0);
  Json sem_saida = row("d 09:00", "", 3.0);
  sem_saida.erase("exit_time");
  // Without a cap, vezes_no_teto counts how often the highest number open is reached: the trades
  // apart reach 1 twice, the overlapping pair reaches 2 once. An entry at the time of an exit
  // comes before it, so under cap 1 the trade entering at 12:00 is refused. A row without exit
  // holds its slot to the end. In the losing run a result of 0 is a loss too: -5, 0 and -3 make 3,
  // the 8 ends the run and -1 starts another.
  const Caso casos[] = {
      {"empty", Json::array(), 0, 0,
       {{"liquido", 0.0}, {"saldo_final", 1000.0}, {"dd_money", 0.0}, {"n_trades", 0}, {"vezes_no_teto", 0}}},
      {"apart", Json::array({row("d 10:00", "d 11:00", 1.0), row("d 12:00", "d 13:00", 1.0)}), 0, 0,
       {{"vezes_no_teto", 2}, {"max_simultaneas", 1}}},
      {"overlapping", Json::array({a, b}), 0, 0, {{"vezes_no_teto", 1}, {"max_simultaneas", 2}, {"recusados", 0}}},
      {"cap 1", Json::array({a, b}), 1, 0,
       {{"n_trades", 1}, {"recusados", 1}, {"vezes_no_teto", 1}, {"liquido", 7.0}, {"teto", 1}}},
      {"touching under cap 1", Json::array({row("d 10:00", "d 12:00", 1.0), row("d 12:00", "d 13:00", 1.0)}), 1, 0,
       {{"recusados", 1}}},
      {"asset cap, two assets", Json::array({row("d 10:00", "d 12:00", 1.0, "EURUSD"), row("d 11:00", "d 13:00", 1.0, "GBPUSD")}),
       0, 1, {{"recusados", 0}, {"teto", 0}, {"teto_ativo", 1}}},
      {"asset cap, one asset", Json::array({row("d 10:00", "d 12:00", 1.0, "EURUSD"), row("d 11:00", "d 13:00", 1.0, "EURUSD")}),
       0, 1, {{"recusados", 1}}},
      {"no asset shares '?'", Json::array({a, b}), 0, 1, {{"recusados", 1}}},
      {"no exit keeps its slot", Json::array({sem_saida, a}), 1, 0, {{"recusados", 1}, {"n_trades", 1}}},
      {"losing run", Json::array({row("a", "b1", -5.0), row("a", "b2", 0.0), row("a", "b3", -3.0), row("a", "b4", 8.0),
                                  row("a", "b5", -1.0)}),
       0, 0, {{"max_consec_losses", 3}}},
      {"net and balance", Json::array({row("a", "b", 50.0), row("c", "d", -20.0)}), 3, 0,
       {{"liquido", 30.0}, {"saldo_final", 1030.0}, {"teto", 3}}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const Json r = simular_gestao(caso.trades, 1000.0, caso.teto, caso.teto_ativo);
    EXPECT_EQ(r.size(), 11u);
    for (const auto& [k, v] : caso.esperado.items()) EXPECT_EQ(r[k], v) << k;
  }
  // Without caps: the shared account of every row.
  const Json livre = simular_gestao(Json::array({a, b}), 1000.0);
  const Json conta = backtest::conta_compartilhada(Json::array({a, b}), 1000.0);
  // The drawdown reported is the account's floating one, not its max_dd_money.
  EXPECT_EQ(livre["dd_money"], conta["max_dd_flutuante_money"]);
  EXPECT_EQ(livre["dd_pct"], conta["max_dd_flutuante_pct"]);
  EXPECT_THROW(simular_gestao(Json::array({a, nullptr}), 1000.0), py::TypeError);
}

}  // namespace
}  // namespace quarnet::factory::portfolio
