/*
 * Checks that a strategy's stored measures can be produced again from its genome and a price
 * series. The plateau measure is compared with what the studio's explore reports for the same
 * genome; then the full record is rebuilt from an old record and a funnel result. A synthetic wave
 * and a crossing genome are shared because together they yield trades, without which the counts
 * would prove little.
 */
#include "quarnet/factory/medidas/remedir.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/factory/studio/onda.hpp"
#include "quarnet/factory/studio/surface.hpp"

namespace md = quarnet::factory::medidas;
namespace fn = quarnet::factory::funnel;
namespace gn = quarnet::factory::genome;
namespace data = quarnet::factory::data;
namespace py = quarnet::py;
using py::Json;

namespace {

// The wave without its ripple.
data::Ohlcv onda(std::size_t n) { return quarnet::factory::studio::teste::onda(n, 0.0); }

gn::GenomePtr cruzamento() {
  return gn::make_genome(
      gn::make_compare(gn::make_indicator("EMA", {5}), "CROSS_UP", gn::make_indicator("EMA", {12})), "both",
      1.5, 2.0, 30);
}

// net_r is also one of the measured keys, so this odd value shows which side wins when the two are
// merged.
fn::FunnelResult falhou_em(const char* etapa) {
  fn::FunnelResult r;
  r.approved = false;
  r.failed_at = etapa;
  r.metrics = {{"stress.pf", 0.5}, {"net_r", 12345.0}};
  return r;
}

}  // namespace

TEST(MeasurePlato, TheRecordOfTheSurfaceSummary) {
  const auto o = onda(1500);
  quarnet::factory::indicators::IndicatorCache cache(o.view());
  const auto g = cruzamento();
  const auto r = md::measure_plato(*g, cache, {}, {});
  // A second cache keeps the reference run from reading anything the measured run has stored.
  quarnet::factory::indicators::IndicatorCache outra(o.view());
  const auto p = quarnet::factory::studio::explore(g, outra, {}, {}, 2, {}).plato;
  // An empty motivo means that the surface was measured; otherwise the figures compared below
  // could be null.
  ASSERT_EQ(p["motivo"], "") << p.dump();
  EXPECT_EQ(r, (Json{{"plato", p["plato"]},
                     {"plato_viz_lucrativos", p["pct_viz_lucrativos"]},
                     {"plato_razao_mediana", p["razao_mediana"]},
                     {"plato_vizinhos", p["vizinhos_medidos"]},
                     {"plato_motivo", ""}}));
  EXPECT_GT(r["plato_vizinhos"].get<int64_t>(), 0);
}

TEST(MeasurePlato, ASeedWithoutTradesKeepsTheCodeWithoutError) {
  const auto o = onda(600);
  quarnet::factory::indicators::IndicatorCache cache(o.view());
  // RSI stays within 0 and 100, so a test for more than 101 cannot hold and no trade opens.
  const auto nunca = gn::make_genome(
      gn::make_compare(gn::make_indicator("RSI", {14}), "GT", gn::make_num(101)), "long", 1.5, 2.0, 30);
  const auto r = md::measure_plato(*nunca, cache, {}, {});
  EXPECT_EQ(r["plato_motivo"], "sem_trade");
  EXPECT_TRUE(r["plato"].is_null());
  EXPECT_FALSE(r.contains("plato_erro"));
}

TEST(MeasurePlato, AFailingEngineGivesTheFailureRecord) {
  const auto o = onda(300);
  quarnet::factory::indicators::IndicatorCache cache(o.view());
  const auto falta = gn::make_genome(
      gn::make_compare(gn::make_indicator("NAO_EXISTE", {5}), "GT", gn::make_num(1)), "long", 1.5, 2.0, 30);
  // The expected text is taken from the engine's own exception, so the test does not depend on its
  // wording. It stays empty if nothing is thrown.
  std::string esperado;
  try {
    quarnet::factory::studio::explore(falta, cache, {}, {}, 2, {});
  } catch (const std::exception& e) {
    esperado = e.what();
  }
  ASSERT_FALSE(esperado.empty());
  const auto r = md::measure_plato(*falta, cache, {}, {});
  EXPECT_EQ(r["plato_motivo"], "erro");
  for (const char* k : {"plato", "plato_viz_lucrativos", "plato_razao_mediana", "plato_vizinhos"}) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(r[k].is_null());
  }
  const auto erro = r["plato_erro"].get<std::string>();
  // The record must end in ": " plus the message. With "XError: abc" and "abc" the start is 11 - 3
  // - 2 = 6, which is the colon.
  EXPECT_EQ(erro.substr(erro.size() - esperado.size() - 2), ": " + esperado) << erro;
  EXPECT_NE(erro.find("Error"), std::string::npos) << erro;
}

TEST(MedidasRemedidas, BuildsTheRecordAnewAndStampsIt) {
  const auto o = onda(1200);
  const fn::FunnelConfig cfg;
  // Two keys that must survive, one that the new figures must replace and one unknown key that
  // must be dropped.
  const auto antigas =
      Json::parse(R"({"origem": "refino", "refino_passos": [1, 2], "net_r": -1, "velho": 1})");
  quarnet::factory::backtest::BacktestRun run;
  const auto m = md::medidas_remedidas(*cruzamento(), o.view(), cfg, falhou_em("stress"), antigas, &run);
  // Without trades the n_trades comparison further down would pass on zero.
  ASSERT_FALSE(run.trades.empty());
  EXPECT_EQ(m["origem"], "refino");
  EXPECT_EQ(m["refino_passos"], Json::parse("[1, 2]"));
  EXPECT_FALSE(m.contains("velho"));
  EXPECT_FALSE(m.contains("origem_pai"));
  // The funnel's figures come after the measures and win.
  EXPECT_EQ(m["net_r"], 12345.0);
  EXPECT_EQ(m["stress.pf"], 0.5);
  EXPECT_EQ(m["remedida_status"], "FALHOU");
  EXPECT_EQ(m["remedida_etapa"], "stress");
  EXPECT_EQ(m["remedida_em"].get<std::string>().size(), 19u);
  EXPECT_EQ(m["n_trades"], static_cast<int64_t>(run.trades.size()));
  for (const char* k : {"pf_em_dolar", "eq_spark_money", "n_trades_is", "pf_is", "trades_per_month"}) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(m.contains(k));
  }
  // No plateau was ever measured: none now.
  for (const auto& [k, v] : m.items()) EXPECT_NE(k.rfind("plato", 0), 0u) << k;
}

TEST(MedidasRemedidas, MeasuresThePlateauAgainOnlyWhenOneWasKept) {
  const auto o = onda(600);
  // A default result counts as approved, with no failed stage.
  fn::FunnelResult aprovado;
  // The key's presence decides, not its value: the old plato is null and is still measured again.
  const auto m = md::medidas_remedidas(*cruzamento(), o.view(), fn::FunnelConfig{}, aprovado,
                                       Json::parse(R"({"plato": null})"));
  EXPECT_EQ(m["remedida_status"], "APROVADO");
  EXPECT_TRUE(m["remedida_etapa"].is_null());
  EXPECT_EQ(m["plato_motivo"], "");
  EXPECT_TRUE(m["plato"].is_number()) << m.dump();
  EXPECT_FALSE(m.contains("plato_erro"));
}

TEST(MetricasRemedidas, DailyResultsOfTheSameRun) {
  const auto o = onda(900);
  const auto [m, diario] =
      md::metricas_remedidas(*cruzamento(), o.view(), fn::FunnelConfig{}, fn::FunnelResult{}, Json::object());
  ASSERT_TRUE(diario.is_object());
  ASSERT_FALSE(diario.empty());
  double soma = 0.0;
  for (const auto& [dia, v] : diario.items()) {
    EXPECT_EQ(dia.size(), 10u) << dia;  // "YYYY-MM-DD"
    soma += v.get<double>();
  }
  // The days must add up to the record's net result within 0.01, which ties the two returned parts
  // to one run.
  EXPECT_NEAR(soma, m["net_money"].get<double>(), 0.01);
}
