// Portfolios in the bank: creation and magic numbers, listings by factory, split, delete, the
// metric state and the report cache.
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "bank_fixture.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/sqlite/transaction.hpp"

namespace quarnet::factory::bank::teste {
namespace {

// Builds portfolios out of small throwaway strategies and checks what the bank's readers return
// for them, often beside rows counted straight from the tables. A test first makes factories, then
// strategies through estrategia, then portfolios, since each step needs the ids of the one before.
// States the bank refuses to create, such as a portfolio with no members, are made by direct SQL
// followed by a commit. Metric states and cached reports depend on the member ids and on the size
// and time of the price files, so tocar sets both exactly.
class Portfolios : public BankTest {
 protected:
  // A strategy of factory f with an optional frozen price path.
  int64_t estrategia(Databank& b, int64_t f, const std::string& csv = "") {
    // Without a path the context is a JSON null, so the strategy has no price path of its own; the
    // signature test relies on this to reach the factory's path.
    const Json ctx = csv.empty() ? Json(nullptr) : Json{{"symbol", "EURUSD"}, {"csv_path", csv}};
    // The counter gives each strategy of a test its own hash: h1, h2 and so on.
    return b.add_strategy(f, "h" + std::to_string(++n_), Json::object(), "APROVADO", Json::object(),
                          {.context = ctx});
  }
  // Leaves a file of exactly this many bytes with exactly this time, the two values the data
  // signature shows: 120 bytes at 900 reads back as "|120|900" after the path.
  void tocar(const std::string& caminho, std::size_t bytes, time_t quando) {
    quarnet::testing::write_text(caminho, std::string(bytes, 'x'));
    // The first entry is the access time and the second the modification time, both with zero
    // nanoseconds.
    const struct timespec t[2] = {{quando, 0}, {quando, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, caminho.c_str(), t, 0), 0);
  }
  int n_ = 0;
};

TEST_F(Portfolios, CreationNamesOwnersAndMagicNumbers) {
  i18n::definir_idioma("en");
  Databank b(db());
  const int64_t f = b.create_run("f"), g = b.create_run("g");
  // s3 is created first and under g, so the lowest id and the first id in the caller's list belong
  // to different factories. The owner check below can then tell the two rules apart.
  const int64_t s3 = estrategia(b, g), s7 = estrategia(b, f);
  // No owner: the first member's factory; an empty or blank name: the default name.
  const int64_t p1 = b.create_portfolio(std::nullopt, "", {s7, s3, s7});
  EXPECT_EQ(b.get_portfolio(p1)["run_id"], f);
  EXPECT_EQ(b.get_portfolio(p1)["name"], i18n::t("port.nome_padrao", {{"id", p1}}));
  // Three ids were given but s7 twice, and the repeat makes no second member.
  EXPECT_EQ(b.get_portfolio(p1)["n_members"], 2);
  const auto membros = b.portfolio_members(p1);
  ASSERT_EQ(membros.size(), 2u);
  EXPECT_EQ(membros[0]["id"], s3);
  // Magic numbers follow the members in id order, counted from 1, not the order given: for
  // portfolio 1, s3 gets MAGIC_BASE + 101 and s7 gets MAGIC_BASE + 102.
  EXPECT_EQ(membros[0]["magic"], MAGIC_BASE + p1 * 100 + 1);
  EXPECT_EQ(membros[1]["id"], s7);
  EXPECT_EQ(membros[1]["magic"], MAGIC_BASE + p1 * 100 + 2);
  // Position 0 is given to no member here; a part made by a split does use it.
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM portfolio_members WHERE magic = ?", {MAGIC_BASE + p1 * 100}), 0);
  // The typed readers: the same members in the same order.
  EXPECT_EQ(b.portfolio_member_ids(p1), (std::vector<int64_t>{s3, s7}));
  const auto linhas = b.portfolio_member_rows(p1);
  ASSERT_EQ(linhas.size(), 2u);
  EXPECT_EQ(linhas[0].id, s3);
  EXPECT_EQ(linhas[0].run_id, g);
  EXPECT_EQ(linhas[1].id, s7);
  EXPECT_EQ(linhas[1].run_id, f);
  EXPECT_FALSE(linhas[1].ilegivel);
  // An owner passed in is used as it is, and a name made only of spaces counts as blank.
  const int64_t p2 = b.create_portfolio(g, "   ", {s3});
  EXPECT_EQ(b.get_portfolio(p2)["name"], i18n::t("port.nome_padrao", {{"id", p2}}));
  EXPECT_EQ(b.get_portfolio(p2)["run_id"], g);
  // Blanks around a real name are kept; only a wholly blank name is replaced.
  const int64_t p3 = b.create_portfolio(g, " Trend ", {s3});
  EXPECT_EQ(b.get_portfolio(p3)["name"], " Trend ");
  // An id with no portfolio is no error for the readers: one gives null, the lists come back
  // empty.
  EXPECT_TRUE(b.get_portfolio(999).is_null());
  EXPECT_TRUE(b.portfolio_members(999).empty());
  EXPECT_TRUE(b.portfolio_member_ids(999).empty());
  EXPECT_TRUE(b.portfolio_member_rows(999).empty());
}

TEST_F(Portfolios, RefusalsWriteNothing) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  const int64_t s = estrategia(b, f);
  std::vector<int64_t> muitos;
  // 101 different strategies, one over the limit the third case meets.
  for (int i = 0; i < 101; ++i) muitos.push_back(estrategia(b, f));
  // One refused call: the owner and ids to pass, and the error key expected.
  struct Caso {
    const char* nome;
    std::optional<int64_t> dono;
    std::vector<int64_t> ids;
    const char* chave;  // nullptr: the database's constraint error
  };
  // The last two cases get past the bank's own checks and are stopped by the database. With {s,
  // 999} the first member is known, so an owner is found and it is the second member that breaks
  // the constraint; 77 is the id of no factory.
  const Caso casos[] = {
      {"no member", f, {}, "erro.portfolio_sem_ea"},
      {"unknown first strategy", std::nullopt, {999}, "erro.estrategia_id"},
      {"101 members", f, muitos, "erro.portfolio_grande"},
      {"unknown later member", std::nullopt, {s, 999}, nullptr},
      {"unknown owner", 77, {s}, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    try {
      b.create_portfolio(c.dono, "x", c.ids);
      ADD_FAILURE() << "no error";
    } catch (const i18n::ErroDeTela& e) {
      // A null expected key never equals the text here, so a screen error where a constraint error
      // is due fails the test.
      EXPECT_STREQ(e.chave().c_str(), c.chave);
    } catch (const sqlite::IntegrityError&) {
      EXPECT_EQ(c.chave, nullptr);
    }
    // Checked after every case: a transaction left open, or a portfolio row without its members,
    // would also spoil the cases that follow.
    EXPECT_FALSE(b.con().in_transaction());
    EXPECT_EQ(sql1("SELECT COUNT(*) FROM portfolios"), 0);
    EXPECT_EQ(sql1("SELECT COUNT(*) FROM portfolio_members"), 0);
  }
  // 100 distinct members (repeats do not count) are accepted.
  std::vector<int64_t> cem(muitos.begin(), muitos.begin() + 100);
  // The list now has 101 entries but 100 different ids, so the limit is shown to count distinct
  // members.
  cem.push_back(muitos.front());
  EXPECT_GT(b.create_portfolio(f, "x", cem), 0);
}

TEST_F(Portfolios, ListedUnderTheFactoryOfAllTheirMembers) {
  Databank b(db());
  const int64_t f = b.create_run("f"), g = b.create_run("g");
  const int64_t sf = estrategia(b, f), sg = estrategia(b, g);
  const int64_t so_f = b.create_portfolio(std::nullopt, "f", {sf});
  // With members from two factories this one belongs to neither listing, though f owns it; it
  // shows only when no factory is asked for.
  const int64_t misto = b.create_portfolio(f, "fg", {sf, sg});
  // Owned by f, yet its one member is from g: the members decide, and it is listed under g alone.
  const int64_t de_g = b.create_portfolio(f, "g under f", {sg});
  const int64_t vazio = b.create_portfolio(f, "empty", {sf});
  // The members are removed by hand because creation refuses an empty list. With none left to
  // decide, the listing falls back on the owner, f.
  b.con().execute("DELETE FROM portfolio_members WHERE portfolio_id = ?", {vazio});
  b.con().commit();
  const auto ids = [](const std::vector<Json>& rows) {
    std::vector<int64_t> out;
    for (const auto& r : rows) out.push_back(r["id"].get<int64_t>());
    return out;
  };
  EXPECT_EQ(ids(b.list_portfolios(f)), (std::vector<int64_t>{vazio, so_f}));
  EXPECT_EQ(ids(b.list_portfolios(g)), (std::vector<int64_t>{de_g}));
  // Newest first: the order is the reverse of creation.
  EXPECT_EQ(ids(b.list_portfolios(std::nullopt)), (std::vector<int64_t>{vazio, de_g, misto, so_f}));
  // Row 0 is the emptied portfolio, the last one created.
  const Json linha = b.list_portfolios(std::nullopt)[0];
  EXPECT_EQ(linha["n_members"], 0);
  EXPECT_EQ(linha["metricas_estado"], "vazio");
}

TEST_F(Portfolios, SplitRenameAndDelete) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  const int64_t a = estrategia(b, f), c = estrategia(b, f), d = estrategia(b, f);
  // The ids are given out of ascending order on purpose, so that the numbering of the parts shows
  // which order a split follows.
  const int64_t p = b.create_portfolio(f, "Trend mix", {d, a, c});
  const auto partes = b.split_portfolio(p, false);
  ASSERT_EQ(partes.size(), 3u);
  // Parts are numbered in the order the members were given, d, a, c, although magic numbers go by
  // id.
  const std::vector<std::pair<const char*, int64_t>> esperado{{"Trend mix #1", d}, {"Trend mix #2", a}, {"Trend mix #3", c}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(b.get_portfolio(partes[i])["name"], esperado[i].first);
    const auto m = b.portfolio_members(partes[i]);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0]["id"], esperado[i].second);
    // The only member of a part takes the bare base of its portfolio, with no position added.
    EXPECT_EQ(m[0]["magic"], MAGIC_BASE + partes[i] * 100);
  }
  // Called with false, the split leaves the original and its three members in place.
  EXPECT_EQ(b.get_portfolio(p)["n_members"], 3);

  const int64_t vazio = b.create_portfolio(f, "v", {a});
  b.con().execute("DELETE FROM portfolio_members WHERE portfolio_id = ?", {vazio});
  b.con().commit();
  const auto antes = sql1("SELECT COUNT(*) FROM portfolios");
  // The inner catch checks the message, then throws again so that the outer macro still sees the
  // type.
  EXPECT_THROW(
      {
        try {
          b.split_portfolio(vazio, true);
        } catch (const py::ValueError& e) {
          EXPECT_STREQ(e.what(), "portfolio vazio");
          throw;
        }
      },
      py::ValueError);
  // An unknown portfolio fails with the same type as an empty one, and the count below shows that
  // neither call made a part or deleted anything.
  EXPECT_THROW(b.split_portfolio(12345, true), py::ValueError);
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM portfolios"), antes);

  b.rename_portfolio(p, "  Novo ");
  EXPECT_EQ(b.get_portfolio(p)["name"], "  Novo ");
  // Renaming an id that does not exist passes without an exception.
  b.rename_portfolio(999, "x");

  const int64_t banco = b.create_collection("B");
  // Both a strategy and the portfolio holding it are filed, so the counts after the delete show
  // that only the portfolio leaves the collection.
  b.add_to_collection(banco, Json::array({a}), Json::array({p}));
  b.set_portfolio_report(p, Json{{"x", 1}});
  b.delete_portfolio(p);
  EXPECT_TRUE(b.get_portfolio(p).is_null());
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM portfolio_members WHERE portfolio_id = ?", {p}), 0);
  // The whole table can be counted because only one report was stored in this test.
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM portfolio_reports"), 0);
  EXPECT_EQ(b.get_collection(banco)["n_portfolios"], 0);
  EXPECT_EQ(b.get_collection(banco)["n_strategies"], 1);
  // Deleting a portfolio removes its memberships, not the strategies themselves.
  EXPECT_FALSE(b.get_strategy(a).is_null());
  b.delete_portfolio(999);

  // Split with delete: the parts stay, the original goes.
  const int64_t q = b.create_portfolio(f, "Q", {a, c});
  const auto qs = b.split_portfolio(q, true);
  EXPECT_EQ(qs.size(), 2u);
  EXPECT_TRUE(b.get_portfolio(q).is_null());
}

TEST_F(Portfolios, EsquecerItensTakesOneKind) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  const int64_t s = estrategia(b, f);
  const int64_t p = b.create_portfolio(f, "P", {s});
  // The test proves something only if the two ids are equal: a delete that ignored the kind would
  // then take the strategy's entry too.
  ASSERT_EQ(s, p);  // the same number names a strategy and a portfolio
  const int64_t banco = b.create_collection("B");
  b.add_to_collection(banco, Json::array({s}), Json::array({p}));
  // An empty list must not even open a transaction, which the caller would otherwise have to
  // close.
  b.esquecer_itens(KIND_PORTFOLIO, Json::array());
  EXPECT_FALSE(b.con().in_transaction());
  b.esquecer_itens(KIND_PORTFOLIO, Json::array({p}));
  b.con().commit();
  EXPECT_EQ(b.get_collection(banco)["n_portfolios"], 0);
  EXPECT_EQ(b.get_collection(banco)["n_strategies"], 1);
}

TEST_F(Portfolios, SignaturesAndPricePaths) {
  Databank b(db());
  const std::string csv_run = (dir / "run.csv").string(), csv_a = (dir / "a.csv").string();
  // The factory's own path serves s3, which has none in its context.
  const int64_t f = b.create_run("f", "EURUSD", "H1", Json{{"csv_path", csv_run}});
  const int64_t g = b.create_run("g");
  const int64_t s1 = estrategia(b, f, csv_a), s2 = estrategia(b, f, csv_a), s3 = estrategia(b, f);
  const int64_t s4 = estrategia(b, g);
  // Unreadable context written past the bank's own writer: s4 must then add no path, rather than
  // make the reader throw, and its factory g has none to lend.
  b.con().execute("UPDATE strategies SET context_json = '{not json' WHERE id = ?", {s4});
  b.con().commit();
  const int64_t p = b.create_portfolio(f, "P", {s4, s2, s1, s3});
  // The signature is the ids in ascending order joined by commas, so {s4, s2, s1, s3} reads as
  // s1,s2,s3,s4 and does not depend on the order of creation.
  EXPECT_EQ(b.portfolio_sig(p), std::to_string(s1) + "," + std::to_string(s2) + "," + std::to_string(s3) + "," +
                                    std::to_string(s4));
  // s1 and s2 share a file, which is listed once.
  EXPECT_EQ(b.portfolio_csvs(p), (std::vector<std::string>{csv_a, csv_run}));
  EXPECT_EQ(b.portfolio_sig(999), "");
  EXPECT_TRUE(b.portfolio_csvs(999).empty());
  const int64_t so_g = b.create_portfolio(g, "G", {s4});
  EXPECT_TRUE(b.portfolio_csvs(so_g).empty());
  EXPECT_EQ(b.portfolio_dados_sig(so_g), (std::pair<std::string, std::string>{"", ""}));
  // Neither file was ever written, so each path carries the word sumido in place of size and time;
  // entries are joined by a semicolon.
  EXPECT_EQ(b.portfolio_dados_sig(p).first, csv_a + "|sumido;" + csv_run + "|sumido");
}

TEST_F(Portfolios, MetricStateFollowsMembersDataAndFailures) {
  Databank b(db());
  const std::string csv = (dir / "p.csv").string();
  tocar(csv, 120, 900);
  const int64_t f = b.create_run("f");
  const int64_t s1 = estrategia(b, f, csv), s2 = estrategia(b, f, csv);
  const int64_t p = b.create_portfolio(f, "P", {s1});
  // Reads the portfolio again at each call, because the state is worked out against the members
  // and files as they are at that moment.
  const auto estado = [&] { return b.get_portfolio(p); };
  // Nothing has been measured yet, which counts as pending.
  EXPECT_EQ(estado()["metricas_estado"], "pendente");
  EXPECT_EQ(estado()["metricas_pendentes"], 1);

  // The last key is the mark that makes stored metrics count as current; the same call without it
  // is tried further down.
  const Json metrics{{"net_money", 150.0}, {"max_dd_money", 60.0}, {"retdd_money", 2.5}, {"pf_em_dolar", 1}};
  b.set_portfolio_metrics(p, metrics, Json{{"symbol", "EURUSD"}}, Json{{"n_trades", 12}, {"pf", 1.5}, {"win", 55.0}});
  Json r = estado();
  EXPECT_EQ(r["metricas_estado"], "ok");
  EXPECT_EQ(r["metricas_pendentes"], 0);
  // The state is ok because the signature stored with the metrics matches the one of the present
  // members.
  EXPECT_EQ(r["membros_sig"], r["membros_atual_sig"]);
  EXPECT_EQ(r["dados_atual_sig"], csv + "|120|900");
  EXPECT_TRUE(r["metrics_erro"].is_null());
  EXPECT_EQ(r["net"], 150.0);
  EXPECT_EQ(r["n_trades"], 12);
  // The stored text keeps the order of the keys, a space after each comma and colon, and 150.0 as
  // a float.
  EXPECT_EQ(r["metrics_json"], R"({"net_money": 150.0, "max_dd_money": 60.0, "retdd_money": 2.5, "pf_em_dolar": 1})");

  // The price file changes: pending again.
  tocar(csv, 121, 900);
  EXPECT_EQ(estado()["metricas_estado"], "pendente");
  // A failure on these inputs: erro, with the reason cut to 500 characters.
  b.set_portfolio_erro(p, std::string(600, 'z'));
  EXPECT_EQ(estado()["metricas_estado"], "erro");
  EXPECT_EQ(sql1("SELECT LENGTH(metrics_erro) FROM portfolios WHERE id = ?", {p}), 500);
  // A member is added: pending; new metrics clear the failure.
  b.con().execute("INSERT INTO portfolio_members VALUES(?,?,?)", {p, s2, 1});
  b.con().commit();
  EXPECT_EQ(estado()["metricas_estado"], "pendente");
  b.set_portfolio_metrics(p, metrics, Json::object());
  EXPECT_EQ(estado()["metricas_estado"], "ok");
  EXPECT_TRUE(estado()["erro_sig"].is_null());
  // Metrics without the mark are stale.
  b.set_portfolio_metrics(p, Json{{"net_money", 1.0}}, Json::object());
  EXPECT_EQ(estado()["metricas_estado"], "pendente");
  // An empty portfolio is empty whatever is stored.
  b.set_portfolio_metrics(p, metrics, Json::object());
  b.con().execute("DELETE FROM portfolio_members WHERE portfolio_id = ?", {p});
  b.con().commit();
  EXPECT_EQ(estado()["metricas_estado"], "vazio");
  EXPECT_EQ(estado()["metricas_pendentes"], 1);
}

TEST_F(Portfolios, ReportCacheKeyedByMembersAndData) {
  Databank b(db());
  const std::string csv = (dir / "p.csv").string();
  tocar(csv, 10, 1000);
  const int64_t f = b.create_run("f");
  const int64_t s1 = estrategia(b, f, csv), s2 = estrategia(b, f, csv);
  const int64_t p = b.create_portfolio(f, "P", {s2, s1});
  EXPECT_TRUE(b.get_portfolio_report(p).is_null());
  // Chosen for what a round trip can lose: a non-ASCII name, a whole number beside a float, a null
  // and a NaN.
  const Json rep{{"nome", "Ação"}, {"v", {1, 2.5, nullptr}}, {"nan", std::nan("")}, {"metrics", {{"a", 1}}}};
  // A first report that the next call must replace, leaving a single row.
  b.set_portfolio_report(p, Json{{"old", true}});
  b.set_portfolio_report(p, rep);
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM portfolio_reports"), 1);
  // The key is a version prefix followed by the member signature; a report stored under another
  // prefix would not match it.
  EXPECT_EQ(sql1("SELECT membros_sig FROM portfolio_reports"), "v4|" + b.portfolio_sig(p));
  const Json lido = b.get_portfolio_report(p);
  // Compared as text, since a NaN is unequal to itself and the two values would differ even after
  // a perfect round trip.
  EXPECT_EQ(py::dumps(lido), py::dumps(rep));
  // The blob: zlib at level 6 of the text with non-ASCII kept.
  const Json blob = sql1("SELECT report_zlib FROM portfolio_reports");
  const std::string texto = py::dumps(rep, py::DumpOptions{.ensure_ascii = false});
  // compressBound gives the largest size the output may take; compress2 then lowers n to the bytes
  // written, and the buffer is cut to that.
  std::vector<std::uint8_t> esperado(compressBound(texto.size()));
  uLongf n = esperado.size();
  ASSERT_EQ(compress2(esperado.data(), &n, reinterpret_cast<const Bytef*>(texto.data()), texto.size(), 6), Z_OK);
  esperado.resize(n);
  EXPECT_EQ(blob.get_binary(), esperado);

  // Data changes: a miss, the row kept.
  tocar(csv, 11, 1000);
  EXPECT_TRUE(b.get_portfolio_report(p).is_null());
  b.set_portfolio_report(p, rep);
  EXPECT_FALSE(b.get_portfolio_report(p).is_null());
  // A member removed: a miss.
  b.con().execute("DELETE FROM portfolio_members WHERE strategy_id = ?", {s1});
  b.con().commit();
  EXPECT_TRUE(b.get_portfolio_report(p).is_null());
  // A miss only reads: the outdated row stays until a new report replaces it.
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM portfolio_reports"), 1);

  // Blobs that do not inflate or parse are misses, never errors.
  b.set_portfolio_report(p, rep);
  // Makes a sound zlib stream from any text, so that a case can fail after inflating, at the
  // decoding, parsing or type check.
  const auto compactar = [](const std::string& s) {
    std::vector<std::uint8_t> out(compressBound(s.size()));
    uLongf m = out.size();
    compress2(out.data(), &m, reinterpret_cast<const Bytef*>(s.data()), s.size(), 6);
    out.resize(m);
    return Json::binary(out);
  };
  const std::vector<std::pair<const char*, Json>> ruins{
      {"not zlib", Json::binary({1, 2, 3, 4})},
      {"not JSON", compactar("{nope")},
      {"not a mapping", compactar("[1, 2]")},
      {"not UTF-8", compactar("\"\xff\xfe\"")},
      {"truncated", [&] {
         // Half of a valid stream: it begins correctly and ends before its data does.
         auto bin = compactar(texto).get_binary();
         bin.resize(bin.size() / 2);
         return Json::binary(bin);
       }()},
      {"text column", Json("abc")},
  };
  for (const auto& [nome, valor] : ruins) {
    SCOPED_TRACE(nome);
    // No condition is needed, as the table holds one row. The signatures are left alone, so the
    // lookup still reaches the blob.
    b.con().execute("UPDATE portfolio_reports SET report_zlib = ?", {valor});
    b.con().commit();
    EXPECT_TRUE(b.get_portfolio_report(p).is_null());
  }
}

// The reference result: one compress2 call over the whole text at level 6. It returns a value, so
// it can use only EXPECT and not ASSERT, which needs a void function.
std::vector<std::uint8_t> zlib_de_uma_vez(std::string_view texto) {
  std::vector<std::uint8_t> out(compressBound(texto.size()));
  uLongf n = out.size();
  EXPECT_EQ(compress2(out.data(), &n, reinterpret_cast<const Bytef*>(texto.data()), texto.size(), 6), Z_OK);
  out.resize(n);
  return out;
}

// A report's text compressed piece by piece is the whole text compressed at once: texts from empty
// to a few MB (around the 32 KB window and the 64 KB pieces the store uses; JSON-like, and random
// bytes whose output outgrows the input), cut in pieces of one byte, of sizes around those
// boundaries, and of irregular sizes; and a report stored whole whose text spans many pieces.
TEST_F(Portfolios, TheCacheCompressedInPiecesIsTheWholeTextCompressed) {
  // A fixed seed, so the same texts and irregular cuts come back on each run.
  std::mt19937_64 rng(7);
  // About one step in three adds a number and the others a fragment of JSON, until the length is
  // reached; the excess is then cut off. The cut may fall inside a fragment or a multi-byte
  // character, which does not matter to a compressor of bytes.
  const auto texto_json = [&](std::size_t n) {
    const char* pedacos[] = {"{\"pnl\": ", ", ",   "\"2020-01-0", "], [",
                             "null",       "true", "Ação",        "\"trades\": ["};
    std::string t;
    while (t.size() < n) {
      if (rng() % 3 == 0)
        t += std::to_string(rng() % 100000) + "." + std::to_string(rng() % 1000);
      else
        t += pedacos[rng() % std::size(pedacos)];
    }
    t.resize(n);
    return t;
  };
  const auto aleatorio = [&](std::size_t n) {
    std::string t(n, '\0');
    // The cast keeps the low 8 bits of each draw, so any byte value may occur, zero included.
    for (char& c : t) c = static_cast<char>(rng());
    return t;
  };
  struct Texto {
    std::string nome, texto;
  };
  std::vector<Texto> textos;
  for (const std::size_t n : {0, 1, 1000, 32767, 32768, 32769, 65535, 65536, 65537, 262147, (1 << 21) + 5})
    textos.push_back({"json " + std::to_string(n), texto_json(n)});
  textos.push_back({"random 300000", aleatorio(300000)});
  for (const auto& [nome, texto] : textos) {
    const std::vector<std::uint8_t> esperado = zlib_de_uma_vez(texto);
    // A cut longer than the text gives it in one piece, and 0 stands for irregular sizes drawn
    // below.
    std::vector<std::size_t> cortes = {texto.size() + 1, 65536, 0};
    // The finer cuts are left out for the text of about 2 MB, and single bytes for anything over
    // 70000, to bound the number of calls.
    if (texto.size() <= 300000) cortes.insert(cortes.end(), {7, 4096, 32767, 32768, 65537});
    if (texto.size() <= 70000) cortes.push_back(1);
    for (const std::size_t corte : cortes) {
      SCOPED_TRACE(nome + (corte ? " in pieces of " + std::to_string(corte) : " in irregular pieces"));
      Databank::RelatorioComprimido z;
      for (std::size_t i = 0; i < texto.size();) {
        // Irregular pieces are from 1 to 100000 bytes; never 0, or the loop would not advance.
        const std::size_t n = corte ? corte : 1 + rng() % 100000;
        // substr stops at the end of the text, so the last piece may be shorter: 65537 bytes cut
        // by 65536 give pieces of 65536 and 1.
        z.acrescentar(std::string_view(texto).substr(i, n));
        i += n;
      }
      // An empty piece must change nothing. For the empty text it is the only call before the end.
      z.acrescentar("");
      EXPECT_EQ(z.terminar(), esperado);
    }
  }

  Databank b(db());
  const int64_t f = b.create_run("f");
  const int64_t p = b.create_portfolio(f, "P", {estrategia(b, f)});
  Json rep = Json::object();
  for (int i = 0; i < 4000; ++i)
    rep["t" + std::to_string(i)] =
        Json{{"pnl", i * 0.37}, {"nome", "Ação " + std::to_string(i % 17)}, {"x", nullptr}};
  const std::string texto = py::dumps(rep, py::DumpOptions{.ensure_ascii = false});
  // 3 << 16 is 196608, three pieces of 64 KB. If the report shrank below that, the comparison
  // after it would no longer test a text of many pieces.
  ASSERT_GT(texto.size(), std::size_t{3} << 16) << "the text spans several pieces";
  b.set_portfolio_report(p, rep);
  EXPECT_EQ(sql1("SELECT report_zlib FROM portfolio_reports").get_binary(), zlib_de_uma_vez(texto));
}

// A portfolio filed in a bank in place of a worse one, in one transaction of the caller's: the
// three writes join it, so a failure leaves the bank as it was and only commit() keeps them.
TEST_F(Portfolios, FilingInPlaceOfAnotherJoinsTheCallersTransaction) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  const int64_t s1 = estrategia(b, f), s2 = estrategia(b, f);
  const int64_t cid = b.create_collection(Json("destino"), f);
  const int64_t velho = b.create_portfolio(std::nullopt, "", {s1});
  b.add_to_collection(cid, Json::array(), Json::array({velho}));
  auto arquivar = [&](bool falhar) {
    // Takes the write lock at once and covers the three writes; leaving the lambda without
    // commit() rolls them back.
    sqlite::Transaction escopo(b.con(), sqlite::Transaction::Begin::Immediate);
    const int64_t pid = b.create_portfolio(std::nullopt, "", {s1, s2});
    b.add_to_collection(cid, Json::array(), Json::array({pid}));
    b.delete_portfolio(velho);
    // Had one of the calls above committed on its own, the transaction would already be closed
    // here.
    EXPECT_TRUE(b.con().in_transaction()) << "no write commits the caller's transaction";
    // cid + 1 names no collection, so this call throws after the new portfolio is filed and the
    // old one deleted, the point where the most has to be undone.
    if (falhar) b.add_to_collection(cid + 1, Json::array(), Json::array({pid}));
    escopo.commit();
    return pid;
  };
  EXPECT_THROW(arquivar(true), i18n::ErroDeTela);
  EXPECT_FALSE(b.con().in_transaction());
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM portfolios"), 1);
  // The old portfolio is filed again: both its deletion and the filing of the new one were undone.
  EXPECT_EQ(sql1("SELECT item_id FROM collection_items WHERE kind = 'portfolio'"), velho);
  const int64_t novo = arquivar(false);
  EXPECT_FALSE(b.con().in_transaction());
  // Still one portfolio, but now the new one, as the next check shows by its id.
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM portfolios"), 1);
  EXPECT_EQ(sql1("SELECT item_id FROM collection_items WHERE kind = 'portfolio'"), novo);
}

// Each metric state's stored text both ways; a text outside the table reads as Outro, which writes as "".
TEST(MetricasEstadoTexts, EveryStateBothWays) {
  struct Case {
    MetricasEstado estado;
    std::string_view text;
  };
  const Case cases[] = {
      {MetricasEstado::Vazio, "vazio"},       {MetricasEstado::Ok, "ok"},
      {MetricasEstado::Erro, "erro"},         {MetricasEstado::Pendente, "pendente"},
      {MetricasEstado::Calculando, "calculando"},
  };
  // Ties the cases to the program's table: a state added there without a case here fails the test.
  EXPECT_EQ(std::size(cases), METRICAS_ESTADO_TEXTS.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(texto_das_metricas(c.estado), c.text);
    EXPECT_EQ(metricas_estado_de(c.text), c.estado);
  }
  // The match is exact, so a different letter case is already an unknown text.
  EXPECT_EQ(metricas_estado_de("OK"), MetricasEstado::Outro);
  EXPECT_EQ(metricas_estado_de(""), MetricasEstado::Outro);
  EXPECT_EQ(texto_das_metricas(MetricasEstado::Outro), "");
}

}  // namespace
}  // namespace quarnet::factory::bank::teste
