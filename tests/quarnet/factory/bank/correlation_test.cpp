// Correlation of strategies' daily results and the uncorrelated subset.
#include <algorithm>
#include <cstdio>
#include <functional>

#include "bank_fixture.hpp"
#include "../portfolio/analysis_reference.hpp"

namespace quarnet::factory::bank::teste {
namespace {

class Correlation : public BankTest {
 protected:
  // A strategy whose daily_pnl column holds `daily` (null: no column value).
  int64_t com_diario(Databank& b, int64_t f, const Json& daily) {
    const int64_t s = b.add_strategy(f, "h" + std::to_string(++n_), Json::object(), "APROVADO", Json::object());
    b.con().execute("UPDATE strategies SET daily_pnl = ? WHERE id = ?", {daily.is_null() ? daily : Json(json_text(daily)), s});
    b.con().commit();
    return s;
  }
  int n_ = 0;
};

TEST_F(Correlation, MatchesNumpyCoefficients) {
  const Json& ref = portfolio::teste::analysis_reference();
  Databank b(db());
  const int64_t f = b.create_run("f");
  for (const auto& caso : ref["correlacao"]) {
    SCOPED_TRACE(caso["series"].dump().substr(0, 80));
    std::vector<int64_t> ids;
    for (const auto& s : caso["series"]) ids.push_back(com_diario(b, f, s));
    const auto c = b.correlation(ids);
    EXPECT_EQ(c.ids, ids);
    for (std::size_t i = 0; i < ids.size(); ++i)
      for (std::size_t j = 0; j < ids.size(); ++j)
        EXPECT_NEAR(c.at(i, j), caso["matriz"][i][j].get<double>(), 1e-12) << i << "," << j;
  }
}

TEST_F(Correlation, EdgeCasesAndTheSubset) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  const Json serie{{"2024-01-01", 1.0}, {"2024-01-02", -2.0}, {"2024-01-03", 4.0}};
  const int64_t a = com_diario(b, f, serie);
  const int64_t igual = com_diario(b, f, serie);
  const int64_t oposta = com_diario(b, f, Json{{"2024-01-01", -1.0}, {"2024-01-02", 2.0}, {"2024-01-03", -4.0}});
  const int64_t nula = com_diario(b, f, nullptr);
  const int64_t vazia = com_diario(b, f, Json::object());
  const int64_t ilegivel = com_diario(b, f, nullptr);
  b.con().execute("UPDATE strategies SET daily_pnl = '{oops' WHERE id = ?", {ilegivel});
  b.con().commit();

  EXPECT_TRUE(b.correlation({}).matrix.empty());
  EXPECT_TRUE(b.uncorrelated_subset({}).empty());
  EXPECT_EQ(b.correlation({a}).matrix, std::vector<double>{1.0});
  EXPECT_EQ(b.uncorrelated_subset({a}), std::vector<int64_t>{a});
  EXPECT_DOUBLE_EQ(b.correlation({a, igual}).at(0, 1), 1.0);
  EXPECT_DOUBLE_EQ(b.correlation({a, oposta}).at(1, 0), -1.0);
  EXPECT_EQ(b.uncorrelated_subset({a, oposta}, 0.3), std::vector<int64_t>{a});
  EXPECT_EQ(b.uncorrelated_subset({oposta, a}, 0.3), std::vector<int64_t>{oposta});
  // Flat, empty, unreadable and unknown series: 0.0 off the diagonal, 1.0 on it, ids and rows by position.
  const auto c = b.correlation({a, nula, vazia, ilegivel, 9999, igual});
  ASSERT_EQ(c.ids.size(), 6u);
  for (std::size_t j = 0; j < 6; ++j) {
    for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(c.at(i, j), i == j ? 1.0 : 0.0) << i << "," << j;
  }
  EXPECT_DOUBLE_EQ(c.at(0, 5), 1.0);
  EXPECT_EQ(b.correlation({nula, vazia}).matrix, (std::vector<double>{1.0, 0.0, 0.0, 1.0}));

  // A third strategy's days add zeros to both rows and change their coefficient.
  const int64_t x = com_diario(b, f, Json{{"2024-01-01", 3.0}, {"2024-01-02", 1.0}, {"2024-01-03", 2.0}});
  const int64_t y = com_diario(b, f, Json{{"2024-01-01", 1.0}, {"2024-01-02", 2.0}, {"2024-01-03", 4.0}});
  const int64_t z = com_diario(b, f, Json{{"2024-02-01", 5.0}, {"2024-02-02", -5.0}});
  EXPECT_NE(b.correlation({x, y}).at(0, 1), b.correlation({x, y, z}).at(0, 1));
}

// The same days and money written in other ways (other orders, a day repeated with an earlier value
// that the later one replaces, an escaped day, blanks) give the same bits; and a coefficient does
// not depend on which other rows are asked with it (rows are taken four at a time, flat rows
// skipped), nor on where its two rows stand.
TEST_F(Correlation, TheWritingOfTheDaysAndTheCompanyOfARowChangeNoBit) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  const auto texto = [&](const std::string& t) {
    const int64_t s = com_diario(b, f, Json::object());
    b.con().execute("UPDATE strategies SET daily_pnl = ? WHERE id = ?", {t, s});
    b.con().commit();
    return s;
  };
  // 9 strategies over 7 days (3 missing here and there), the days in text order.
  std::vector<std::vector<double>> dinheiro;
  for (int i = 0; i < 9; ++i) {
    dinheiro.emplace_back();
    for (int d = 0; d < 7; ++d) dinheiro.back().push_back(std::sin(1.3 * i + 0.7 * d * (i + 1)) * 10.0 + i);
  }
  // Days across months and years, so that their order rests on every digit.
  const auto dia = [](int d) {
    static const char* const dias[] = {"2023-12-31", "2024-01-09", "2024-01-10", "2024-02-01",
                                       "2024-10-01", "2025-01-01", "2025-01-10"};
    return std::string(dias[d]);
  };
  std::vector<int64_t> canonicas;
  for (int i = 0; i < 9; ++i) {
    Json o = Json::object();
    for (int d = 0; d < 7; ++d)
      if ((d + i) % 4 != 3) o[dia(d)] = dinheiro[i][d];
    canonicas.push_back(com_diario(b, f, o));
  }
  Json constante = Json::object();
  for (int d = 0; d < 7; ++d) constante[dia(d)] = 2.5;
  const int64_t plana = com_diario(b, f, constante);
  const auto c = b.correlation(canonicas);

  // Each series again, its days reversed, the first one repeated before its true value, the
  // first written with an escape.
  std::vector<int64_t> outras;
  for (int i = 0; i < 9; ++i) {
    std::string t = "{";
    bool primeiro = true;
    for (int d = 6; d >= 0; --d) {
      if ((d + i) % 4 == 3) continue;
      const std::string chave = primeiro ? "\\u0032" + dia(d).substr(1) : dia(d);
      if (primeiro) t += "\"" + chave + "\": 999.5, ";
      t += (primeiro ? "" : ", ") + std::string("\"") + chave + "\" : " + py::dumps(Json(dinheiro[i][d]));
      primeiro = false;
    }
    outras.push_back(texto(t + " }"));
  }
  const auto d = b.correlation(outras);
  for (std::size_t i = 0; i < 9; ++i)
    for (std::size_t j = 0; j < 9; ++j) {
      SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
      EXPECT_EQ(d.at(i, j), c.at(i, j));
    }

  // Days in another writing that sorts the same way (read as texts, not as dates), and a series
  // whose days run backwards, repeat and hold an unreadable value next to ones in date form: the
  // same bits.
  const auto com_barras = [&](const std::string& t) {
    std::string r = t;
    std::replace(r.begin(), r.end(), '-', '/');
    return r;
  };
  struct Escrita {
    std::string nome;
    std::function<std::string(int)> texto;  // the text of series i
  };
  const auto canonico = [&](int i, bool barras) {
    std::string t = "{";
    for (int d = 0; d < 7; ++d) {
      if ((d + i) % 4 == 3) continue;
      t += (t.size() > 1 ? ", \"" : "\"") + (barras ? com_barras(dia(d)) : dia(d)) +
           "\": " + py::dumps(Json(dinheiro[i][d]));
    }
    return t + "}";
  };
  const std::vector<Escrita> escritas = {
      {"slashes", [&](int i) { return canonico(i, true); }},
      {"a series backwards with a repeat and a NaN replaced",
       [&](int i) {
         if (i != 4) return canonico(i, false);
         std::string t = "{\"" + dia(6) + "\": NaN";
         for (int d = 6; d >= 0; --d)
           if ((d + i) % 4 != 3) t += ", \"" + dia(d) + "\": " + py::dumps(Json(dinheiro[i][d]));
         return t + "}";
       }},
  };
  for (const Escrita& e : escritas) {
    SCOPED_TRACE(e.nome);
    std::vector<int64_t> ids;
    for (int i = 0; i < 9; ++i) ids.push_back(texto(e.texto(i)));
    const auto r = b.correlation(ids);
    for (std::size_t i = 0; i < 9; ++i)
      for (std::size_t j = 0; j < 9; ++j) EXPECT_EQ(r.at(i, j), c.at(i, j)) << i << "," << j;
  }

  // Subsets, a flat row and the order changed: every pair keeps its bits.
  struct Caso {
    std::vector<int> linhas;  // indices into canonicas; -1 for the flat row
  };
  for (const Caso& caso : {Caso{{0, 1, 2, 3, 4, 5, 6, 7, 8, -1}}, Caso{{8, 7, 6, 5, 4, 3, 2, 1, 0}},
                           Caso{{-1, 2, 0, -1, 5, 8, 1, 7, 3, 6, 4}}, Caso{{4, 1}}, Caso{{6, 0, 3}}}) {
    std::vector<int64_t> ids;
    std::string nome;
    for (int k : caso.linhas) {
      ids.push_back(k < 0 ? plana : canonicas[static_cast<std::size_t>(k)]);
      nome += std::to_string(k) + " ";
    }
    SCOPED_TRACE(nome);
    // Every subset here covers the 7 days, so the union of the days is the same.
    const auto e = b.correlation(ids);
    for (std::size_t x = 0; x < ids.size(); ++x)
      for (std::size_t y = 0; y < ids.size(); ++y) {
        const int p = caso.linhas[x], q = caso.linhas[y];
        const double esperado = p < 0 || q < 0 ? (x == y ? 1.0 : 0.0)
                                               : c.at(static_cast<std::size_t>(p), static_cast<std::size_t>(q));
        EXPECT_EQ(e.at(x, y), esperado) << x << "," << y;
      }
  }
}

// A request of some MB of daily texts is computed on several threads: every pair keeps the bits it
// has when asked in a small request (computed alone), with the days read as dates or as texts,
// with a flat row, an empty one and rows read by the general reading among them.
TEST_F(Correlation, ALargeRequestGivesEachPairTheBitsOfASmallOne) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  constexpr int kLinhas = 40, kDias = 2500;
  const auto texto = [&](const std::string& t) {
    const int64_t s = com_diario(b, f, Json::object());
    b.con().execute("UPDATE strategies SET daily_pnl = ? WHERE id = ?", {t, s});
    b.con().commit();
    return s;
  };
  const auto dia = [](int d, char sep) {
    char s[16];
    std::snprintf(s, sizeof(s), "%04d%c%02d%c%02d", 2010 + d / 372, sep, d / 31 % 12 + 1, sep, d % 31 + 1);
    return std::string(s);
  };
  struct Escrita {
    std::string nome;
    char sep;
  };
  for (const Escrita& e : {Escrita{"days as dates", '-'}, Escrita{"days as texts", '/'}}) {
    SCOPED_TRACE(e.nome);
    // Rows 0 and 5 hold every day, so that any request with row 0 has the same union of days; row 5
    // is flat, row 7 empty; rows 3 and 11 have an escaped day or a NaN replaced later (the general reading).
    std::vector<int64_t> ids;
    std::size_t bytes = 0;
    for (int i = 0; i < kLinhas; ++i) {
      std::string t = "{";
      if (i == 11) t += "\"" + dia(0, e.sep) + "\": NaN, ";
      for (int d = 0; d < kDias; ++d) {
        if (i == 7 || (i != 0 && i != 5 && (d * 7 + i) % 13 == 0)) continue;
        std::string chave = dia(d, e.sep);
        if (i == 3 && d == 1) chave = "\\u0032" + chave.substr(1);
        const double v = i == 5 ? 1.25 : std::sin(0.37 * d * (i % 9 + 1) + i) * (10.0 + i) + 0.01 * i;
        t += (t.size() > 1 && t.back() != ' ' ? ", \"" : "\"") + chave + "\": " + py::dumps(Json(v));
      }
      bytes += t.size() + 1;
      ids.push_back(texto(t + "}"));
    }
    ASSERT_GT(bytes, std::size_t{2} << 20);  // enough text for more than one thread
    const auto grande = b.correlation(ids);
    for (int i = 1; i < kLinhas; ++i) {
      const int j = i % (kLinhas - 1) + 1;
      const auto pequena =
          b.correlation({ids[0], ids[static_cast<std::size_t>(i)], ids[static_cast<std::size_t>(j)]});
      const std::size_t p[3] = {0, static_cast<std::size_t>(i), static_cast<std::size_t>(j)};
      for (std::size_t x = 0; x < 3; ++x)
        for (std::size_t y = 0; y < 3; ++y)
          EXPECT_EQ(pequena.at(x, y), grande.at(p[x], p[y])) << p[x] << "," << p[y];
    }
    EXPECT_EQ(grande.at(5, 1), 0.0);
    EXPECT_EQ(grande.at(7, 2), 0.0);
    EXPECT_NE(grande.at(3, 11), 0.0);
  }
}

TEST_F(Correlation, TheLimitIsInclusiveAndCountsBySize) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  // Series built so that the coefficient of each with the first is exactly a chosen value.
  const auto par = [&](double r) {
    // x = (1, -1, 0, 0), y = r*x + sqrt(1-r^2)*(0, 0, 1, -1): unit-norm centred rows.
    const double s = std::sqrt(1.0 - r * r);
    return com_diario(b, f, Json{{"d1", r}, {"d2", -r}, {"d3", s}, {"d4", -s}});
  };
  const int64_t base = com_diario(b, f, Json{{"d1", 1.0}, {"d2", -1.0}, {"d3", 0.0}, {"d4", 0.0}});
  struct Caso {
    double r;
    bool fica;
  };
  for (const Caso caso : {Caso{0.25, true}, Caso{-0.25, true}, Caso{0.31, false}, Caso{-0.31, false}}) {
    SCOPED_TRACE(caso.r);
    const int64_t outro = par(caso.r);
    EXPECT_NEAR(b.correlation({base, outro}).at(0, 1), caso.r, 1e-12);
    EXPECT_EQ(b.uncorrelated_subset({base, outro}, 0.3).size(), caso.fica ? 2u : 1u);
  }
  // Equal to the limit passes.
  const int64_t outro = par(0.5);
  const double c = b.correlation({base, outro}).at(0, 1);
  EXPECT_EQ(b.uncorrelated_subset({base, outro}, c).size(), 2u);
  EXPECT_EQ(b.uncorrelated_subset({base, outro}, -c * -1.0).size(), 2u);
}

}  // namespace
}  // namespace quarnet::factory::bank::teste
