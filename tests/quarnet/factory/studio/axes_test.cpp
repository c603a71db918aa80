// The studio's axes: each builder's neighbours and labels, and the neighbour generation over them.
#include "quarnet/factory/studio/axes.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quarnet/i18n/catalogo_fixture.hpp"
#include "quarnet/i18n/i18n.hpp"

namespace quarnet::factory::studio {
namespace {

namespace g = genome;
using py::Json;

// Labels that show their placeholders.
class Eixos : public i18n::teste::CatalogoDoTeste {
 protected:
  void SetUp() override {
    // Each text prints the arguments it receives, so the expected labels below check the values
    // handed to the catalogue and how they are formatted. A renamed placeholder in a builder would
    // show up as a changed label.
    usar_catalogo(R"({"eixo.rot.indicador": "{nome} {de}>{para}", "eixo.rot.nivel": "{nome} {op} {de}>{para}",
      "eixo.rot.stop": "sl x{mult} {valor}", "eixo.rot.alvo": "rr x{mult} {valor}",
      "eixo.rot.entrada": "ent x{mult} {valor}", "eixo.rot.trailing_off": "tr off", "eixo.rot.trailing": "tr {valor}",
      "eixo.rot.be_off": "be off", "eixo.rot.be": "be {valor}", "eixo.rot.tempo_on": "tempo on",
      "eixo.rot.tempo_off": "tempo off", "eixo.rot.horizonte": "h x{mult} {barras}",
      "eixo.desc.indicador": "d1", "eixo.desc.nivel": "d2", "eixo.desc.stop": "d3", "eixo.desc.alvo": "d4",
      "eixo.desc.entrada": "d5", "eixo.desc.trailing": "d6", "eixo.desc.break_even": "d7", "eixo.desc.tempo": "d8"})");
  }
};

// RSI(14) > 30 as the entry, stop 1.5, target 2, 20 bars with the time exit on.
g::GenomePtr semente(g::NodePtr entry = nullptr) {
  // A null entry selects the default rule. Tests that need another condition pass their own and
  // keep the same stop, target and horizon.
  if (!entry) entry = g::make_compare(g::make_indicator("RSI", {14}), "GT", g::make_num(30));
  return g::make_genome(entry, "long", 1.5, 2.0, 20);
}

// "label=value" of every pair a builder yields, `campo` reading the changed value.
template <class F>
std::vector<std::string> pares(Puxador p, F campo) {
  // A builder is pulled one candidate at a time and signals its end with an empty result. Draining
  // it here means that a surplus candidate fails a test just as a missing one does.
  std::vector<std::string> out;
  while (auto par = p()) out.push_back(par->first + "=" + campo(*par->second));
  return out;
}

// The text of a Value shows its kind: a real zero reads "0.0", an integer one "0".
std::string num(const g::Value& v) { return v.str(); }

}  // namespace

TEST_F(Eixos, TradeSettingAxes) {
  struct Caso {
    const char* nome;
    std::function<Puxador()> construir;
    std::function<std::string(const g::Genome&)> campo;
    std::vector<std::string> esperado;
  };
  // Derives a variant from a fresh seed, so a change made for one case cannot leak into another.
  const auto com = [](auto mudar) { return g::with(*semente(), mudar); };
  // Stop, target and entry distance are multiplied by 0.6, 0.8, 1.25 and 1.6. For the stop, 1.5 x
  // 1.25 = 1.875, which the label rounds to 1,88 while the genome keeps 1.875. A target of 0 still
  // yields four candidates, all 0.0: the builders do not remove repeats, neighbours_of does.
  // Trailing and break-even use fixed values instead, with 0.0 and -1.0 as their "off".
  const Caso casos[] = {
      {"stop 1.5", [&] { return _build_stop(semente(), 2); }, [](const g::Genome& x) { return num(x.sl_atr); },
       {"sl x0,60 0,90=0.9", "sl x0,80 1,20=1.2", "sl x1,25 1,88=1.875", "sl x1,60 2,40=2.4"}},
      {"target 0", [&] { return _build_alvo(com([](g::Genome& c) { c.rr = 0.0; }), 2); },
       [](const g::Genome& x) { return num(x.rr); },
       {"rr x0,60 0,00=0.0", "rr x0,80 0,00=0.0", "rr x1,25 0,00=0.0", "rr x1,60 0,00=0.0"}},
      {"entry at market", [&] { return _build_entrada(semente(), 2); },
       [](const g::Genome& x) { return num(x.entry_dist_atr); }, {}},
      {"pending at distance 0",
       [&] { return _build_entrada(com([](g::Genome& c) { c.entry_order = "limit"; }), 2); },
       [](const g::Genome& x) { return num(x.entry_dist_atr); }, {}},
      {"pending at 0.5",
       [&] {
         // The step count of 7 still gives four candidates, and the trailing case gets its five
         // with a count of 0: these builders do not scale with it. 0.5 x 1.25 is exactly 0.625, so
         // the label 0,63 also shows that a half is rounded up, not to the even digit.
         return _build_entrada(com([](g::Genome& c) {
                                 c.entry_order = "stop";
                                 c.entry_dist_atr = 0.5;
                               }),
                               7);
       },
       [](const g::Genome& x) { return num(x.entry_dist_atr); },
       {"ent x0,60 0,30=0.3", "ent x0,80 0,40=0.4", "ent x1,25 0,63=0.625", "ent x1,60 0,80=0.8"}},
      {"trailing", [&] { return _build_trailing(semente(), 0); }, [](const g::Genome& x) { return num(x.trail_atr); },
       {"tr off=0.0", "tr 0,80=0.8", "tr 1,50=1.5", "tr 2,50=2.5", "tr 4,00=4.0"}},
      {"break-even", [&] { return _build_break_even(semente(), 2); }, [](const g::Genome& x) { return num(x.be_buf); },
       {"be off=-1.0", "be 0,00=0.0", "be 0,30=0.3", "be 0,80=0.8", "be 1,50=1.5"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(pares(c.construir(), c.campo), c.esperado);
  }
}

// The first candidate flips the time exit; the horizons x0.5 and x2 follow when it is on. Halves
// round to the even number: 5 bars give 2.5 and so 2, 7 give 3.5 and so 4. The result is held at 2
// or more: from 2 bars the halving would give 2 again and is skipped, while from 1 bar it yields
// 2, as the doubling does.
TEST_F(Eixos, TimeExitAndItsHorizon) {
  struct Caso {
    bool ligado;
    int max_bars;
    std::vector<std::string> esperado;
  };
  const Caso casos[] = {
      {true, 20, {"tempo off=False 20", "h x0,50 10=True 10", "h x2,00 40=True 40"}},
      {false, 20, {"tempo on=True 20"}},
      {true, 5, {"tempo off=False 5", "h x0,50 2=True 2", "h x2,00 10=True 10"}},
      {true, 7, {"tempo off=False 7", "h x0,50 4=True 4", "h x2,00 14=True 14"}},
      {true, 3, {"tempo off=False 3", "h x0,50 2=True 2", "h x2,00 6=True 6"}},
      {true, 2, {"tempo off=False 2", "h x2,00 4=True 4"}},
      {true, 1, {"tempo off=False 1", "h x0,50 2=True 2", "h x2,00 2=True 2"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.max_bars) + (c.ligado ? " on" : " off"));
    const auto s = g::with(*semente(), [&](g::Genome& x) {
      x.use_time_exit = c.ligado;
      x.max_bars = c.max_bars;
    });
    EXPECT_EQ(pares(_build_tempo(s, 2), [](const g::Genome& x) { return x.use_time_exit.str() + " " + x.max_bars.str(); }),
              c.esperado);
  }
}

// The step grows with the parameter. The expected values fit 15% of it, rounded half to even, and
// at least 1: 30 gives 4.5 and so 4, 50 gives 7.5 and so 8, 3 gives 1. Candidates are raised to 2
// when lower, and dropped if that equals the current value. So 2 keeps just 3 and 4, while 1
// yields 2 three times and then 3.
TEST_F(Eixos, IndicatorParameters) {
  struct Caso {
    const char* nome;
    g::NodePtr entry;
    int steps;
    std::vector<std::string> esperado;
  };
  const auto rsi = [](g::Numbers ps) { return g::make_indicator("RSI", std::move(ps)); };
  const auto maior = [](g::NodePtr l) { return g::make_compare(std::move(l), "GT", g::make_num(30)); };
  // The kind of a number decides, not its value: 2.0 is whole but real, so it is left alone. The
  // last case fixes the walk order, with the indicator inside the arithmetic on the left coming
  // before the one on the right.
  const Caso casos[] = {
      {"p 10", maior(rsi({10})), 2, {"RSI 10>6", "RSI 10>8", "RSI 10>12", "RSI 10>14"}},
      {"p 30 steps by 4", maior(rsi({30})), 2, {"RSI 30>22", "RSI 30>26", "RSI 30>34", "RSI 30>38"}},
      {"p 50 steps by 8", maior(rsi({50})), 1, {"RSI 50>42", "RSI 50>58"}},
      {"p 70 steps by 10", maior(rsi({70})), 1, {"RSI 70>60", "RSI 70>80"}},
      {"p 3", maior(rsi({3})), 2, {"RSI 3>2", "RSI 3>2", "RSI 3>4", "RSI 3>5"}},
      {"p 2", maior(rsi({2})), 2, {"RSI 2>3", "RSI 2>4"}},
      {"p 1", maior(rsi({1})), 2, {"RSI 1>2", "RSI 1>2", "RSI 1>2", "RSI 1>3"}},
      {"p 0", maior(rsi({0})), 2, {"RSI 0>2", "RSI 0>2", "RSI 0>2", "RSI 0>2"}},
      {"reals are not varied", maior(rsi({2.0, 1.5})), 2, {}},
      {"no steps", maior(rsi({10})), 0, {}},
      {"inside arithmetic and a context",
       g::make_context(g::make_compare(g::make_value_func("ADD", {rsi({4}), g::make_num(1)}), "GT", rsi({20}))), 1,
       {"RSI 4>3", "RSI 4>5", "RSI 20>17", "RSI 20>23"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::vector<std::string> rotulos;
    auto p = _build_indicador(semente(c.entry), c.steps);
    while (auto par = p()) rotulos.push_back(par->first);
    EXPECT_EQ(rotulos, c.esperado);
  }
  // A real between two whole numbers takes no position and is never touched; each candidate
  // changes one occurrence of a block used twice.
  const auto entry = g::make_logic("AND", {maior(rsi({10, 2.5, 4})), maior(rsi({10}))});
  // Positions count the integer parameters from left to right, starting at 0. The real 2.5 is
  // skipped, so position 1 is the 4 and position 2 the 10 of the second block.
  EXPECT_EQ(_walk_indicator_int_params(entry),
            (std::vector<std::pair<std::string, int64_t>>{{"RSI", 10}, {"RSI", 4}, {"RSI", 10}}));
  // The counter is passed by reference and tracks the position reached during the recursion, so it
  // must be 0 before each rebuild; that is why it is reset for the second call below.
  int64_t contador = 0;
  const auto nova = _rebuild_indicator_param(entry, 2, 12, contador);
  EXPECT_TRUE(g::equal(nova, g::make_logic("AND", {maior(rsi({10, 2.5, 4})), maior(rsi({12}))})));
  const auto novo_param = nova->as<g::Logic>()->operands[1]->as<g::Compare>()->left->as<g::Indicator>()->params[0];
  // The new value must stay an integer. As a real, it would no longer be listed by the walk and
  // could not be varied again.
  EXPECT_TRUE(novo_param.is_int());
  contador = 0;
  // With three positions, 9 matches none, and the tree comes back equal to the one passed in.
  EXPECT_TRUE(g::equal(_rebuild_indicator_param(entry, 9, 12, contador), entry));
}

// A level usually moves by a tenth of its size: 30 by 3, -20 by 2, 0.5 by 0.05. AROON differs: its
// 0.3 moves by 0.1, and its 0 by 7, a tenth of its reference 70. A 0 with no reference has no
// step, so it is passed over and the next level in the tree is taken. A number on the left is
// varied too, and the label still names the indicator first.
TEST_F(Eixos, Levels) {
  struct Caso {
    const char* nome;
    g::NodePtr entry;
    std::vector<std::string> esperado;
  };
  const auto ind = [](const char* nome, const char* saida = "value") {
    return g::make_indicator(nome, {14}, "close", 0, saida);
  };
  // In the tiny-level case the old value prints as 0.00000000 but the new ones as 0.00, which the
  // number table below shows to be the text of an exact zero: the candidates themselves have been
  // rounded to 0. DOJI is varied at 1 but not at 0.5.
  const Caso casos[] = {
      {"30 steps by 3", g::make_compare(ind("RSI"), "GT", g::make_num(30)),
       {"RSI GT 30.00>24.00", "RSI GT 30.00>27.00", "RSI GT 30.00>33.00", "RSI GT 30.00>36.00"}},
      {"the number on the left", g::make_compare(g::make_num(-20), "LT", ind("CCI")),
       {"CCI LT -20.00>-24.00", "CCI LT -20.00>-22.00", "CCI LT -20.00>-18.00", "CCI LT -20.00>-16.00"}},
      {"0.3 with a reference level", g::make_compare(ind("AROON", "up"), "GT", g::make_num(0.3)),
       {"AROON GT 0.30>0.10", "AROON GT 0.30>0.20", "AROON GT 0.30>0.40", "AROON GT 0.30>0.50"}},
      {"0.5 without one", g::make_compare(ind("XYZ"), "GT", g::make_num(0.5)),
       {"XYZ GT 0.50>0.40", "XYZ GT 0.50>0.45", "XYZ GT 0.50>0.55", "XYZ GT 0.50>0.60"}},
      {"0 with the reference 70", g::make_compare(ind("AROON", "up"), "GT", g::make_num(0)),
       {"AROON GT 0.00>-14.00", "AROON GT 0.00>-7.00", "AROON GT 0.00>7.00", "AROON GT 0.00>14.00"}},
      {"0 without a reference, then another target",
       g::make_logic("AND", {g::make_compare(ind("XYZ"), "GT", g::make_num(0)),
                             g::make_compare(ind("XYZ"), "LT", g::make_num(10))}),
       {"XYZ LT 10.00>8.00", "XYZ LT 10.00>9.00", "XYZ LT 10.00>11.00", "XYZ LT 10.00>12.00"}},
      {"a candle pattern at 0.5", g::make_compare(ind("DOJI"), "GT", g::make_num(0.5)), {}},
      {"a candle pattern at 1", g::make_compare(ind("DOJI"), "GE", g::make_num(1)),
       {"DOJI GE 1.00>0.80", "DOJI GE 1.00>0.90", "DOJI GE 1.00>1.10", "DOJI GE 1.00>1.20"}},
      {"indicator against indicator", g::make_compare(ind("RSI"), "GT", ind("CCI")), {}},
      {"a tiny level", g::make_compare(ind("XYZ"), "GT", g::make_num(0.000000001)),
       {"XYZ GT 0.00000000>0.00", "XYZ GT 0.00000000>0.00", "XYZ GT 0.00000000>0.00", "XYZ GT 0.00000000>0.00"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::vector<std::string> rotulos;
    auto p = _build_nivel(semente(c.entry), 2);
    while (auto par = p()) rotulos.push_back(par->first);
    EXPECT_EQ(rotulos, c.esperado);
  }
  // With zero steps the very first pull is already empty, although the seed does have a level to
  // vary.
  EXPECT_FALSE(_build_nivel(semente(), 0)());

  // At least two decimals are shown, and more when the value needs them: 2.7 becomes 2.70, 0.125
  // keeps its third. A large number stops at two, a small one at eight, so 0.000000001 loses its
  // digit yet still reads differently from a true 0.
  const struct {
    double v;
    const char* texto;
  } numeros[] = {{30, "30.00"},           {2.7, "2.70"},           {0.125, "0.125"},   {1.0 / 3, "0.333333"},
                 {123456.789, "123456.79"}, {0.0000001, "0.0000001"}, {0.000000001, "0.00000000"}, {0, "0.00"}};
  for (const auto& c : numeros) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(_num_do_rotulo(c.v), c.texto);
  }
}

TEST_F(Eixos, NeighboursInAxisOrderWithoutRepeatsAndInsideTheStopBand) {
  const auto seed = semente();
  // Collapses neighbours into runs of one axis. An axis that came back after another would be
  // listed twice, so the comparisons also check that the candidates of an axis stay together.
  const auto eixos_de = [](const std::vector<VizinhoDoEixo>& vs) {
    std::vector<std::string> out;
    for (const auto& v : vs) {
      if (out.empty() || out.back() != v.eixo) out.push_back(v.eixo);
    }
    return out;
  };
  // The entry axis is absent because the seed enters at market and its builder yields nothing.
  EXPECT_EQ(eixos_de(neighbours_of(seed)),
            (std::vector<std::string>{"indicador", "nivel", "stop", "alvo", "trailing", "break_even", "tempo"}));
  // The names select axes but do not order them: asking for "tempo" first still returns the stop
  // first. An unknown name selects nothing and raises no error.
  EXPECT_EQ(eixos_de(neighbours_of(seed, {"tempo", "stop"})), (std::vector<std::string>{"stop", "tempo"}));
  EXPECT_TRUE(neighbours_of(seed, {"nenhum"}).empty());

  // The trailing value equal to the seed's (0.0) is dropped; so is the break-even of -1.0.
  std::size_t trailing = 0, be = 0;
  for (const auto& v : neighbours_of(seed, {"trailing", "break_even"})) {
    trailing += v.eixo == "trailing";
    be += v.eixo == "break_even";
  }
  EXPECT_EQ(trailing, 4u);
  EXPECT_EQ(be, 4u);

  struct Caso {
    const char* nome;
    std::vector<double> faixa;
    std::vector<std::string> stops;
  };
  // NaN marks a side of the band without a bound.
  const double nada = std::nan("");
  // Both bounds are inclusive, with a small tolerance for rounding. The candidate 1.875 passes a
  // high bound 5e-10 below it but not one 1e-06 below it. A reversed band is not swapped: no stop
  // can be at least 3.0 and at most 1.0, so nothing is left.
  const Caso casos[] = {
      {"no band", {}, {"0.9", "1.2", "1.875", "2.4"}},
      {"1.0 to 2.0", {1.0, 2.0}, {"1.2", "1.875"}},
      {"the high bound exactly", {nada, 1.875}, {"0.9", "1.2", "1.875"}},
      {"within 1e-09 of it", {nada, 1.875 - 5e-10}, {"0.9", "1.2", "1.875"}},
      {"1e-06 beyond it", {nada, 1.875 - 1e-06}, {"0.9", "1.2"}},
      {"a low bound only", {1.2, nada}, {"1.2", "1.875", "2.4"}},
      {"a reversed band", {3.0, 1.0}, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::vector<std::string> stops;
    for (const auto& v : neighbours_of(seed, {"stop"}, 2, c.faixa)) stops.push_back(v.genoma->sl_atr.str());
    EXPECT_EQ(stops, c.stops);
  }

  // Numbers compare by value: a stop of the integer 0 gives four stops of 0.0, all equal to the seed.
  const auto zero = g::with(*seed, [](g::Genome& x) { x.sl_atr = 0; });
  EXPECT_TRUE(neighbours_of(zero, {"stop"}).empty());
  // Two axes yielding one genome: the earlier axis keeps it.
  const auto horizonte_1 = g::with(*seed, [](g::Genome& x) { x.max_bars = 1; });
  const auto ts = neighbours_of(horizonte_1, {"tempo"});
  // The builder yields three candidates from 1 bar: the switch to off, then x0,50 and x2,00, which
  // both end at 2 bars. The second of that equal pair is dropped, so the label with x0,50
  // survives. Changing the order of the candidates would change which label is shown.
  ASSERT_EQ(ts.size(), 2u);
  EXPECT_EQ(ts[1].rotulo, "h x0,50 2");
}

TEST_F(Eixos, DescriptionsOfTheAxesThatApply) {
  // The text is compared whole, so the order of the axes counts too. "entrada" is missing since
  // the seed enters at market.
  EXPECT_EQ(describe_axes(semente()).dump(),
            R"({"indicador":"d1","nivel":"d2","stop":"d3","alvo":"d4","trailing":"d6","break_even":"d7","tempo":"d8"})");
  // The reverse case: a pending order at a distance above 0 brings in "entrada", while an entry
  // comparing the hour with 8 has neither an indicator parameter nor an indicator level, so
  // "indicador" and "nivel" disappear.
  const auto pendente = g::with(*semente(g::make_compare(g::make_time("hour"), "GT", g::make_num(8))), [](g::Genome& x) {
    x.entry_order = "limit";
    x.entry_dist_atr = 0.5;
  });
  EXPECT_EQ(describe_axes(pendente).dump(),
            R"({"stop":"d3","alvo":"d4","entrada":"d5","trailing":"d6","break_even":"d7","tempo":"d8"})");
}

}  // namespace quarnet::factory::studio
