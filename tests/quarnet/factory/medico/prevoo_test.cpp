/*
 * Checks the rules that compare a builder's JSON settings with a measured market and return a
 * finding or nothing. Most tests are tables: a row gives the settings and the market, mercado or a
 * local Medidas holds the measurements, and conferir compares level, suggestion and sentences. The
 * Prevoo fixture first installs catalogue texts made of placeholders, so expected sentences are
 * the formatted numbers themselves. The last test runs the rules together through regras_prevoo,
 * which orders findings by level, 0 being the gravest, and skips rules that throw.
 */
#include "quarnet/factory/medico/prevoo.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "quarnet/i18n/catalogo_fixture.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"

namespace md = quarnet::factory::medico;
namespace i18n = quarnet::i18n;
using Json = quarnet::py::Json;

namespace {

// Catalogue texts that show their placeholders, so a finding's sentence reads back as its values.
class Prevoo : public i18n::teste::CatalogoDoTeste {
 protected:
  void SetUp() override {
    usar_catalogo(R"({
      "medico.custo.frase": "{pct}|{spread}|{stop}", "medico.custo.porque": "{spread}|{slip}|{stop}|{limite}",
      "medico.custo.sem_stop": "+{lo}-{hi}", "medico.stop_atr.frase": "{stop}|{razao}|{tf}|{atr}",
      "medico.stop_atr.porque": "{lo}|{hi}|{razao}|{virada}", "medico.stop_atr.ruido": "ruido",
      "medico.stop_atr.deserto": "deserto", "medico.banda.frase": "{permite}|{alvo}",
      "medico.banda.porque": "{alvo}|{barras}|{piso}|{banda}", "medico.teto.frase": "{teto}|{barras}|{banda}|{alvo}",
      "medico.teto.porque": "teto", "medico.tf_alt.frase": "{mult}|{tf_atual}|{custo}|{tf_alt}|{custo_alt}",
      "medico.tf_alt.porque": "{mult}|{tf}|{atr}", "medico.sessao.frase": "{ativo}|{de}|{ate}|{pico}|{vale}",
      "medico.sessao.porque": "s", "medico.swap_dir.frase": "{lado}|{swap}|{noites}|{ganho}|{spread}",
      "medico.swap_dir.porque": "d", "medico.lado.long": "comprado", "medico.lado.short": "vendido",
      "medico.swap_perm.frase": "{swap}|{dias}|{pct}", "medico.swap_perm.porque": "p",
      "medico.fatia.frase": "{menor}|{total}", "medico.fatia.porque": "f", "medico.lote.frase": "{risco}|{de}|{ate}",
      "medico.lote.porque": "{stop}|{tick}|{pv}|{lote}|{detalhe}", "medico.lote.alto": "alto",
      "medico.lote.baixo": "baixo", "medico.spread.frase": "{cfg}|{real}", "medico.spread.porque": "sp"})");
  }
};

// One market measured on M15 alone.
md::Medidas mercado(double spread, double atr, int64_t barras = 100000, double barras_mes = 2000.0) {
  // The timeframe m.tf names must be among m.tfs, or the rules that look it up throw. Rows are
  // written as timeframe, bars, bars a month, ATR and spread, the last two in points; the spread
  // comes last here though it is the first parameter.
  md::Medidas m;
  m.symbol = "EURUSD";
  m.tf = "M15";
  m.tfs = {{"M15", barras, barras_mes, atr, spread}};
  return m;
}

// With a level of 0 or more, sugestao must be a string, since it is compared with the dumped JSON.
// A null frase or porque means that the row does not check that sentence.
struct Esperado {
  int nivel;  // -1: no finding
  const char* sugestao;
  const char* frase;
  const char* porque;
};

// The ASSERT ends only this helper, so the calling loop goes on with its next row.
void conferir(const md::Achado& d, const Esperado& e) {
  if (e.nivel < 0) {
    // The message is evaluated only when the expectation fails, which is when d holds a finding,
    // so the dereference never meets an empty one.
    EXPECT_FALSE(d.has_value()) << d->frase;
    return;
  }
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->nivel, e.nivel);
  EXPECT_EQ(d->sugestao.dump(), e.sugestao);
  if (e.frase) EXPECT_EQ(d->frase, e.frase);
  if (e.porque) EXPECT_EQ(d->porque, e.porque);
}

// A finding as the screens read it, byte for byte.
TEST(PrevooFinding, FullRecordByteForByte) {
  md::Diag d;
  d.nivel = 2;
  d.icone = "!";
  d.frase = "f";
  d.porque = "p";
  d.sugestao = Json{{"spread_points", 10}};
  d.medidas = Json{{"n", 1.5}};
  // py::dumps puts a space after commas and colons, unlike the compact dump() used in the other
  // tests, and the members must come out in this order.
  EXPECT_EQ(quarnet::py::dumps(d.as_dict()), R"({"nivel": 2, "icone": "!", "frase": "f", "porque": "p", )"
                                             R"("sugestao": {"spread_points": 10}, "medidas": {"n": 1.5}})");
}

}  // namespace

TEST(PrevooHelpers, StopMiddleInPoints) {
  struct Case {
    const char* builder;
    double atr;
    double esperado;
  };
  // The middle is the mean of the range: [10, 20] gives 15 and a lone 40 gives 40. Numbers held as
  // strings are converted. In ATR mode the mean is multiplied by the ATR, so [1.5, 3.5] at an ATR
  // of 100 gives 2.5 * 100 = 250. Percent and money modes give 0, on which the rules that need a
  // stop in points stay silent.
  const Case cases[] = {
      {R"({})", 100, 0.0},
      {R"({"sl_range": [10, 20]})", 100, 15.0},  // no mode counts as pips
      {R"({"sl_mode": "", "sl_range": [40]})", 100, 40.0},
      {R"({"sl_mode": "pips", "sl_range": ["20", "40"]})", 100, 30.0},
      {R"({"sl_mode": "atr", "sl_range": [1.5, 3.5]})", 100, 250.0},
      {R"({"sl_mode": "atr", "sl_range": []})", 100, 0.0},
      {R"({"sl_mode": "pct", "sl_range": [1, 2]})", 100, 0.0},
      {R"({"sl_mode": "money", "sl_range": [100, 200]})", 100, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.builder);
    EXPECT_DOUBLE_EQ(md::_stop_medio_pts(Json::parse(c.builder), {"M15", 1, 1, c.atr, 1}), c.esperado);
  }
  // Text that is no number throws instead of counting as 0; regras_prevoo is what turns such an
  // error into a skipped rule.
  EXPECT_THROW(md::_stop_medio_pts(Json::parse(R"({"sl_range": ["x", 2]})"), {}), std::exception);
}

TEST(PrevooHelpers, MissingTimeframeAndOwnMappings) {
  md::Medidas m = mercado(10, 100);
  m.tf = "H4";
  EXPECT_THROW(md::_tf(m), quarnet::py::KeyError);

  // Writing into one record's suggestion must leave another's empty, and an untouched record still
  // dumps both mappings as {} rather than null.
  md::Diag a, b;
  a.sugestao["x"] = 1;
  EXPECT_TRUE(b.sugestao.empty());
  EXPECT_EQ(b.as_dict().dump(),
            R"({"nivel":0,"icone":"","frase":"","porque":"","sugestao":{},"medidas":{}})");
}

TEST_F(Prevoo, CostShareOfTheStop) {
  struct Case {
    const char* builder;
    double spread, atr;
    Esperado e;
  };
  // The share is (spread + 6 points of slippage) / middle stop. With a spread of 20 and a stop of
  // 300 it is 26 / 300 = 8.7%. Up to 3.5% there is no finding, up to 6% the level is 2, above that
  // 0. The suggested range starts where the share falls to 3.5%, 26 / 0.035 = 743, and ends at 5
  // ATRs, 1000. With a spread of 50 and an ATR of 10 the start would be 1600, far past 5 ATRs, so
  // the suggestion is empty and the reason gains the ATR bounds.
  const Case cases[] = {
      {R"({"sl_mode": "pips", "sl_range": [200, 400]})", 20, 200,
       {0, R"({"sl_range":[743,1000]})", "8,7%|20|300", "20|6|300|3,5%"}},
      {R"({"sl_mode": "atr", "sl_range": [1.0, 2.0]})", 20, 200, {0, R"({"sl_range":[3.8,5.0]})", nullptr, nullptr}},
      {R"({"sl_mode": "pips", "sl_range": [550, 650]})", 20, 200, {2, "{}", "4,3%|20|600", nullptr}},
      {R"({"sl_range": [200, 200]})", 1, 200, {-1, nullptr, nullptr, nullptr}},  // exactly the warning share
      {R"({"sl_range": [200, 200]})", 6, 200, {2, "{}", nullptr, nullptr}},      // exactly the strong share
      {R"({"sl_range": [100, 100]})", 50, 10, {0, "{}", nullptr, "50|6|100|3,5%+1,5-5,0"}},
      {R"({"sl_range": [120]})", 0, 30, {2, "{}", "5,0%|0|120", "0|6|120|3,5%+1,5-5,0"}},  // no stop helps, mild
      {R"({})", 50, 10, {-1, nullptr, nullptr, nullptr}},
      {R"({"sl_mode": "pct", "sl_range": [1, 2]})", 50, 10, {-1, nullptr, nullptr, nullptr}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.builder + std::string(" spread ") + std::to_string(c.spread));
    const auto d = md::r_custo(Json::parse(c.builder), mercado(c.spread, c.atr));
    conferir(d, c.e);
  }
  const auto d = md::r_custo(Json::parse(R"({"sl_range": [200, 400]})"), mercado(20, 200));
  // The recorded share is rounded to four decimals: 0.08666... becomes 0.0867.
  EXPECT_EQ(d->medidas.dump(), R"({"custo":0.0867,"spread_pts":20.0,"stop":300.0})");
  EXPECT_EQ(d->icone, md::AVISO);
  // From here on the decimal mark is a point and the thousands mark a comma, in another rule's
  // sentence too. There, 200 trades over 100,000 bars give the floor of 0.2%, and the absent
  // sel_min reads as 0.
  i18n::definir_idioma("en");
  EXPECT_EQ(md::r_custo(Json::parse(R"({"sl_range": [200, 400]})"), mercado(20, 200))->frase, "8.7%|20|300");
  EXPECT_EQ(md::r_banda_filtro(Json::parse(R"({"filters": [{"metric": "n_trades", "value": 200}]})"),
                               mercado(10, 100))->porque,
            "200|100,000|0.2%|0.0%");
}

TEST_F(Prevoo, StopAgainstTheAtr) {
  struct Case {
    const char* builder;
    double atr;
    Esperado e;
  };
  // The ratio is the middle stop over the ATR, silent from 1.5 to 5.0 with both ends included. 120
  // / 99 = 1.21 falls below and gets the "ruido" text; 501 / 100 = 5.01 falls above and gets
  // "deserto", though it prints as 5,0. The suggestion is 2.1 to 3.1 ATRs, cut to whole points:
  // 207.9 and 306.9 become 207 and 306. In ATR mode the multiples themselves are suggested. An ATR
  // of 0 gives no finding, so nothing is divided by it.
  const Case cases[] = {
      {R"({"sl_range": [200, 400]})", 200, {-1, nullptr, nullptr, nullptr}},  // 1.5 ATRs, the bound included
      {R"({"sl_range": [120]})", 99, {2, R"({"sl_range":[207,306]})", "120|1,2|M15|99", "1,5|5,0|1,2|ruido"}},
      {R"({"sl_mode": "atr", "sl_range": [0.5, 1.0]})", 99, {2, R"({"sl_range":[2.1,3.1]})", nullptr, nullptr}},
      {R"({"sl_range": [500]})", 100, {-1, nullptr, nullptr, nullptr}},
      {R"({"sl_range": [501]})", 100, {2, R"({"sl_range":[210,310]})", nullptr, "1,5|5,0|5,0|deserto"}},
      {R"({"sl_range": [501]})", 0, {-1, nullptr, nullptr, nullptr}},
      {R"({"sl_mode": "money", "sl_range": [501]})", 100, {-1, nullptr, nullptr, nullptr}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.builder + std::string(" atr ") + std::to_string(c.atr));
    conferir(md::r_stop_atr(Json::parse(c.builder), mercado(10, c.atr)), c.e);
  }
  EXPECT_EQ(md::r_stop_atr(Json::parse(R"({"sl_range": [120]})"), mercado(10, 99))->medidas.dump(),
            R"({"razao":1.21,"atr_pts":99.0})");
}

TEST_F(Prevoo, SelectivityBandAgainstTheFilters) {
  struct Case {
    const char* builder;
    int64_t barras;
    double barras_mes;
    bool teto;  // the trades-per-month rule, else the trade-count rule
    Esperado e;
  };
  // For the trade count, the floor is wanted trades / bars: 200 / 100000 = 0.002, and 150 / 70000
  // = 0.00214 is rounded up to 0.0022 so that the suggestion still reaches the count. The
  // sentence's first number is what the present sel_min yields, 0.0005 * 100000 = 50. For the
  // monthly rule, the ceiling is sel_max * bars a month: 0.01 * 483.2 = 4.8, suggested as 4, and
  // never below 1 (0.4 becomes 1). A limit met exactly is silent in both rules.
  const Case cases[] = {
      {R"({"filters": [{"metric": "n_trades", "value": 200}], "sel_min": 0.0005})", 100000, 0, false,
       {1, R"({"sel_min":0.002})", "50|200", "200|100.000|0,2%|0,1%"}},
      {R"({"filters": [{"metric": "n_trades", "value": 200}]})", 100000, 0, false,
       {1, R"({"sel_min":0.002})", "0|200", nullptr}},
      {R"({"filters": [{"metric": "n_trades", "value": 150}], "sel_min": 0.001})", 70000, 0, false,
       {1, R"({"sel_min":0.0022})", "70|150", nullptr}},
      {R"({"filters": [{"metric": "n_trades", "value": 200}], "sel_min": 0.002})", 100000, 0, false,
       {-1, nullptr, nullptr, nullptr}},
      {R"({"filters": [{"metric": "n_trades", "value": 1}, {"metric": "n_trades", "value": 200}]})", 100000, 0,
       false, {1, R"({"sel_min":0.002})", "0|200", nullptr}},
      {R"({"filters": [{"metric": "n_trades", "value": 0}]})", 100000, 0, false, {-1, nullptr, nullptr, nullptr}},
      {R"({"filters": [{"metric": "n_trades", "value": 200}]})", 0, 0, false, {-1, nullptr, nullptr, nullptr}},
      {R"({"filters": [{"metric": "trades_per_month", "value": 8}], "sel_max": 0.01})", 1, 483.2, true,
       {1, R"({"filters:trades_per_month":4})", "4,8|483|1,0%|8", "teto"}},
      {R"({"filters": [{"metric": "trades_per_month", "value": 8}], "sel_max": 0.01})", 1, 40, true,
       {1, R"({"filters:trades_per_month":1})", nullptr, nullptr}},
      {R"({"filters": [{"metric": "trades_per_month", "value": 8}], "sel_max": 0.01})", 1, 800, true,
       {-1, nullptr, nullptr, nullptr}},
      {R"({"filters": [{"metric": "trades_per_month", "value": 8}]})", 1, 40, true, {-1, nullptr, nullptr, nullptr}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.builder);
    const auto m = mercado(10, 100, c.barras, c.barras_mes);
    const auto b = Json::parse(c.builder);
    // The two rules read different measurements, the total of bars or the bars a month, so a row
    // fills the one it does not use with a dummy value.
    conferir(c.teto ? md::r_teto_frequencia(b, m) : md::r_banda_filtro(b, m), c.e);
  }
  const auto d = md::r_banda_filtro(
      Json::parse(R"({"filters": [{"metric": "n_trades", "value": 200}], "sel_min": 0.0005})"), mercado(10, 100));
  EXPECT_EQ(d->medidas.dump(), R"({"piso":0.002,"sel_min":0.0005,"barras":100000})");
  // A filter entry that is not a mapping ends the rule with an error the driver absorbs.
  EXPECT_THROW(md::r_banda_filtro(Json::parse(R"({"filters": [3]})"), mercado(10, 100)), std::exception);
}

TEST_F(Prevoo, CheaperTimeframe) {
  md::Medidas m;
  m.tf = "M15";
  // Costs are compared at a stop of 2.6 ATRs with 15 + 6 = 21 points to pay: 21 / 156 = 13.5% on
  // M15, 21 / 234 = 9.0% on M30 and 21 / 780 = 2.7% on H1. H1 is the only one under 3.5%, hence
  // the suggestion.
  m.tfs = {{"M5", 1, 6000, 30, 15}, {"M15", 1, 2000, 60, 15}, {"M30", 1, 1000, 90, 15}, {"H1", 1, 500, 300, 15}};
  struct Case {
    const char* builder;
    double atr_m15;
    bool so_o_proprio;
    Esperado e;
  };
  // The rule is silent when the present timeframe is already cheap enough, either with the
  // configured stop (21 / 700 = 3%) or with one of 2.6 ATRs (21 / 624 = 3.4% at an ATR of 240).
  // With no other timeframe measured there is nothing to suggest.
  const Case cases[] = {
      {R"({"sl_range": [300]})", 60, false, {2, R"({"timeframe":"H1"})", "2,6|M15|13,5%|H1|2,7%", "2,6|H1|300"}},
      {R"({})", 60, false, {2, R"({"timeframe":"H1"})", nullptr, nullptr}},
      {R"({"sl_range": [700]})", 60, false, {-1, nullptr, nullptr, nullptr}},  // the stop keeps costs low
      {R"({})", 240, false, {-1, nullptr, nullptr, nullptr}},                   // 2.6 ATRs would
      {R"({})", 60, true, {-1, nullptr, nullptr, nullptr}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.builder + std::string(" atr ") + std::to_string(c.atr_m15));
    md::Medidas mm = m;
    // Index 1 is M15, the current timeframe; it must stay there for this line and the next to pick
    // the right entry.
    mm.tfs[1].atr_pts = c.atr_m15;
    if (c.so_o_proprio) mm.tfs = {mm.tfs[1]};
    conferir(md::r_tf_alternativo(Json::parse(c.builder), mm), c.e);
  }
  const auto d = md::r_tf_alternativo(Json::parse(R"({"sl_range": [300]})"), m);
  // custo_atual comes from the configured stop, 21 / 300 = 7%, while the sentence shows the 13.5%
  // of a 2.6 ATR stop.
  EXPECT_DOUBLE_EQ(d->medidas["custo_atual"].get<double>(), 0.07);
  EXPECT_NEAR(d->medidas["custo_alt"].get<double>(), 21.0 / 780.0, 1e-15);
}

TEST_F(Prevoo, LiveHours) {
  struct Case {
    const char* nome;
    std::vector<int> horas;  // hours present
    std::vector<int> vivas;  // hours with the peak amplitude; the rest have a tenth of it
    const char* builder;
    Esperado e;
  };
  std::vector<int> dia(24);
  for (int h = 0; h < 24; ++h) dia[h] = h;
  const std::vector<int> doze{8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  auto treze = doze;
  treze.push_back(20);
  // Live hours may be at most half of the hours present, so 12 of 24 speak and 13 do not, and 2 of
  // 4 do. The longest unbroken block must also hold more than half of the live hours: 3 of 5
  // passes, 3 of 6 fails. The suggested end is the hour after the block's last one, so a block
  // ending at 23 gives 24. Blocks do not join across midnight, and a session_start of 0 counts as
  // set.
  const Case cases[] = {
      {"12 of 24 in one block", dia, doze, "{}",
       {2, R"({"session_start":8,"session_end":20})", "EURUSD|08|20|0,30%|0,03%", "s"}},
      {"13 of 24", dia, treze, "{}", {-1, nullptr, nullptr, nullptr}},
      {"session set at 0", dia, doze, R"({"session_start": 0})", {-1, nullptr, nullptr, nullptr}},
      {"1 and 8 to 13", dia, {1, 8, 9, 10, 11, 12, 13}, "{}", {2, R"({"session_start":8,"session_end":14})", nullptr, nullptr}},
      {"two blocks of three", dia, {8, 9, 10, 14, 15, 16}, "{}", {-1, nullptr, nullptr, nullptr}},
      {"no wrap at midnight", dia, {0, 1, 2, 22, 23}, "{}", {2, R"({"session_start":0,"session_end":3})", nullptr, nullptr}},
      {"ends at 23", dia, {20, 21, 22, 23}, "{}", {2, R"({"session_start":20,"session_end":24})", "EURUSD|20|24|0,30%|0,03%", nullptr}},
      {"only hours present count", {8, 9, 10, 11}, {9, 10}, "{}", {2, R"({"session_start":9,"session_end":11})", nullptr, nullptr}},
      {"all equal", dia, dia, "{}", {-1, nullptr, nullptr, nullptr}},
      {"no hours", {}, {}, "{}", {-1, nullptr, nullptr, nullptr}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    md::Medidas m = mercado(10, 100);
    // Order matters: the low amplitude goes to the hours present first, then the live ones
    // overwrite it. A live hour missing from horas would be added as present.
    for (int h : c.horas) m.amp_por_hora[h] = 0.03;
    for (int h : c.vivas) m.amp_por_hora[h] = 0.3;
    const auto d = md::r_sessao_viva(Json::parse(c.builder), m);
    conferir(d, c.e);
    if (d) EXPECT_EQ(d->icone, md::LOSANGO);
  }
  // With a peak of 0 no hour stands out, so the rule must stay silent.
  md::Medidas zero = mercado(10, 100);
  for (int h = 0; h < 24; ++h) zero.amp_por_hora[h] = 0.0;
  EXPECT_FALSE(md::r_sessao_viva(Json::object(), zero));
}

TEST_F(Prevoo, Swaps) {
  struct Case {
    const char* builder;
    const char* spec;
    bool permanencia;
    Esperado e;
  };
  // Directional rows weigh swap * nights against the spread of 3.5, printed as 4. Nights default
  // to 1 and a hold of 2.9 days counts 2, so a swap of 2 earns 4 and speaks, while one night's 2
  // does not. Long wins when both sides pay. Holding rows take the worst swap among the allowed
  // directions: 10 points * 10 days / 500 = 20%. A share of exactly 10% is silent, so 5 days are
  // suggested; a limit under one day becomes 1.
  const Case cases[] = {
      {"{}", R"({"swap_long": 3.0, "swap_short": -5.0})", false,
       {2, R"({"directions":["long"]})", "comprado|+3.0|1|3|4", "d"}},
      {R"({"directions": ["long"]})", R"({"swap_long": -1, "swap_short": 9.0})", false, {-1, nullptr, nullptr, nullptr}},
      {R"({"directions": ["both", "long"]})", R"({"swap_short": 9.0})", false, {-1, nullptr, nullptr, nullptr}},
      {R"({"directions": ["short", "long"]})", R"({"swap_short": 9.0})", false,
       {2, R"({"directions":["short"]})", "vendido|+9.0|1|9|4", nullptr}},
      {"{}", R"({"swap_long": 4, "swap_short": 9.0})", false, {2, R"({"directions":["long"]})", nullptr, nullptr}},
      {R"({"max_hold_days": 2.9})", R"({"swap_long": 2.0})", false,
       {2, R"({"directions":["long"]})", "comprado|+2.0|2|4|4", nullptr}},
      {"{}", R"({"swap_long": 2.0})", false, {-1, nullptr, nullptr, nullptr}},
      {R"({"sl_range": [500], "max_hold_days": 10})", R"({"swap_long": 1, "swap_short": -10})", true,
       {1, R"({"max_hold_days":5})", "-10.0|10|20,0%", "p"}},
      {R"({"sl_range": [500], "max_hold_days": 5})", R"({"swap_long": 1, "swap_short": -10})", true,
       {-1, nullptr, nullptr, nullptr}},
      {R"({"sl_range": [500], "max_hold_days": 10, "directions": ["long"]})", R"({"swap_long": 1, "swap_short": -10})",
       true, {-1, nullptr, nullptr, nullptr}},
      {R"({"sl_range": [50], "max_hold_days": 3})", R"({"swap_long": -40})", true,
       {1, R"({"max_hold_days":1})", nullptr, nullptr}},
      {R"({"sl_range": [500], "max_hold_days": 10})", R"({"swap_long": -40})", true,
       {1, R"({"max_hold_days":1})", nullptr, nullptr}},
      {R"({"sl_mode": "pct", "sl_range": [500], "max_hold_days": 10})", R"({"swap_long": -40})", true,
       {-1, nullptr, nullptr, nullptr}},
      {R"({"sl_range": [500]})", R"({"swap_long": -40})", true, {-1, nullptr, nullptr, nullptr}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.builder + std::string(" ") + c.spec);
    // The spread of 3.5 sits between the gains of 3 and 4 in the rows, and a gain of 3 already
    // speaks.
    md::Medidas m = mercado(3.5, 100);
    m.spec = Json::parse(c.spec);
    const auto b = Json::parse(c.builder);
    conferir(c.permanencia ? md::r_swap_permanencia(b, m) : md::r_swap_direcional(b, m), c.e);
  }
}

TEST_F(Prevoo, SlicesLotRiskAndSpread) {
  struct Case {
    const char* nome;
    // The rules take different arguments, so each row stores a callable that needs only the
    // market.
    std::function<md::Achado(const md::Medidas&)> regra;
    int64_t barras;
    const char* spec;
    Esperado e;
  };
  const auto fatia = [](double is, double oos2) {
    // Capturing by value is required: the returned lambda runs in the loop below, long after the
    // parameters is and oos2 are gone.
    return [=](const md::Medidas& m) { return md::r_dados_suficientes(Json::object(), m, is, oos2); };
  };
  const auto lote = [](const char* b) {
    return [=](const md::Medidas& m) { return md::r_lote_risco(Json::parse(b), m); };
  };
  const auto spread = [](const char* b) {
    return [=](const md::Medidas& m) { return md::r_spread_honesto(Json::parse(b), m); };
  };
  const char* contrato = R"({"tick_size": 0.01, "point_value": 100, "min_lot": 0.01})";
  // The slices are the two given shares and what remains: 60/20 of 9000 bars leaves 1800 in the
  // smallest, which speaks, while 2000 are enough. An empty slice is ignored, so 60/0 judges the
  // remaining 40%. Risk is stop * tick * point value * minimum lot: 450 * 0.01 * 100 * 0.01 =
  // 4.50, silent from 6 to 20 with both ends included. Against a measured spread of 10, a
  // configured 13 is tolerated and 14 is not.
  const Case cases[] = {
      {"60/20 of 9000", fatia(60, 20), 9000, "{}", {0, "{}", "1.800|9.000", "f"}},
      {"60/20 of 10000", fatia(60, 20), 10000, "{}", {-1, nullptr, nullptr, nullptr}},
      {"60/0: one slice", fatia(60, 0), 4000, "{}", {0, "{}", "1.600|4.000", nullptr}},
      {"60/0: enough", fatia(60, 0), 5000, "{}", {-1, nullptr, nullptr, nullptr}},
      {"100/0", fatia(100, 0), 100, "{}", {-1, nullptr, nullptr, nullptr}},
      {"70/30: the first slice is empty", fatia(70, 30), 9000, "{}", {-1, nullptr, nullptr, nullptr}},
      {"no bars", fatia(60, 20), 0, "{}", {-1, nullptr, nullptr, nullptr}},
      {"4.5 at risk", lote(R"({"sl_range": [450]})"), 1, contrato,
       {0, "{}", "$4,50|$6|$20", "450|0,01000|100,00|0,01|baixo"}},
      {"30 at risk", lote(R"({"sl_range": [3000]})"), 1, contrato, {0, "{}", "$30,00|$6|$20", nullptr}},
      {"exactly 6", lote(R"({"sl_range": [600]})"), 1, contrato, {-1, nullptr, nullptr, nullptr}},
      {"exactly 20", lote(R"({"sl_range": [2000]})"), 1, contrato, {-1, nullptr, nullptr, nullptr}},
      {"no min lot", lote(R"({"sl_range": [3000]})"), 1, R"({"tick_size": 0.01, "point_value": 100})",
       {-1, nullptr, nullptr, nullptr}},
      {"stop in percent", lote(R"({"sl_mode": "pct", "sl_range": [3000]})"), 1, contrato, {-1, nullptr, nullptr, nullptr}},
      {"spread 12 of 10", spread(R"({"spread_points": 12})"), 1, "{}", {-1, nullptr, nullptr, nullptr}},
      {"spread 13 of 10", spread(R"({"spread_points": 13})"), 1, "{}", {-1, nullptr, nullptr, nullptr}},
      {"spread 14 of 10", spread(R"({"spread_points": 14})"), 1, "{}", {1, R"({"spread_points":10.0})", "14|10", "sp"}},
      {"no spread set", spread("{}"), 1, "{}", {-1, nullptr, nullptr, nullptr}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    md::Medidas m = mercado(10, 100, c.barras);
    m.spec = Json::parse(c.spec);
    conferir(c.regra(m), c.e);
  }
  md::Medidas m = mercado(25, 100);
  // The suggestion is the measured spread itself, 25, written as a decimal number even when whole.
  const auto d = md::r_spread_honesto(Json::parse(R"({"spread_points": 35})"), m);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->sugestao.dump(), R"({"spread_points":25.0})");
  EXPECT_EQ(d->medidas.dump(), R"({"cfg":35.0,"real":25.0})");
}

TEST_F(Prevoo, DriverOrdersGravestFirstAndSkipsFailingRules) {
  // Level 0 from the slices (position 9), 1 from the spread (11), 2 from the stop (2) and the
  // live hours (6), in that order.
  const auto b = Json::parse(R"({"sl_range": [600], "spread_points": 30})");
  // 9000 bars leave 1800 in the smallest slice. The cost rule stays out because (10 + 6) / 600 =
  // 2.7% is under its limit, though the same stop is 6 ATRs and too far.
  md::Medidas m = mercado(10, 100, 9000);
  for (int h = 0; h < 24; ++h) m.amp_por_hora[h] = h >= 8 && h < 12 ? 0.3 : 0.03;
  std::vector<std::string> frases;
  for (const auto& d : md::regras_prevoo(b, m)) frases.push_back(std::to_string(d.nivel) + " " + d.frase);
  EXPECT_EQ(frases, (std::vector<std::string>{"0 1.800|9.000", "1 30|10", "2 600|6,0|M15|100",
                                              "2 EURUSD|08|12|0,30%|0,03%"}));

  m.tf = "H1";  // not measured: every rule that reads the timeframe ends alone, the hours still speak
  const auto so_horas = md::regras_prevoo(b, m);
  ASSERT_EQ(so_horas.size(), 1u);
  EXPECT_EQ(so_horas[0].icone, md::LOSANGO);
  EXPECT_TRUE(md::regras_prevoo(Json::object(), mercado(10, 100)).empty());

  // The table's order is part of the result: findings of equal level come out in it, as the two of
  // level 2 above do.
  EXPECT_EQ(md::REGRAS_PREVOO.front().nome, "r_custo");
  EXPECT_EQ(md::REGRAS_PREVOO.back().nome, "r_spread_honesto");
}
