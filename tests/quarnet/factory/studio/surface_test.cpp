// The neighbourhood surface: every point is one engine run of its genome, and the plateau summary.
#include "quarnet/factory/studio/surface.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "quarnet/factory/backtest/engine.hpp"
#include "quarnet/factory/backtest/ladder.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/factory/studio/onda.hpp"
#include "quarnet/py/numeric.hpp"

namespace quarnet::factory::studio {
namespace {

namespace g = genome;
namespace bt = backtest;
using py::Json;

using teste::onda;

// Two moving averages, whose crossings on the wave give trades in both directions.
g::GenomePtr cruzamento() {
  return g::make_genome(
      g::make_compare(g::make_indicator("EMA", {5}), "CROSS_UP", g::make_indicator("EMA", {12})), "both", 1.5,
      2.0, 30);
}

// RSI above a high level: the level axis steps to levels the series never reaches.
g::GenomePtr rsi_alto() {
  return g::make_genome(g::make_compare(g::make_indicator("RSI", {14}), "GT", g::make_num(84)), "long", 1.5,
                        2.0, 30);
}

// Differs from base only in escada_degraus, so a difference in results between the two comes from
// the ladder.
g::GenomePtr em_escada(const g::GenomePtr& base) {
  return g::with(*base, [](g::Genome& c) { c.escada_degraus = 3; });
}

// What a point must hold for `genome`, from one run of the engine that fits it.
void confere_ponto(const Ponto& p, const g::GenomePtr& genome, indicators::IndicatorCache& cache,
                   const bt::ExecConfig& cfg) {
  // Picks the engine from the genome itself, so the same check serves simple and ladder genomes.
  const bt::BacktestRun run = bt::motor_do_genoma(*genome)(*genome, cache, cfg);
  std::vector<double> money;
  for (const auto& t : run.trades) money.push_back(t.pnl_money);
  EXPECT_EQ(p.trades, static_cast<int64_t>(run.trades.size()));
  // Exact equality is intended. It holds because the expected value is summed with py_sum over the
  // same trades; a plain loop could differ in the last digits.
  EXPECT_EQ(p.net_r, py::py_sum(run.r_array()));
  EXPECT_EQ(p.net_money, py::py_sum(money));
  EXPECT_EQ(p.pf, pf(run));
  EXPECT_EQ(p.genome, genome);
}

// An empty axes list asks for every axis.
struct CasoDeSuperficie {
  const char* nome;
  g::GenomePtr seed;
  std::vector<std::string> axes;
};

TEST(Explore, EveryPointIsADirectRunOfItsGenome) {
  const auto o = onda(1500);
  const bt::ExecConfig cfg;
  const CasoDeSuperficie casos[] = {
      {"EMA cross, every axis", cruzamento(), {}},
      {"RSI > 84, level and stop", rsi_alto(), {"nivel", "stop"}},
      {"ladder EMA cross, every axis", em_escada(cruzamento()), {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // The exploration and the direct runs that check it share this cache, so the comparison also
    // covers values that are reused from it.
    indicators::IndicatorCache cache(o.view());
    const Superficie s = explore(c.seed, cache, cfg, c.axes, 2, {});
    EXPECT_EQ(s.semente.eixo, "semente");
    EXPECT_EQ(s.semente.rotulo, "semente");
    confere_ponto(s.semente, c.seed, cache, cfg);

    // Called separately with the same seed, axes and steps, this gives the points expected and
    // their order.
    const auto vizinhos = neighbours_of(c.seed, c.axes, 2, {});
    ASSERT_EQ(s.pontos.size(), vizinhos.size());
    // Without this an empty neighbourhood would pass the loop unchecked.
    ASSERT_FALSE(vizinhos.empty());
    int64_t medidos = 0, sem_trade = 0;
    for (std::size_t i = 0; i < vizinhos.size(); ++i) {
      SCOPED_TRACE(vizinhos[i].eixo + " " + vizinhos[i].rotulo);
      const Ponto& p = s.pontos[i];
      EXPECT_EQ(p.eixo, vizinhos[i].eixo);
      EXPECT_EQ(p.rotulo, vizinhos[i].rotulo);
      ASSERT_TRUE(p.genome);
      // Compared by structure, because the two calls to neighbours_of each build their own
      // genomes.
      EXPECT_EQ(g::struct_hash(*p.genome), g::struct_hash(*vizinhos[i].genoma));
      confere_ponto(p, p.genome, cache, cfg);
      (p.trades > 0 ? medidos : sem_trade) += 1;
    }
    // Each neighbour falls in exactly one of the two counts, so together they cover the whole
    // list.
    EXPECT_EQ(s.plato["vizinhos_medidos"], medidos);
    EXPECT_EQ(s.plato["vizinhos_sem_trade"], sem_trade);
  }
}

// Two steps on each side of level 84 give four points, the lower levels first. A point without
// trades carries zeros, its profit factor included, and is not dropped, so positions in the list
// keep matching the neighbours.
TEST(Explore, NeighboursWithoutTradesKeepTheirPlace) {
  const auto o = onda(1500);
  indicators::IndicatorCache cache(o.view());
  const Superficie s = explore(rsi_alto(), cache, bt::ExecConfig{}, {"nivel"}, 2, {});
  // The seed must trade, or the silent neighbours would say nothing about the level axis.
  ASSERT_GT(s.semente.trades, 0);
  std::vector<std::string> sem_trade;
  for (const auto& p : s.pontos) {
    if (p.trades != 0) continue;
    sem_trade.push_back(p.rotulo);
    EXPECT_EQ(p.net_r, 0.0);
    EXPECT_EQ(p.net_money, 0.0);
    EXPECT_EQ(p.pf, 0.0);
  }
  // The two higher levels never fire; they stay in the list, after the lower ones.
  ASSERT_EQ(sem_trade.size(), 2u);
  EXPECT_EQ(s.pontos.size(), 4u);
  EXPECT_EQ(s.pontos[2].trades, 0);
  EXPECT_EQ(s.pontos[3].trades, 0);
  EXPECT_EQ(s.plato["vizinhos_sem_trade"], 2);
}

// Runs the same seed through both engines by hand and requires the surface's centre to match the
// ladder's result.
TEST(Explore, ALadderSeedRunsOnTheLadderEngine) {
  const auto o = onda(1500);
  indicators::IndicatorCache cache(o.view());
  const bt::ExecConfig cfg;
  const auto seed = em_escada(cruzamento());
  const auto escada = bt::run_escada_do_genoma(*seed, cache, cfg);
  const auto simples = bt::run_backtest(*seed, cache, cfg);
  // The fixture tells the two engines apart.
  ASSERT_NE(py::py_sum(escada.r_array()), py::py_sum(simples.r_array()));
  const Superficie s = explore(seed, cache, cfg, {"stop"}, 2, {});
  EXPECT_EQ(s.semente.net_r, py::py_sum(escada.r_array()));
  EXPECT_EQ(s.semente.trades, static_cast<int64_t>(escada.trades.size()));
}

// Axis names are matched by exact case: "Stop" and "STOP" select nothing, and an unknown name is
// ignored without an error.
TEST(Explore, NoKnownAxisGivesNoNeighbours) {
  const auto o = onda(1500);
  indicators::IndicatorCache cache(o.view());
  for (const std::vector<std::string>& axes : {std::vector<std::string>{"Stop"}, {"nenhum", "STOP"}}) {
    SCOPED_TRACE(axes.front());
    const Superficie s = explore(cruzamento(), cache, bt::ExecConfig{}, axes, 2, {});
    EXPECT_TRUE(s.pontos.empty());
    // Needed for the reason checked next: a seed without profit would report "sem_lucro" before
    // the missing neighbours are looked at.
    ASSERT_GT(s.semente.net_r, 0.0);
    EXPECT_EQ(s.plato["motivo"], "sem_vizinho");
    EXPECT_EQ(s.plato["vizinhos_medidos"], 0);
    EXPECT_EQ(s.plato["vizinhos_sem_trade"], 0);
  }
}

// The indicator name is unknown, so the run fails. The error has to reach the caller and not pass
// for a point without trades.
TEST(Explore, AnEngineErrorEndsTheExploration) {
  const auto o = onda(600);
  indicators::IndicatorCache cache(o.view());
  const auto falta = g::make_genome(
      g::make_compare(g::make_indicator("NAO_EXISTE", {5}), "GT", g::make_num(1)), "long", 1.5, 2.0, 30);
  EXPECT_ANY_THROW(explore(falta, cache, bt::ExecConfig{}));
}

TEST(ResumoPlato, VerdictsAndReasons) {
  const double nada = std::numeric_limits<double>::quiet_NaN();
  struct Caso {
    const char* nome;
    double seed_net;
    std::vector<double> viz;
    int64_t sem_trade;
    int64_t seed_trades;
    double pct, razao, plato;  // NaN: null
    const char* motivo;
  };
  // The reasons have a fixed order: no trades in the seed, then no profit, then no measured
  // neighbour. A net of exactly zero counts as no profit.
  const Caso casos[] = {
      {"worked example", 8.0, {10.0, 6.0, -2.0, 2.0}, 1, 5, 75.0, 0.5, 37.5, ""},
      {"neighbours beat the seed", 6.0, {12.0, 9.0, 15.0}, 0, 3, 100.0, 2.0, 100.0, ""},
      {"negative median", 4.0, {-3.0, 1.0, -1.0}, 0, 3, 100.0 / 3.0, -0.25, 0.0, ""},
      {"a zero neighbour is measured, not profitable", 2.0, {0.0, 3.0}, 0, 3, 50.0, 0.75, 37.5, ""},
      {"one third profitable", 3.0, {1.0, -1.0, -1.0}, 0, 4, 100.0 / 3.0, -1.0 / 3.0, 0.0, ""},
      {"seed without trades", 0.0, {1.0, 2.0}, 3, 0, nada, nada, nada, "sem_trade"},
      {"no trades comes before no profit", -1.0, {}, 0, 0, nada, nada, nada, "sem_trade"},
      {"break-even seed", 0.0, {1.0}, 0, 2, nada, nada, nada, "sem_lucro"},
      {"losing seed", -2.5, {1.0}, 1, 2, nada, nada, nada, "sem_lucro"},
      {"every neighbour without trades", 5.0, {}, 4, 2, nada, nada, nada, "sem_vizinho"},
      {"no neighbour at all", 5.0, {}, 0, 2, nada, nada, nada, "sem_vizinho"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const Json r = resumo_plato(c.seed_net, c.viz, c.sem_trade, c.seed_trades);
    std::vector<std::string> chaves;
    for (const auto& [k, v] : r.items()) chaves.push_back(k);
    // The order of the keys is part of the check, not just their presence.
    EXPECT_EQ(chaves, (std::vector<std::string>{"vizinhos_medidos", "vizinhos_sem_trade",
                                                "pct_viz_lucrativos", "razao_mediana", "plato", "motivo"}));
    EXPECT_EQ(r["vizinhos_medidos"], static_cast<int64_t>(c.viz.size()));
    EXPECT_EQ(r["vizinhos_sem_trade"], c.sem_trade);
    EXPECT_EQ(r["motivo"], c.motivo);
    const std::pair<const char*, double> numeros[] = {
        {"pct_viz_lucrativos", c.pct}, {"razao_mediana", c.razao}, {"plato", c.plato}};
    for (const auto& [k, v] : numeros) {
      SCOPED_TRACE(k);
      if (std::isnan(v)) {
        EXPECT_TRUE(r[k].is_null());
      } else {
        // A whole value such as 100.0 must stay a float, or it would be written as an integer.
        ASSERT_TRUE(r[k].is_number_float());
        EXPECT_DOUBLE_EQ(r[k].get<double>(), v);
      }
    }
  }
  // Two arguments alone: never "sem_trade", no neighbour without trades.
  const Json so_dois = resumo_plato(0.0, {});
  EXPECT_EQ(so_dois["motivo"], "sem_lucro");
  EXPECT_EQ(so_dois["vizinhos_sem_trade"], 0);
  // The share multiplies first: 100 * 1 / 3, not 1 / 3 * 100.
  EXPECT_EQ(resumo_plato(1.0, {1.0, -1.0, -1.0})["pct_viz_lucrativos"].get<double>(), 100.0 * 1 / 3);
}

// Gains over losses in money: 45 / 15 = 3. Without a loss the result is 0.0, where the retest's
// metrics give null. In the last case plain addition makes 0.1 + 0.2 + 0.3 slightly more than 0.6,
// so the ratio is exactly 1 only with compensated sums.
TEST(Pf, ProfitFactorInMoney) {
  struct Caso {
    const char* nome;
    std::vector<double> pnl;
    double pf;
  };
  const Caso casos[] = {
      {"no trade", {}, 0.0},
      {"only winners", {5.0, 2.0}, 0.0},
      {"only zero results", {0.0, 0.0}, 0.0},
      {"wins over losses", {30.0, -10.0, 0.0, 15.0, -5.0}, 3.0},
      {"only losers", {-4.0, -1.0}, 0.0},
      {"compensated sums", {0.1, 0.2, 0.3, -0.3, -0.3}, 0.6 / 0.6},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    bt::BacktestRun run;
    // Only the money result is set, since that is what the factor is computed from.
    for (double v : c.pnl) run.trades.push_back(bt::Trade{.pnl_money = v});
    EXPECT_EQ(pf(run), c.pf);
  }
}

}  // namespace
}  // namespace quarnet::factory::studio
