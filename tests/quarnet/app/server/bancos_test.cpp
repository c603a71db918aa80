// Banks, paste and cut, the Master's inbox, the Central's copies and the portfolio routes through
// real requests, on a bank filled with the bank's own operations.
#include "quarnet/app/server/bancos.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "quarnet/app/server/metricas.hpp"
#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/factory/bank/hub/copias.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "support/testing.hpp"

namespace quarnet::app::server {
namespace {

namespace fs = std::filesystem;
namespace gn = factory::genome;
namespace hub = factory::bank::hub;
using factory::bank::Databank;
using py::Json;
using teste::Recebida;
using teste::ServidorDeTeste;
using teste::sem_backup_diario;

// Writes ids as JSON array text to splice into a request body: {3, 5} gives [3,5], and an empty
// vector gives [], so a body built from it still parses.
std::string ids_json(const std::vector<int64_t>& v) { return Json(v).dump(); }

// Two factories, F (four strategies) and G (one); F's bank holding f0, g0 and F's portfolio P
// (f0, f1); an empty Central bank; the inbox holding the Central's copies of f2 and of P.
class Bancos : public app::teste::ComPasta {
 protected:
  // The base set-up comes first because banco_ is a path inside its folder. The language is fixed
  // to "pt" because the tests compare answers with catalogue texts and with names such as
  // "Portfólio 7". The order of creation also matters: f0 to f3 get smaller ids than g0, and
  // several tests rely on that when items tie on their time.
  void SetUp() override {
    ComPasta::SetUp();
    banco_ = (dir / "databank.sqlite").string();
    i18n::definir_idioma("pt");
    auto b = bank();
    f_ = b->create_run("Fábrica F");
    g_ = b->create_run("Fábrica G");
    for (int i = 0; i < 4; ++i) fs_.push_back(estrategia(*b, f_, i));
    g0_ = estrategia(*b, g_, 10);
    p_ = b->create_portfolio(f_, "P", {fs_[0], fs_[1]});
    bf_ = b->create_collection(Json("Banco F"), f_);
    b->add_to_collection(bf_, Json::array({fs_[0], g0_}), Json::array({p_}));
    bc_ = b->create_collection(Json("Banco C"));
    caixa_ = b->master_collection_id();
    // Pasting into the inbox makes Central copies. P brings copies of its members f0 and f1 with
    // it, but those two are held only by P's copy: the inbox itself lists just the copy of f2 and
    // the copy of P.
    const Json r = hub::colar_no_banco(*b, caixa_, Json::array({fs_[2]}), Json::array({p_}));
    copia_f2_ = r["strategy_ids"][0].get<int64_t>();
    copia_p_ = r["portfolio_ids"][0].get<int64_t>();
    // Kept in member order, so copias_de_p_[0] is the copy of f0 and copias_de_p_[1] the copy of
    // f1. Tests that delete an origin and then look for its orphaned copy depend on this pairing.
    for (const Json& m : b->portfolio_members(copia_p_)) copias_de_p_.push_back(m["id"].get<int64_t>());
    // Read after the paste, once the Central holds copies: the result is dereferenced without a
    // check, so the Central's run must exist by now.
    central_ = *hub::hub_run_id(*b, false);
  }

  // Opens the bank anew on each call. Used as a temporary it closes at the end of the statement,
  // so a check made after a request reads what is stored, not the state of a handle kept from
  // before. Code that needs several steps on one handle keeps the pointer in a short block.
  std::unique_ptr<Databank> bank() { return std::make_unique<Databank>(banco_); }
  Opcoes opcoes() const { return Opcoes{.database = banco_}; }
  // Stores one approved strategy that differs from its siblings by i alone: i = 0 gives RSI(2) and
  // the key "h<run>-0", i = 10 gives RSI(12). No context is passed, so these strategies have no
  // price file, and computing metrics for a portfolio of them ends in "erro", which the queue
  // tests use as the sign that it was computed.
  static int64_t estrategia(Databank& b, int64_t run, int i) {
    auto g = gn::make_genome(gn::make_compare(gn::make_indicator("RSI", {2 + i}), "LT", gn::make_num(30)), "long", 1.5,
                             2.0, 20);
    return b.add_strategy(run, "h" + std::to_string(run) + "-" + std::to_string(i), gn::to_dict(*g), "APROVADO",
                          Json::object());
  }
  // Runs the query on a connection of its own, past the bank's code, and takes the first value as
  // an integer. It suits COUNT queries; a query that gives text or null would throw in get.
  int64_t contar(const std::string& sql) {
    sqlite::Connection con(banco_);
    return con.execute(sql).scalar().get<int64_t>();
  }
  // Everything the routes may change, as text: banks, references, portfolios and members, strategies.
  std::string estado() {
    // Reads through a separate connection, so it sees committed rows only. The fixed ORDER BY of
    // each query makes two equal banks give equal text. Times such as added_at are not selected,
    // nor is the runs table: a test that must prove no factory was added counts the runs itself.
    sqlite::Connection con(banco_);
    std::string out;
    for (const char* sql : {"SELECT id, name, run_id FROM collections ORDER BY id",
                            "SELECT collection_id, kind, item_id FROM collection_items ORDER BY 1, 2, 3",
                            "SELECT id, name, run_id FROM portfolios ORDER BY id",
                            "SELECT portfolio_id, strategy_id, magic FROM portfolio_members ORDER BY 1, 2",
                            "SELECT id, run_id FROM strategies ORDER BY id"})
      out += Json(con.execute(sql).rows).dump() + "\n";
    return out;
  }
  // The items of a bank as (kind letter, id) texts, in the bank's order.
  std::vector<std::string> itens(int64_t cid) {
    // Strategies and portfolios are numbered apart, so strategy 3 and portfolio 3 can stand in one
    // bank. The letter keeps them distinct as "s3" and "p3". The order is the one the bank
    // returns, and the tests compare it as well as the content.
    std::vector<std::string> out;
    for (const Json& i : bank()->collection_items(cid))
      out.push_back(std::string(i["kind"] == "portfolio" ? "p" : "s") + std::to_string(i["id"].get<int64_t>()));
    return out;
  }
  std::vector<std::string> backups() {
    std::vector<std::string> out;
    // With the error code given, a missing backups folder yields an empty walk instead of an
    // exception. That is how a test can ask for the backups before the first one has been made and
    // get an empty list.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / "backups", ec)) {
      const std::string n = e.path().filename().string();
      if (n.rfind("databank-", 0) == 0) out.push_back(n);
    }
    return out;
  }
  // Looks for the reason anywhere in the name. It tells that at least one such backup exists, not
  // which request made it, so a test that needs the difference checks that backups() is empty
  // beforehand.
  bool backup_com(const std::string& motivo) {
    for (const auto& n : backups())
      if (n.find(motivo) != std::string::npos) return true;
    return false;
  }
  // Requests that must be refused with `status` (and the `detalhe` text, when given) before
  // anything changes.
  struct Recusa {
    std::string rota, corpo;
    int status;
    // Left empty where the answer's text is not compared, as with the 422 cases, whose status
    // alone is checked.
    std::string detalhe;
  };
  // The bank is read again before each case, so a case is compared with the state it started from.
  // An ASSERT that fails here leaves this helper and skips the remaining cases, but the calling
  // test goes on.
  void recusadas(ServidorDeTeste& srv, const std::vector<Recusa>& casos) {
    for (const auto& c : casos) {
      SCOPED_TRACE(c.rota + " " + c.corpo);
      const std::string antes = estado();
      const Recebida r = srv.post_json(c.rota, c.corpo);
      ASSERT_EQ(r.status, c.status) << r.corpo;
      if (!c.detalhe.empty()) {
        EXPECT_EQ(r.json()["detail"], c.detalhe);
      }
      EXPECT_EQ(estado(), antes) << "refused before anything is written";
    }
  }
  // A request as the local screens send it, answered on this thread by Aplicacao::atender.
  static Pedido pedido(const std::string& metodo, const std::string& rota, const std::string& corpo) {
    Pedido p;
    p.metodo = metodo;
    // Splits at the first question mark: "/api/x?janela=longa" gives the path "/api/x" and the
    // query "janela=longa", without the mark. With no mark, find returns npos, substr takes the
    // whole route and the query stays empty.
    const auto q = rota.find('?');
    p.caminho = rota.substr(0, q);
    if (q != std::string::npos) p.query = rota.substr(q + 1);
    p.cabecalhos = {{"Host", "127.0.0.1:8770"}, {"Content-Type", "application/json"}};
    // Both ends of the connection are the loopback address and agree with the Host header, so the
    // request looks like one from a screen on the same machine.
    p.cliente_ip = p.servidor_ip = "127.0.0.1";
    p.corpo = corpo;
    return p;
  }
  // Answers the request on this thread: it succeeds, having opened the bank once.
  static void abre_uma_vez(Aplicacao& app, const std::string& metodo, const std::string& rota,
                           const std::string& corpo) {
    // The opening counter is compared as a difference, so the openings made by the fixture or by
    // earlier cases do not count. The difference is taken right after the answer, before anything
    // else in the test opens the bank.
    const uint64_t antes = Databank::test_aberturas();
    const Resposta r = app.atender(pedido(metodo, rota, corpo));
    EXPECT_EQ(Databank::test_aberturas() - antes, 1u);
    EXPECT_EQ(r.status, 200) << r.corpo;
  }
  // Spells an id the way itens() does, so an expected list can be written as {s(a), p(b)} and
  // compared directly.
  static std::string s(int64_t id) { return "s" + std::to_string(id); }
  static std::string p(int64_t id) { return "p" + std::to_string(id); }

  std::string banco_;
  // Ids filled by SetUp, 0 until then.
  int64_t f_ = 0, g_ = 0, g0_ = 0, p_ = 0, bf_ = 0, bc_ = 0, caixa_ = 0, central_ = 0;
  int64_t copia_f2_ = 0, copia_p_ = 0;
  // The tests lean on the different roles SetUp gives F's strategies: fs_[0] is in F's bank and in
  // P, fs_[1] only in P, fs_[2] is the one copied alone into the Central, and fs_[3] is in no bank
  // and no portfolio.
  std::vector<int64_t> fs_, copias_de_p_;
};

// ---- banks ---------------------------------------------------------------------------------------

TEST_F(Bancos, ListingNeverShowsTheInbox) {
  ServidorDeTeste srv(opcoes(), sem_backup_diario);
  struct Caso {
    std::string query;
    std::vector<int64_t> ids;
  };
  // With master=true only the banks without a factory come, unless run_id is given too: the
  // factory then decides. G owns no bank, so its list is empty although its strategy g0 is held by
  // F's bank.
  const std::vector<Caso> casos = {
      {"", {bf_, bc_}},
      {"?master=true", {bc_}},
      {"?run_id=" + std::to_string(f_), {bf_}},
      {"?run_id=" + std::to_string(f_) + "&master=true", {bf_}},
      {"?run_id=" + std::to_string(g_), {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.query);
    const Recebida r = srv.get("/api/collections" + c.query);
    ASSERT_EQ(r.status, 200) << r.corpo;
    std::vector<int64_t> ids;
    for (const Json& b : r.json()) ids.push_back(b["id"].get<int64_t>());
    EXPECT_EQ(ids, c.ids);
  }
  // The counts are of references in the bank: f0 and g0 make 2 strategies and P makes 1 portfolio,
  // 3 items in all. P's members are not added to them, so f1, which is in the bank only through P,
  // does not count.
  const Json linha = srv.get("/api/collections?run_id=" + std::to_string(f_)).json()[0];
  EXPECT_EQ(linha["name"], "Banco F");
  EXPECT_EQ(linha["n_strategies"], 2);
  EXPECT_EQ(linha["n_portfolios"], 1);
  EXPECT_EQ(linha["n_items"], 3);
}

TEST_F(Bancos, CreateAndRenameWithTheirRefusals) {
  ServidorDeTeste srv(opcoes(), sem_backup_diario);
  struct Caso {
    std::string rota, corpo;
    int status;
    std::string nome;    // the stored name answered (200)
    std::string chave;   // the refusal's key (not 200)
    Json run_id;         // the new bank's owner (create, 200)
  };
  // The checks below compare a case's route with this text to tell a creation from a rename.
  const std::string cria = "/api/collections";
  const std::string renomeia = "/api/collections/" + std::to_string(bc_) + "/rename";
  // The cases fix the order of the checks as well as their results. Names are trimmed before they
  // are judged, so " __master__ " is refused as reserved and three blanks become the default name.
  // An unknown bank is reported before a reserved name: renaming 999 to "__master__" is a 404. The
  // Central's own run is refused as an owner just like a factory that does not exist.
  const std::vector<Caso> casos = {
      {cria, R"({"name": "  Novo  "})", 200, "Novo", "", nullptr},
      {cria, R"({"name": "   "})", 200, i18n::t("banco.sem_nome"), "", nullptr},
      {cria, "{\"name\": \"x\", \"run_id\": " + std::to_string(f_) + "}", 200, "x", "", f_},
      {cria, R"({"name": "x", "run_id": 999})", 404, "", "erro.fabrica", nullptr},
      {cria, "{\"name\": \"x\", \"run_id\": " + std::to_string(central_) + "}", 404, "", "erro.fabrica", nullptr},
      {cria, R"({"name": " __master__ "})", 400, "", "erro.nome_reservado", nullptr},
      {cria, "{\"name\": \"__master__\", \"run_id\": " + std::to_string(f_) + "}", 400, "", "erro.nome_reservado", nullptr},
      {cria, R"({"name": 5})", 422, "", "", nullptr},
      {renomeia, R"({"name": "  Outro  ", "run_id": 1})", 200, "Outro", "", nullptr},
      {renomeia, R"({"name": ""})", 200, i18n::t("banco.sem_nome"), "", nullptr},
      {renomeia, R"({"name": "__master__ "})", 400, "", "erro.nome_reservado", nullptr},
      {"/api/collections/" + std::to_string(caixa_) + "/rename", R"({"name": "a"})", 400, "", "erro.master_nao_renomeia", nullptr},
      {"/api/collections/999/rename", R"({"name": "a"})", 404, "", "erro.banco", nullptr},
      {"/api/collections/999/rename", R"({"name": "__master__"})", 404, "", "erro.banco", nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.rota + " " + c.corpo);
    const std::string antes = estado();
    const Recebida r = srv.post_json(c.rota, c.corpo);
    ASSERT_EQ(r.status, c.status) << r.corpo;
    // A 422 carries no catalogue key in its case, so it is settled here, before the comparison
    // that would look up an empty key.
    if (c.status == 422) {
      EXPECT_EQ(estado(), antes);
      continue;
    }
    if (c.status != 200) {
      EXPECT_EQ(r.json()["detail"], i18n::t(c.chave));
      EXPECT_EQ(estado(), antes) << "a refusal changes nothing";
      continue;
    }
    const Json j = r.json();
    EXPECT_EQ(j["name"], c.nome);
    EXPECT_EQ(j["n_items"], 0);
    // Read back through a fresh handle, so the trimmed name is proved stored and not merely echoed
    // in the answer.
    EXPECT_EQ(bank()->get_collection(j["id"].get<int64_t>())["name"], c.nome);
    // A new bank belongs to the factory sent, or to none. The first rename case sends run_id 1 for
    // a bank that has no owner, and the null in the answer shows that the field was ignored.
    if (c.rota == cria) EXPECT_EQ(j["run_id"], c.run_id);
    else EXPECT_EQ(j["run_id"], nullptr) << "rename leaves the owner";
  }
}

TEST_F(Bancos, ReadingAFactorysBankAndTheInbox) {
  ServidorDeTeste srv(opcoes(), sem_backup_diario);
  EXPECT_EQ(srv.get("/api/collections/999").status, 404);
  const Recebida rf = srv.get("/api/collections/" + std::to_string(bf_));
  ASSERT_EQ(rf.status, 200) << rf.corpo;
  const Json f = rf.json();
  // The size is asserted before the references to items 0, 1 and 2 are taken, since indexing past
  // the end of the array would be undefined. Strategies come before portfolios, hence f0, g0, P.
  ASSERT_EQ(f["items"].size(), 3u) << f.dump();
  EXPECT_EQ(f["name"], "Banco F");
  const Json& f0 = f["items"][0];
  const Json& g0 = f["items"][1];
  const Json& pf = f["items"][2];
  EXPECT_EQ(f0["id"], fs_[0]);
  EXPECT_EQ(f0["numero"], fs_[0]);
  EXPECT_FALSE(f0.contains("outra_fabrica")) << "the bank's own factory is not marked";
  EXPECT_FALSE(f0.contains("origem_fabrica"));
  EXPECT_EQ(g0["outra_fabrica"], "Fábrica G");
  EXPECT_EQ(pf["portfolio"], true);
  EXPECT_EQ(pf["id"], p_);
  EXPECT_EQ(pf["numero"], p_);
  EXPECT_EQ(pf["member_ids"], Json::array({fs_[0], fs_[1]}));
  EXPECT_FALSE(pf.contains("outra_fabrica"));
  EXPECT_TRUE(pf.contains("metricas_estado"));

  // The inbox through its own route and as a bank: Central copies shown under their origin's number.
  struct Caso {
    std::string rota, nome;
  };
  // Both routes read the same bank and differ in the name alone: the Master's route answers the
  // title from the catalogue, while the general route answers the reserved name as stored.
  for (const Caso& c : {Caso{"/api/master/bank", i18n::t("master.aba.no_master")},
                        Caso{"/api/collections/" + std::to_string(caixa_), std::string(Databank::MASTER)}}) {
    SCOPED_TRACE(c.rota);
    const Json m = srv.get(c.rota).json();
    EXPECT_EQ(m["id"], caixa_);
    EXPECT_EQ(m["name"], c.nome);
    std::vector<std::string> vistos;
    for (const Json& i : m["items"]) {
      // A row is a portfolio when it has the "portfolio" key at all; strategy rows do not carry
      // it.
      vistos.push_back((i.contains("portfolio") ? "p" : "s") + std::to_string(i["id"].get<int64_t>()));
      EXPECT_FALSE(i.contains("outra_fabrica")) << "a Central bank never marks items";
    }
    EXPECT_EQ(vistos, (std::vector<std::string>{s(copia_f2_), p(copia_p_)}));
    const Json& copia = m["items"][0];
    // "id" is the copy's own id in the Central and "numero" the id of the strategy it was copied
    // from. Routes that act on the copy need the first; the second is what is shown.
    EXPECT_EQ(copia["numero"], fs_[2]);
    EXPECT_EQ(copia["origem_fabrica"], "Fábrica F");
    EXPECT_EQ(copia["origem_apagada"], false);
    const Json& pc = m["items"][1];
    EXPECT_EQ(pc["numero"], p_);
    EXPECT_EQ(pc["member_ids"], Json(copias_de_p_));
  }
  // Once the origin factory is gone the copy keeps the name it froze.
  bank()->rename_run(f_, "Renomeada");
  // While the origin factory lives, its name is read from it, so a rename shows at once in the
  // copy's row.
  EXPECT_EQ(srv.get("/api/master/bank").json()["items"][0]["origem_fabrica"], "Renomeada");
  bank()->delete_run(f_);
  const Json m = srv.get("/api/master/bank").json();
  // With the factory gone, the name falls back to "Fábrica F", the one frozen when SetUp pasted
  // the copy, and not to the later "Renomeada". The origin's number stays.
  EXPECT_EQ(m["items"][0]["origem_apagada"], true);
  EXPECT_EQ(m["items"][0]["origem_fabrica"], "Fábrica F");
  EXPECT_EQ(m["items"][0]["numero"], fs_[2]);
}

// A bank's rows come by when each item was added (the text's byte order), then by id, strategies
// before portfolios, in the same order as the bank's own query sorted by SQLite; the answer is
// exactly what json() writes for it, an infinite real included (null).
TEST_F(Bancos, RowsInTheOrderTheyWereAddedAndWrittenAsOneJsonAnswer) {
  ServidorDeTeste srv(opcoes(), sem_backup_diario);
  // The bank belongs to a factory, so the strategies go in as themselves and not as Central
  // copies. The ids from the fixture can then be used directly in the updates below.
  const int64_t cid = bank()->create_collection(Json("Ordem"), f_);
  bank()->add_to_collection(cid, Json::array({fs_[0], fs_[1], fs_[2], fs_[3], g0_}), Json::array({p_}));
  // Worked through for the second case: f1 and f3 share second 01, g0 has 05, f0 and f2 share 09,
  // so the order is f1, f3, g0, f0, f2, and then P, although P's time is the oldest. In the third,
  // "2026-01-01" precedes the longer texts it begins, "10" precedes "9" because bytes are compared
  // and not numbers, and the accented letter comes after the digits.
  const struct {
    const char* nome;
    // The added_at of fs_[0..3], g0 and P, as SQL values.
    std::vector<std::string> quando;
    // The case with X'3130' stores a blob. SQLite sorts blobs after texts, so f1 must come last
    // among the strategies; the route's answer is not asked for there.
    bool legivel = true;  // false: a row the answer cannot write (bytes), only the bank's order
  } casos[] = {
      {"one moment: by id", {"'2026-01-01T00:00:01'", "'2026-01-01T00:00:01'", "'2026-01-01T00:00:01'",
                             "'2026-01-01T00:00:01'", "'2026-01-01T00:00:01'", "'2026-01-01T00:00:01'"}},
      {"later first, ties by id", {"'2026-01-01T00:00:09'", "'2026-01-01T00:00:01'", "'2026-01-01T00:00:09'",
                                   "'2026-01-01T00:00:01'", "'2026-01-01T00:00:05'", "'2000-01-01'"}},
      {"byte order, a prefix first", {"'2026-01-01T00:00:9'", "'2026-01-01T00:00:10'", "'2026-01-01'",
                                      "'2026-01-01T00:00:10'", "'2026-01-01T\u00e9'", "'2026'"}},
      {"a key that is no text", {"'2026-01-01T00:00:01'", "X'3130'", "'2026-01-01T00:00:00'",
                                 "'2026-01-01T00:00:01'", "'2026-01-01T00:00:02'", "'2026'"},
       false},
  };
  // In the same order as the first five entries of quando, so ids[i] takes quando[i]. The sixth
  // entry is P's.
  const std::vector<int64_t> ids{fs_[0], fs_[1], fs_[2], fs_[3], g0_};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::vector<std::string> esperados;
    {
      sqlite::Connection con(banco_);
      // The times are spliced into the SQL because they are literals, one of them a blob that a
      // bound text could not express. The ids are bound.
      for (std::size_t i = 0; i < ids.size(); ++i)
        con.execute("UPDATE collection_items SET added_at = " + c.quando[i] +
                        " WHERE collection_id = ? AND kind = 'strategy' AND item_id = ?",
                    {cid, ids[i]});
      con.execute("UPDATE collection_items SET added_at = " + c.quando[5] +
                      " WHERE collection_id = ? AND kind = 'portfolio'",
                  {cid});
      // SQLite reads 1e999 as infinity, which JSON cannot express, so this strategy's row must
      // carry null for "win".
      con.execute("UPDATE strategies SET win = 1e999 WHERE id = ?", {fs_[1]});
      // The bank and the server read through other connections, which would still see the old
      // times without this commit.
      con.commit();
      // SQLite's own sort is the reference for the strategies. The portfolio is appended by hand
      // afterwards because the rule puts it behind them whatever its time is.
      for (const Json& r : con.execute("SELECT item_id FROM collection_items WHERE collection_id = ? AND "
                                       "kind = 'strategy' ORDER BY added_at, item_id",
                                       {cid})
                               .rows)
        esperados.push_back(s(r["item_id"].get<int64_t>()));
      esperados.push_back(p(p_));
    }
    EXPECT_EQ(itens(cid), esperados);
    // For the blob case the test stops here, with the bank's own order already checked.
    if (!c.legivel) continue;
    const Recebida r = srv.get("/api/collections/" + std::to_string(cid));
    ASSERT_EQ(r.status, 200) << r.corpo;
    const Json banco = py::loads(r.corpo);
    std::vector<std::string> vistos;
    for (const Json& i : banco["items"]) {
      vistos.push_back((i.contains("portfolio") ? "p" : "s") + std::to_string(i["id"].get<int64_t>()));
      if (i["id"] == fs_[1] && !i.contains("portfolio")) EXPECT_TRUE(i["win"].is_null()) << i.dump();
    }
    EXPECT_EQ(vistos, esperados);
    // Parsing the body and writing it again must give the same bytes, so the answer may be put
    // together piece by piece on the server only as long as its key order, spacing and number
    // formats match json_texto.
    EXPECT_EQ(json_texto(banco), r.corpo);
    // Cuts the body before its "items" member and closes the brace again: {"id":7,"items":[...]}
    // becomes {"id":7}. What remains must equal the bank's own record, so this also needs "items"
    // to come after all of the record's fields.
    const Json primeiro = py::loads(r.corpo.substr(0, r.corpo.find(",\"items\":")) + "}");
    EXPECT_EQ(primeiro, bank()->get_collection(cid));
  }
}

// A bank mixing factories whose strategies share one data context: each row takes its idea from
// its own factory, whether the factories' strategies come one after another or interleaved.
TEST_F(Bancos, EachRowOfAMixedBankTakesItsOwnFactorysIdea) {
  std::vector<int64_t> fabricas;
  // Kept in creation order next to the factory each strategy belongs to, which is the order in
  // which the rows are expected back.
  std::vector<std::pair<int64_t, std::size_t>> estrategias;  // (id, factory's place)
  int64_t cid = 0;
  {
    auto b = bank();
    for (int k = 0; k < 3; ++k) fabricas.push_back(b->create_run("Mista " + std::to_string(k), "EURUSD", "H1"));
    Json ids = Json::array();
    for (int i = 0; i < 9; ++i) {
      // For i = 0 to 8 the places are 0 0 0 0 1 2 0 1 2. A run of one factory and then a change at
      // each row would both expose an idea remembered from the previous row or shared by equal
      // contexts.
      const std::size_t k = static_cast<std::size_t>(i < 3 ? 0 : i % 3);  // three of the first, then by turns
      // The offset of 100 gives RSI periods 102 to 110, so the nine strategies differ from one
      // another and from the fixture's.
      estrategias.emplace_back(estrategia(*b, fabricas[k], 100 + i), k);
      ids.push_back(estrategias.back().first);
    }
    // The idea is set on the factories after their strategies were stored, so the stored contexts
    // (all the same text) name none and each row's comes from its factory.
    for (std::size_t k = 0; k < fabricas.size(); ++k)
      b->set_run_config(fabricas[k], Json{{"saved", Json{{"ideia_base", "ideia_" + std::to_string(k)}}}});
    cid = b->create_collection(Json("Mista"), fabricas[0]);
    b->add_to_collection(cid, ids, Json::array());
  }
  ServidorDeTeste srv(opcoes(), sem_backup_diario);
  const Recebida r = srv.get("/api/collections/" + std::to_string(cid));
  ASSERT_EQ(r.status, 200) << r.corpo;
  const Json itens = r.json()["items"];
  ASSERT_EQ(itens.size(), estrategias.size());
  // The strategies were added in creation order, so row i must be estrategias[i]; its factory's
  // place then gives the expected idea, for example "ideia_2" for the sixth row.
  for (std::size_t i = 0; i < itens.size(); ++i) {
    const std::size_t k = estrategias[i].second;
    SCOPED_TRACE("strategy " + std::to_string(i) + " of factory " + std::to_string(k));
    EXPECT_EQ(itens[i]["id"], estrategias[i].first);
    EXPECT_EQ(itens[i]["symbol"], "EURUSD");
    EXPECT_EQ(itens[i]["preset"], "ideia_" + std::to_string(k));
  }
}

TEST_F(Bancos, MasterBankIsMadeOnFirstRead) {
  // SetUp has already made an inbox, so the whole database is removed to get a bank without one.
  // The -wal and -shm companions belong to the old file and must go with it, or SQLite could find
  // them beside the new one.
  fs::remove(banco_);
  for (const char* sufixo : {"-wal", "-shm"}) fs::remove(banco_ + sufixo);
  { bank(); }
  ServidorDeTeste srv(opcoes(), sem_backup_diario);
  const Recebida r = srv.get("/api/master/bank");
  ASSERT_EQ(r.status, 200) << r.corpo;
  const Json j = r.json();
  EXPECT_EQ(j["name"], i18n::t("master.aba.no_master"));
  EXPECT_EQ(j["items"], Json::array());
  EXPECT_EQ(j["n_items"], 0);
  EXPECT_TRUE(bank()->is_master_collection(j["id"].get<int64_t>()));
  // The first read creates the inbox; a second read must find that one rather than create another.
  EXPECT_EQ(srv.get("/api/master/bank").json()["id"], j["id"]) << "one inbox";
}

TEST_F(Bancos, AddingItems) {
  ServidorDeTeste srv(opcoes(), sem_backup_diario);
  const std::string rota_c = "/api/collections/" + std::to_string(bc_) + "/items";
  const std::string rota_f = "/api/collections/" + std::to_string(bf_) + "/items";
  struct Caso {
    std::string rota, corpo;
    int status;
    std::string detalhe;  // refusal text
    int64_t added;
    Json recusadas;
    std::vector<std::string> depois;  // the bank's items afterwards
  };
  const std::string desconhecida = i18n::t("erro.estrategia_id", Json{{"id", "990"}});
  // The cases run in turn on the same Central bank, each on what the one before left. When both
  // lists hold unknown ids, the strategy is named first. An id repeated within one request is
  // added once, and added again later it counts 0. The factory strategy f2 resolves to the copy
  // the Central already has, so it counts 0 too.
  const std::vector<Caso> casos = {
      {rota_c, "{\"strategy_ids\": [990], \"portfolio_ids\": [991]}", 400, desconhecida, 0, nullptr, {}},
      {rota_c, "{\"portfolio_ids\": [991, " + std::to_string(p_) + "]}", 400,
       i18n::t("erro.portfolio_id", Json{{"id", "991"}}), 0, nullptr, {}},
      {rota_c, "{}", 200, "", 0, Json::array(), {}},
      {rota_c, "{\"strategy_ids\": [" + std::to_string(copia_f2_) + ", " + std::to_string(copia_f2_) + "]}", 200, "", 1,
       Json::array(), {s(copia_f2_)}},
      {rota_c, "{\"strategy_ids\": [" + std::to_string(copia_f2_) + "]}", 200, "", 0, Json::array(), {s(copia_f2_)}},
      // a factory strategy sent to a Central bank goes in as its existing copy
      {rota_c, "{\"strategy_ids\": [" + std::to_string(fs_[2]) + "]}", 200, "", 0, Json::array(), {s(copia_f2_)}},
      {"/api/collections/999/items", "{}", 404, i18n::t("erro.banco"), 0, nullptr, {}},
      {rota_f, R"({"strategy_ids": ["x"]})", 422, "", 0, nullptr, {s(fs_[0]), s(g0_), p(p_)}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.rota + " " + c.corpo);
    const std::string antes = estado();
    const Recebida r = srv.post_json(c.rota, c.corpo);
    ASSERT_EQ(r.status, c.status) << r.corpo;
    if (c.status != 200) {
      if (!c.detalhe.empty()) {
        EXPECT_EQ(r.json()["detail"], c.detalhe);
      }
      EXPECT_EQ(estado(), antes);
      continue;
    }
    const Json j = r.json();
    EXPECT_EQ(j["id"], bc_);
    EXPECT_EQ(j["added"], c.added);
    EXPECT_EQ(j["recusadas"], c.recusadas);
    EXPECT_EQ(itens(bc_), c.depois);
    EXPECT_EQ(j["n_items"], static_cast<int64_t>(c.depois.size()));
  }
  // A copy whose origin is gone cannot go into a factory's bank; the others go in as their origin.
  bank()->delete_strategy(fs_[0]);
  // The copy of f0 has lost its origin, because f0 was just deleted, and is refused with a reason.
  // The copy of f2 is turned back into f2 itself, so one item is added. One refused id does not
  // stop the others.
  const Recebida r = srv.post_json(
      rota_f, "{\"strategy_ids\": [" + std::to_string(copias_de_p_[0]) + ", " + std::to_string(copia_f2_) + "]}");
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.json()["recusadas"], Json::array({Json{{"tipo", "s"}, {"id", copias_de_p_[0]}, {"motivo", "so_na_central"}}}));
  EXPECT_EQ(r.json()["added"], 1);
  // Strategies by time added (to the second), then id: f2 comes first only when it went in within
  // the set-up's second.
  std::map<int64_t, std::string> em;
  // Collects the time each strategy was added, which the expected order below depends on.
  // Portfolios are left out because they follow the strategies anyway.
  for (const Json& i : bank()->collection_items(bf_))
    if (i["kind"] != "portfolio") em[i["id"].get<int64_t>()] = i["colecao_em"].get<std::string>();
  // f2 and g0: deleting f0 also took its reference out of this bank.
  ASSERT_EQ(em.size(), 2u);
  // Times are stored to the second, so whether g0 (added in SetUp) and f2 (added now) tie depends
  // on how fast the test ran. In a tie the smaller id wins, and f2 was created before g0. Without
  // the two expectations the test would fail now and then.
  const bool mesmo_segundo = em[fs_[2]] == em[g0_];
  EXPECT_EQ(itens(bf_), mesmo_segundo ? (std::vector<std::string>{s(fs_[2]), s(g0_), p(p_)})
                                      : (std::vector<std::string>{s(g0_), s(fs_[2]), p(p_)}))
      << "strategies by time added, then id";
}

// The steps build on each other: the backups list is empty until the second request, and the last
// part needs the copy of f2 to be held by the Central bank and no longer by the inbox.
TEST_F(Bancos, RemovingItemsAndDeletingBanks) {
  ServidorDeTeste srv(opcoes(), sem_backup_diario);
  // Nothing named: no backup.
  Json j = srv.post_json("/api/collections/" + std::to_string(bf_) + "/items/remove", "{}").json();
  EXPECT_EQ(j["removed"], 0);
  EXPECT_TRUE(backups().empty());
  // Ids the bank does not hold: backup taken, nothing removed.
  j = srv.post_json("/api/collections/" + std::to_string(bf_) + "/items/remove",
                    "{\"strategy_ids\": [" + std::to_string(fs_[3]) + "]}")
          .json();
  // The backup depends on ids being named, not on the bank holding them: f3 is not in this bank,
  // so nothing is removed, yet the copy of the file was taken.
  EXPECT_EQ(j["removed"], 0);
  EXPECT_TRUE(backup_com("antes-tirar-itens-do-banco"));
  // From a factory's bank.
  j = srv.post_json("/api/collections/" + std::to_string(bf_) + "/items/remove",
                    "{\"strategy_ids\": [" + std::to_string(g0_) + "], \"portfolio_ids\": [" + std::to_string(p_) + "]}")
          .json();
  EXPECT_EQ(j["removed"], 2);
  EXPECT_EQ(j["n_items"], 1);
  EXPECT_EQ(itens(bf_), std::vector<std::string>{s(fs_[0])});
  EXPECT_EQ(contar("SELECT COUNT(*) FROM portfolios WHERE id = " + std::to_string(p_)), 1) << "a reference owns nothing";
  // A copy only the inbox holds comes straight back; one another Central bank holds leaves.
  bank()->add_to_collection(bc_, Json::array({copia_f2_}));
  const std::string corpo = "{\"strategy_ids\": [" + std::to_string(copia_f2_) + "], \"portfolio_ids\": [" +
                            std::to_string(copia_p_) + "]}";
  j = srv.post_json("/api/master/bank/items/remove", corpo).json();
  // Both references count as removed, although the inbox does not end up empty. The copy of P had
  // no other holder and is put back at once, while the copy of f2 stays out because the Central
  // bank now holds it.
  EXPECT_EQ(j["removed"], 2);
  EXPECT_EQ(j["id"], caixa_);
  EXPECT_EQ(itens(caixa_), std::vector<std::string>{p(copia_p_)});
  // Deleting the Central bank hands its copy back to the inbox.
  EXPECT_EQ(srv.post_json("/api/collections/" + std::to_string(caixa_) + "/delete", "").json()["detail"],
            i18n::t("erro.master_nao_apaga"));
  EXPECT_EQ(srv.post_json("/api/collections/999/delete", "").status, 404);
  // The one item is the copy of f2. The count is that of the bank as it was before the deletion.
  j = srv.post_json("/api/collections/" + std::to_string(bc_) + "/delete", "").json();
  EXPECT_EQ(j, (Json{{"deleted", bc_}, {"n_items", 1}}));
  EXPECT_TRUE(backup_com("antes-apagar-colecao"));
  // With its bank gone the copy of f2 would be held by nothing, so it returns to the inbox. This
  // keeps a Central copy reachable from some bank or portfolio.
  EXPECT_EQ(itens(caixa_), (std::vector<std::string>{s(copia_f2_), p(copia_p_)}));
  // A factory's bank goes without touching the inbox.
  j = srv.post_json("/api/collections/" + std::to_string(bf_) + "/delete", "").json();
  EXPECT_EQ(j["n_items"], 1);
  EXPECT_TRUE(bank()->get_collection(bf_).is_null());
  EXPECT_EQ(itens(caixa_).size(), 2u);
}

// ---- paste and cut -------------------------------------------------------------------------------

TEST_F(Bancos, PlacesOfAPaste) {
  ServidorDeTeste srv(opcoes(), sem_backup_diario);
  const std::string banco_c = "{\"tipo\": \"banco\", \"id\": " + std::to_string(bc_) + "}";
  struct Caso {
    std::string destino, origem;
    int status;
    std::string chave;
  };
  // The kind is trimmed but its case counts: " banco " is accepted and "Banco" is refused. The
  // destination is checked before the source, so a bad destination with a bad source answers for
  // the destination. A source bank that no longer exists is no error: there is nothing left to
  // take out, and the cut becomes a plain copy.
  const std::vector<Caso> casos = {
      {R"({"tipo": "aba", "id": 1})", "null", 400, "erro.colar_na_fabrica"},
      {R"({"tipo": "banco"})", "null", 400, "erro.colar_na_fabrica"},
      {R"({"tipo": "Banco", "id": 1})", "null", 400, "erro.colar_na_fabrica"},
      {R"({"tipo": "banco", "id": 999})", "null", 404, "erro.banco"},
      {R"({"tipo": "banco", "id": 999})", R"({"tipo": "aba", "id": 1})", 404, "erro.banco"},
      {banco_c, R"({"tipo": "aba", "id": 1})", 400, "erro.recortar_da_fabrica"},
      {banco_c, R"({"tipo": " "})", 400, "erro.recortar_da_fabrica"},
      {"{\"tipo\": \" banco \", \"id\": " + std::to_string(bc_) + "}", "null", 200, ""},
      {R"({"tipo": "hub"})", R"({"tipo": "banco", "id": 999})", 200, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.destino + " <- " + c.origem);
    const std::string antes = estado();
    const Recebida r = srv.post_json(
        "/api/colar", "{\"destino\": " + c.destino + ", \"recortar_de\": " + c.origem + ", \"strategy_ids\": [" +
                          std::to_string(fs_[3]) + "]}");
    ASSERT_EQ(r.status, c.status) << r.corpo;
    if (c.status != 200) {
      EXPECT_EQ(r.json()["detail"], i18n::t(c.chave));
      EXPECT_EQ(estado(), antes);
      continue;
    }
    // Neither accepted case takes anything out of a source, one having none and the other naming a
    // bank that is gone. The request count is still 1.
    EXPECT_EQ(r.json()["removidas"], 0);
    EXPECT_EQ(r.json()["pedidas"], 1);
  }
  EXPECT_TRUE(backups().empty()) << "a copy, or a cut from a bank that is gone, takes no backup";
  // Without a destination the body itself is malformed, which is a 422 and not one of the worded
  // refusals above.
  EXPECT_EQ(srv.post_json("/api/colar", R"({"strategy_ids": []})").status, 422);
}

TEST_F(Bancos, CutsMoveWhatArrived) {
  ServidorDeTeste srv(opcoes(), sem_backup_diario);
  // The status is checked with EXPECT because the lambda returns a value, and gtest's ASSERT
  // macros need a void function.
  auto colar = [&](const std::string& destino, const std::string& origem, const std::vector<int64_t>& sids,
                   const std::vector<int64_t>& pids = {}) {
    const Recebida r = srv.post_json("/api/colar", "{\"destino\": " + destino + ", \"recortar_de\": " + origem +
                                                       ", \"strategy_ids\": " + ids_json(sids) +
                                                       ", \"portfolio_ids\": " + ids_json(pids) + "}");
    EXPECT_EQ(r.status, 200) << r.corpo;
    return r.json();
  };
  const std::string hub = R"({"tipo": "hub"})";
  auto banco = [](int64_t id) { return "{\"tipo\": \"banco\", \"id\": " + std::to_string(id) + "}"; };

  // Its own source: a copy, no backup.
  Json j = colar(banco(bf_), banco(bf_), {fs_[0]});
  // When source and destination are one bank, removing after adding would lose the item; the cut
  // is treated as a copy, and since f0 is already there nothing is added either.
  EXPECT_EQ(j["removidas"], 0);
  EXPECT_EQ(j["added"], 0);
  EXPECT_TRUE(backups().empty());
  // Empty lists: nothing at all.
  j = colar(hub, banco(bf_), {});
  EXPECT_EQ(j["pedidas"], 0);
  EXPECT_EQ(j["removidas"], 0);
  EXPECT_TRUE(backups().empty());

  // From a factory's bank into the inbox: copies arrive, the factory keeps its strategies, and a
  // vanished id is reported and removes nothing. Repeats count once.
  j = colar(hub, banco(bf_), {g0_, g0_, 990, fs_[3]}, {p_});
  EXPECT_TRUE(backup_com("antes-tirar-itens-do-banco"));
  // Four distinct items were asked for: g0 (named twice), 990, f3 and P. The vanished 990 still
  // counts as asked for and is listed apart as gone.
  EXPECT_EQ(j["pedidas"], 4);
  EXPECT_EQ(j["sumidas"], Json::array({Json{{"tipo", "s"}, {"id", 990}}}));
  EXPECT_EQ(j["removidas"], 2) << "g0 and P left the bank; f3 was not in it";
  EXPECT_EQ(j["added"], 2) << "copies of g0 and f3; P's copy was already in the inbox";
  EXPECT_EQ(itens(bf_), std::vector<std::string>{s(fs_[0])});
  EXPECT_EQ(contar("SELECT COUNT(*) FROM strategies WHERE id = " + std::to_string(g0_)), 1);
  EXPECT_EQ(j["id"], caixa_);
  // The copies of f2 and P from SetUp plus the new copies of g0 and f3. P's copy is reused, so it
  // does not make a fifth item.
  EXPECT_EQ(j["n_items"], 4);

  // Cutting a copy whose origin is gone into a factory's bank: refused, and it stays.
  bank()->delete_strategy(fs_[2]);
  j = colar(banco(bf_), hub, {copia_f2_});
  // A factory's bank holds factory strategies, so a copy can enter it only as its origin. With f2
  // deleted there is none, and since only what arrived is taken out of the source, the copy keeps
  // its place in the inbox.
  EXPECT_EQ(j["recusadas"], Json::array({Json{{"tipo", "s"}, {"id", copia_f2_}, {"motivo", "so_na_central"}}}));
  EXPECT_EQ(j["removidas"], 0);
  const auto caixa = itens(caixa_);
  EXPECT_NE(std::find(caixa.begin(), caixa.end(), s(copia_f2_)), caixa.end());

  // Cutting from the inbox into a Central bank moves the copy out of the inbox.
  j = colar(banco(bc_), hub, {copia_f2_});
  EXPECT_EQ(j["removidas"], 1);
  // The same id moves over: between two Central banks the copy itself is the item, and no second
  // copy is made.
  EXPECT_EQ(itens(bc_), std::vector<std::string>{s(copia_f2_)});
  const auto depois = itens(caixa_);
  EXPECT_EQ(std::find(depois.begin(), depois.end(), s(copia_f2_)), depois.end());
  // And back out of that bank into a factory's bank: refused again, nothing lost.
  j = colar(banco(bf_), banco(bc_), {copia_f2_});
  EXPECT_EQ(j["removidas"], 0);
  EXPECT_EQ(itens(bc_), std::vector<std::string>{s(copia_f2_)});
}

// Each request opens the bank once, a cut with its backup included: the routes run in turn on the
// fixture's bank, each on what the ones before left, answered on this thread (the metrics queue
// opens the bank on its own).
TEST_F(Bancos, EachRequestOpensTheBankOnce) {
  Opcoes o = opcoes();
  // These requests are handed straight to the application and come through no connection, so the
  // question whether they are from the same account is answered here with a fixed yes.
  o.da_mesma_conta = [](const Pedido&) { return true; };
  auto app = create_app(std::move(o));
  const auto ids = [](std::initializer_list<int64_t> v) { return "{\"strategy_ids\": " + ids_json(v) + "}"; };
  const std::string banco_c = "{\"tipo\": \"banco\", \"id\": " + std::to_string(bc_) + "}";
  struct Caso {
    std::string metodo, rota, corpo;
  };
  // The order matters. The pastes fill the inbox and the Central bank that later cases act on, the
  // copy of f2 is taken out of the inbox before it is deleted from the Central, and the Central
  // bank is deleted last because earlier cases still use it.
  const std::vector<Caso> casos = {
      {"POST", "/api/colar",
       "{\"destino\": {\"tipo\": \"hub\"}, \"recortar_de\": {\"tipo\": \"banco\", \"id\": " +
           std::to_string(bf_) + "}, \"strategy_ids\": [" + std::to_string(g0_) + "]}"},
      {"POST", "/api/colar",
       "{\"destino\": " + banco_c + ", \"strategy_ids\": [" + std::to_string(fs_[1]) + "]}"},
      {"GET", "/api/master/bank", ""},
      {"POST", "/api/master/bank/items", ids({fs_[3]})},
      {"POST", "/api/master/bank/items/remove", ids({copia_f2_})},
      {"POST", "/api/collections/" + std::to_string(bc_) + "/items/remove", ids({fs_[1]})},
      {"POST", "/api/hub/apagar", ids({copia_f2_})},
      {"POST", "/api/portfolios/" + std::to_string(copia_p_) + "/membros/remove", ids({copias_de_p_[0]})},
      {"POST", "/api/portfolios/" + std::to_string(p_) + "/delete", ""},
      {"POST", "/api/collections/" + std::to_string(bc_) + "/delete", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.metodo + " " + c.rota + " " + c.corpo);
    abre_uma_vez(*app, c.metodo, c.rota, c.corpo);
  }
  EXPECT_TRUE(backup_com("antes-tirar-itens-do-banco"));
  // The changes above may have queued metrics. Waiting here lets the queue finish its work on the
  // database before the application and the test's folder go away.
  app->metricas()->aguardar();
}

// ---- the Central's copies -------------------------------------------------------------------------

TEST_F(Bancos, DeletingCentralCopies) {
  // Q shares the copy of f0 with P's copy, so deleting that one strategy must report both
  // portfolios.
  int64_t q = 0;
  {
    auto b = bank();
    // A second Central portfolio sharing P's first copy.
    q = b->create_portfolio(central_, "Q", {copias_de_p_[0], copia_f2_});
  }
  ServidorDeTeste srv(opcoes(), sem_backup_diario);
  // None of these bodies names a Central strategy: an empty one, a factory's strategy with an
  // unknown id, and a portfolio id, which this route does not act on. They answer 0 and take no
  // backup. The first element is written as a std::string so that the list has a single element
  // type.
  for (const std::string& corpo : {std::string("{}"), "{\"strategy_ids\": [" + std::to_string(fs_[0]) + ", 990]}",
                                   "{\"portfolio_ids\": [" + std::to_string(copia_p_) + "]}"}) {
    SCOPED_TRACE(corpo);
    const std::string antes = estado();
    const Json j = srv.post_json("/api/hub/apagar", corpo).json();
    EXPECT_EQ(j, (Json{{"deleted", 0}, {"portfolios_afetados", Json::array()}}));
    EXPECT_EQ(estado(), antes);
    EXPECT_TRUE(backups().empty());
  }
  const int64_t alvo = copias_de_p_[0];
  const Json j = srv.post_json("/api/hub/apagar", "{\"strategy_ids\": [" + std::to_string(alvo) + ", " +
                                                      std::to_string(alvo) + ", " + std::to_string(fs_[1]) + "]}")
                     .json();
  // The target is named twice and counts once. f1 belongs to a factory and is skipped without an
  // error, which the last check confirms.
  EXPECT_EQ(j["deleted"], 1);
  // The affected portfolios are expected in ascending id, whichever of the two was made first.
  const std::vector<int64_t> afetados = {std::min(copia_p_, q), std::max(copia_p_, q)};
  EXPECT_EQ(j["portfolios_afetados"], Json(afetados));
  EXPECT_TRUE(backup_com("antes-apagar-estrategias"));
  EXPECT_EQ(contar("SELECT COUNT(*) FROM strategies WHERE id = " + std::to_string(alvo)), 0);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM strategies WHERE id = " + std::to_string(fs_[1])), 1);
}

TEST_F(Bancos, TakingMembersOutOfACentralPortfolio) {
  ServidorDeTeste srv(opcoes(), sem_backup_diario);
  auto rota = [](int64_t pid) { return "/api/portfolios/" + std::to_string(pid) + "/membros/remove"; };
  struct Caso {
    int64_t pid;
    std::string corpo;
    int status;
    std::string detalhe;
  };
  // The last case names f0, the origin, while the Central portfolio holds the copy of f0 under
  // another id. It matches no member, so the answer is a success with 0 removed and, as checked
  // below, no backup. A factory's own portfolio is refused outright.
  const std::vector<Caso> casos = {
      {999, "{}", 400, i18n::t("erro.portfolio_id", Json{{"id", "999"}})},
      {p_, "{\"strategy_ids\": [" + std::to_string(fs_[0]) + "]}", 400, i18n::t("erro.so_portfolio_da_central")},
      {copia_p_, "{\"strategy_ids\": [" + std::to_string(fs_[0]) + "], \"portfolio_ids\": [" + std::to_string(copia_p_) + "]}",
       200, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(rota(c.pid) + " " + c.corpo);
    const std::string antes = estado();
    const Recebida r = srv.post_json(rota(c.pid), c.corpo);
    ASSERT_EQ(r.status, c.status) << r.corpo;
    if (c.status != 200) EXPECT_EQ(r.json()["detail"], c.detalhe);
    else EXPECT_EQ(r.json(), (Json{{"removed", 0}}));
    EXPECT_EQ(estado(), antes);
  }
  EXPECT_TRUE(backups().empty());
  // The last membership of a copy in no bank: the copy goes to the inbox.
  const Json j = srv.post_json(rota(copia_p_), "{\"strategy_ids\": [" + std::to_string(copias_de_p_[1]) + "]}").json();
  EXPECT_EQ(j["removed"], 1);
  EXPECT_TRUE(backup_com("antes-tirar-do-portfolio"));
  const auto caixa = itens(caixa_);
  // The copy of f1 was held by P's copy and by no bank, so on leaving the portfolio it would be
  // held by nothing; the inbox takes it in.
  EXPECT_NE(std::find(caixa.begin(), caixa.end(), s(copias_de_p_[1])), caixa.end());
  EXPECT_EQ(bank()->portfolio_members(copia_p_).size(), 1u);
}

// ---- portfolios ----------------------------------------------------------------------------------

TEST_F(Bancos, CreatingAPortfolio) {
  // A bank of the other factory, made to show that a factory's portfolio can be filed neither
  // there nor in a Central bank.
  int64_t bg = 0;
  {
    auto b = bank();
    bg = b->create_collection(Json("Banco G"), g_);
  }
  ServidorDeTeste srv(opcoes(), sem_backup_diario);
  const std::string rota = "/api/runs/" + std::to_string(f_) + "/portfolios";
  std::vector<int64_t> cem;
  // 101 ids, one over the bound of 100. Many of them name no strategy, yet the expected refusal is
  // the one about size, so the size is checked before the ids are looked up.
  for (int i = 0; i < 101; ++i) cem.push_back(i + 1);
  const std::string um = std::to_string(fs_[3]);
  const std::vector<Recusa> casos = {
      {rota, R"({"name": "", "strategy_ids": []})", 400, i18n::t("erro.portfolio_sem_ea")},
      {rota, "{\"strategy_ids\": [" + um + ", 990]}", 400, i18n::t("erro.estrategia_id", Json{{"id", "990"}})},
      {rota, "{\"strategy_ids\": " + ids_json(cem) + "}", 400, i18n::t("erro.portfolio_grande", Json{{"maximo", 100}})},
      {"/api/runs/999/portfolios", "{\"strategy_ids\": [" + um + "]}", 404, i18n::t("erro.fabrica")},
      {"/api/runs/" + std::to_string(central_) + "/portfolios", "{\"strategy_ids\": [" + um + "]}", 404, i18n::t("erro.fabrica")},
      {rota, "{\"strategy_ids\": [" + um + "], \"collection_id\": 999}", 404, i18n::t("erro.banco")},
      {rota, "{\"strategy_ids\": [" + um + "], \"collection_id\": " + std::to_string(caixa_) + "}", 400,
       i18n::t("erro.master_nao_destino")},
      {rota, "{\"strategy_ids\": [" + um + "], \"collection_id\": " + std::to_string(bc_) + "}", 400,
       i18n::t("erro.banco_de_outra_fabrica")},
      {rota, "{\"strategy_ids\": [" + um + "], \"collection_id\": " + std::to_string(bg) + "}", 400,
       i18n::t("erro.banco_de_outra_fabrica")},
      {rota, R"({"name": "x"})", 422, ""},
  };
  recusadas(srv, casos);
  // The results screen's post: an empty name, filed in the factory's bank.
  Json j = srv.post_json(rota, "{\"name\": \"\", \"strategy_ids\": [" + std::to_string(fs_[3]) + ", " +
                                   std::to_string(fs_[2]) + "], \"collection_id\": " + std::to_string(bf_) + "}")
               .json();
  const int64_t novo = j["id"].get<int64_t>();
  // The default name contains the portfolio's own id, so it can be formed only once the row
  // exists.
  EXPECT_EQ(j["name"], i18n::t("port.nome_padrao", Json{{"id", novo}}));
  EXPECT_FALSE(j.contains("aviso"));
  ASSERT_EQ(j["members"].size(), 2u);
  EXPECT_EQ(j["members"][0]["id"], fs_[3]);
  // The first member's number follows from the portfolio's id: with id 7 it is 5000700, and
  // portfolio 8 starts at 5000800. With at most 100 members each, numbers counted up from there
  // would not run into the next portfolio's.
  EXPECT_EQ(j["members"][0]["magic"], 5000000 + novo * 100);
  // f3 was sent before f2 and stays first: members keep the order of the request, not that of
  // their ids.
  EXPECT_EQ(j["members"][1]["id"], fs_[2]);
  const auto f = itens(bf_);
  EXPECT_NE(std::find(f.begin(), f.end(), p(novo)), f.end());
  // Strategies of another factory are not checked against the path's.
  j = srv.post_json(rota, "{\"name\": \"  Com G  \", \"strategy_ids\": [" + std::to_string(g0_) + "]}").json();
  EXPECT_EQ(j["name"], "  Com G  ") << "the name is stored as given";
  // A listing of the factory shows them newest first.
  const Recebida rl = srv.get(rota);
  ASSERT_EQ(rl.status, 200) << rl.corpo;
  const Json lista = rl.json();
  // Asserted before lista[0] is read. The factory has at least P and the portfolio just filed.
  ASSERT_GE(lista.size(), 2u);
  EXPECT_EQ(lista[0]["id"], novo);
  EXPECT_EQ(lista[0]["portfolio"], true);
  EXPECT_EQ(lista[0]["numero"], novo);
  EXPECT_EQ(srv.get("/api/runs/" + std::to_string(central_) + "/portfolios").status, 404);
}

TEST_F(Bancos, RenamingSplittingAndDeletingPortfolios) {
  ServidorDeTeste srv(opcoes(), sem_backup_diario);
  auto rota = [](int64_t pid, const char* acao) { return "/api/portfolios/" + std::to_string(pid) + "/" + acao; };
  // A blank name is refused before the portfolio is looked up, so 999 with blanks is a 400 and 999
  // with a real name a 404. Splitting an unknown id answers the fixed text "portfolio vazio",
  // since no members are found for it.
  const std::vector<Recusa> casos = {
      {rota(999, "rename"), R"({"name": "   "})", 400, i18n::t("erro.nome_vazio")},
      {rota(p_, "rename"), R"({"name": ""})", 400, i18n::t("erro.nome_vazio")},
      {rota(999, "rename"), R"({"name": "a"})", 404, i18n::t("erro.portfolio")},
      {rota(999, "delete"), "", 404, i18n::t("erro.portfolio")},
      {rota(999, "split"), "", 400, "portfolio vazio"},
  };
  recusadas(srv, casos);
  EXPECT_TRUE(backups().empty());
  // With delete_original the copy is taken before the unknown id is found.
  EXPECT_EQ(srv.post_json(rota(999, "split") + "?delete_original=true", "").status, 400);
  EXPECT_TRUE(backup_com("antes-dividir-portfolio"));

  Json j = srv.post_json(rota(p_, "rename"), R"({"name": "  Novo nome  "})").json();
  EXPECT_EQ(j, (Json{{"ok", true}, {"id", p_}, {"name", "Novo nome"}}));
  j = srv.post_json(rota(p_, "split"), "").json();
  // A split makes one portfolio for each member. P has f0 and f1, so there are two parts, named
  // after P's new name with #1 and #2.
  ASSERT_EQ(j["parts"].size(), 2u);
  EXPECT_FALSE(j.contains("aviso_backup"));
  for (std::size_t i = 0; i < 2; ++i) {
    const Json parte = bank()->get_portfolio(j["parts"][i].get<int64_t>());
    EXPECT_EQ(parte["name"], "Novo nome #" + std::to_string(i + 1));
    EXPECT_EQ(parte["run_id"], f_);
  }
  EXPECT_FALSE(bank()->get_portfolio(p_).is_null()) << "without delete_original the portfolio stays";

  // Deleting P: its copy in the Central stays in the inbox; the bank reference goes.
  j = srv.post_json(rota(p_, "delete"), "").json();
  EXPECT_EQ(j, (Json{{"ok", true}, {"id", p_}}));
  EXPECT_TRUE(backup_com("antes-apagar-portfolio"));
  EXPECT_TRUE(bank()->get_portfolio(p_).is_null());
  // A bank holds a reference to the portfolio, and that goes with it. The strategies f0 and g0 are
  // items of their own and stay.
  EXPECT_EQ(itens(bf_), (std::vector<std::string>{s(fs_[0]), s(g0_)}));
  // Deleting the Central copy of P: its member copies, held by nothing else, go to the inbox.
  srv.post_json(rota(copia_p_, "delete"), "");
  const auto caixa = itens(caixa_);
  // The copies of f0 and f1 were held by the deleted portfolio alone, so both must now be found in
  // the inbox. Their order there is not checked.
  for (int64_t c : copias_de_p_) EXPECT_NE(std::find(caixa.begin(), caixa.end(), s(c)), caixa.end()) << c;
}

// Every bank and portfolio a route adds counts against a bound kept where they are stored: at the
// bound a new one is refused (422) in words naming the remedy and nothing is written, and once one is
// deleted there is room again. A split that would pass it is refused whole; what a paste or a
// Master's save copies into the Central keeps to the Central's own bound.
TEST_F(Bancos, BanksAndPortfoliosAreBoundedInWordsThatNameTheRemedy) {
  // Made before the tables are filled. It is the portfolio whose paste must later fail on the
  // Central's bound, so it may not have a copy there yet: an existing copy would be reused and
  // take no new place.
  const int64_t de_g = bank()->create_portfolio(g_, "PG", {g0_});  // no copy in the Central yet
  {
    // Filled to one short of each bound at once, by the bank's own statements.
    sqlite::Connection con(banco_);
    // The recursive query counts from 1 up to the bound value and inserts a row for each number.
    // With a bound of 10 and 2 banks present it adds 10 - 2 - 1 = 7, which makes 9 and leaves one
    // place. The inbox is left out of the count because it does not use up a place.
    con.execute(
        "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < ?) "
        "INSERT INTO collections(name, run_id, created_at) SELECT 'cheio ' || k, NULL, 'x' FROM n",
        {factory::bank::BANCOS_MAX - contar("SELECT COUNT(*) FROM collections WHERE name <> '__master__'") - 1});
    // The same filling for F's portfolios and for the Central's. The count runs on another
    // connection, which does not see the rows inserted here before the commit; those belong to
    // other tables or owners, so the count is still right.
    for (const auto& [dono, teto] : {std::pair{f_, factory::bank::PORTFOLIOS_POR_FABRICA},
                                     std::pair{central_, factory::bank::PORTFOLIOS_DA_CENTRAL}})
      con.execute(
          "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < ?) "
          "INSERT INTO portfolios(run_id, name, created_at) SELECT ?, 'cheio ' || k, 'x' FROM n",
          {teto - contar("SELECT COUNT(*) FROM portfolios WHERE run_id = " + std::to_string(dono)) - 1, dono});
    con.commit();
  }
  ServidorDeTeste srv(opcoes(), sem_backup_diario);
  const std::string portfolios = "/api/runs/" + std::to_string(f_) + "/portfolios";
  const auto com = [](const std::vector<int64_t>& ids) {
    return R"({"name": "X", "strategy_ids": )" + ids_json(ids) + "}";
  };
  const auto dividir = [](int64_t pid, bool apagar) {
    return "/api/portfolios/" + std::to_string(pid) + "/split" + (apagar ? "?delete_original=true" : "");
  };
  ASSERT_EQ(srv.post_json("/api/collections", R"({"name": "o último"})").status, 200);
  // Takes F's last place, with a single member. That later makes it the portfolio whose split
  // needs no extra room.
  const Recebida ultimo = srv.post_json(portfolios, com({fs_[2]}));
  ASSERT_EQ(ultimo.status, 200) << ultimo.corpo;
  const int64_t um = ultimo.json()["id"].get<int64_t>();
  ASSERT_EQ(srv.post_json("/api/colar", R"({"destino": {"tipo": "hub"}, "strategy_ids": [], "portfolio_ids": )" +
                                            ids_json({um}) + "}")
                .status,
            200);  // the Central's last place
  const std::string bancos = i18n::t("bancos.limite.quantos", Json{{"max", factory::bank::BANCOS_MAX}});
  const std::string da_fabrica = i18n::t("port.limite.quantos", Json{{"max", factory::bank::PORTFOLIOS_POR_FABRICA}});
  const std::string da_central = i18n::t("port.limite.central", Json{{"max", factory::bank::PORTFOLIOS_DA_CENTRAL}});
  // Banks share one bound whether or not they belong to a factory, so both creations are refused.
  // Splitting P needs two places: none is free, and deleting the original would free one, so both
  // forms are refused. The paste is measured against the Central's bound, although G itself has
  // plenty of room.
  const std::vector<Recusa> casos = {
      {"/api/collections", R"({"name": "mais um"})", 422, bancos},
      {"/api/collections", R"({"name": "de F", "run_id": )" + std::to_string(f_) + "}", 422, bancos},
      {portfolios, com({fs_[3]}), 422, da_fabrica},
      {dividir(p_, false), "", 422, da_fabrica},
      {dividir(p_, true), "", 422, da_fabrica},  // two parts for the one place it frees
      {"/api/colar", R"({"destino": {"tipo": "hub"}, "strategy_ids": [], "portfolio_ids": )" + ids_json({de_g}) + "}",
       422, da_central},
  };
  recusadas(srv, casos);
  // A split that deletes its one-member original takes no more room.
  const Recebida partes = srv.post_json(dividir(um, true), "");
  ASSERT_EQ(partes.status, 200) << partes.corpo;
  // One part comes in and the one-member original goes out, so the total stays exactly at the
  // bound.
  EXPECT_EQ(partes.json()["parts"].size(), 1u);
  ASSERT_EQ(srv.post_json("/api/portfolios/" + std::to_string(p_) + "/delete", "").status, 200);
  EXPECT_EQ(srv.post_json(portfolios, com({fs_[3]})).status, 200);  // room again once one went
  ASSERT_EQ(srv.post_json("/api/collections/" + std::to_string(bc_) + "/delete", "").status, 200);
  EXPECT_EQ(srv.post_json("/api/collections", R"({"name": "no lugar"})").status, 200);
}

// The bank has no id left it never gave (the largest SQLite holds is taken): a new factory, a
// factory's copy and a copy into the Central are refused in words, in each language, before
// anything is written.
TEST_F(Bancos, WithNoIdLeftNewRowsAreRefusedInWordsInEachLanguage) {
  // Records the largest signed 64-bit integer as already given for factories and strategies, so
  // there is no greater id to hand out. The rows themselves are few; what is used up is the
  // numbering.
  sqlite::Connection(banco_).executescript(
      "INSERT OR REPLACE INTO given_ids VALUES('runs', 9223372036854775807);"
      "INSERT OR REPLACE INTO given_ids VALUES('strategies', 9223372036854775807);");
  ServidorDeTeste srv(opcoes(), sem_backup_diario);
  for (const char* idioma : {"pt", "en"}) {
    SCOPED_TRACE(idioma);
    // Set before the expected text is looked up, since both the lookup here and the server's
    // refusal use the language of the moment.
    i18n::definir_idioma(idioma);
    const std::string palavras = i18n::t("erro.ids_esgotados", Json{{"arquivo", srv.app().db_path()}});
    ASSERT_NE(palavras.find(srv.app().db_path()), std::string::npos) << "the catalogue's text: " << palavras;
    // estado() does not read the runs table, so the factories are counted apart to show that
    // neither the creation nor the duplication left a row behind.
    const int64_t fabricas = contar("SELECT COUNT(*) FROM runs");
    recusadas(srv, {
                       {"/api/runs", R"({"name": "nova", "symbol": "", "timeframe": ""})", 507, palavras},
                       {"/api/runs/" + std::to_string(f_) + "/duplicate", R"({"name": ""})", 507, palavras},
                       {"/api/colar", R"({"destino": {"tipo": "hub"}, "strategy_ids": )" + ids_json({fs_[3]}) + "}",
                        507, palavras},
                   });
    EXPECT_EQ(contar("SELECT COUNT(*) FROM runs"), fabricas);
  }
  // The language is a setting shared by the whole process, so it is put back for the code that
  // runs after this test.
  i18n::definir_idioma("pt");
}

TEST_F(Bancos, MergeRefusalsComeBeforeAnyReport) {
  ServidorDeTeste srv(opcoes(), sem_backup_diario);
  std::vector<int64_t> grandes;
  {
    // Two portfolios of 60 distinct strategies each: 120 together.
    auto b = bank();
    std::vector<int64_t> a, c;
    // Ids 0 to 59 go to one portfolio and 60 to 119 to the other, as RSI periods 102 to 221. Each
    // holds 60, within the bound of 100, and since none is shared their union is 120 and exceeds
    // it.
    for (int i = 0; i < 120; ++i) (i < 60 ? a : c).push_back(estrategia(*b, g_, 100 + i));
    grandes = {b->create_portfolio(g_, "A", a), b->create_portfolio(g_, "C", c)};
  }
  // The bound applies to the united set, in the merge as well as in the Master's save. In a save
  // that names both an unknown strategy and an unknown portfolio, the portfolio is reported.
  const std::vector<Recusa> casos = {
      {"/api/portfolios/merge", R"({"name": "m", "portfolio_ids": []})", 400, i18n::t("erro.mesclar_dois")},
      {"/api/portfolios/merge", "{\"name\": \"m\", \"portfolio_ids\": [" + std::to_string(p_) + "]}", 400,
       i18n::t("erro.mesclar_dois")},
      {"/api/portfolios/merge", R"({"name": "m"})", 422, ""},
      {"/api/portfolios/merge", "{\"name\": \"m\", \"portfolio_ids\": [" + std::to_string(p_) + ", 999]}", 404,
       i18n::t("erro.portfolio_id", Json{{"id", "999"}})},
      {"/api/portfolios/merge", "{\"name\": \"m\", \"portfolio_ids\": " + ids_json(grandes) + "}", 400,
       i18n::t("erro.portfolio_grande", Json{{"maximo", 100}})},
      {"/api/master", "{\"portfolio_ids\": " + ids_json(grandes) + "}", 400,
       i18n::t("erro.portfolio_grande", Json{{"maximo", 100}})},
      {"/api/master", "{\"strategy_ids\": [990], \"portfolio_ids\": [999]}", 404,
       i18n::t("erro.portfolio_id", Json{{"id", "999"}})},
      {"/api/master", "{\"strategy_ids\": [990]}", 404, i18n::t("erro.estrategia_id", Json{{"id", "990"}})},
      {"/api/master", "{}", 400, i18n::t("erro.conjunto_vazio")},
      {"/api/master", R"({"strategy_ids": "x"})", 422, ""},
  };
  recusadas(srv, casos);
  // A preview of nothing answers the empty composition.
  const Json v = srv.post_json("/api/master/preview", "{\"portfolio_ids\": [" + std::to_string(p_) + "]}").json();
  EXPECT_FALSE(v.contains("vazio")) << "P has members";
}

// ---- the Master's composition -----------------------------------------------------------------------

TEST_F(Bancos, CompositionOfSourcesAndOriginFactories) {
  int64_t vazio = 0, sem_nome = 0;
  {
    auto b = bank();
    vazio = b->create_portfolio(f_, "V", {fs_[3]});
    // Deletes the member row directly, which leaves a portfolio that exists but has no members.
    // The commit after it makes this visible to the handles opened later.
    b->con().execute("DELETE FROM portfolio_members WHERE portfolio_id = ?", {vazio});
    b->con().commit();
    sem_nome = b->create_portfolio(g_, "x", {g0_});
    // Goes through the bank's own method, because the rename route refuses an empty name.
    b->rename_portfolio(sem_nome, "");
  }
  const std::string rotulo_p = "P";
  struct Caso {
    const char* label;
    std::vector<int64_t> sids, pids;
    Json sids_esperados;
    Json repetidas;
    int64_t n_pedidas;
    Json fabricas;  // [run_id, name, n]
  };
  const std::string nome_f = "Fábrica F", nome_g = "Fábrica G";
  // Portfolios are laid out before loose strategies. P with f1 asks for 2 + 1 = 3 and yields f0
  // and f1, with f1 repeated under "P" and under its own number. P twice asks for 4 yet reports no
  // repeats, because the same source named again is one source. In the last case F counts 2: f3
  // and the copy of f2, whose origin lives.
  const std::vector<Caso> casos = {
      {"only an empty portfolio", {}, {vazio}, Json::array(), Json::array(), 0, Json::array()},
      {"a portfolio and one of its own strategies", {fs_[1]}, {p_}, Json::array({fs_[0], fs_[1]}),
       Json::array({Json{{"sid", fs_[1]}, {"n", 2}, {"em", Json::array({rotulo_p, "#" + std::to_string(fs_[1])})}}}), 3,
       Json::array({Json::array({f_, nome_f, 2})})},
      {"the same portfolio twice", {}, {p_, p_}, Json::array({fs_[0], fs_[1]}), Json::array(), 4,
       Json::array({Json::array({f_, nome_f, 2})})},
      {"a portfolio without a name, and a copy counted under its live origin", {copia_f2_, fs_[3]}, {sem_nome},
       Json::array({g0_, copia_f2_, fs_[3]}), Json::array(), 3,
       Json::array({Json::array({g_, nome_g, 1}), Json::array({f_, nome_f, 2})})},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.label);
    auto b = bank();
    const Conjunto cj = conjunto(*b, c.sids, c.pids);
    const Json& k = cj.composicao;
    EXPECT_EQ(k["sids"], c.sids_esperados);
    EXPECT_EQ(k["n_eas"], c.sids_esperados.size());
    EXPECT_EQ(k["repetidas"], c.repetidas);
    EXPECT_EQ(k["n_repetidas"], c.repetidas.size());
    EXPECT_EQ(k["n_pedidas"], c.n_pedidas);
    // Reduced to id, name and count, so that further fields in a factory's entry do not break the
    // comparison. The order is compared too: factories stand in the order their first strategy
    // appears.
    Json fabricas = Json::array();
    for (const Json& f : k["fabricas"]) fabricas.push_back(Json::array({f["run_id"], f["name"], f["n"]}));
    EXPECT_EQ(fabricas, c.fabricas);
    EXPECT_EQ(k["n_fabricas"], c.fabricas.size());
    ASSERT_EQ(cj.membros.size(), c.sids_esperados.size());
    // The member rows must run parallel to the list of ids, since position i in one is used with
    // position i in the other.
    for (std::size_t i = 0; i < cj.membros.size(); ++i) EXPECT_EQ(cj.membros[i]["id"], c.sids_esperados[i]);
  }
  {
    auto b = bank();
    // The strategy is the earlier argument, but the sources come back with the portfolios first,
    // in the order asked. The nameless one is labelled with its id.
    const Json fontes = fontes_do_conjunto(*b, {fs_[0]}, {sem_nome, p_});
    ASSERT_EQ(fontes.size(), 3u);
    EXPECT_EQ(fontes[0]["name"], "Portfólio " + std::to_string(sem_nome));
    EXPECT_EQ(fontes[1]["name"], "P");
    EXPECT_EQ(fontes[1]["sids"], Json::array({fs_[0], fs_[1]}));
    EXPECT_EQ(fontes[2], (Json{{"kind", "strategy"}, {"id", fs_[0]}, {"name", "#" + std::to_string(fs_[0])},
                              {"sids", Json::array({fs_[0]})}}));
  }
  // Copies of deleted factories count under the name they kept: two factories of one name share it.
  int64_t copia_h = 0;
  {
    auto b = bank();
    // A second factory with the same name as F. After both are deleted, their copies have nothing
    // but that name left to be grouped by.
    const int64_t h = b->create_run("Fábrica F");
    const int64_t h0 = estrategia(*b, h, 50);
    copia_h = hub::colar_no_banco(*b, caixa_, Json::array({h0}))["strategy_ids"][0].get<int64_t>();
    b->delete_run(h);
    b->delete_run(f_);
  }
  auto b = bank();
  const Json k = conjunto(*b, {copia_f2_, g0_, copia_h}, {}).composicao;
  Json fabricas = Json::array();
  for (const Json& f : k["fabricas"]) fabricas.push_back(Json::array({f["run_id"], f["name"], f["n"]}));
  // The two orphaned copies fall into one entry with a null id and a count of 2. G is alive and
  // keeps its id.
  EXPECT_EQ(fabricas, Json::array({Json::array({nullptr, nome_f, 2}), Json::array({g_, nome_g, 1})}));
}

// ---- saving and merging compositions ----------------------------------------------------------------

// Factory M with three strategies on real bars (m0, m1, m2), portfolios A (m0, m1) and B (m1, m2).
class Composicoes : public Bancos {
 protected:
  // Runs the parent's set-up first, which provides the folder, the bank and the Central used here.
  // Unlike the parent's strategies, these carry a context with a price file, so their reports and
  // metrics can be computed.
  void SetUp() override {
    Bancos::SetUp();
    const std::string csv = (dir / "precos.csv").string();
    // 70 days of 24 hourly bars, 1680 in all.
    teste::escrever_onda_h1(csv, 70 * 24);
    auto b = bank();
    m_ = b->create_run("Fábrica M");
    const char* indicadores[] = {"SMA", "EMA", "SMA"};
    // The three are price crossing SMA(8), EMA(12) and SMA(16), the period being 8 + 4 * i, and
    // the middle one sells while the others buy.
    for (int i = 0; i < 3; ++i) {
      auto g = gn::make_genome(
          gn::make_compare(gn::make_indicator("PRICE"), "CROSS_UP", gn::make_indicator(indicadores[i], {8 + 4 * i})),
          i == 1 ? "short" : "long", 1.5, 2.0, 20);
      factory::bank::AddStrategyOptions o;
      o.context = Json{{"csv_path", csv}, {"symbol", "EURUSD"}, {"timeframe", "H1"}, {"date_from", ""}, {"date_to", ""}};
      ms_.push_back(b->add_strategy(m_, "m" + std::to_string(i), gn::to_dict(*g), "APROVADO", Json::object(), o));
    }
    // m1 is in both A and B. This overlap is what the merge tests count as a repeat.
    a_ = b->create_portfolio(m_, "A", {ms_[0], ms_[1]});
    b_ = b->create_portfolio(m_, "B", {ms_[1], ms_[2]});
  }
  int64_t m_ = 0, a_ = 0, b_ = 0;
  std::vector<int64_t> ms_;
};

TEST_F(Composicoes, SavingFilesThePortfolioWithItsMetricsAndSendsItToTheInbox) {
  ServidorDeTeste srv(opcoes(), sem_backup_diario);
  // A factory strategy first: the portfolio stays in its factory, the inbox gets a Central copy.
  Recebida r = srv.post_json("/api/master", "{\"name\": \"   \", \"strategy_ids\": " + ids_json({ms_[2], ms_[0], ms_[2]}) + "}");
  ASSERT_EQ(r.status, 200) << r.corpo;
  Json j = r.json();
  const int64_t novo = j["id"].get<int64_t>();
  EXPECT_EQ(j["name"], i18n::t("port.nome_padrao_master"));
  // The composition's first strategy decides where the portfolio lives: here m2, a strategy of
  // factory M. The second save below begins with a Central copy and ends up in the Central.
  EXPECT_EQ(j["run_id"], m_);
  // m2, m0, m2 were sent: two distinct members, while n_pedidas keeps all 3.
  EXPECT_EQ(j["n_members"], 2);
  EXPECT_EQ(j["portfolio"], true);
  EXPECT_EQ(j["metricas_estado"], "ok") << "metrics stored in the request, not queued";
  EXPECT_EQ(j["composicao"]["sids"], Json::array({ms_[2], ms_[0]}));
  EXPECT_EQ(j["composicao"]["n_pedidas"], 3);
  EXPECT_EQ(j["composicao"]["fabricas"], Json::array({Json{{"run_id", m_}, {"name", "Fábrica M"}, {"n", 2}}}));
  std::vector<int64_t> membros;
  for (const Json& m : bank()->portfolio_members(novo)) membros.push_back(m["id"].get<int64_t>());
  EXPECT_EQ(membros, (std::vector<int64_t>{ms_[2], ms_[0]})) << "magic numbers follow the composition";
  Json caixa = srv.get("/api/master/bank").json();
  // A reference into caixa, which is assigned again further down; it must not be read after that.
  const Json& ultimo = caixa["items"].back();
  EXPECT_EQ(ultimo["portfolio"], true);
  EXPECT_NE(ultimo["id"], novo);
  EXPECT_EQ(ultimo["numero"], novo) << "the Central's copy is shown under its origin's number";

  // A Central copy first: the portfolio lives in the Central and the inbox holds it itself.
  r = srv.post_json("/api/master", "{\"name\": \" Do hub \", \"strategy_ids\": [" + std::to_string(copia_f2_) + "]}");
  ASSERT_EQ(r.status, 409) << "f2 has no price data: " << r.corpo;
  int64_t copia_m = 0;
  {
    auto b = bank();
    // Pasted into the Central bank and not into the inbox, so the inbox's last item remains the
    // one the save puts there.
    copia_m = hub::colar_no_banco(*b, bc_, Json::array({ms_[1]}))["strategy_ids"][0].get<int64_t>();
  }
  r = srv.post_json("/api/master", "{\"name\": \" Do hub \", \"strategy_ids\": [" + std::to_string(copia_m) + ", " +
                                       std::to_string(ms_[0]) + "]}");
  ASSERT_EQ(r.status, 200) << r.corpo;
  j = r.json();
  EXPECT_EQ(j["name"], "Do hub");
  EXPECT_EQ(j["run_id"], central_);
  EXPECT_EQ(j["composicao"]["fabricas"], Json::array({Json{{"run_id", m_}, {"name", "Fábrica M"}, {"n", 2}}}))
      << "a copy counts under its live origin";
  caixa = srv.get("/api/master/bank").json();
  // The ids are equal this time: the portfolio is itself a Central one, so no copy is made for the
  // inbox.
  EXPECT_EQ(caixa["items"].back()["id"], j["id"]);
}

TEST_F(Composicoes, APreviewStoresNothing) {
  ServidorDeTeste srv(opcoes(), sem_backup_diario);
  const std::string antes = estado();
  const Recebida r = srv.post_json("/api/master/preview", "{\"name\": \"  \", \"portfolio_ids\": [" + std::to_string(a_) +
                                                              "], \"strategy_ids\": [" + std::to_string(ms_[1]) + "]}");
  ASSERT_EQ(r.status, 200) << r.corpo;
  const Json j = r.json();
  EXPECT_EQ(r.corpo, json_texto(j)) << "written as json() writes an answer";
  EXPECT_EQ(j.back(), true) << "the preview's members come after the report's";
  EXPECT_EQ(j["rascunho"], true);
  EXPECT_EQ(j["strategy"]["name"], "  ") << "the preview keeps the name as sent";
  EXPECT_EQ(j["strategy"]["id"], nullptr);
  EXPECT_EQ(j["composicao"]["repetidas"],
            Json::array({Json{{"sid", ms_[1]}, {"n", 2}, {"em", Json::array({"A", "#" + std::to_string(ms_[1])})}}}));
  EXPECT_TRUE(j.contains("metrics"));
  EXPECT_EQ(estado(), antes);
  const Json sem_nome = srv.post_json("/api/master/preview", "{\"strategy_ids\": [" + std::to_string(ms_[0]) + "]}").json();
  // With no name in the body the preview uses its own default, whereas two blanks that were sent
  // are kept, as checked above. A save treats blanks differently and gives the default name of a
  // saved portfolio.
  EXPECT_EQ(sem_nome["strategy"]["name"], "Conjunto (rascunho)");
  // Only portfolios without members: the empty composition.
  int64_t vazio = 0;
  {
    auto b = bank();
    vazio = b->create_portfolio(m_, "V", {ms_[0]});
    b->con().execute("DELETE FROM portfolio_members WHERE portfolio_id = ?", {vazio});
    b->con().commit();
  }
  const Json v = srv.post_json("/api/master/preview", "{\"portfolio_ids\": [" + std::to_string(vazio) + "]}").json();
  EXPECT_EQ(v["vazio"], true);
  EXPECT_EQ(v["composicao"]["n_eas"], 0);
  EXPECT_EQ(v["composicao"]["n_fabricas"], 0);
  // What a preview answers as an empty composition, a save refuses: a portfolio without members is
  // not stored.
  EXPECT_EQ(srv.post_json("/api/master", "{\"portfolio_ids\": [" + std::to_string(vazio) + "]}").status, 400);
}

// What the portfolio reports and the Master's preview, save and merge answer and leave in the
// bank, pinned: each answer's text and, after a write, every row of the bank, with the data
// folder's path and the clock's stamps masked. A change of what they answer or store
// shows here; the failure prints the new digest.
TEST_F(Composicoes, ReportsAndTheMastersAnswersAndRowsArePinned) {
  int64_t copia_m = 0;
  {
    auto b = bank();
    copia_m = hub::colar_no_banco(*b, bc_, Json::array({ms_[1]}))["strategy_ids"][0].get<int64_t>();
  }
  Opcoes o = opcoes();
  // The application is used without a server, so the requests below are answered one after another
  // on this thread.
  o.da_mesma_conta = [](const Pedido&) { return true; };
  auto app = create_app(std::move(o));
  // The price file's signatures name its time of change.
  fs::last_write_time(dir / "precos.csv", fs::file_time_type(std::chrono::seconds(1'700'000'000)));
  const std::string pasta = dir.path().string();
  // The text with the folder's path and the clock's stamps masked (the value of every key ending in
  // "_at" or "_em", also inside a stored JSON text), parsed and written again.
  const std::regex carimbo(R"re(((_at|_em)\\?"\s*:\s*\\?")[^"\\]+)re");
  const auto normal = [&](std::string texto) {
    // Replaces the folder's path wherever it occurs. The search goes on from the place just
    // replaced, and since "<pasta>" does not contain the path the loop ends.
    for (std::size_t i = 0; (i = texto.find(pasta, i)) != std::string::npos;)
      texto.replace(i, pasta.size(), "<pasta>");
    return Json::parse(std::regex_replace(texto, carimbo, "$1<carimbo>")).dump();
  };
  // Turns a text into 16 hexadecimal digits, a slash and its length in bytes. The length is that
  // of the masked text, so it does not vary with the folder's path. The multiplication wraps on 64
  // bits by design of unsigned arithmetic.
  const auto resumo = [](const std::string& t) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char ch : t) h = (h ^ ch) * 1099511628211ull;
    // Room for 16 digits, the slash, up to 20 digits of a 64-bit length and the closing zero, 38
    // characters in all.
    char out[40];
    std::snprintf(out, sizeof out, "%016llx/%zu", static_cast<unsigned long long>(h), t.size());
    return std::string(out);
  };
  const auto linhas = [&] {
    sqlite::Connection con(banco_);
    Json out = Json::object();
    // Takes the table names from the database itself, so a new table enters the digest without a
    // change here. The same goes for a new column, through SELECT *: either one changes the stored
    // digests below.
    for (const Json& t :
         con.execute("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name").rows) {
      const std::string nome = t["name"].get<std::string>();
      out[nome] = con.execute("SELECT * FROM \"" + nome + "\" ORDER BY rowid").rows;
    }
    return normal(out.dump());
  };
  struct Caso {
    const char* passo;
    std::string metodo, rota, corpo;
    bool escreve;
    std::string resposta, banco;  // digests
  };
  const std::string S2 = std::to_string(ms_[2]), S0 = std::to_string(ms_[0]);
  const std::string A = "/api/portfolios/" + std::to_string(a_), B = "/api/portfolios/" + std::to_string(b_);
  // The steps run on one bank, so a change in what an early step writes also changes the bank
  // digests of the later ones. The first two answers have the same digest: the cached report must
  // equal the computed one. The study and the metrics request after it share a bank digest, so the
  // second leaves no difference beyond the masked stamps.
  const std::vector<Caso> casos = {
      {"a portfolio's report, computed and stored", "GET", A + "/report", "", true, "c616f96226e4ebac/134959",
       "bf74a3d614b47636/65024"},
      {"a portfolio's report from the cache", "GET", A + "/report", "", false, "c616f96226e4ebac/134959", ""},
      {"a portfolio's report over the long window", "GET", A + "/report?janela=longa", "", false,
       "be5aa0a77a898a75/134958", ""},
      {"a portfolio's management study", "GET", B + "/gestao", "", true, "c1f27d5db9420f31/2151",
       "a9770106ee277694/93469"},
      {"a portfolio's metrics now", "POST", B + "/metricas", "", true, "cd0ad6f4c4971bf2/1964",
       "a9770106ee277694/93469"},
      {"preview of a portfolio and a strategy", "POST", "/api/master/preview",
       "{\"name\": \"Prévia\", \"portfolio_ids\": [" + std::to_string(a_) + "], \"strategy_ids\": [" + S2 +
           "]}",
       false, "9562521d5863c9fd/151863", ""},
      {"save, a factory strategy first", "POST", "/api/master",
       "{\"name\": \" S \", \"strategy_ids\": [" + S2 + ", " + S0 + ", " + S2 + "]}", true,
       "2e755d8aeb8fc6c0/2792", "474b8f97b5e0fcbd/100542"},
      {"save, a Central copy first", "POST", "/api/master",
       "{\"strategy_ids\": [" + std::to_string(copia_m) + ", " + S0 + "]}", true, "37fe3014a7ed37c2/2756",
       "35cd037858784617/102528"},
      {"merge", "POST", "/api/portfolios/merge",
       "{\"name\": \"\", \"portfolio_ids\": [" + std::to_string(a_) + ", " + std::to_string(b_) + "]}", true,
       "62f9a7108841fc8b/7492", "303d3e735b1878f5/106732"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.passo) + ": " + c.metodo + " " + c.rota + " " + c.corpo);
    const Resposta r = app->atender(pedido(c.metodo, c.rota, c.corpo));
    ASSERT_EQ(r.status, 200) << r.corpo;
    EXPECT_EQ(r.corpo, json_texto(Json::parse(r.corpo))) << "written as json() writes an answer";
    EXPECT_EQ(resumo(normal(r.corpo)), c.resposta);
    // A step marked as not writing has no bank digest to compare, so its rows are not read.
    if (c.escreve) {
      EXPECT_EQ(resumo(linhas()), c.banco);
    }
  }
  app->metricas()->aguardar();
}

// A portfolio's report, computed or cached, and the Master's preview, save and merge open the bank
// once, as do a member's advisor and package exports (the package holds the strategy's report) and
// a factory's delete behind its backup: the routes run in turn, each on what the ones before left,
// answered on this thread.
TEST_F(Composicoes, EachReportAndMasterRequestOpensTheBankOnce) {
  Opcoes o = opcoes();
  o.da_mesma_conta = [](const Pedido&) { return true; };
  auto app = create_app(std::move(o));
  const std::string A = "/api/portfolios/" + std::to_string(a_), B = "/api/portfolios/" + std::to_string(b_);
  const std::string dois = ids_json({ms_[2], ms_[0]});
  struct Caso {
    const char* o_que;
    std::string metodo, rota, corpo;
  };
  // The order prepares the caches: A's first report is computed and the second finds it stored,
  // and B's study computes what the metrics request then reuses. G is deleted last and shares
  // nothing with M, so the portfolios under test remain whole.
  const std::vector<Caso> casos = {
      {"computed and cached", "GET", A + "/report", ""},
      {"from the cache", "GET", A + "/report", ""},
      {"long window", "GET", A + "/report?janela=longa", ""},
      {"with rules", "GET", A + "/report?teto=2", ""},
      {"computed for the study", "GET", B + "/gestao", ""},
      {"cached for the metrics", "POST", B + "/metricas", ""},
      {"preview", "POST", "/api/master/preview", "{\"strategy_ids\": " + dois + "}"},
      {"save", "POST", "/api/master", "{\"strategy_ids\": " + dois + "}"},
      {"merge", "POST", "/api/portfolios/merge",
       "{\"name\": \"M\", \"portfolio_ids\": " + ids_json({a_, b_}) + "}"},
      {"a member's advisor", "GET", "/api/strategies/" + std::to_string(ms_[0]) + "/mq5", ""},
      {"a member's package", "GET", "/api/strategies/" + std::to_string(ms_[1]) + "/pacote.json", ""},
      {"a factory's delete", "POST", "/api/runs/" + std::to_string(g_) + "/delete", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.o_que) + ": " + c.metodo + " " + c.rota + " " + c.corpo);
    abre_uma_vez(*app, c.metodo, c.rota, c.corpo);
  }
  // The factory's delete is the one route here whose backup carries this reason, so the name
  // proves that the single opening covered the backup too.
  EXPECT_TRUE(backup_com("antes-apagar-fabrica"));
  app->metricas()->aguardar();
}

TEST_F(Composicoes, MergingKeepsEachStrategyOnce) {
  ServidorDeTeste srv(opcoes(), sem_backup_diario);
  struct Caso {
    std::string corpo, nome;
    std::vector<int64_t> membros;
    int64_t n_repetidas, n_pedidas;
  };
  // A and B together ask for m0, m1, m1, m2: 4 asked for, 3 kept and m1 the one repeat. A with
  // itself passes the rule of at least two ids and asks for 4, but reports no repeat because it is
  // a single source. An empty name becomes "Mesclado" and a given one is trimmed.
  const std::vector<Caso> casos = {
      {"{\"name\": \"\", \"portfolio_ids\": " + ids_json({a_, b_}) + "}", "Mesclado", {ms_[0], ms_[1], ms_[2]}, 1, 4},
      {"{\"name\": \" Dois A \", \"portfolio_ids\": " + ids_json({a_, a_}) + "}", "Dois A", {ms_[0], ms_[1]}, 0, 4},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.corpo);
    const Recebida r = srv.post_json("/api/portfolios/merge", c.corpo);
    ASSERT_EQ(r.status, 200) << r.corpo;
    const Json j = r.json();
    EXPECT_EQ(j["name"], c.nome);
    std::vector<int64_t> membros;
    for (const Json& m : j["members"]) membros.push_back(m["id"].get<int64_t>());
    EXPECT_EQ(membros, c.membros);
    EXPECT_EQ(j["composicao"]["n_eas"], static_cast<int64_t>(c.membros.size()));
    EXPECT_EQ(j["composicao"]["n_repetidas"], c.n_repetidas);
    EXPECT_EQ(j["composicao"]["n_pedidas"], c.n_pedidas);
  }
  EXPECT_EQ(bank()->portfolio_members(a_).size(), 2u) << "the merged portfolios are left as they are";
  EXPECT_EQ(bank()->portfolio_members(b_).size(), 2u);
}

// ---- the metrics queue ------------------------------------------------------------------------------

TEST_F(Bancos, ChangedPortfoliosAreQueuedAndListsOfferThePendingOnes) {
  ServidorDeTeste srv(opcoes(), sem_backup_diario);
  auto fila = srv.app().metricas();
  // The seeded strategies have no price data: a computed portfolio ends in "erro", one never
  // queued stays "pendente".
  auto estado_de = [&](int64_t pid) {
    // Waits for the queue to run dry before reading, since a portfolio still being computed would
    // show a passing state. EXPECT is used because the lambda returns a value.
    EXPECT_TRUE(fila->aguardar(30));
    return bank()->get_portfolio(pid)["metricas_estado"];
  };
  EXPECT_EQ(bank()->get_portfolio(p_)["metricas_estado"], "pendente");
  const Json criado = srv.post_json("/api/runs/" + std::to_string(f_) + "/portfolios",
                                    "{\"strategy_ids\": [" + std::to_string(fs_[3]) + "]}")
                          .json();
  // The new portfolio was queued by its creation: it has been computed, and without prices it
  // ended in "erro".
  EXPECT_EQ(estado_de(criado["id"].get<int64_t>()), "erro");
  EXPECT_EQ(estado_de(p_), "pendente") << "nothing else was queued";
  const Json partes = srv.post_json("/api/portfolios/" + std::to_string(p_) + "/split", "").json();
  // The parts of a split are new portfolios and are queued. P itself was not changed, so it is
  // still "pendente" below.
  for (const Json& id : partes["parts"]) EXPECT_EQ(estado_de(id.get<int64_t>()), "erro");
  EXPECT_EQ(estado_de(p_), "pendente");
  EXPECT_EQ(estado_de(copia_p_), "pendente");
  srv.post_json("/api/portfolios/" + std::to_string(copia_p_) + "/membros/remove",
                "{\"strategy_ids\": [" + std::to_string(copias_de_p_[1]) + "]}");
  // Losing a member changes what the portfolio's metrics should be, so the removal queues it.
  EXPECT_EQ(estado_de(copia_p_), "erro");
  // A factory's listing offers its pending portfolios; a bank's reading offers its own.
  srv.get("/api/runs/" + std::to_string(f_) + "/portfolios");
  // Nothing changed P; being listed while still pending was enough to queue it.
  EXPECT_EQ(estado_de(p_), "erro");
  int64_t q = 0;
  {
    auto b = bank();
    // Made through the bank directly and not through a route, so nothing queues it until the
    // reading of its bank below.
    q = b->create_portfolio(central_, "Q", {copia_f2_});
    b->add_to_collection(bc_, Json::array(), Json::array({q}));
  }
  srv.get("/api/collections/" + std::to_string(bc_));
  EXPECT_EQ(estado_de(q), "erro");
  {
    auto b = bank();
    q = b->create_portfolio(central_, "Q2", {copia_f2_});
  }
  // Q2 stands in no bank and has not been listed, so what queues it is the deletion of its member.
  srv.post_json("/api/hub/apagar", "{\"strategy_ids\": [" + std::to_string(copia_f2_) + "]}");
  EXPECT_EQ(estado_de(q), "vazio") << "its one member was deleted";
}

TEST_F(Bancos, ABankTheCreatorIsFillingQueuesNothing) {
  int64_t q = 0;
  {
    auto b = bank();
    q = b->create_portfolio(central_, "Q", {copia_f2_});
    b->add_to_collection(bc_, Json::array(), Json::array({q}));
  }
  ServidorDeTeste srv(opcoes(), sem_backup_diario);
  auto criador = std::make_shared<jobs::Job>("criador01", 0, quarnet::platform::system_clock());
  criador->criador = true;
  criador->dest_collection_id = bc_;
  criador->status = jobs::JobStatus::Minerando;
  // The body does nothing but wait for the stop request, which keeps the job alive and in its
  // mining status for as long as the test needs. Only then does it mark itself ready.
  srv.app().runner().adopt(criador, [criador] {
    while (!criador->stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    criador->update([](jobs::Job& j) { j.status = jobs::JobStatus::Pronto; });
  });
  Json j = srv.get("/api/collections/" + std::to_string(bc_)).json();
  EXPECT_EQ(j["items"][0]["metricas_estado"], "pendente");
  // The reading itself put nothing in the queue. The wait and the second look at the state below
  // confirm that nothing was computed later either.
  EXPECT_TRUE(srv.app().metricas()->calculando().empty());
  EXPECT_TRUE(srv.app().metricas()->aguardar(30));
  EXPECT_EQ(bank()->get_portfolio(q)["metricas_estado"], "pendente");
  // Another bank is not held.
  srv.get("/api/master/bank");
  EXPECT_TRUE(srv.app().metricas()->aguardar(30));
  // The hold concerns the creator's destination alone: the copy of P, offered by reading the
  // inbox, is computed at the same time.
  EXPECT_EQ(bank()->get_portfolio(copia_p_)["metricas_estado"], "erro");
  criador->request_stop();
  while (criador->alive()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Read after the job has ended, which the loop above waits for. Asking earlier could still find
  // the bank held, and Q would stay pending.
  srv.get("/api/collections/" + std::to_string(bc_));
  EXPECT_TRUE(srv.app().metricas()->aguardar(30));
  EXPECT_EQ(bank()->get_portfolio(q)["metricas_estado"], "erro");
}

// ---- a failed backup changes nothing ---------------------------------------------------------------

TEST_F(Bancos, AFailedBackupRefusesEveryDestructiveRoute) {
  // A plain file takes the name of the backups folder, so the folder cannot be made and the backup
  // fails. The stream is a temporary and closes at once, before the server starts.
  std::ofstream(dir / "backups") << "x";
  ServidorDeTeste srv(opcoes(), sem_backup_diario);
  const std::string um_f2 = "{\"strategy_ids\": [" + std::to_string(copia_f2_) + "]}";
  struct Caso {
    std::string rota, corpo;
  };
  // Each request would change the bank if it went through, so an unchanged state has meaning. The
  // split is sent with delete_original and the paste as a cut, because their other forms remove
  // nothing and ask for no backup.
  const std::vector<Caso> casos = {
      {"/api/collections/" + std::to_string(bf_) + "/delete", ""},
      {"/api/collections/" + std::to_string(bf_) + "/items/remove", "{\"strategy_ids\": [" + std::to_string(g0_) + "]}"},
      {"/api/master/bank/items/remove", um_f2},
      {"/api/hub/apagar", um_f2},
      {"/api/portfolios/" + std::to_string(copia_p_) + "/membros/remove",
       "{\"strategy_ids\": [" + std::to_string(copias_de_p_[0]) + "]}"},
      {"/api/portfolios/" + std::to_string(p_) + "/delete", ""},
      {"/api/portfolios/" + std::to_string(p_) + "/split?delete_original=true", ""},
      {"/api/colar", "{\"destino\": {\"tipo\": \"banco\", \"id\": " + std::to_string(bc_) +
                         "}, \"recortar_de\": {\"tipo\": \"hub\"}, \"strategy_ids\": [" + std::to_string(copia_f2_) + "]}"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.rota + " " + c.corpo);
    const std::string antes = estado();
    const Recebida r = srv.post_json(c.rota, c.corpo);
    EXPECT_EQ(r.status, 409) << r.corpo;
    // The refusal must carry a readable text as its detail, not an object or a list; its wording
    // is not fixed here.
    EXPECT_TRUE(r.json()["detail"].is_string());
    EXPECT_EQ(estado(), antes);
  }
}

}  // namespace
}  // namespace quarnet::app::server
