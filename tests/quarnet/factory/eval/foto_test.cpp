/*
 * Checks the helpers that turn a rule tree and a window of bars into labels, price levels, trigger
 * bars and a verdict per condition. Trees are built in memory with the genome constructors, and
 * hand-made bars go into an IndicatorCache that the evaluating helpers read. Naming, scale and
 * tree-walking helpers need no bars and are checked on nodes alone. The test of niveis_e_gatilhos
 * expects one record per distinct indicator, sorted by scale into levels and triggers.
 */
#include "quarnet/factory/eval/foto.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quarnet/py/errors.hpp"

namespace ev = quarnet::factory::eval;
namespace gn = quarnet::factory::genome;
using quarnet::factory::data::Ohlcv;
using quarnet::factory::indicators::IndicatorCache;
using quarnet::py::Json;

namespace {

const double kNaN = std::nan("");

// All four prices of a bar are equal, so one list controls every price source and no bar has a
// body or a range.
std::shared_ptr<const Ohlcv> closes(const std::vector<double>& c) {
  auto s = std::make_shared<Ohlcv>();
  s->close = c;
  s->open = c;
  s->high = c;
  s->low = c;
  s->volume.assign(c.size(), 1.0);
  return s;
}

gn::NodePtr close_gt(double level) {
  return gn::make_compare(gn::make_indicator("PRICE", {}, "close"), "GT", gn::make_num(level));
}

TEST(Foto, Labels) {
  EXPECT_EQ(ev::rotulo(*gn::make_indicator("RSI", {14})), "RSI(14)");
  EXPECT_EQ(ev::rotulo(*gn::make_indicator("BB", {20, 2.0}, "close", 1, "upper", "H1")), "BB(20, 2).upper @H1 [-1]");
  // Parameters print with six significant digits and no trailing zeros, so 1234567.5 becomes
  // 1.23457e+06 and 14.0 becomes 14.
  EXPECT_EQ(ev::rotulo(*gn::make_indicator("X", {0.5, 0.00001, 1234567.5, 14.0})), "X(0.5, 1e-05, 1.23457e+06, 14)");
  EXPECT_EQ(ev::rotulo(*gn::make_indicator("PRICE", {}, "high")), "PRICE");
  EXPECT_EQ(ev::rotulo(*gn::make_indicator("SMA", {5}, "close", 0, "", "")), "SMA(5)");
  // The label leaves out the price source, so high and low both read PRICE. The key keeps it, so
  // duplicates must be found by key and not by label.
  EXPECT_NE(ev::_chave(*gn::make_indicator("PRICE", {}, "high")), ev::_chave(*gn::make_indicator("PRICE", {}, "low")));
  EXPECT_EQ(ev::_chave(*gn::make_indicator("SMA", {14})), ev::_chave(*gn::make_indicator("SMA", {14.0})));
}

TEST(Foto, ScalesFromTheCatalogue) {
  EXPECT_EQ(ev::escala(*gn::make_indicator("SESSION", {}, "close", 0, "whatever")), "price");
  EXPECT_EQ(ev::escala(*gn::make_indicator("SMA", {5})), "price");
  EXPECT_EQ(ev::escala(*gn::make_indicator("RSI", {14})), "level");
  EXPECT_EQ(ev::escala(*gn::make_indicator("DOJI", {})), "bool");
  EXPECT_EQ(ev::escala(*gn::make_indicator("BB", {20, 2}, "close", 0, "upper")), "price");
  // An output the block does not declare gives no scale, with no fallback to the block's main one.
  EXPECT_FALSE(ev::escala(*gn::make_indicator("SMA", {5}, "close", 0, "upper")));
  EXPECT_FALSE(ev::escala(*gn::make_indicator("NOSUCHBLOCK", {})));
  EXPECT_EQ(&ev::_catalogo(), &ev::_catalogo());
}

TEST(Foto, ScaleWalkOfACatalogueDocument) {
  // No "outputs": the single output "value" of scale "level". Two entries with one name: only the
  // first counts. An empty "outputs" list: no output at all.
  const Json raw = {{"indicators", Json::array({Json{{"name", "OSC"}},
                                                Json{{"name", "DUP"}, {"outputs", Json::array({Json{{"name", "a"}, {"scale", "price"}}})}},
                                                Json{{"name", "DUP"}, {"outputs", Json::array({Json{{"name", "b"}, {"scale", "bool"}}})}},
                                                Json{{"name", "NONE"}, {"outputs", Json::array()}}})}};
  struct Case {
    const char* name;
    const char* output;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"OSC", "value", "level"}, {"OSC", "upper", std::nullopt}, {"DUP", "a", "price"},
      {"DUP", "b", std::nullopt}, {"NONE", "value", std::nullopt}, {"MISSING", "value", std::nullopt},
      {"SESSION", "anything", "price"},  // wins even without an entry
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ev::escala(*gn::make_indicator(c.name, {}, "close", 0, c.output), raw), c.want)
        << c.name << "." << c.output;
  }
  // The catalogue is trusted: an entry without a name fails the walk.
  const Json nameless = {{"indicators", Json::array({Json{{"outputs", Json::array()}}})}};
  EXPECT_THROW(ev::escala(*gn::make_indicator("X", {}), nameless), quarnet::py::KeyError);
  // The default catalogue answers an unrecognised output of a known block with no value.
  EXPECT_FALSE(ev::escala(*gn::make_indicator("RSI", {14}, "close", 0, "upper")));
}

TEST(Foto, IndicatorLeaves) {
  auto a = gn::make_indicator("SMA", {5});
  auto b = gn::make_indicator("EMA", {9});
  EXPECT_TRUE(ev::indicadores(nullptr).empty());
  EXPECT_TRUE(ev::indicadores(gn::make_num(3)).empty());
  EXPECT_TRUE(ev::indicadores(gn::make_time("hour")).empty());
  auto cmp = gn::make_compare(a, "GT", gn::make_value_func("ADD", {b, gn::make_num(1)}));
  auto leaves = ev::indicadores(cmp);
  ASSERT_EQ(leaves.size(), 2u);
  EXPECT_EQ(leaves[0].get(), a.get());
  EXPECT_EQ(leaves[1].get(), b.get());
  // The walk removes no duplicates and passes through a context node: cmp has two leaves and
  // appears twice, giving 4.
  EXPECT_EQ(ev::indicadores(gn::make_logic("AND", {cmp, gn::make_context(cmp)})).size(), 4u);
}

TEST(Foto, WindowSeries) {
  std::vector<double> c(14, 1.0);
  c[11] = kNaN;
  c[12] = 1.234565;
  IndicatorCache cache(closes(c));
  auto price = gn::make_indicator("PRICE", {}, "close");
  // Both ends of the window are included, so 10..12 gives three values. NaN becomes null, since
  // JSON has no NaN, and the last argument is the number of decimals: 1.234565 ends as 1.23456.
  EXPECT_EQ(ev::_serie(*price, cache, 10, 12, 5), (Json{1.0, nullptr, 1.23456}));
  // An end past the last bar is cut: of 12..20 only bars 12 and 13 exist, so two values come back.
  EXPECT_EQ(ev::_serie(*price, cache, 12, 20, 2), (Json{1.23, 1.0}));
  EXPECT_EQ(ev::_serie(*price, cache, 5, 4, 2), Json::array());
}

TEST(Foto, LevelsAndTriggers) {
  std::vector<double> c = {1, 2, 3, 4, 5, 6, 7, 8};
  auto s = std::make_shared<Ohlcv>(*closes(c));
  IndicatorCache cache{std::shared_ptr<const Ohlcv>(s)};
  auto sma = gn::make_indicator("SMA", {3});
  auto rsi = gn::make_indicator("RSI", {14});
  auto doji = gn::make_indicator("DOJI", {});  // open == close on every bar: always on
  auto price = gn::make_indicator("PRICE", {}, "close");
  auto entry = gn::make_logic("AND", {gn::make_compare(price, "GT", sma), gn::make_compare(rsi, "GT", gn::make_num(50)),
                                      gn::make_compare(doji, "GT", gn::make_num(0))});
  // Repeats the entry's SMA(3) as a separate node with the parameter written as 3.0. The key is
  // the same, so no second level may appear.
  auto exit = gn::make_compare(gn::make_indicator("SMA", {3.0}), "LT", price);
  auto [niveis, gatilhos] = ev::niveis_e_gatilhos({entry, exit}, cache, 1, 3);
  ASSERT_EQ(niveis.size(), 1u);  // PRICE is never a level; SMA(3) once; RSI (level) never drawn
  EXPECT_EQ(niveis[0]["rotulo"], "SMA(3)");
  // Bar 1 has only two closes to average and gives null; bar 2 is (1+2+3)/3 = 2 and bar 3 is
  // (2+3+4)/3 = 3.
  EXPECT_EQ(niveis[0]["valores"], (Json{nullptr, 2.0, 3.0}));
  ASSERT_EQ(gatilhos.size(), 1u);
  EXPECT_EQ(gatilhos[0]["rotulo"], "DOJI");
  // The expected bars come from _serie over the same window. They are offsets from the window's
  // start, so a trigger on bar 1 is stored as 0, and nulls count as off.
  auto on = ev::_serie(*doji, cache, 1, 3, 0);
  Json want = Json::array();
  for (std::size_t k = 0; k < on.size(); ++k)
    if (!on[k].is_null() && on[k].get<double>() != 0.0) want.push_back(k);
  EXPECT_EQ(gatilhos[0]["barras"], want);

  // A level whose window is all warm-up still draws, with no values; a trigger never on inside
  // the window still has its record, with no bars.
  auto slow = gn::make_indicator("SMA", {6});
  auto engulf = gn::make_indicator("ENGULFBULL", {});
  auto quiet = gn::make_logic("OR", {gn::make_compare(slow, "GT", price), gn::make_compare(engulf, "GT", gn::make_num(0))});
  auto [lv, tg] = ev::niveis_e_gatilhos({quiet}, cache, 0, 2);
  ASSERT_EQ(lv.size(), 1u);
  // SMA(6) has its first value at bar 5, so the window 0..2 holds none.
  EXPECT_EQ(lv[0]["valores"], (Json{nullptr, nullptr, nullptr}));
  ASSERT_EQ(tg.size(), 1u);
  EXPECT_EQ(tg[0]["rotulo"], "ENGULFBULL");
  EXPECT_EQ(tg[0]["barras"], Json::array());
}

// The search walks back from the bar before the entry while the rule holds and returns the first
// bar of that run. With entry 10 and the rule on at 5, 6, 8 and 9, it stops at the gap on 7 and
// returns 8. The entry bar does not count: a rule on only from 10 gives 9, the same as a rule
// never on.
TEST(Foto, SignalBar) {
  struct Case {
    const char* what;
    std::vector<int> on;
    int entry;
    int want;
  };
  const Case cases[] = {
      {"entry at 0", {0, 1}, 0, 0},
      {"run 5..9", {5, 6, 7, 8, 9}, 10, 5},
      {"two runs", {5, 6, 8, 9, 10, 11, 12}, 10, 8},
      {"never", {}, 10, 9},
      {"from the start", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 10, 0},
      {"only from the entry", {10, 11, 12, 13}, 10, 9},
  };
  for (const auto& c : cases) {
    std::vector<double> v(14, 0.0);
    for (int i : c.on) v[i] = 1.0;
    IndicatorCache cache(closes(v));
    EXPECT_EQ(ev::barra_do_sinal(close_gt(0.5), cache, c.entry), c.want) << c.what;
  }
}

TEST(Foto, LeafPathsAndRootLogic) {
  auto c0 = close_gt(0), c1 = close_gt(1), c2 = close_gt(2);
  auto paths = [](const gn::NodePtr& n) {
    std::vector<std::string> out;
    for (const auto& [p, cmp] : ev::_folhas(n)) out.push_back(p);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(paths(c0), V{""});
  // A context node adds no step to a path, here at the root and below inside a branch. Other steps
  // are the operator with the child's index, joined by ">".
  EXPECT_EQ(paths(gn::make_context(gn::make_logic("AND", {c0, c1}))), (V{"AND[0]", "AND[1]"}));
  EXPECT_EQ(paths(gn::make_logic("OR", {c0, gn::make_logic("AND", {c1, gn::make_context(c2)})})),
            (V{"OR[0]", "OR[1]>AND[0]", "OR[1]>AND[1]"}));
  EXPECT_EQ(paths(gn::make_logic("NOT", {c0})), V{"NOT[0]"});
  EXPECT_EQ(paths(gn::make_fuzzy({c0, c1}, {1, 1}, 0.5)), (V{"FUZZY[0]", "FUZZY[1]"}));
  EXPECT_TRUE(paths(gn::make_num(1)).empty());
  EXPECT_FALSE(ev::_raiz_logica(c0));
  EXPECT_EQ(ev::_raiz_logica(gn::make_context(gn::make_logic("OR", {c0, c1}))), "OR");
  EXPECT_EQ(ev::_raiz_logica(gn::make_fuzzy({c0}, {1}, 1.0)), "FUZZY");
}

TEST(Foto, SideRuleAndVerdict) {
  auto rule = gn::make_compare(gn::make_indicator("PRICE", {}, "high"), "GT", gn::make_num(1));
  auto both = gn::make_genome(rule, "both", 1.5, 2, 10);
  auto shorts = gn::make_genome(rule, "short", 1.5, 2, 10);
  // Node identity shows whether the rule was rewritten. Of these four cases only the short side of
  // a two-way genome gets another tree; a short-only genome keeps its rule as written.
  EXPECT_EQ(ev::regra_do_lado(*both, 1).get(), rule.get());
  EXPECT_EQ(ev::regra_do_lado(*shorts, -1).get(), rule.get());
  EXPECT_EQ(ev::regra_do_lado(*shorts, 1).get(), rule.get());
  EXPECT_NE(ev::regra_do_lado(*both, -1).get(), rule.get());

  // Bar 1 is the one judged: its close of 2.0 passes the first condition, while the NaN on bar 0
  // leaves SMA(2) without a value, so the second fails.
  IndicatorCache cache(closes({kNaN, 2.0, 0.5}));
  auto sma = gn::make_indicator("SMA", {2});
  auto entry = gn::make_logic("AND", {gn::make_compare(gn::make_indicator("PRICE", {}, "close"), "GT", gn::make_num(1)),
                                      gn::make_compare(sma, "LT", gn::make_num(5))});
  auto v = ev::veredito(entry, cache, 1, "en", false);
  EXPECT_EQ(v["descricao"], "price above 1 AND simple moving average(2) below 5");
  ASSERT_EQ(v["condicoes"].size(), 2u);
  EXPECT_EQ(v["condicoes"][0], (Json{{"texto", "price above 1"}, {"esquerda", 2.0}, {"direita", 1.0},
                                     {"op", "GT"}, {"ok", true}, {"caminho", "AND[0]"}}));
  EXPECT_TRUE(v["condicoes"][1]["esquerda"].is_null());  // SMA(2) of NaN, 2.0
  EXPECT_EQ(v["condicoes"][1]["ok"], false);
  EXPECT_EQ(v["logica"], "AND");
  EXPECT_EQ(v["espelhada"], false);
  EXPECT_TRUE(v["aviso"].is_null());
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"descricao", "condicoes", "logica", "espelhada", "aviso"}));

  // The caller says whether the rule is mirrored: the same entry with the flag set reports
  // espelhada as true and gains a warning in the chosen language.
  auto m = ev::veredito(entry, cache, 1, "pt", true);
  EXPECT_EQ(m["espelhada"], true);
  EXPECT_EQ(m["aviso"], ev::aviso_espelho("pt"));
  EXPECT_NE(ev::aviso_espelho("pt"), ev::aviso_espelho("en"));
  EXPECT_THROW(ev::veredito(entry, cache, 3), std::out_of_range);
  EXPECT_TRUE(ev::veredito(gn::make_num(1), cache, 0)["condicoes"].empty());
}

}  // namespace
