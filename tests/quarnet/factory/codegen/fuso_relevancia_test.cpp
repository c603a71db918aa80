/*
 * Checks how the genome, the chart's timeframe and the execution settings together decide how far
 * a strategy depends on the clock. Small helpers build genomes around one comparison, and two
 * tables run them through the group, relevance, candle and hourly-flag functions. The relevance is
 * 0, 1 or 2 in these rows, and group 1 takes precedence over what the settings add. The last test
 * drives the same functions and the tree walker over a tree too deep for recursion.
 */
#include <gtest/gtest.h>

#include "quarnet/factory/codegen/fuso_da_ea.hpp"

namespace cg = quarnet::factory::codegen;
namespace gn = quarnet::factory::genome;
using quarnet::py::Json;

namespace {

// The timeframe goes in exactly as given, blanks and case included, because the tables test how
// the code reads it.
gn::NodePtr ind(std::string name, std::string tf = "") {
  return gn::make_indicator(std::move(name), {14}, "close", 0, "value", std::move(tf));
}
gn::NodePtr gt(gn::NodePtr a, gn::NodePtr b) { return gn::make_compare(std::move(a), "GT", std::move(b)); }
gn::GenomePtr genome_of(gn::NodePtr entry, gn::NodePtr exit_rule = nullptr) {
  auto g = gn::make_genome(std::move(entry), "long", 2.0, 2.0, 20);
  if (!exit_rule) return g;
  return gn::with(*g, [&](gn::Genome& c) { c.exit_rule = exit_rule; });
}

}  // namespace

TEST(FusoRelevancia, GroupRelevanceAndCandleByTimeframes) {
  struct Case {
    std::string chart;
    gn::GenomePtr g;
    int grupo, relevancia;
    std::string candle;
    bool h1;
  };
  const auto free = genome_of(gt(ind("RSI"), gn::make_num(50)));
  const auto on_d1 = genome_of(gt(ind("RSI", "D1"), gn::make_num(50)));
  const auto on_d1_lower = genome_of(gt(ind("RSI", "d1"), gn::make_num(50)));
  // A chart name is trimmed but an indicator's is not: chart " h4 " gives group 1, while this
  // indicator's " H4" stays in group 2 with relevance 2. Lower case alone is accepted, as "d1"
  // shows.
  const auto on_blank_h4 = genome_of(gt(ind("RSI", " H4"), gn::make_num(50)));
  const auto on_mn = genome_of(gt(ind("RSI", "MN"), gn::make_num(50)));
  const auto session = genome_of(gt(ind("SESSION"), gn::make_num(1)));
  const auto sessao = genome_of(gt(ind("SESSAO"), gn::make_num(1)));
  const auto hour = genome_of(gt(gn::make_time("hour"), gn::make_num(8)));
  const auto unknown_block = genome_of(gt(ind("NOVOBLOCO"), gn::make_num(1)));
  const auto h1_ind = genome_of(gt(ind("RSI", "h1"), gn::make_num(50)));
  const auto blank_h1 = genome_of(gt(ind("RSI", " H1"), gn::make_num(50)));
  const auto exit_only_d1 = genome_of(gt(ind("RSI"), gn::make_num(50)), gt(ind("ATR", "D1"), gn::make_num(1)));
  // The free strategy scores 0 on M15 but 2 on an empty chart name or H2, so a timeframe that
  // cannot be classified counts as dependent. The unknown block is treated the same way. A null
  // genome is judged by the chart alone.
  const std::vector<Case> cases = {
      {" h4 ", free, 1, 1, "4h", false},
      {"M15", on_d1, 1, 1, "diario", false},
      {"H4", on_d1, 1, 1, "ambos", false},
      {"M15", on_d1_lower, 1, 1, "diario", false},
      {"M15", on_blank_h4, 2, 2, "diario", false},
      {"M15", on_mn, 2, 2, "diario", false},
      {"M5", session, 1, 1, "diario", false},
      {"M5", sessao, 2, 2, "diario", false},
      {"M15", hour, 2, 2, "diario", false},
      {"M15", free, 2, 0, "diario", false},
      {"M15", unknown_block, 2, 2, "diario", false},
      {"", free, 2, 2, "diario", false},
      {"H2", free, 2, 2, "diario", false},
      {"h1 ", free, 2, 0, "diario", true},
      {"M30", h1_ind, 2, 0, "diario", true},
      {"M30", blank_h1, 2, 0, "diario", false},
      {"M15", exit_only_d1, 1, 1, "diario", false},
      {"H4", nullptr, 1, 1, "4h", false},
      {"M5", nullptr, 2, 0, "diario", false},
      {"H1", nullptr, 2, 0, "diario", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("chart '" + c.chart + "' " + (c.g ? gn::debug_string(*c.g) : std::string("null genome")));
    EXPECT_EQ(cg::grupo_do_fuso(c.g.get(), c.chart), c.grupo);
    EXPECT_EQ(cg::relevancia_do_fuso(c.g.get(), c.chart), c.relevancia);
    EXPECT_EQ(cg::candle_do_corte(c.g.get(), c.chart), c.candle);
    EXPECT_EQ(cg::usa_h1(c.g.get(), c.chart), c.h1);
  }
}

TEST(FusoRelevancia, ExecutionSettingsThatReadTheClock) {
  const std::string ones(24, '1');
  std::string mask = ones;
  mask[3] = '0';
  std::string with_two = ones;
  with_two[0] = '2';
  // A session counts only if it leaves part of the day out: 8 to 16 does, 0 to 24 and 8 to 8 do
  // not. Hours are converted first, so 7.9 becomes 7 and equals an end of 7. A valid 24-character
  // session_hours overrides the start and end hours; one of 23 characters is ignored and 8 to 16
  // applies again.
  const std::vector<std::pair<Json, bool>> cases = {
      {nullptr, false},
      {Json::array({1, 2}), false},
      {7, false},
      {Json::object(), false},
      {{{"session_start_hour", 8}, {"session_end_hour", 16}}, true},
      {{{"session_start_hour", 0}, {"session_end_hour", 24}}, false},
      {{{"session_start_hour", 0}, {"session_end_hour", 30}}, false},
      {{{"session_start_hour", 8}, {"session_end_hour", 8}}, false},
      {{{"session_start_hour", "abc"}, {"session_end_hour", 24}}, false},
      {{{"session_start_hour", " 08 "}, {"session_end_hour", 16}}, true},
      {{{"session_start_hour", 7.9}, {"session_end_hour", 7}}, false},
      {{{"session_start_hour", "7.5"}, {"session_end_hour", 24}}, false},
      {{{"session_start_hour", nullptr}, {"session_end_hour", 24}}, false},
      {{{"session_hours", ones}, {"session_start_hour", 8}, {"session_end_hour", 16}}, false},
      {{{"session_hours", mask}}, true},
      {{{"session_hours", ones.substr(1)}, {"session_start_hour", 8}, {"session_end_hour", 16}}, true},
      {{{"session_hours", with_two}}, false},
      {{{"friday_close", true}}, true},
      {{{"friday_close", 0}}, false},
      {{{"friday_no_entry_hour", 23}}, true},
      {{{"friday_no_entry_hour", 24}}, false},
      {{{"friday_no_entry_hour", 25}}, false},
      {{{"friday_no_entry_hour", "x"}}, false},
      {{{"friday_no_entry_hour", true}}, true},
  };
  // Neither side names a timeframe, so on M15 the relevance is 0 without settings and a 2 can only
  // come from them.
  const auto free = genome_of(gt(ind("EMA"), ind("SMA")));
  for (const auto& [ex, reads] : cases) {
    SCOPED_TRACE(ex.dump());
    EXPECT_EQ(cg::execucao_le_o_relogio(ex), reads);
    EXPECT_EQ(cg::relevancia_do_fuso(free.get(), "M15", ex), reads ? 2 : 0);
  }
  // Group 1 wins whatever the settings say.
  EXPECT_EQ(cg::relevancia_do_fuso(free.get(), "D1", Json{{"friday_close", true}}), 1);
}

TEST(FusoRelevancia, DeepTreesAreWalkedWithoutRecursion) {
  gn::NodePtr cond = gt(ind("RSI"), gn::make_num(50));
  for (int i = 0; i < 200000; ++i) cond = gn::make_logic("NOT", {cond});
  auto deep = genome_of(cond);
  EXPECT_EQ(cg::relevancia_do_fuso(deep.get(), "M15"), 0);
  EXPECT_EQ(cg::candle_do_corte(deep.get(), "M15"), "diario");
  int n = 0;
  cg::Caminhada w(deep.get());
  while (w.proximo()) ++n;
  // The 200000 NOT nodes plus the comparison, its indicator and its number.
  EXPECT_EQ(n, 200000 + 3);
  // Release the chain one link at a time (a recursive release of 200000 links would not fit the
  // stack either).
  deep.reset();
  // The genome's hold is gone by now. next takes the child before the parent is dropped, so each
  // pass frees one node, and the loop ends at the comparison, which is shallow enough to go
  // normally.
  while (cond && cond->is<gn::Logic>()) {
    gn::NodePtr next = cond->as<gn::Logic>()->operands.front();
    cond = std::move(next);
  }
}
