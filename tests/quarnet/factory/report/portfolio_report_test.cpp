#include "quarnet/factory/report/portfolio_report.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "quarnet/factory/backtest/ladder.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/json_writer.hpp"
#include "support/testing.hpp"

namespace quarnet::factory::report {
namespace {

const py::Json& reference() {
  static const py::Json ref = py::loads(
      quarnet::testing::read_text(quarnet::testing::fixture("portfolio/portfolio_report_reference.json")));
  return ref;
}

std::vector<MemberReport> members_of(const std::string& set) {
  std::vector<MemberReport> out;
  for (const auto& pair : reference()["sets"][set]) out.emplace_back(pair[0].get<int64_t>(), pair[1]);
  return out;
}

py::Json row(std::string entry, std::string exit, double r, double pnl) {
  return py::Json{{"side", "long"}, {"pnl", pnl},          {"r", r},
                  {"mae", -1.0},    {"entry_time", entry}, {"exit_time", exit}};
}

MemberReport member(int64_t sid, py::Json rows) {
  return {sid, py::Json{{"money", {{"buy_hold_net", 0.0}}}, {"trades", std::move(rows)}}};
}

// Every recorded merge, compared as JSON text with numpy's reference. The shared account and the
// four figures it lends the statistics have their own reference: here they must be that account's,
// for the rows as merged.
TEST(MergePortfolioReport, MatchesReferenceText) {
  for (const auto& c : reference()["merge"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const auto members = members_of(c["members"]);
    const std::vector<MemberReport> before = members;
    py::Json rep = merge_portfolio_report(members, c["capital"].get<double>(), c["gestao"]);
    EXPECT_EQ(members, before);  // member reports and their rows untouched

    EXPECT_EQ(rep["conta"], backtest::conta_compartilhada(rep["trades"], c["capital"].get<double>()));
    py::Json& dd = rep["stats"]["drawdown"];
    if (!dd.empty()) {
      for (const char* k :
           {"max_dd_flutuante_money", "max_dd_flutuante_pct", "max_simultaneas", "trades_sobrepostos_pct"}) {
        EXPECT_EQ(dd[k], rep["conta"][k]) << k;
        dd.erase(k);
      }
    }
    rep["conta"] = nullptr;
    EXPECT_EQ(py::dumps(rep), c["text"].get<std::string>());
  }
}

// The merge reads each row once for every section: the shared account it lends the report must
// still read rows as the account itself does (numbers given as text or flags, absent or null members,
// a row without entry or exit time) and treat a capital of either zero sign as none.
TEST(MergePortfolioReport, SharedAccountReadsEveryRowAsTheAccountDoes) {
  py::Json texto = row("2024-03-05 09:00", "2024-03-05 12:00", 1.0, 0.0);
  texto["pnl"] = "12.5";
  py::Json bandeira = row("2024-03-05 10:00", "2024-03-05 11:00", -1.0, -8.0);
  bandeira["mae"] = true;
  py::Json sem_mae = row("2024-03-05 10:30", "2024-03-06 09:00", 0.5, 4.0);
  sem_mae.erase("mae");
  py::Json mae_nula = row("2024-03-06 08:00", "2024-03-06 10:00", -0.5, -3.0);
  mae_nula["mae"] = nullptr;
  py::Json sem_entrada = row("", "2024-03-06 11:00", 0.2, 1.5);
  sem_entrada.erase("entry_time");
  py::Json sem_saida = row("2024-03-07 09:00", "", 0.1, 0.5);
  sem_saida["exit_time"] = nullptr;
  const std::vector<MemberReport> members{
      member(1, py::Json::array({texto, sem_mae, sem_saida})),
      member(2, py::Json::array({bandeira, mae_nula, sem_entrada})),
  };
  for (const double capital : {1000.0, 0.0, -0.0, 37.25}) {
    SCOPED_TRACE(capital);
    const py::Json rep = merge_portfolio_report(members, capital);
    EXPECT_EQ(py::dumps(rep["conta"]), py::dumps(backtest::conta_compartilhada(rep["trades"], capital)));
  }
}

TEST(MergePortfolioReport, InfiniteProfitFactorIsKeptAndWrittenAsInfinity) {
  const py::Json rep = merge_portfolio_report(
      std::vector{member(1, py::Json::array({row("2024-03-05 09:00", "2024-03-05 10:00", 1.0, 10.0)}))},
      1000.0);
  EXPECT_TRUE(std::isinf(rep["summary"]["pf"].get<double>()));
  EXPECT_EQ(rep["money"]["pf"].get<double>(), 99.0);
  EXPECT_NE(py::dumps(rep["summary"]).find("\"pf\": Infinity"), std::string::npos);
}

// Management settings read as Python's int(): what cannot be read is an error to the caller.
TEST(MergePortfolioReport, UnreadableSettingsAndRowsAreErrors) {
  const auto members =
      std::vector{member(1, py::Json::array({row("2024-03-05 09:00", "2024-03-05 10:00", 1.0, 10.0)}))};
  struct Case {
    const char* name;
    py::Json gestao;
    bool type_error;
  };
  for (const Case& c :
       {Case{"teto abc", {{"teto", "abc"}}, false}, Case{"pausa_k text 2.5", {{"pausa_k", "2.5"}}, false},
        Case{"pausa_d NaN", {{"pausa_k", 1}, {"pausa_d", NAN}}, false},
        Case{"teto a list", {{"teto", {1}}}, true}, Case{"gestao a list", py::Json::array({1}), true}}) {
    SCOPED_TRACE(c.name);
    if (c.type_error)
      EXPECT_THROW(merge_portfolio_report(members, 1000.0, c.gestao), py::TypeError);
    else
      EXPECT_THROW(merge_portfolio_report(members, 1000.0, c.gestao), py::ValueError);
  }
  EXPECT_NO_THROW(
      merge_portfolio_report(members, 1000.0, {{"teto", "2"}, {"pausa_k", true}, {"pausa_d", 1.9}}));

  py::Json bad = row("2024-03-05 09:00", "2024-03-05 10:00", 1.0, 10.0);
  bad["r"] = "x";
  EXPECT_THROW(merge_portfolio_report(std::vector{member(1, py::Json::array({bad}))}, 1000.0),
               py::ValueError);
  bad = row("2024-03-05 09:00", "2024-03-05 10:00", 1.0, 10.0);
  bad["exit_time"] = 1709632800;
  EXPECT_THROW(merge_portfolio_report(std::vector{member(1, py::Json::array({bad}))}, 1000.0), py::TypeError);
  EXPECT_THROW(merge_portfolio_report(std::vector{member(1, py::Json::array({1, 2}))}, 1000.0),
               py::TypeError);
}

// The merge held typed writes, under every option a report leaves with, the text dumps() writes of
// the merged value: the recorded merges, and rows that already hold the members the merge sets
// ("sid", "balance"), rows without them, odd values and times shared across members.
TEST(MergedPortfolio, WritesTheTextOfTheMergedValue) {
  std::vector<std::pair<std::string, std::vector<MemberReport>>> conjuntos;
  std::vector<py::Json> gestoes;
  for (const auto& c : reference()["merge"]) {
    conjuntos.emplace_back(c["name"].get<std::string>(), members_of(c["members"]));
    gestoes.push_back(c["gestao"]);
  }
  py::Json com_sid = row("2024-03-05 09:00", "2024-03-05 12:00", 1.0, 5.0);
  com_sid["sid"] = 77;
  com_sid["balance"] = "old";
  com_sid["nota"] = "a\u00e7\u00e3o \"x\"";
  py::Json so_balance = row("2024-03-05 09:00", "2024-03-05 12:00", -1.0, -2.5);  // the same times
  so_balance["balance"] = 1.0;
  py::Json nan = row("2024-03-05 10:00", "2024-03-06 12:00", 1.5, 2.0);
  nan["mae"] = NAN;
  nan["mfe"] = INFINITY;
  nan["bars"] = 3.7;
  conjuntos.emplace_back("rows holding sid and balance",
                         std::vector{member(1, py::Json::array({com_sid, nan})), member(2, py::Json::array({so_balance})),
                                     member(3, py::Json::array()), member(1, py::Json::array({so_balance}))});
  gestoes.push_back(nullptr);
  conjuntos.emplace_back("no member", std::vector<MemberReport>{});
  gestoes.push_back(nullptr);
  const std::vector<py::DumpOptions> formas = {{.ensure_ascii = false}, {.ensure_ascii = false, .compact = true}, {}};
  for (std::size_t i = 0; i < conjuntos.size(); ++i) {
    const auto& [nome, members] = conjuntos[i];
    const py::Json value = merge_portfolio_report(members, 1000.0, gestoes[i]);
    const MergedPortfolio merged(members, 1000.0, gestoes[i]);
    for (const auto& o : formas) {
      for (const bool nulls : {false, true}) {
        SCOPED_TRACE(::testing::Message() << nome << " ascii=" << o.ensure_ascii << " compact=" << o.compact
                                          << " nulls=" << nulls);
        std::string t;
        py::JsonWriter w(t, o, nulls);
        w.begin_object();
        merged.write_members(w);
        w.end_object();
        py::Json esperado = value;
        if (nulls) {
          const std::function<void(py::Json&)> limpar = [&](py::Json& x) {
            if (x.is_number_float() && !std::isfinite(x.get<double>())) x = nullptr;
            if (x.is_structured())
              for (auto& y : x) limpar(y);
          };
          limpar(esperado);
        }
        EXPECT_EQ(t, py::dumps(esperado, o));
      }
    }
  }
  const py::Json rep = merge_portfolio_report(conjuntos[conjuntos.size() - 2].second, 1000.0);
  ASSERT_EQ(rep["trades"].size(), 4u);
  EXPECT_EQ(rep["trades"][0]["sid"], 1) << "set in place";
  EXPECT_EQ(rep["trades"][0]["balance"], 1005.0);
  EXPECT_EQ(rep["trades"][0].size(), com_sid.size());
  EXPECT_EQ(rep["trades"][1]["balance"], 1002.5) << "in place";
  EXPECT_EQ(rep["trades"][1].back(), 2) << "sid added last";
}

// A time that is not text fails before any number that does not read, wherever their rows are; of
// the numbers, the one of the first row in merged order fails.
TEST(MergedPortfolio, FailuresComeInTheOrderOfTheSteps) {
  py::Json texto_tarde = row("2024-03-05 09:00", "2024-03-09 10:00", 1.0, 10.0);
  texto_tarde["r"] = "x";  // ValueError, last in merged order
  py::Json lista_cedo = row("2024-03-05 09:00", "2024-03-06 10:00", 1.0, 10.0);
  lista_cedo["pnl"] = py::Json::array();  // TypeError, first in merged order
  py::Json hora = row("2024-03-05 09:00", "2024-03-08 10:00", 1.0, 10.0);
  hora["entry_time"] = 5;  // TypeError for a time
  const auto numeros = std::vector{member(1, py::Json::array({texto_tarde})), member(2, py::Json::array({lista_cedo}))};
  EXPECT_THROW(MergedPortfolio(numeros, 1000.0), py::TypeError);
  const auto so_tarde = std::vector{member(1, py::Json::array({texto_tarde}))};
  EXPECT_THROW(MergedPortfolio(so_tarde, 1000.0), py::ValueError);
  // Many rows, read in parts side by side: still the first unreadable time in pooled order.
  std::vector<MemberReport> muitos;
  for (int m = 0; m < 40; ++m) {  // 40,000 rows: four parts of 10,000
    py::Json rows = py::Json::array();
    for (int i = 0; i < 1000; ++i) rows.push_back(row("2024-03-05 09:00", "2024-03-05 10:00", 1.0, 1.0));
    muitos.push_back(member(m, std::move(rows)));
  }
  struct Caso {
    int primeiro, segundo;
    const char* nome;
  };
  for (const Caso& c : {Caso{12, 27, "exit_time"}, Caso{3, 37, "entry_time"}, Caso{25, 35, "exit_time"}}) {
    SCOPED_TRACE(c.primeiro);
    auto membros = muitos;
    membros[static_cast<std::size_t>(c.primeiro)].second["trades"][500][c.nome] = 7;
    membros[static_cast<std::size_t>(c.segundo)].second["trades"][9][std::string(c.nome) == "exit_time" ? "entry_time" : "exit_time"] = 8;
    membros[1].second["trades"][0]["pnl"] = "zz";
    try {
      MergedPortfolio m(membros, 1000.0);
      ADD_FAILURE() << "no failure";
    } catch (const py::TypeError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string(c.nome) + " is not a text: 7"), std::string::npos) << e.what();
    }
  }
  const auto com_hora = std::vector{member(1, py::Json::array({texto_tarde, hora}))};
  try {
    MergedPortfolio m(com_hora, 1000.0);
    ADD_FAILURE() << "no failure";
  } catch (const py::TypeError& e) {
    EXPECT_NE(std::string(e.what()).find("entry_time"), std::string::npos) << e.what();
  }
}

TEST(PortfolioCorrelation, MatchesReferenceText) {
  for (const auto& c : reference()["correlation"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    EXPECT_EQ(py::dumps(portfolio_correlation(members_of(c["members"]))), c["text"].get<std::string>());
  }
}

TEST(PortfolioCorrelation, HoldingIntervals) {
  struct Case {
    const char* entry;
    const char* exit;
    std::optional<Intervalo> expected;
  };
  constexpr int64_t kMin = 60'000'000;
  const int64_t day = 19787LL * 1440 * kMin;  // 2024-03-05
  const Case cases[] = {
      {"2024-03-05 09:00", "2024-03-05 10:30", Intervalo{day + 540 * kMin, day + 630 * kMin}},
      {"2024-03-05T09:00", "2024-03-05 10:30:59+02:00", Intervalo{day + 540 * kMin, day + 630 * kMin}},
      {"2024-03-05", "2024-03-05 00:01", Intervalo{day, day + kMin}},
      {"2024-03-05 10:00", "2024-03-05 10:00", std::nullopt},
      {"2024-03-05 10:00", "2024-03-05 09:00", std::nullopt},
      {"", "2024-03-05 10:00", std::nullopt},
      {"2024-02-30 10:00", "2024-03-05 10:00", std::nullopt},
      {"2024-03-05 xx:00", "2024-03-05 10:00", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " -> " + c.exit);
    EXPECT_EQ(iv(py::Json{{"entry_time", c.entry}, {"exit_time", c.exit}}), c.expected);
  }
  EXPECT_EQ(iv(py::Json::object()), std::nullopt);
  EXPECT_THROW(iv(py::Json{{"entry_time", 5}, {"exit_time", "2024-03-05 10:00"}}), py::TypeError);
}

// One pair of series per case: null with fewer than 3 keys or a population standard deviation below
// 1e-12 (strictly), else Pearson clipped and rounded to 2 decimals; co-active keys only with so_ativos.
TEST(PortfolioCorrelation, MatrizCells) {
  struct Case {
    const char* name;
    SerieDeSomas a, b;
    bool so_ativos;
    const char* cell;  // the off-diagonal cell as JSON text
  };
  const std::vector<uint8_t> all5(5, 1);
  const Case cases[] = {
      {"perfect", {{1, 2, 3, 4, 5}, all5}, {{2, 4, 6, 8, 10}, all5}, false, "1.0"},
      {"opposite", {{1, 2, 3, 4, 5}, all5}, {{5, 4, 3, 2, 1}, all5}, false, "-1.0"},
      {"flat", {{2, 2, 2, 2, 2}, all5}, {{1, 2, 3, 4, 5}, all5}, false, "null"},
      {"almost flat", {{1, 1 + 1e-13, 1, 1, 1}, all5}, {{1, 2, 3, 4, 5}, all5}, false, "null"},
      {"flat column", {{1, 2, 3, 4, 5}, all5}, {{0, 0, 0, 0, 0}, all5}, false, "null"},
      {"two keys", {{1, 2}, {1, 1}}, {{2, 1}, {1, 1}}, false, "null"},
      {"some", {{1, 0, 3, 2, 7}, all5}, {{2, 1, 0, 5, 6}, all5}, false, "0.63"},
      {"two co-active", {{1, 0, 3, 2, 7}, {1, 0, 1, 0, 1}}, {{2, 1, 0, 5, 6}, {1, 1, 1, 0, 0}}, true, "null"},
      {"four co-active",
       {{1, 0, 3, 2, 7}, {1, 0, 1, 1, 1}},
       {{2, 1, 0, 5, 6}, {1, 1, 1, 1, 1}},
       true,
       "0.54"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int64_t> ids{1, 2};
    const std::vector<const SerieDeSomas*> series{&c.a, &c.b};
    const py::Json m = matriz(ids, series, c.so_ativos);
    EXPECT_EQ(py::dumps(m), std::string("[[1.0, ") + c.cell + "], [" + c.cell + ", 1.0]]");
    // The same id twice is 1.0 whatever the series.
    EXPECT_EQ(py::dumps(matriz(std::vector<int64_t>{3, 3}, series, c.so_ativos)), "[[1.0, 1.0], [1.0, 1.0]]");
  }
}

// Overlap above the diagonal, measured on the row member's own count of intervals: 2 of 3 is 66.7
// whichever member has more; an interval that ends when the other begins does not overlap it.
TEST(PortfolioCorrelation, OverlapNeverAboveOneHundred) {
  const py::Json a = py::Json::array({row("2024-03-05 08:00", "2024-03-05 10:00", 1.0, 1.0),
                                      row("2024-03-06 08:00", "2024-03-06 12:00", 1.0, 1.0),
                                      row("2024-03-07 08:00", "2024-03-07 12:00", 1.0, 1.0)});
  const py::Json b = py::Json::array({row("2024-03-05 10:00", "2024-03-05 11:00", 1.0, 1.0),
                                      row("2024-03-06 09:00", "2024-03-06 10:00", 1.0, 1.0),
                                      row("2024-03-06 10:00", "2024-03-06 11:00", 1.0, 1.0),
                                      row("2024-03-07 11:00", "2024-03-07 13:00", 1.0, 1.0)});
  const py::Json ab = portfolio_correlation(std::vector{member(1, a), member(2, b)});
  EXPECT_EQ(py::dumps(ab["overlap_pct"]), "[[null, 66.7], [null, null]]");
  const py::Json ba = portfolio_correlation(std::vector{member(2, b), member(1, a)});
  EXPECT_EQ(py::dumps(ba["overlap_pct"]), "[[null, 75.0], [null, null]]");
}

}  // namespace
}  // namespace quarnet::factory::report
