/*
 * Pins down how a run's trades are split at two bar cuts, measured per side and judged against the
 * default gates. Trades and side records are built by hand, so no backtest runs and each expected
 * figure can be worked out on paper. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quarnet/factory/funnel/lados.hpp"
#include "quarnet/py/json.hpp"

namespace fn = quarnet::factory::funnel;
namespace bt = quarnet::factory::backtest;
using quarnet::py::Json;

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// r and pnl are set separately because the profit factor reads money while net and retdd read R. A
// cesta of 0 means no basket, so such a trade counts as its own group.
bt::Trade tr(int64_t entry, double r, double pnl, int64_t cesta = 0) {
  bt::Trade t;
  t.entry_idx = entry;
  t.r = r;
  t.pnl_money = pnl;
  t.cesta_id = cesta;
  return t;
}

fn::Lado lado(int64_t n, int64_t arm, double pf) {
  fn::Lado l;
  l.n = n;
  l.armacoes = arm;
  l.pf = pf;
  return l;
}

}  // namespace

TEST(PfCru, GainsOverLosses) {
  struct Case {
    std::vector<double> rs;
    double pf;
  };
  // Infinity needs at least one gain and no loss, so two zeros give 0. The NaN counts on neither
  // side: 3 / 1 = 3.
  const Case cases[] = {{{}, 0.0},      {{2.0, 1.0}, INF},        {{0.0, 0.0}, 0.0},
                        {{-1.0}, 0.0}, {{3.0, -1.0, -2.0}, 1.0}, {{3.0, std::nan(""), -1.0}, 3.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rs.size());
    EXPECT_EQ(fn::pf_cru(c.rs), c.pf);
  }
  EXPECT_EQ(fn::pf_de_tela(INF), 99.0);
  EXPECT_EQ(fn::pf_de_tela(150.0), 99.0);
  EXPECT_EQ(fn::pf_de_tela(1.23456), 1.235);
  EXPECT_TRUE(std::isnan(fn::pf_de_tela(std::nan(""))));
}

TEST(FatiasDaCorrida, SplitsByEntryBar) {
  // Both cuts belong to the later slice: 599 is in-sample, 600 and 799 are out-of-sample, 800
  // falls in oos2.
  const std::vector<bt::Trade> t = {tr(599, 1, 1), tr(600, 1, 1), tr(799, 1, 1), tr(800, 1, 1)};
  const auto f = fn::fatias_da_corrida(t, 600, 800);
  EXPECT_EQ(f.is.size(), 1u);
  EXPECT_EQ(f.oos.size(), 2u);
  EXPECT_EQ(f.oos2.size(), 1u);
  EXPECT_EQ(f.oos2[0].entry_idx, 800);
}

TEST(MedirLado, MoneyProfitFactorAndRResults) {
  // A basket of three legs counts as one group; the legs stay three results in the profit factor.
  const std::vector<bt::Trade> t = {tr(1, -0.5, -5, 7), tr(2, -0.5, -5, 7), tr(3, 2.0, 30, 7), tr(4, -1.0, -10)};
  // Money: 30 / (5 + 5 + 10) = 1.5. R: -0.5 - 0.5 + 2 - 1 = 0, so retdd is 0 too. Basket 7 and the
  // lone trade make two groups.
  const auto l = fn::medir_lado(t);
  EXPECT_EQ(l.to_json(), Json::parse(R"({"n": 4, "armacoes": 2, "pf": 1.5, "net": 0.0, "retdd": 0.0})"));
  const std::vector<bt::Trade> ganhos = {tr(1, 1.0, 10), tr(2, 2.0, 5)};
  const auto g = fn::medir_lado(ganhos);
  EXPECT_EQ(g.pf, INF);
  EXPECT_EQ(g.retdd, 3.0);  // no drawdown: retdd is the net
  EXPECT_EQ(fn::medir_lado({}).to_json(), Json::parse(R"({"n": 0, "armacoes": 0, "pf": 0.0, "net": 0.0, "retdd": 0.0})"));
}

TEST(JulgarIsOos, FirstFailedCheckGivesTheReason) {
  struct Case {
    fn::Lado is, oos;
    const char* phrase;  // "" when it passes
  };
  // Each row passes the checks before the one it fails: 29 + 0 stops at the total before the empty
  // side is looked at, and 25 + 9 = 34 clears the total but not the 10 out-of-sample. 1.19996
  // fails although the message shows it rounded to 1.2, so the comparison uses the raw value.
  const Case cases[] = {
      {lado(29, 29, 2.0), lado(0, 0, 0.0), R"({"k": "motivo.is_oos.poucos_trades", "v": {"total": 29, "minimo": 30}})"},
      {lado(30, 30, 2.0), lado(0, 0, 0.0), R"({"k": "motivo.is_oos.um_lado_vazio", "v": {}})"},
      {lado(25, 25, 2.0), lado(9, 9, 2.0), R"({"k": "motivo.is_oos.poucos_trades_oos", "v": {"oos": 9, "minimo": 10, "total": 34}})"},
      {lado(25, 25, 1.19996), lado(10, 10, 2.0), R"({"k": "motivo.is_oos.pf_treino", "v": {"pf": 1.2, "minimo": 1.2}})"},
      {lado(25, 25, 1.2), lado(10, 10, 1.0), R"({"k": "motivo.is_oos.pf_validacao", "v": {"pf": 1.0, "minimo": 1.1}})"},
      {lado(25, 25, INF), lado(10, 10, 1.1), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phrase);
    const auto r = fn::julgar_isoos(c.is, c.oos, fn::Gates{});
    if (*c.phrase) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(Json::parse(*r), Json::parse(c.phrase));
    } else {
      EXPECT_FALSE(r.has_value());
    }
  }
}
