/*
 * Checks the user's metric filters from name to report. Names resolve through an alias table;
 * sanear_filtros drops unusable filters with warnings, while filtro_que_reprovou throws on them
 * and otherwise returns the first filter a result misses. That failure then goes to
 * anotar_reprovacao, which tallies it per metric, and mortes_com_filtros joins the tally with the
 * other death counts and words the reasons. Names are compared in lower case, and metrics of the
 * sealed part are refused.
 */
#include "quarnet/factory/medidas/filtros.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "quarnet/i18n/frases.hpp"

namespace md = quarnet::factory::medidas;
namespace py = quarnet::py;
using py::Json;

namespace {

// Flattens a screen error into its key and its values as compact JSON, so one string comparison
// covers both. An empty result means nothing was thrown.
std::string erro_de(const Json& metrics, const Json& filters) {
  try {
    md::filtro_que_reprovou(metrics, filters);
  } catch (const quarnet::i18n::ErroDeTela& e) {
    return e.chave() + " " + e.valores().dump();
  }
  return "";
}

}  // namespace

TEST(FilterMetrics, AliasTableFromTheBaseNames) {
  const auto& t = md::filter_metrics();
  EXPECT_EQ(t.size(), 205u);
  // The table is a list of pairs, so a repeated name would not show in its size; the set exposes
  // it.
  std::set<std::string> nomes;
  for (const auto& [nome, chave] : t) nomes.insert(nome);
  EXPECT_EQ(nomes.size(), 205u);  // no added name collides with another
  struct Case {
    const char *nome, *chave;
  };
  // An alias can point to a key of another name or to a dotted path into a nested result.
  // trades_oos, for example, reads n_trades_oos, the name under which the per-slice metrics store
  // the count.
  const Case cases[] = {{"profit_factor", "pf"},
                        {"pf_is", "pf_is"},
                        {"pf_oos", "pf_oos"},
                        {"trades_oos", "n_trades_oos"},
                        {"max_dd_usd_is", "max_dd_money_is"},
                        {"ruin_pct", "mc_shuffle.ruin_pct"},
                        {"wf_profitable", "walk_forward.pct_profitable_runs"},
                        {"trades_dia", "trades_per_day"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    // Must be an ASSERT: the next line dereferences the pointer, which is null for an unknown
    // name.
    ASSERT_NE(md::filter_metric_key(c.nome), nullptr);
    EXPECT_EQ(*md::filter_metric_key(c.nome), c.chave);
  }
  // Some metrics have no per-slice form, so adding a suffix to them gives no name. Sealed names
  // are absent from the table as well.
  for (const char* sem : {"ruin_pct_is", "plato_oos", "mc_profitable_is", "oos2_pf"}) {
    SCOPED_TRACE(sem);
    EXPECT_EQ(md::filter_metric_key(sem), nullptr);
  }
}

TEST(SanearFiltros, DropsSealedAndUnknownNamesWithWarnings) {
  const auto [vazio1, av1] = md::sanear_filtros(nullptr);
  EXPECT_TRUE(vazio1.empty());
  EXPECT_TRUE(av1.empty());
  const auto filters = Json::parse(R"([{"metric": "PF", "value": 1.3}, {"metric": "OOS2_PF", "value": 1},
      {"value": 2}, {"metric": "lucro", "op": "<", "value": "10"}, {"metric": "nada"}])");
  const auto [limpos, avisos] = md::sanear_filtros(filters);
  // Kept filters come back untouched: "PF" stays in upper case and "10" stays text, as reading the
  // number is left to the judging step.
  EXPECT_EQ(limpos, Json::array({filters[0], filters[3]}));
  ASSERT_EQ(avisos.size(), 3u);
  // oos2_pf is not in the alias table either, so the sealed check has to come before the unknown
  // one for this warning to appear. Warnings follow the order of the filters and carry the
  // lower-case name; a filter without a metric is reported with an empty one.
  EXPECT_EQ(avisos[0], (md::AvisoDeFiltro{"job.filtro.selada", {{"nome", "oos2_pf"}}}));
  EXPECT_EQ(avisos[1], (md::AvisoDeFiltro{"job.filtro.inexistente", {{"nome", ""}}}));
  EXPECT_EQ(avisos[2], (md::AvisoDeFiltro{"job.filtro.inexistente", {{"nome", "nada"}}}));
}

TEST(FiltroQueReprovou, JudgesTheFirstFilterThatFails) {
  struct Case {
    const char* metrics;
    const char* filters;
    const char* failed;  // "" when every filter holds
  };
  // A missing op means >=. An absent or null metric is looked up again under the "is_oos." prefix,
  // and if that fails too the filter is skipped, not failed. Filters with an unknown op or a value
  // that is no number are skipped as well, though text such as " 1.5 " is read as 1.5. The
  // returned filter keeps its own spelling, with _val set to the measured value over any _val it
  // already had. In the last case pf fails first, so the sealed name behind it is never reached
  // and does not throw.
  const Case cases[] = {
      {R"({"pf": 1.2})", R"([{"metric": "pf", "op": ">=", "value": 1.3}])",
       R"({"metric": "pf", "op": ">=", "value": 1.3, "_val": 1.2})"},
      {R"({"pf": 1.3})", R"([{"metric": "pf", "op": ">=", "value": 1.3}])", ""},
      {R"({"pf": 1.3})", R"([{"metric": "pf", "op": ">", "value": 1.3}])",
       R"({"metric": "pf", "op": ">", "value": 1.3, "_val": 1.3})"},
      {R"({"pf": 1.3})", R"([{"metric": "PROFIT_FACTOR", "value": 1.5}])",
       R"({"metric": "PROFIT_FACTOR", "value": 1.5, "_val": 1.3})"},
      {R"({"is_oos.pf": 1.0})", R"([{"metric": "pf", "value": 1.1}])",
       R"({"metric": "pf", "value": 1.1, "_val": 1.0})"},
      {R"({"pf": null, "is_oos.pf": 2.0})", R"([{"metric": "pf", "value": 1.1}])", ""},
      {R"({})", R"([{"metric": "pf", "value": 1.1}])", ""},
      {R"({"pf": 1.0})",
       R"([{"metric": "pf", "value": null}, {"metric": "pf"}, {"metric": "pf", "value": "abc"}])", ""},
      {R"({"pf": 1.0})", R"([{"metric": "pf", "value": " 1.5 "}])",
       R"({"metric": "pf", "value": " 1.5 ", "_val": 1.0})"},
      {R"({"pf": 1.0})", R"([{"metric": "pf", "op": "==", "value": 5}])", ""},
      {R"({"max_dd_money": 350})", R"([{"metric": "rebaixamento", "op": "<=", "value": 300}])",
       R"({"metric": "rebaixamento", "op": "<=", "value": 300, "_val": 350})"},
      {R"({"pf": 1.0, "_val": 9})", R"([{"metric": "pf", "value": 2, "_val": 7}])",
       R"({"metric": "pf", "value": 2, "_val": 1.0})"},
      // Text, lists and objects count as absent; truth values as 0 and 1.
      {R"({"pf": "3", "is_oos.pf": 1.0})", R"([{"metric": "pf", "value": 2}])",
       R"({"metric": "pf", "value": 2, "_val": 1.0})"},
      {R"({"pf": [5]})", R"([{"metric": "pf", "value": 2}])", ""},
      {R"({"plato": true})", R"([{"metric": "plato", "op": "<", "value": 0.5}])",
       R"({"metric": "plato", "op": "<", "value": 0.5, "_val": true})"},
      {R"({"pf": 1.0})", R"([{"metric": "pf", "value": true}])", ""},
      {R"({"pf": 1.0})", R"([{"metric": "pf", "value": 2}, {"metric": "oos2_pf", "value": 1}])",
       R"({"metric": "pf", "value": 2, "_val": 1.0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.metrics) + " " + c.filters);
    const auto filters = Json::parse(c.filters);
    const auto r = md::filtro_que_reprovou(Json::parse(c.metrics), filters);
    if (*c.failed) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, Json::parse(c.failed));
    } else {
      EXPECT_FALSE(r.has_value());
    }
    // passes_filters must agree with the detailed answer: true exactly when no failed filter is
    // returned.
    EXPECT_EQ(md::passes_filters(Json::parse(c.metrics), filters), !*c.failed);
    EXPECT_EQ(filters, Json::parse(c.filters));  // the list is never changed
  }
  EXPECT_TRUE(md::passes_filters(Json::parse(R"({"pf": 0})"), Json::array()));
}

TEST(FiltroQueReprovou, NanFailsEveryOperator) {
  for (const char* op : {">=", ">", "<=", "<"}) {
    SCOPED_TRACE(op);
    // JSON text has no NaN, so the metric is built in code. Comparisons with NaN are false, so a
    // filter has to be judged by whether its condition holds; testing for the opposite condition
    // would let NaN through.
    Json m = {{"pf", std::nan("")}};
    const auto r = md::filtro_que_reprovou(m, Json::array({{{"metric", "pf"}, {"op", op}, {"value", 1}}}));
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(std::isnan((*r)["_val"].get<double>()));
    // The same rule from the other side: the text "nan" is read as a number and no metric can
    // satisfy it.
    EXPECT_TRUE(md::filtro_que_reprovou({{"pf", 1.0}},
                                        Json::array({{{"metric", "pf"}, {"op", op}, {"value", "nan"}}})));
  }
}

TEST(FiltroQueReprovou, SealedAndUnknownNamesAreScreenErrors) {
  // The metrics are empty here, so the name is checked before any value is looked up. A filter
  // that would be skipped for lack of data still throws if its name is sealed.
  EXPECT_EQ(erro_de({}, Json::parse(R"([{"metric": "Pf_OOS2", "value": 1}])")),
            R"(erro.filtro_selado {"metrica":"pf_oos2"})");
  const auto e = erro_de({}, Json::parse(R"([{"value": 1}])"));
  // A search for the prefix at position 0 is a starts-with test. The message lists the valid names
  // in alphabetical order, so its start, a middle stretch and its end are checked instead of the
  // whole list.
  EXPECT_EQ(e.rfind(R"(erro.filtro_desconhecido {"metrica":"","validas":"avg_consec_losses, )", 0), 0u) << e;
  EXPECT_NE(e.find(", wf_profitable, win, "), std::string::npos);
  EXPECT_NE(e.find(", winrate_oos\"}"), std::string::npos);
}

TEST(AnotarReprovacao, KeepsTheBestMiss) {
  struct Falha {
    const char* filtro;
  };
  struct Case {
    std::vector<const char*> falhas;
    const char* bucket;
    const char* entrada;
  };
  // The best miss is the value nearest to passing: the highest for >= (1.25 over 1.1) and the
  // lowest for <= (32 under 35). Operator and target come from the first failure in the bucket, so
  // the later "<" and 20 change nothing but the count and the best. A value that is no number is
  // counted without setting a best, and true counts as 1.0. Without a metric the bucket is
  // "filtro:?".
  const Case cases[] = {
      {{R"({"metric": "pf", "op": ">=", "value": 1.3, "_val": 1.1})",
        R"({"metric": "pf", "op": ">=", "value": 1.3, "_val": 1.25})",
        R"({"metric": "pf", "op": ">=", "value": 1.3, "_val": 1.25})"},
       "filtro:pf",
       R"({"n": 3, "op": ">=", "alvo": 1.3, "metrica": "pf", "melhor": 1.25})"},
      {{R"({"metric": "Max_DD_Pct", "op": "<=", "value": 30, "_val": 35})",
        R"({"metric": "max_dd_pct", "op": "<", "value": 20, "_val": 32})"},
       "filtro:max_dd_pct",
       R"({"n": 2, "op": "<=", "alvo": 30, "metrica": "max_dd_pct", "melhor": 32.0})"},
      {{R"({"metric": "pf", "value": 1.3, "_val": "x"})", R"({"metric": "pf", "value": 1.3})"},
       "filtro:pf",
       R"({"n": 2, "op": ">=", "alvo": 1.3, "metrica": "pf", "melhor": null})"},
      {{R"({"op": ">", "_val": true})"},
       "filtro:?",
       R"({"n": 1, "op": ">", "alvo": null, "metrica": "?", "melhor": 1.0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bucket);
    Json tally = Json::object();
    // The tally is changed in place and grows over the calls, so the order of the failures is part
    // of the case.
    for (const char* f : c.falhas) EXPECT_EQ(md::anotar_reprovacao(tally, Json::parse(f)), c.bucket);
    EXPECT_EQ(tally, Json({{c.bucket, Json::parse(c.entrada)}}));
  }
  Json tally = Json::object();
  // No failure, or an empty one, returns an empty bucket name and must not create an entry.
  EXPECT_EQ(md::anotar_reprovacao(tally, std::nullopt), "");
  EXPECT_EQ(md::anotar_reprovacao(tally, Json::object()), "");
  EXPECT_TRUE(tally.empty());
}

TEST(MortesComFiltros, MergesBucketsWithTheirReasons) {
  const auto [c0, r0] = md::mortes_com_filtros(nullptr, nullptr);
  EXPECT_TRUE(c0.empty());
  EXPECT_TRUE(r0.empty());
  const Json deaths = {{"is_oos", 5}};
  // A null n counts as 0 but keeps its bucket. In the reasons the best is rounded to four
  // decimals, 1.21428 to 1.2143, and written as a float, 100 to 100.0. A missing best becomes "-",
  // and a text target appears without quotes.
  const Json tally = Json::parse(R"({
      "filtro:pf": {"n": 3, "op": ">=", "alvo": 1.3, "metrica": "pf", "melhor": 1.21428},
      "filtro:max_dd_money": {"n": 1, "op": "<=", "alvo": 100, "metrica": "max_dd_money", "melhor": 100},
      "filtro:net": {"n": null, "op": ">", "alvo": "5", "metrica": "net", "melhor": null}})");
  const auto [counts, reasons] = md::mortes_com_filtros(deaths, tally);
  EXPECT_EQ(counts,
            Json::parse(R"({"is_oos": 5, "filtro:pf": 3, "filtro:max_dd_money": 1, "filtro:net": 0})"));
  // is_oos has a count but no reason, since reasons are made from the filter tally alone.
  EXPECT_EQ(reasons, Json::parse(R"({"filtro:pf": "pf >= 1.3 | melhor 1.2143",
      "filtro:max_dd_money": "max_dd_money <= 100 | melhor 100.0", "filtro:net": "net > 5 | melhor -"})"));
  // The merge works on its own copy; the caller's death counts keep their single entry.
  EXPECT_EQ(deaths, Json({{"is_oos", 5}}));
}
