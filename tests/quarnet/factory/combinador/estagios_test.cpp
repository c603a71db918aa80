// Member preparation, the creator's filters, stage one and stage two on small hand-made members.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "quarnet/factory/combinador/estagio1.hpp"
#include "quarnet/factory/combinador/estagio2.hpp"
#include "quarnet/factory/combinador/filtros.hpp"
#include "quarnet/factory/combinador/membros.hpp"
#include "quarnet/py/described.hpp"
#include "quarnet/py/errors.hpp"
#include "support/testing.hpp"

namespace quarnet::factory::combinador {
namespace {

using py::Json;
// Stand for the values that reach the code from empty statistics or divisions; tests for NaN need
// std::isnan, since NaN is not equal to itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- Member preparation ---------------------------------------------------------------------------

// Each operator a filter may name, both ways; any other text is Other, which never rejects.
TEST(Filtros, CadaOperadorPeloSeuTexto) {
  struct Caso {
    Op op;
    std::string_view texto;
  };
  const Caso casos[] = {{Op::Ge, ">="}, {Op::Gt, ">"}, {Op::Le, "<="}, {Op::Lt, "<"}};
  // Ties the cases to the operator table: an operator added there without a row here fails at this
  // line.
  EXPECT_EQ(std::size(casos), OP_TEXTS.size());
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(op_de_texto(c.texto), c.op);
    EXPECT_EQ(py::enum_text(OP_TEXTS, c.op), c.texto);
  }
  EXPECT_EQ(op_de_texto("=="), Op::Other);
  // The text is matched exactly, with no trimming, so a leading space already makes it Other. Such
  // a filter then holds for any pair of numbers, as the last check shows.
  EXPECT_EQ(op_de_texto(" >="), Op::Other);
  EXPECT_EQ(op_de_texto(""), Op::Other);
  EXPECT_TRUE(compara(1.0, 2.0, Op::Other));
}

TEST(PrepararMembros, DaysMatrixAndCorrelation) {
  // Days are out of order on purpose, member 11 has null in place of a series and member 13, asked
  // for below, has no entry at all.
  const std::map<int64_t, Json> daily = {
      {7, Json{{"2024-01-03", 2.0}, {"2024-01-02", 1.0}}},
      {9, Json{{"2024-01-04", 4.0}, {"2024-01-03", 3.0}, {"2024-01-05", nullptr}}},
      {11, nullptr}};
  // The correlation input covers two of the four members. The other rows and columns have to come
  // out as NaN, meaning unknown, and not as 0, which would read as uncorrelated.
  const MembrosPreparados p = preparar_membros({7, 9, 11, 13}, daily, Json{{1.0, 0.5}, {0.5, 1.0}});
  // The columns are the sorted union of the members' days. "2024-01-05" is there although its only
  // value is null, so a key is enough to make a column.
  EXPECT_EQ(p.dias, (std::vector<std::string>{"2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05"}));
  ASSERT_EQ(p.colunas, 4u);
  // The matrix is stored row by row, one member after another. Row 0 is member 7 with 1 and 2 on
  // the first two days, row 1 is member 9 with 3 and 4 on the middle two; a day without a value
  // counts as 0.
  EXPECT_EQ(std::vector<double>(p.matriz.begin(), p.matriz.begin() + 8),
            (std::vector<double>{1.0, 2.0, 0.0, 0.0, 0.0, 3.0, 4.0, 0.0}));
  for (std::size_t j = 8; j < 16; ++j) EXPECT_EQ(p.matriz[j], 0.0);
  EXPECT_EQ(p.correlacao(0, 1), 0.5);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(std::isnan(p.correlacao(i, 2)));
    EXPECT_TRUE(std::isnan(p.correlacao(3, i)));
  }
}

// With no days the matrix still has one column of zeros, so code that walks the columns has
// something to read. Two members then give 2 x 1 cells.
TEST(PrepararMembros, EdgeCases) {
  struct Caso {
    const char* nome;
    std::vector<int64_t> sids;
    std::map<int64_t, Json> daily;
    Json corr;
    std::size_t dias, colunas;
    int nans;  // NaN entries in corr
  };
  // In the last row null, NaN and infinity all become NaN, leaving 1.0 as the single usable entry,
  // hence 3.
  const Caso casos[] = {
      {"no member has a day", {1, 2}, {{1, Json::object()}}, nullptr, 0, 1, 4},
      {"no members", {}, {}, nullptr, 0, 1, 0},
      {"null, NaN and infinite correlations", {1, 2}, {}, Json{{1.0, nullptr}, {kNaN, kInf}}, 0, 1, 3},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const MembrosPreparados p = preparar_membros(c.sids, c.daily, c.corr);
    EXPECT_EQ(p.dias.size(), c.dias);
    EXPECT_EQ(p.colunas, c.colunas);
    EXPECT_EQ(p.matriz.size(), c.sids.size() * c.colunas);
    for (double v : p.matriz) EXPECT_EQ(v, 0.0);
    // Checked with ASSERT because a wrong size would make the NaN count below meaningless.
    ASSERT_EQ(p.corr.size(), c.sids.size() * c.sids.size());
    int nans = 0;
    for (double v : p.corr) nans += std::isnan(v);
    EXPECT_EQ(nans, c.nans);
  }
}

TEST(PrepararMembros, NanDayValueKeptAndTextValueRaises) {
  const MembrosPreparados p = preparar_membros({1}, {{1, Json{{"d", kNaN}}}}, nullptr);
  // A NaN given as a number stays NaN, while a null became 0 in the test above: the two are not
  // interchangeable.
  EXPECT_TRUE(std::isnan(p.matriz[0]));
  EXPECT_THROW(preparar_membros({1}, {{1, Json{{"d", "abc"}}}}, nullptr), py::ValueError);
  const double m[] = {1.0, 0.3, 0.3, 1.0};
  // The second form of input is a plain row-by-row array with its side length, here 2. It must
  // give the same reading as the JSON form.
  const MembrosPreparados q = preparar_membros({1, 2}, {}, CorrelacaoDeEntrada{m, 2});
  EXPECT_EQ(q.correlacao(1, 0), 0.3);
}

// ---- Filters --------------------------------------------------------------------------------------

Json filtro(Json metric, Json op, Json value) {
  // A null argument leaves its key out altogether, so a row can describe a filter without an
  // operator or threshold. Starting from an empty object keeps the result an object even if all
  // three are null.
  Json f = Json::object();
  if (!metric.is_null()) f["metric"] = metric;
  if (!op.is_null()) f["op"] = op;
  if (!value.is_null()) f["value"] = value;
  return f;
}

// Filters are tried in order and the first failure ends the pass. The reason returned is the
// resolved key and not the name typed in: "rebaixamento" with 50 < 10 fails as "max_dd_money".
// Filters after a failure are not even resolved, so an unknown name there does not raise.
TEST(FiltrosDoCriador, PassaFiltros) {
  const Json m = {{"net_money", 0.0}, {"max_dd_money", 50.0}, {"retdd", 1.5}, {"pf", kNaN}, {"win", nullptr}};
  struct Caso {
    const char* nome;
    Json filtros;
    bool passou;
    std::string motivo;
  };
  // Anything that cannot be compared is skipped and so passes: a missing or null metric, a missing
  // threshold, a text that is no number. NaN is different, being a present value: it fails each of
  // the four operators, because comparisons with NaN are false, and passes only under an unknown
  // one. A missing operator means ">=", so 1.5 fails against 1.6.
  const Caso casos[] = {
      {"absent list", nullptr, true, ""},
      {"empty list", Json::array(), true, ""},
      {"net_money > 0 fails on 0", Json::array({filtro("net_money", ">", 0)}), false, "net_money"},
      {"net_money >= 0 passes", Json::array({filtro("net_money", ">=", 0)}), true, ""},
      {"LUCRO resolves to net_money", Json::array({filtro("LUCRO", ">", 0)}), false, "net_money"},
      {"rebaixamento names its key", Json::array({filtro("rebaixamento", "<", 10)}), false, "max_dd_money"},
      {"first failure wins", Json::array({filtro("retdd", ">", 2), filtro("net_money", ">", 1)}), false, "retdd"},
      {"unresolved after a failure does not raise",
       Json::array({filtro("net_money", ">", 1), filtro("zzz", ">", 1)}), false, "net_money"},
      {"missing metric skips", Json::array({filtro("expectancy_money", ">", 1)}), true, ""},
      {"null metric skips", Json::array({filtro("win", ">", 1)}), true, ""},
      {"text threshold is a number", Json::array({filtro("retdd", ">=", "1.50")}), true, ""},
      {"text threshold not a number skips", Json::array({filtro("retdd", ">=", "abc")}), true, ""},
      {"absent threshold skips", Json::array({filtro("retdd", ">=", nullptr)}), true, ""},
      {"absent op is >=", Json::array({filtro("retdd", nullptr, 1.6)}), false, "retdd"},
      {"unknown op holds", Json::array({filtro("retdd", "==", 9)}), true, ""},
      {"NaN fails >=", Json::array({filtro("pf", ">=", 0)}), false, "pf"},
      {"NaN fails <", Json::array({filtro("pf", "<", 0)}), false, "pf"},
      {"NaN passes another op", Json::array({filtro("pf", "!=", 0)}), true, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.nome) + " " + c.filtros.dump());
    // The minimal alias table has no "pf" or "win": hand in one that does.
    static const TabelaDeAliases tabela = [] {
      // Built once, as a static, and extended from a copy so the shared minimal table is left
      // alone. It has to outlive the test because usar_aliases keeps the address of the table it
      // is given.
      TabelaDeAliases t = ALIASES_MINIMOS();
      t.emplace_back("pf", "pf");
      t.emplace_back("win", "win");
      return t;
    }();
    // The table in use is global state that survives into later tests, so a test that depends on
    // certain names installs its own first.
    usar_aliases(tabela);
    const auto [passou, motivo] = passa_filtros(m, c.filtros);
    EXPECT_EQ(passou, c.passou);
    EXPECT_EQ(motivo, c.motivo);
  }
}

// Names are not trimmed, so " lucro" with its space is unknown, and so is the empty name. An
// unknown name raises, unlike an unknown operator, which lets the filter hold.
TEST(FiltrosDoCriador, UnresolvedNameRaisesAValueErrorNotAScreenError) {
  for (const char* nome : {" lucro", "plato_x", ""}) {
    SCOPED_TRACE(nome);
    EXPECT_THROW(passa_filtros(Json{{"net_money", 1.0}}, Json::array({filtro(nome, ">", 0)})), py::ValueError);
  }
  // A filter without any metric key is treated like an unknown name, even when there are no
  // metrics to test.
  EXPECT_THROW(passa_filtros(Json::object(), Json::array({Json{{"op", ">"}}})), py::ValueError);
  // A metric present but not a number raises as float() would.
  EXPECT_THROW(passa_filtros(Json{{"net_money", "x"}}, Json::array({filtro("net_money", ">", 0)})),
               py::ValueError);
}

// Splits the filters into those that the daily curve can decide and the rest. Direction counts as
// well as name: dd_money goes to the daily group with "<=" but not with ">=", and lucro with "<"
// stays behind too. A missing operator counts as ">=", which puts retdd_money among the daily
// ones.
TEST(FiltrosDoCriador, SepararFiltros) {
  const Json f_dd_le = filtro("dd_money", "<=", 5), f_dd_ge = filtro("dd_money", ">=", 5),
             f_retdd_money = filtro("retdd_money", nullptr, 1), f_retdd = filtro("retdd", ">", 1),
             f_desconhecido = filtro("nada", ">", 1), f_lucro_lt = filtro("lucro", "<", 1);
  const auto [diarios, outros] =
      separar_filtros(Json::array({f_dd_le, f_dd_ge, f_retdd_money, f_retdd, f_desconhecido, f_lucro_lt}));
  // Both groups keep the input order and the filters unchanged, alias names included. The unknown
  // name lands in the second group without raising.
  EXPECT_EQ(diarios, Json::array({f_dd_le, f_retdd_money}));
  EXPECT_EQ(outros, Json::array({f_dd_ge, f_retdd, f_desconhecido, f_lucro_lt}));
  const auto [d0, o0] = separar_filtros(nullptr);
  EXPECT_TRUE(d0.empty());
  EXPECT_TRUE(o0.empty());
  EXPECT_TRUE(filtros_sem_voto(nullptr).empty());
}

TEST(FiltrosDoCriador, FiltrosSemVotoWithTheFullTable) {
  static const TabelaDeAliases tabela = {{"plato", "plato"},   {"upi", "upi"},   {"wf_profitable", "walk_forward.pct_profitable_runs"},
                                         {"sharpe", "sharpe"}, {"trades", "n_trades"}, {"kratio", "k_ratio"}};
  usar_aliases(tabela);
  // Compares addresses: the table is used in place and not copied, so it must live as long as
  // anything may look up a name.
  EXPECT_EQ(&aliases(), &tabela);
  struct Caso {
    const char* nome;
    bool sem_voto;
  };
  // A filter has no vote when its name does not lead to a stage-two key. "pf_money" is such a key,
  // yet it is listed as without a vote because this table has no entry for it. "KRatio" resolves
  // to "k_ratio", so case is ignored.
  for (const Caso c : {Caso{"plato", true}, Caso{"upi", true}, Caso{"wf_profitable", true}, Caso{"pf_money", true},
                       Caso{"sharpe", false}, Caso{"trades", false}, Caso{"KRatio", false}}) {
    SCOPED_TRACE(c.nome);
    const Json f = filtro(c.nome, ">", 1);
    EXPECT_EQ(filtros_sem_voto(Json::array({f})).size(), c.sem_voto ? 1u : 0u);
  }
  // Names come back sorted and without duplicates; a filter without a metric appears as "?", which
  // sorts before the letters.
  EXPECT_EQ(nomes_dos_filtros(Json::array({filtro("upi", ">", 1), filtro("plato", ">", 1), filtro("upi", "<", 2),
                                           Json{{"value", 1}}})),
            (std::vector<std::string>{"?", "plato", "upi"}));
}

TEST(FiltrosDoCriador, StageTwoKeysAreTheFortyFiveSorted) {
  EXPECT_TRUE(std::is_sorted(CHAVES_ESTAGIO2.begin(), CHAVES_ESTAGIO2.end()));
  EXPECT_TRUE(chave_estagio2("pf_money"));
  EXPECT_FALSE(chave_estagio2("plato"));
}

// ---- Stage one ------------------------------------------------------------------------------------

MembrosPreparados tres_membros() {
  // Correlations 0.2 (0-1), NaN (0-2), -0.85 (1-2); members' days.
  const Json corr = {{1.0, 0.2, nullptr}, {0.2, 1.0, -0.85}, {nullptr, -0.85, 1.0}};
  // Summed over all three members the days give -5, 4 and 5, so the curve runs -5, -1, 4. That is
  // a net of 4 and a fall of 5 from the starting level of 0, hence the ratio 0.8 expected below.
  return preparar_membros({1, 2, 3},
                          {{1, Json{{"d1", -5.0}, {"d2", 3.0}, {"d3", 4.0}}},
                           {2, Json{{"d1", 1.0}, {"d2", 1.0}, {"d3", 1.0}}},
                           {3, Json{{"d1", -1.0}, {"d2", 0.0}, {"d3", 0.0}}}},
                          corr);
}

// The correlation check comes first and a refusal there skips the curve, so only the pair counters
// are reported. Otherwise net, drawdown and their ratio are filled in even when a daily filter
// then refuses.
TEST(GateEstagio1, Cases) {
  const MembrosPreparados p = tres_membros();
  struct Caso {
    const char* nome;
    std::vector<int32_t> combo;
    std::optional<double> max_corr;
    Json diarios;
    bool passou;
    std::string motivo;
    int64_t validos, totais;
    Json curva;  // [net, dd, retdd] or null when absent
  };
  // The limit applies to the absolute correlation and is inclusive: -0.85 is refused at 0.8 and
  // passes at 0.85. A NaN pair counts in the total but not among the valid ones, giving 2 of 3 for
  // the full group. A curve that never falls has the ratio 0, so member 1 with a net of 3 fails a
  // minimum of 1.
  const Caso casos[] = {
      {"one member skips the correlation", {0}, 0.0, nullptr, true, "", 0, 0, {2.0, 5.0, 0.4}},
      {"-0.85 beyond 0.8", {0, 1, 2}, 0.8, nullptr, false, "correlacao", 2, 3, nullptr},
      {"0.85 at the limit passes", {0, 1, 2}, 0.85, nullptr, true, "", 2, 3, {4.0, 5.0, 0.8}},
      {"no limit", {0, 1, 2}, std::nullopt, nullptr, true, "", 2, 3, {4.0, 5.0, 0.8}},
      {"NaN pair never refuses", {0, 2}, 0.0, nullptr, true, "", 0, 1, {1.0, 6.0, 1.0 / 6.0}},
      {"never falls: retdd 0", {1}, std::nullopt, Json::array({filtro("retdd_money", ">=", 1.0)}), false,
       "retdd_money", 0, 0, {3.0, 0.0, 0.0}},
      {"lucro > '100' as net_money", {0}, std::nullopt, Json::array({filtro("lucro", ">", "100")}), false,
       "net_money", 0, 0, {2.0, 5.0, 0.4}},
      {"net_money < is left to stage two", {0}, std::nullopt, Json::array({filtro("net_money", "<", 100)}), true, "",
       0, 0, {2.0, 5.0, 0.4}},
      {"absent or unreadable threshold skipped", {0}, std::nullopt,
       Json::array({filtro("net_money", ">", nullptr), filtro("net_money", ">", "abc")}), true, "", 0, 0,
       {2.0, 5.0, 0.4}},
      {"first failing daily filter wins", {0}, std::nullopt,
       Json::array({filtro("dd_money", "<", 1), filtro("net_money", ">", 10)}), false, "max_dd_money", 0, 0,
       {2.0, 5.0, 0.4}},
  };
  // Needed because an earlier test may have left another alias table in place, and names such as
  // "lucro" are resolved here.
  usar_aliases(ALIASES_MINIMOS());
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const ResultadoEstagio1 r = gate_estagio1(c.combo, p, c.max_corr, c.diarios);
    EXPECT_EQ(r.passou, c.passou);
    EXPECT_EQ(r.motivo, c.motivo);
    const Json e = r.extras();
    EXPECT_EQ(e["pares_validos"], c.validos);
    EXPECT_EQ(e["pares_totais"], c.totais);
    if (c.curva.is_null()) {
      // The two counters alone: the curve keys are left out and not set to null or 0.
      EXPECT_EQ(e.size(), 2u);
    } else {
      ASSERT_EQ(e.size(), 5u);
      EXPECT_DOUBLE_EQ(e["net_money"].get<double>(), c.curva[0].get<double>());
      EXPECT_DOUBLE_EQ(e["max_dd_money"].get<double>(), c.curva[1].get<double>());
      EXPECT_DOUBLE_EQ(e["retdd_money"].get<double>(), c.curva[2].get<double>());
    }
  }
}

// Bitwise equality, NaN equal to NaN.
bool mesmo(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// numpy's reading of the combined curve, written plainly: the rows summed day by day, the running
// sum from 0.0, running maxima that carry a NaN through.
std::pair<double, double> curva_de_referencia(const std::vector<int32_t>& combo, const MembrosPreparados& p) {
  // The peak starts at 0 and not at the first day's value, so a loss on day one already counts as
  // drawdown.
  double curva = 0.0, pico = 0.0, dd = 0.0;
  // std::max would keep or drop a NaN depending on which argument holds it, because its comparison
  // is false either way. Testing for NaN first makes it stick once it has appeared.
  const auto maximo = [](double a, double b) { return std::isnan(a) || std::isnan(b) ? kNaN : std::max(a, b); };
  for (std::size_t j = 0; j < p.colunas; ++j) {
    double v = p.em(static_cast<std::size_t>(combo[0]), j);
    // Rows are added in the order of the combination. Floating-point addition is not associative,
    // and the results are compared bit by bit, so another order could differ in the last digit.
    for (std::size_t r = 1; r < combo.size(); ++r) v += p.em(static_cast<std::size_t>(combo[r]), j);
    curva += v;
    // The peak has to be raised before the fall is measured, or a new high would give a negative
    // drawdown.
    pico = maximo(pico, curva);
    dd = maximo(dd, pico - curva);
  }
  return {curva, dd};
}

TEST(GateEstagio1, CurveMatchesNumpysReadingWithNanInfinitiesAndZeros) {
  // Members with few days, negative zeros, NaN, infinities and days that cancel out; sizes 1 to 10
  // (the fused pass up to 8 members, the two-pass one beyond).
  for (const uint64_t semente : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(semente);
    std::mt19937_64 rng(semente);
    std::map<int64_t, Json> daily;
    std::vector<int64_t> sids;
    for (int i = 0; i < 10; ++i) {
      sids.push_back(i);
      Json s = Json::object();
      for (int d = 0; d < 400; ++d) {
        // Out of a hundred values 30 give an ordinary day and at most four more a special one, so
        // about two thirds of the days are missing from each member's series. NaN comes only with
        // seed 4 and infinities only with seed 3, so the first two seeds test finite curves alone.
        const auto sorte = rng() % 100;
        const std::string dia = fmt::format("d{:03}", d);
        // Division by 7 gives values that have no exact binary form, which makes rounding
        // differences between two ways of summing visible.
        if (sorte < 30) s[dia] = static_cast<double>(static_cast<int>(rng() % 2001) - 1000) / 7.0;
        else if (sorte == 30) s[dia] = -0.0;
        else if (sorte == 31 && semente == 4 && d > 300) s[dia] = kNaN;
        else if (sorte == 32 && semente == 3 && d > 200) s[dia] = (rng() % 2) ? kInf : -kInf;
        else if (sorte == 33) s[dia] = i % 2 ? 2.5 : -2.5;
      }
      daily[i] = std::move(s);
    }
    const MembrosPreparados p = preparar_membros(sids, daily, nullptr);
    // One scratch buffer serves all calls with different sizes, so values left over from an
    // earlier combination must not reach a later result.
    std::vector<double> rascunho;
    int nans = 0;
    for (int k = 1; k <= 10; ++k) {
      for (int vez = 0; vez < 10; ++vez) {
        std::vector<int32_t> combo;
        for (int32_t m = 0; m < 10; ++m) combo.push_back(m);
        // Shuffling all ten and cutting to k gives k different members in random order, which the
        // fast path must add in that same order.
        std::shuffle(combo.begin(), combo.end(), rng);
        combo.resize(static_cast<std::size_t>(k));
        const auto r = gate_estagio1(combo, p, std::nullopt, {}, rascunho);
        const auto [net, dd] = curva_de_referencia(combo, p);
        ASSERT_TRUE(mesmo(r.net_money, net)) << k << " " << r.net_money << " " << net;
        ASSERT_TRUE(mesmo(r.max_dd_money, dd)) << k << " " << r.max_dd_money << " " << dd;
        // An infinite curve meets an infinite peak, and infinity minus infinity is NaN, so seed 3
        // yields NaN drawdowns without any NaN in its data.
        nans += std::isnan(dd);
      }
    }
    if (semente >= 3) {
      EXPECT_GT(nans, 0) << "the NaN and infinity days were met";
    }
  }
}

// ---- Stage two ------------------------------------------------------------------------------------

Json trade(const char* entrada, const char* saida, double pnl, double r, double mae = 0.0) {
  // pnl in money and the R multiple are given separately and need not agree, which lets a case
  // steer the money metrics and the R metrics apart.
  return Json{{"entry_time", entrada}, {"exit_time", saida}, {"pnl", pnl}, {"mae", mae}, {"mfe", 0.0},
              {"r", r},                {"bars", 3}};
}

TradesPorPosicao membros_de(std::initializer_list<Json> listas) {
  // Each list becomes the trades of one position, in the order given, and combinations refer to
  // members by that position.
  TradesPorPosicao out;
  for (const Json& l : listas) out.push_back(ler_trades(l));
  return out;
}

TEST(MetricasEstagio2, NoTradesGivesTheElevenKeys) {
  // A capital of 0 and an absent one both fall back to 1000; only a real amount such as 500 is
  // used as it is.
  for (const std::optional<double> capital : {std::optional<double>(0.0), std::optional<double>(), std::optional<double>(500.0)}) {
    SCOPED_TRACE(capital.value_or(-1));
    // Position 5 lies beyond the two members handed in, and the second member is null. Both count
    // as members without trades and raise nothing.
    const Json m = metricas_estagio2(std::vector<int32_t>{0, 1, 5}, membros_de({Json::array(), nullptr}), capital);
    ASSERT_EQ(m.size(), 11u);
    EXPECT_EQ(m["final_equity"], capital && *capital ? *capital : 1000.0);
    EXPECT_EQ(m["n_trades"], 0);
  }
}

// In the first row a result of 0 counts as a loss: the losses average (0 - 1) / 2 = -0.5, the
// payoff is 2 / 0.5 = 4 and the losing run is 2. Without losses payoff and pf read 99. A curve
// that never falls gives retdd the sum of R, 1.5, but gives retdd_money 0. The straight curve
// starts from 1000, so 15 of profit is 1.5 percent.
TEST(MetricasEstagio2, WorkedExamples) {
  struct Caso {
    const char* nome;
    TradesPorPosicao membros;
    std::vector<int32_t> combo;
    Json esperado;
    std::vector<const char*> ausentes;
  };
  const Caso casos[] = {
      {"R of 2, 0, -1",
       membros_de({Json::array({trade("2024-01-01 10:00", "2024-01-02 10:00", 20, 2),
                                trade("2024-01-02 10:00", "2024-01-03 10:00", 0, 0),
                                trade("2024-01-03 10:00", "2024-01-04 10:00", -10, -1)})}),
       {0},
       {{"win", 33.3}, {"avg_win", 2.0}, {"avg_loss", -0.5}, {"payoff", 4.0}, {"expectancy", 0.3333},
        {"max_consec_losses", 2}, {"max_consec_wins", 1}, {"net", 1.0}, {"net_money", 10.0}, {"n", 3}},
       {}},
      {"only wins",
       membros_de({Json::array({trade("2024-01-01", "2024-01-02 10:00", 5, 1), trade("2024-01-02", "2024-01-05 10:00", 7, 0.5)})}),
       {0},
       {{"avg_loss", 0.0}, {"payoff", 99.0}, {"pf", 99.0}, {"retdd", 1.5}, {"retdd_money", 0.0}, {"max_dd_money", 0.0}},
       {}},
      {"one trade: stability 0",
       membros_de({Json::array({trade("2024-01-01", "2024-01-02", -5, -1)})}),
       {0},
       {{"stability", 0.0}, {"retdd", -1.0}, {"largest_loss", -5.0}},
       {}},
      {"straight money curve: stability 1",
       membros_de({Json::array({trade("2024-01-01", "2024-01-02", 5, 1), trade("2024-01-02", "2024-01-03", 5, 1),
                                trade("2024-01-03", "2024-01-04", 5, 1)})}),
       {0},
       {{"stability", 1.0}, {"final_equity", 1015.0}, {"return_pct", 1.5}},
       {}},
      {"a nine-character closing time removes the time index",
       membros_de({Json::array({trade("2024-01-01", "2024-1-02", 5, 1), trade("2024-01-02", "2024-01-03", 5, 1)})}),
       {0},
       {{"n", 2}},
       {"trades_per_day", "trades_per_month"}},
      {"an unreadable opening time leaves no span",
       membros_de({Json::array({trade("nonsense!!", "2024-01-02", 5, 1), trade("2024-01-02", "2024-01-03", 5, 1)})}),
       {0},
       {{"n", 2}},
       {"trades_per_day", "trades_per_month"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const Json m = metricas_estagio2(c.combo, c.membros, 0.0);
    for (const auto& [k, v] : c.esperado.items()) {
      SCOPED_TRACE(k);
      // Stops before the lookup, since reading a missing key of a constant JSON object is
      // undefined.
      ASSERT_TRUE(m.contains(k));
      EXPECT_EQ(m[k], v);
    }
    for (const char* k : c.ausentes) EXPECT_FALSE(m.contains(k)) << k;
    // The key has to be present with a null value; it is part of the full set of 45.
    EXPECT_TRUE(m["exposure_pct"].is_null());
    for (const auto& [k, v] : m.items()) EXPECT_TRUE(chave_estagio2(k)) << k;
    // The two frequency keys come and go together, so the size is 45 or 43. The last term takes
    // off the missing pair when the row does not list it, and nothing more when it does.
    EXPECT_EQ(m.size(), 45u - c.ausentes.size() - (m.contains("trades_per_day") ? 0u : 2u - c.ausentes.size()));
  }
}

TEST(MetricasEstagio2, FrequencyOverTheSpanAndMergeOrder) {
  // 30 trades over 60.88 days.
  Json lista = Json::array();
  // Only the last trade closes late, on 1 March at 21:07:12, and that closing time sets the span.
  // 30 / 60.88 rounds to 0.49 a day, and 60.88 days are two months of 30.44, hence 15 a month.
  for (int i = 0; i < 30; ++i) lista.push_back(trade("2024-01-01 00:00", i == 29 ? "2024-03-01 21:07:12" : "2024-01-02 00:00", 1, 1));
  const Json m = metricas_estagio2(std::vector<int32_t>{0}, membros_de({lista}), 1000.0);
  EXPECT_EQ(m["trades_per_day"], 0.49);
  EXPECT_EQ(m["trades_per_month"], 15.0);
  EXPECT_EQ(m.size(), 45u);

  // Equal times: the member that comes first in the combination comes first in the merge. R of
  // -1 and +2 at the same time, then -3: in the order 0, 1 the R curve falls 3 from its peak of
  // 1 (retdd -2/3); in the order 1, 0 it falls 4 from 2 (retdd -0.5).
  const auto membros = membros_de({Json::array({trade("2024-01-01", "2024-01-02", -4, -1)}),
                                   Json::array({trade("2024-01-01", "2024-01-02", 6, 2),
                                                trade("2024-01-02", "2024-01-03", -9, -3)})});
  // The sum of R is -2 in both orders; only the path differs. The ratio is rounded to three
  // places.
  EXPECT_EQ(metricas_estagio2(std::vector<int32_t>{0, 1}, membros, 1000.0)["retdd"], -0.667);
  EXPECT_EQ(metricas_estagio2(std::vector<int32_t>{1, 0}, membros, 1000.0)["retdd"], -0.5);
}

TEST(MetricasEstagio2, TimesReadAsPandasReadsThem) {
  const Json casos = Json::parse(quarnet::testing::read_text(quarnet::testing::source_dir() / "tests" / "fixtures" /
                                                             "combinador" / "tempos.json"));
  // An empty fixture would let the loop below pass without checking anything.
  ASSERT_FALSE(casos.empty());
  for (const Json& c : casos) {
    const std::string texto = c["texto"];
    SCOPED_TRACE(texto);
    // The trade carries nothing but its two times, so the other fields may be absent. The same
    // text goes into both, as opening and closing times must be read alike.
    const TradesDoMembro m = ler_trades(Json::array({Json{{"exit_time", texto}, {"entry_time", texto}}}));
    ASSERT_EQ(m.trades.size(), 1u);
    // A null in the fixture marks a text that cannot be read, which must give NaT and not an
    // exception.
    const py::TimeNs esperado = c["ns"].is_null() ? py::NaT : c["ns"].get<int64_t>();
    EXPECT_EQ(m.trades[0].exit_ns, esperado);
    EXPECT_EQ(m.trades[0].entry_ns, esperado);
  }
}

TEST(MetricasEstagio2, UnreadableNumberRaisesWhenTheMemberIsMeasured) {
  // Reading the list does not raise. The bad number is reported only when a combination includes
  // that member, so one broken member does not stop combinations made of others.
  const auto membros = membros_de({Json::array({Json{{"pnl", "abc"}, {"exit_time", "2024-01-02"}}}),
                                   Json::array({trade("2024-01-01", "2024-01-02", 6, 2)})});
  EXPECT_NO_THROW(metricas_estagio2(std::vector<int32_t>{1}, membros, 1000.0));
  EXPECT_THROW(metricas_estagio2(std::vector<int32_t>{0, 1}, membros, 1000.0), py::ValueError);
}

// Stage one works on the daily series and stage two on the trades, and the two are independent
// here: member 0 nets 2 over its days but 5 from its trade. That is why "lucro > 3" is refused at
// stage one although the trade alone would pass.
TEST(AvaliarCombo, ChainsTheStages) {
  usar_aliases(ALIASES_MINIMOS());
  const MembrosPreparados p = tres_membros();
  const auto sem = membros_de({Json::array(), Json::array(), Json::array()});
  const auto com = membros_de({Json::array({trade("2024-01-01", "2024-01-02", 5, 1)}), Json::array(), Json::array()});
  struct Caso {
    const char* nome;
    std::vector<int32_t> combo;
    // Points at one of the two trade sets above, which must outlive the table.
    const TradesPorPosicao* membros;
    Json filtros;
    std::optional<double> max_corr;
    bool aprovado;
    std::string etapa;
    bool com_metricas;
  };
  // The stage text names what refused the combination and is empty on approval. A combination
  // without trades is refused even with no filter at all.
  const Caso casos[] = {
      {"stage one refuses", {1, 2}, &com, nullptr, 0.5, false, "correlacao", false},
      {"daily filter refuses at stage one", {0}, &com, Json::array({filtro("lucro", ">", 3)}), std::nullopt, false,
       "net_money", false},
      {"no trade", {0}, &sem, nullptr, std::nullopt, false, "sem_trades", true},
      {"result filter on the stage-two metrics", {0}, &com, Json::array({filtro("retdd", ">", 5)}), std::nullopt,
       false, "retdd", true},
      {"approved", {0}, &com, Json::array({filtro("lucro", ">", 1)}), std::nullopt, true, "", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const Json r = avaliar_combo(c.combo, p, *c.membros, 0.0, c.filtros, c.max_corr);
    EXPECT_EQ(r["aprovado"], c.aprovado);
    EXPECT_EQ(r["etapa"], c.etapa);
    // Metrics are an object once stage two has run, including for refusals made there; a stage-one
    // refusal leaves none.
    EXPECT_EQ(r["metricas"].is_object(), c.com_metricas);
  }
}

}  // namespace
}  // namespace quarnet::factory::combinador
