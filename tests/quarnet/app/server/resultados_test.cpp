// The strategy results routes through real requests, on a bank filled with the bank's own
// operations: rows, lists, detail, deletion impact, deletion behind the backup, archiving.
#include "quarnet/app/server/resultados.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <tuple>

#include "quarnet/app/server/internos.hpp"
#include "quarnet/app/server/lista_pela_rota.hpp"
#include "quarnet/app/server/memoria_curta.hpp"
#include "quarnet/app/server/mineracao_curta.hpp"
#include "quarnet/app/server/modelos.hpp"
#include "quarnet/app/server/respostas_retidas.hpp"
#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/app/server/traducao.hpp"
#include "quarnet/factory/backtest/engine.hpp"
#include "quarnet/factory/codegen/regra.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/series.hpp"
#include "quarnet/factory/data/windows.hpp"
#include "quarnet/factory/studio/axes.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/factory/medidas/remedir.hpp"
#include "quarnet/factory/mining/rounds.hpp"
#include "quarnet/factory/studio/refine.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/settings/settings.hpp"
#include "platform/logging.hpp"
#include "support/gzip.hpp"
#include "support/testing.hpp"

namespace quarnet::app::server {
namespace {

namespace fs = std::filesystem;
namespace gn = factory::genome;
using factory::bank::AddStrategyOptions;
using factory::bank::Databank;
using py::Json;
using teste::no_filho_com_memoria_curta;
using teste::ServidorDeTeste;
using teste::sem_backup_diario;

// Builds the genome most rows here share, already in its stored form. The sentences expected by
// the detail tests read its numbers back: period 14, threshold 30, stop 1.5, target 2 and 20 bars,
// so a change here must be made in those sentences too. Another `bloco` swaps the indicator and
// keeps the rest, which is how one test gets a strategy that cannot be exported.
Json genoma_rsi(const char* bloco = "RSI") {
  auto g = gn::make_genome(gn::make_compare(gn::make_indicator(bloco, {14}), "LT", gn::make_num(30)), "long", 1.5, 2.0,
                           20);
  return gn::to_dict(*g);
}

// Fixture with a bank file of its own in the test's folder. Tests fill the bank inside an inner
// block, so that the filling connection is closed before the server opens the same file, and then
// check either the server's answers or the file itself.
class Resultados : public app::teste::ComPasta {
 protected:
  // The base fixture goes first because `dir` is used on the following line. The language is a
  // setting of the whole process, so it is put back to Portuguese here; a test that leaves it
  // elsewhere would otherwise change the sentences the next one expects.
  void SetUp() override {
    ComPasta::SetUp();
    banco_ = (dir / "databank.sqlite").string();
    i18n::definir_idioma("pt");
  }
  // Opens a new connection at each call and hands its ownership to the caller; it closes when the
  // caller's block ends. Keep the result in a block that ends before the server starts, unless the
  // test means to read beside it.
  std::unique_ptr<Databank> bank() { return std::make_unique<Databank>(banco_); }
  Opcoes opcoes() const { return Opcoes{.database = banco_}; }
  // Stores a strategy with the shared genome. Rows therefore differ by hash, status and metrics
  // alone, and a test that needs two rows in one factory gives them different hashes.
  int64_t estrategia(Databank& b, int64_t run, const std::string& hash, const std::string& status, Json metrics,
                     AddStrategyOptions opt = {}) {
    return b.add_strategy(run, hash, genoma_rsi(), status, metrics, opt);
  }
  // Reads the first column of the first row through a plain sqlite connection, so it sees what was
  // committed to the file, independently of the bank class whose work is being checked.
  int64_t contar(const std::string& sql) {
    sqlite::Connection con(banco_);
    return con.execute(sql).scalar().get<int64_t>();
  }
  std::vector<std::string> backups() {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code passed in, a backup folder that does not exist gives an empty range
    // instead of an exception. Tests that expect no backup rely on this, since the folder may not
    // have been made yet.
    for (const auto& e : fs::directory_iterator(dir / "backups", ec)) {
      const std::string n = e.path().filename().string();
      if (n.rfind("databank-", 0) == 0) out.push_back(n);  // not the lock or the snapshot record
    }
    return out;
  }
  // Keeps the order of the answer, so comparing the result with a vector checks the sort order as
  // well as which rows came.
  static std::vector<int64_t> ids(const Json& linhas) {
    std::vector<int64_t> out;
    for (const Json& l : linhas) out.push_back(l["id"].get<int64_t>());
    return out;
  }
  std::string banco_;
};

// ---- rows --------------------------------------------------------------------------------------

TEST_F(Resultados, RowOfAStoredStrategy) {
  // The factory carries no configuration, so the symbol and timeframe expected at the end of the
  // loop can come from nothing but the strategy's own context text.
  const Json run{{"id", 1}, {"config_json", nullptr}};
  const std::string ctx = R"({"symbol": "EURUSD", "timeframe": "H1"})";
  // What goes in is `s`; the other members are what the row must show. Two judgements are kept
  // apart: the engine flag follows `motor_versao` (absent or 1 is old, 2 is current), while the
  // profit factor is withheld according to `pf_em_dolar`. A row may therefore have a current
  // engine and still show no profit factor.
  struct Caso {
    const char* label;
    Json s;
    bool motor_antigo;
    const char* reprovaria;
    Json pf;
    bool regua_antiga;
    Json metrics_json;  // as the row carries it
  };
  // The first text is marked as measured on money and passes through untouched. The second has the
  // current engine version but no such mark, so its `pf_is` and `oos2.pf_oos2` must vanish from
  // the text while `motor_versao`, `net` and `win` stay in their places.
  const std::string dolar = R"({"motor_versao": 2, "pf_em_dolar": true, "pf": 1.4})";
  const std::string em_r = R"({"motor_versao": 2, "pf_is": 1.2, "net": 5, "oos2.pf_oos2": 1.1, "win": 0.5})";
  // Null and empty metrics withhold the profit factor, but text that cannot be parsed does not:
  // the column's 1.3 is shown and the text is passed on as it stands. The stage that would fail
  // appears when the re-measure status is `FALHOU`; an approved one leaves it blank even though a
  // stage is stored.
  const std::vector<Caso> casos = {
      {"null metrics", Json{{"metrics_json", nullptr}, {"pf", 1.3}}, true, "", nullptr, true, nullptr},
      {"empty metrics", Json{{"metrics_json", ""}, {"pf", 1.3}}, true, "", nullptr, true, ""},
      {"unreadable metrics", Json{{"metrics_json", "{nope"}, {"pf", 1.3}}, true, "", 1.3, false, "{nope"},
      {"metrics on money", Json{{"metrics_json", dolar}, {"pf", 1.4}}, false, "", 1.4, false, dolar},
      {"R-multiple keys withheld, order kept", Json{{"metrics_json", em_r}, {"pf", 1.2}}, false, "", nullptr, true,
       R"({"motor_versao": 2, "net": 5, "win": 0.5})"},
      {"failed re-measure",
       Json{{"metrics_json", R"({"motor_versao": 2, "pf_em_dolar": true, "remedida_status": "FALHOU", "remedida_etapa": "stability"})"},
            {"pf", 1.0}},
       false, "stability", 1.0, false, nullptr},
      {"failed without a stage",
       Json{{"metrics_json", R"({"motor_versao": 2, "pf_em_dolar": 1, "remedida_status": "FALHOU"})"}, {"pf", 1.0}}, false,
       "", 1.0, false, nullptr},
      {"approved re-measure",
       Json{{"metrics_json", R"({"motor_versao": 1, "pf_em_dolar": true, "remedida_status": "APROVADO", "remedida_etapa": "x"})"},
            {"pf", 1.0}},
       true, "", 1.0, false, nullptr},
  };
  // The members common to the cases are added here, so the table holds just what differs. The
  // stored flag is 0 and a context is present, hence the context is expected as not presumed in
  // each row.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.label);
    Json s = c.s;
    s["id"] = 40;
    s["rule"] = "COMPRA quando ...";
    s["context_json"] = ctx;
    s["context_presumido"] = 0;
    const Json l = linha_estrategia(s, run);
    EXPECT_EQ(l["motor_antigo"], c.motor_antigo);
    EXPECT_EQ(l["reprovaria"], c.reprovaria);
    EXPECT_EQ(l["pf"], c.pf);
    EXPECT_EQ(l.contains("pf_regua_antiga"), c.regua_antiga);
    // A null in the table normally means that the metrics text is not compared. The first case is
    // the exception, because there null is the expected value itself, so it is picked out by its
    // label.
    if (!c.metrics_json.is_null() || std::string(c.label) == "null metrics") EXPECT_EQ(l["metrics_json"], c.metrics_json);
    EXPECT_FALSE(l.contains("rule"));
    EXPECT_EQ(l["symbol"], "EURUSD");
    EXPECT_EQ(l["timeframe"], "H1");
    EXPECT_EQ(l["contexto_presumido"], false);
    // No `origem_sid` was given, so the number shown falls back to the strategy's own id, 40.
    EXPECT_EQ(l["numero"], 40);
  }
}

// Two fallbacks of a row. The shown number is `origem_sid` when that is a real id, otherwise the
// row's id. The context counts as presumed when the flag says so, and also when there is no
// context text at all, whatever the flag says.
TEST_F(Resultados, RowNumberAndPresumedContext) {
  struct Caso {
    Json origem_sid;
    Json context_json;
    Json presumido_guardado;
    int64_t numero;
    bool presumido;
  };
  // Traced for id 40: origin 12 gives number 12; a null origin and an origin of 0 both give 40.
  // The last case has flag 0 but a null context, and must still come out as presumed.
  const Caso casos[] = {
      {12, R"({"symbol": "X"})", 0, 12, false},
      {nullptr, R"({"symbol": "X"})", 1, 40, true},
      {0, nullptr, 0, 40, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.origem_sid.dump() + " " + c.context_json.dump());
    const Json l = linha_estrategia(Json{{"id", 40},
                                         {"origem_sid", c.origem_sid},
                                         {"context_json", c.context_json},
                                         {"context_presumido", c.presumido_guardado},
                                         {"metrics_json", "{}"}},
                                    nullptr);
    EXPECT_EQ(l["numero"], c.numero);
    EXPECT_EQ(l["contexto_presumido"], c.presumido);
  }
}

// ---- lists and detail --------------------------------------------------------------------------

// The lists in each order and filter; a HEAD on the strategies list answers as its GET does, headers
// only.
TEST_F(Resultados, ListsOrderByOneColumnNullsLast) {
  int64_t f, a, b_, c_, d;
  {
    auto b = bank();
    f = b->create_run("f", "EURUSD", "H1");
    // The figures are chosen so that each order column gives a different sequence. By `retdd` it
    // is 3, 2, 1 (a, c, b); by `n_trades` 90, 50, 10 (b, a, c); by `pf` 1.5, 1.1, null (c, a, b).
    // Sorting by the wrong column cannot pass by chance.
    a = estrategia(*b, f, "a", "APROVADO", Json{{"retdd", 3.0}, {"pf", 1.1}, {"n_trades", 50}});
    b_ = estrategia(*b, f, "b", "APROVADO", Json{{"retdd", 1.0}, {"pf", nullptr}, {"n_trades", 90}});
    c_ = estrategia(*b, f, "c", "RESULTADO", Json{{"retdd", 2.0}, {"pf", 1.5}, {"n_trades", 10}});
    d = estrategia(*b, f, "d", "APROVADO", Json{{"retdd", 9.0}, {"pf", 2.0}, {"n_trades", 70}});
    // The archived row has the highest `retdd` and `pf`, so it would head those lists if archived
    // rows leaked into them. It must appear under the archive route alone.
    b->arquivar(Json::array({d}));
  }
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  struct Caso {
    std::string alvo;
    std::vector<int64_t> ids;
  };
  const std::string base = "/api/runs/" + std::to_string(f);
  // An order column the route does not know (`sharpe`) answers in the default order instead of
  // failing, and a factory that does not exist answers an empty list with 200 rather than 404.
  const std::vector<Caso> casos = {
      {base + "/strategies", {a, c_, b_}},
      {base + "/strategies?order_by=sharpe", {a, c_, b_}},
      {base + "/strategies?order_by=n_trades", {b_, a, c_}},
      {base + "/strategies?order_by=pf", {c_, a, b_}},
      {base + "/strategies?status=APROVADO", {a, b_}},
      {base + "/strategies?status=", {a, c_, b_}},
      {base + "/strategies?status=PULADO", {}},
      {base + "/arquivadas", {d}},
      {"/api/runs/999/strategies", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.alvo);
    const auto r = s.get(c.alvo);
    ASSERT_EQ(r.status, 200) << r.corpo;
    EXPECT_EQ(ids(r.json()), c.ids);
    // A HEAD on the strategies list answers its head, without its rows.
    if (c.alvo.find("/strategies") == std::string::npos) continue;
    const auto cabeca = s.pedir("HEAD", c.alvo);
    EXPECT_EQ(cabeca.status, 200);
    EXPECT_EQ(cabeca.corpo, "");
    EXPECT_EQ(cabeca.cabecalho("content-type"), r.cabecalho("content-type"));
  }
  // The first row in the default order is strategy a. Its rule text is left out, since lists do
  // not carry it, and its number is its own id because it was not copied from another strategy.
  const Json linha = s.get(base + "/strategies").json()[0];
  EXPECT_EQ(linha["symbol"], "EURUSD");
  EXPECT_FALSE(linha.contains("rule"));
  EXPECT_EQ(linha["numero"], a);
  EXPECT_EQ(linha["motor_antigo"], false);
  EXPECT_EQ(s.get("/api/runs/x/strategies").status, 422);
}

// A list works out what its rows share once; each row must still be the row of its strategy alone,
// whatever context text and presumed flag its neighbours have.
TEST_F(Resultados, ListRowsAreTheRowsOfEachStrategyAlone) {
  int64_t f;
  Json run;
  std::vector<Json> guardadas;
  {
    auto b = bank();
    // The factory's saved idea differs from the one in the EURUSD contexts. A row that wrongly
    // took the factory's value in place of its own context's would differ from the row built
    // alone.
    f = b->create_run("f", "EURUSD", "H1", Json{{"saved", Json{{"ideia_base", "tendencia"}}}});
    const Json eu{{"symbol", "EURUSD"}, {"timeframe", "H1"}, {"saved", Json{{"ideia_base", "reversao"}}}};
    const Json gb{{"symbol", "GBPUSD"}, {"timeframe", "M5"}};
    int n = 0;
    // The two contexts alternate, so equal texts are not neighbours and a value remembered from
    // the previous row would show up wrong in the next. `retdd` falls from row to row, which keeps
    // the list in insertion order; the checks by index at the end depend on that.
    for (const Json& ctx : {eu, gb, eu, gb, eu, Json(nullptr)})
      estrategia(*b, f, "h" + std::to_string(++n), "APROVADO", Json{{"retdd", 10.0 - n}, {"pf_em_dolar", true}},
                 AddStrategyOptions{.context = ctx});
    // Same text as its neighbours but presumed; and one with no stored context at all (the
    // server's opening of the file fills it in from the factory, presumed).
    b->con().execute("UPDATE strategies SET context_presumido = 1 WHERE hash = 'h3'");
    b->con().execute("UPDATE strategies SET context_json = NULL WHERE hash = 'h6'");
    b->con().commit();
  }
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  const Json lista = s.get("/api/runs/" + std::to_string(f) + "/strategies").json();
  {
    // Read after the server has started, not before: the server's opening fills in the context
    // that was set to NULL, and the expected rows must be built from what the file holds by then.
    auto b = bank();
    run = b->get_run(f);
    for (const Json& r : b->list_strategies(f)) guardadas.push_back(r);
  }
  ASSERT_EQ(lista.size(), guardadas.size());
  for (std::size_t i = 0; i < guardadas.size(); ++i) {
    SCOPED_TRACE(guardadas[i]["hash"].get<std::string>());
    // The serialised texts are compared, so the order of the members and the form of the numbers
    // count, not just equal values.
    EXPECT_EQ(py::dumps(lista[i]), py::dumps(linha_estrategia(guardadas[i], run)));
  }
  EXPECT_EQ(lista[0]["symbol"], "EURUSD");
  EXPECT_EQ(lista[1]["symbol"], "GBPUSD");
  // This row has the same context text as the first and fifth, but its own flag is set. Sharing
  // the parsed context between rows must not share the flag.
  EXPECT_EQ(lista[2]["contexto_presumido"], true);
  EXPECT_EQ(lista[5]["contexto_presumido"], true);
}

// Where the detail's rule text comes from. Portuguese uses the stored sentence when there is one
// and otherwise phrases the genome; English is phrased from the genome even when a stored sentence
// exists, because that sentence is Portuguese.
TEST_F(Resultados, DetailRendersTheRuleInTheReadersLanguage) {
  int64_t com_regra, sem_regra, roll;
  {
    auto b = bank();
    const int64_t f = b->create_run("f", "EURUSD", "H1");
    AddStrategyOptions o;
    o.rule = "regra guardada";
    com_regra = estrategia(*b, f, "a", "APROVADO", Json{{"pf_em_dolar", true}, {"pf", 1.5}}, o);
    sem_regra = estrategia(*b, f, "b", "APROVADO", Json::object());
    // The third strategy uses another indicator, one the export does not support, to get the
    // opposite answer for `exportable` and a non-empty list of reasons.
    roll = b->add_strategy(f, "c", genoma_rsi("ROLL_MAX"), "APROVADO", Json::object(), o);
  }
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  const std::string en = "BUY when RSI(14) below 30 · stop 1.5×ATR · target 2R · exit within 20 bars";
  const std::string pt = "COMPRA quando RSI(14) abaixo de 30 · stop 1.5×ATR · alvo 2R · sai em até 20 barras";
  struct Caso {
    int64_t sid;
    const char* lang;
    std::string rule;
  };
  const std::vector<Caso> casos = {
      {com_regra, "en", en},  {com_regra, "pt", "regra guardada"}, {sem_regra, "pt", pt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.sid) + " lang=" + c.lang);
    const auto r = s.get("/api/strategies/" + std::to_string(c.sid) + "?lang=" + c.lang);
    ASSERT_EQ(r.status, 200) << r.corpo;
    EXPECT_EQ(r.json()["rule"], c.rule);
  }
  // Any other code, or none, means the process's current language.
  for (const char* atual : {"pt", "en"}) {
    // The server runs inside the test process and shares its current language, so changing it here
    // changes what a request with an unknown or blank `lang` gets. Both languages are tried to
    // show that neither is a fixed default.
    i18n::definir_idioma(atual);
    for (const char* lang : {"", "de"}) {
      SCOPED_TRACE(std::string(atual) + " lang=" + lang);
      EXPECT_EQ(s.get("/api/strategies/" + std::to_string(com_regra) + "?lang=" + lang).json()["rule"],
                std::string(atual) == "pt" ? "regra guardada" : en);
    }
  }
  // Back to Portuguese before the requests below, which name no language; the 404 at the end is
  // compared with a Portuguese sentence.
  i18n::definir_idioma("pt");

  const Json d = s.get("/api/strategies/" + std::to_string(com_regra)).json();
  EXPECT_EQ(d["exportable"], true);
  EXPECT_EQ(d["unsupported"], Json::array());
  EXPECT_EQ(d["symbol"], "EURUSD");
  EXPECT_EQ(d["pf"], 1.5);
  // The detail is not a list row with more members: the computed `numero` and `motor_antigo`
  // belong to the lists and must stay absent here.
  EXPECT_FALSE(d.contains("numero"));
  EXPECT_FALSE(d.contains("motor_antigo"));
  const Json r = s.get("/api/strategies/" + std::to_string(roll)).json();
  EXPECT_EQ(r["exportable"], false);
  EXPECT_FALSE(r["unsupported"].empty());
  // Its metrics are an empty object, without the mark of a measure on money, so the detail flags
  // the older yardstick just as a list row would.
  EXPECT_EQ(s.get("/api/strategies/" + std::to_string(sem_regra)).json()["pf_regua_antiga"], true);
  const auto nada = s.get("/api/strategies/999");
  EXPECT_EQ(nada.status, 404);
  EXPECT_EQ(nada.json()["detail"], "Estratégia não encontrada.");
}

// A refined strategy's detail tells its mother's rule in the reader's language, from the mother's
// genome the refinement kept; without it only the stored Portuguese text, and only in Portuguese.
TEST_F(Resultados, DetailTellsTheMothersRuleInTheReadersLanguage) {
  int64_t com_genoma, sem_genoma, comum;
  {
    auto b = bank();
    const int64_t f = b->create_run("f", "EURUSD", "H1");
    // The record of a refinement without the mother's genome. The first daughter adds the genome
    // to a copy of it; the second keeps it as it is, so that she has nothing but the stored
    // Portuguese text to offer.
    const Json refino{{"origem", "refino"}, {"origem_pai", 1}, {"origem_regra", "regra guardada"}};
    Json com = refino;
    com["origem_genoma"] = genoma_rsi();
    com_genoma = estrategia(*b, f, "a", "APROVADO", com);
    sem_genoma = estrategia(*b, f, "b", "APROVADO", refino);
    // It has a mother's rule but is not marked as a refinement. The expected answer therefore
    // drops the member altogether, instead of showing a text that belongs to no mother.
    comum = estrategia(*b, f, "c", "APROVADO", Json{{"origem_regra", "não é filha"}});
  }
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  const std::string en = "BUY when RSI(14) below 30 · stop 1.5×ATR · target 2R · exit within 20 bars";
  const std::string pt = "COMPRA quando RSI(14) abaixo de 30 · stop 1.5×ATR · alvo 2R · sai em até 20 barras";
  const struct {
    int64_t sid;
    const char* lang;
    Json antes;  // null: no member
  } casos[] = {
      {com_genoma, "en", en}, {com_genoma, "pt", pt}, {sem_genoma, "pt", "regra guardada"},
      {sem_genoma, "en", ""}, {comum, "en", nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.sid) + " lang=" + c.lang);
    const Json d = s.get("/api/strategies/" + std::to_string(c.sid) + "?lang=" + c.lang).json();
    // The two outcomes without a rule differ: a refined daughter whose mother's rule cannot be
    // told in English answers an empty text, while a strategy that is no refinement has no such
    // member.
    if (c.antes.is_null())
      EXPECT_FALSE(d.contains("origem_regra")) << d.dump();
    else
      EXPECT_EQ(d["origem_regra"], c.antes);
  }
}

// A genome that cannot be phrased must not cost the reader the whole detail: the answer is still
// 200, with the stored sentence even though English was asked for.
TEST_F(Resultados, DetailFallsBackToTheStoredRuleWhenRenderingFails) {
  int64_t sid;
  {
    auto b = bank();
    const int64_t f = b->create_run("f");
    AddStrategyOptions o;
    o.rule = "regra guardada";
    // A comparison operator outside the vocabulary cannot be phrased.
    auto g = gn::make_genome(gn::make_compare(gn::make_num(1), "EQ", gn::make_num(2)), "long", 1.5, 2.0, 20);
    sid = b->add_strategy(f, "a", gn::to_dict(*g), "APROVADO", Json::object(), o);
  }
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  const auto r = s.get("/api/strategies/" + std::to_string(sid) + "?lang=en");
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.json()["rule"], "regra guardada");
}

// A strategy row whose stored record cannot be read (damaged text written over it in the file) is
// listed as unreadable (its id and the sentence, no figures), its neighbours answered as before;
// its detail says so in the reader's language; the mining job's rows leave it out; and it is
// logged once, with its id and reason.
TEST_F(Resultados, AnUnreadableStoredRecordIsListedAsUnreadableAndLoggedOnce) {
  // Collects the texts of the warnings. Requests may be answered on other threads, so the list is
  // filled under the mutex; it is read further down, once the server is gone and the handler has
  // been removed.
  struct Log : platform::log::Handler {
    std::mutex mu;
    std::vector<std::string> avisos;
    void emit(const platform::log::Record& r) override {
      std::lock_guard g(mu);
      if (r.levelname == "WARNING") avisos.push_back(r.message());
    }
  };
  // Well-formed JSON of a real node, but a number and not a whole genome. Reading the row
  // succeeds, so the problem shows up where the text is converted.
  const std::string nao_genoma = py::dumps(gn::to_dict(*gn::make_num(1)));
  struct Caso {
    const char* label;
    const char* coluna;
    std::string valor;  // SQL expression written over the column
    const char* motivo;
  };
  // Each case damages one column in one way and names the reason the log must give. The value is
  // pasted into the UPDATE as an SQL expression, not bound as a parameter, so a case can write
  // text, a number or a blob and choose the stored type.
  const std::vector<Caso> casos = {
      {"genome cut short", "genome_json", "'{\"type\": \"Genome\", '", "genome_json is not JSON"},
      {"genome with invalid UTF-8", "genome_json", "CAST(X'7B2261223A2022FF227D' AS TEXT)", "genome_json is not UTF-8"},
      {"genome empty", "genome_json", "''", "genome_json is empty"},
      {"genome a number (stored as its text)", "genome_json", "42", "genome_json is not an object"},
      {"genome a blob", "genome_json", "X'7B7D'", "genome_json is not text"},
      {"genome a list", "genome_json", "'[1, 2]'", "genome_json is not an object"},
      {"metrics cut short", "metrics_json", "'{\"pf\": 1.'", "metrics_json is not JSON"},
      {"metrics with invalid UTF-8", "metrics_json", "CAST(X'7B2261223A2022C3287D' AS TEXT)", "metrics_json is not UTF-8"},
      {"metrics a blob", "metrics_json", "X'00'", "metrics_json is not text"},
      {"context cut short", "context_json", "'{\"symbol\": '", "context_json is not JSON"},
      {"context a blob", "context_json", "X'7B7D'", "context_json is not text"},
      {"trade count as text", "n_trades", "'muitos'", "n_trades is not an integer"},
  };
  // The ids of one case: its factory and its four strategies, a good and a damaged one among the
  // shown and the same pair among the archived.
  struct Fabrica {
    int64_t f, boa, boa_arquivada, danificada, danificada_arquivada;
  };
  std::vector<Fabrica> fabricas;
  int64_t outro_no;  // a genome text that reads but holds another node: found where it is converted
  {
    auto b = bank();
    outro_no = estrategia(*b, b->create_run("outro"), "no", "APROVADO", Json::object());
    // One factory per case, so each list holds exactly one damaged row. Within each pair the
    // damaged row has the higher `retdd` (2 over 1, 4 over 3), so it comes before the good one in
    // that order and its neighbour is read after the damage.
    for (const Caso& c : casos) {
      Fabrica x;
      x.f = b->create_run(c.label, "EURUSD", "H1");
      x.boa = estrategia(*b, x.f, "boa", "APROVADO", Json{{"retdd", 1.0}, {"pf_em_dolar", true}});
      x.danificada = estrategia(*b, x.f, "ruim", "APROVADO", Json{{"retdd", 2.0}, {"pf_em_dolar", true}});
      x.boa_arquivada = estrategia(*b, x.f, "boa_arq", "APROVADO", Json{{"retdd", 3.0}});
      x.danificada_arquivada = estrategia(*b, x.f, "ruim_arq", "APROVADO", Json{{"retdd", 4.0}});
      b->arquivar(Json::array({x.boa_arquivada, x.danificada_arquivada}));
      fabricas.push_back(x);
    }
  }
  // What the lists answer for the good rows before any damage: the same bytes after it.
  std::map<std::string, std::string> antes;
  // Three lists and the good strategy's detail. The detail is the one path that does not begin
  // with `/api/runs/`; the loops below use that to tell a list from a single answer.
  const auto alvos = [](const Fabrica& x) {
    const std::string base = "/api/runs/" + std::to_string(x.f);
    return std::vector<std::string>{base + "/strategies", base + "/strategies?status=APROVADO",
                                    base + "/arquivadas", "/api/strategies/" + std::to_string(x.boa)};
  };
  {
    // This server lives in its own block, so it has shut down before the rows are damaged by hand,
    // and the second one starts with nothing remembered from the healthy file.
    ServidorDeTeste s(opcoes(), sem_backup_diario);
    for (const Fabrica& x : fabricas)
      for (const std::string& a : alvos(x)) {
        const auto r = s.get(a);
        ASSERT_EQ(r.status, 200) << a << r.corpo;
        if (a.find("/api/runs/") == 0) {
          // Only the good rows of the healthy answer are kept, recognised by hashes that begin
          // with `boa`. The same two output options are used when the rows are compared later;
          // with other options equal rows would give different texts.
          Json so_boas = Json::array();
          for (const Json& l : r.json())
            if (l["hash"].get<std::string>().rfind("boa", 0) == 0) so_boas.push_back(l);
          antes[a] = py::dumps(so_boas, py::DumpOptions{.ensure_ascii = false, .compact = true});
        } else {
          antes[a] = r.corpo;
        }
      }
  }
  {
    // The damage is written through a plain connection, past the bank's own operations, which take
    // structured values and not broken text.
    sqlite::Connection con(banco_);
    for (std::size_t i = 0; i < casos.size(); ++i)
      for (int64_t id : {fabricas[i].danificada, fabricas[i].danificada_arquivada})
        con.execute("UPDATE strategies SET " + std::string(casos[i].coluna) + " = " + casos[i].valor +
                    " WHERE id = " + std::to_string(id));
    con.execute("UPDATE strategies SET genome_json = ? WHERE id = ?", {nao_genoma, outro_no});
    con.commit();
  }
  auto log = std::make_shared<Log>();
  auto& logger = platform::log::get_logger("quarnet.bank");
  // Attached once the damage is done, so the count of warnings starts with the second server. The
  // logger outlives this test, hence the removal further down.
  logger.add_handler(log);
  {
    ServidorDeTeste s(opcoes(), sem_backup_diario);
    for (std::size_t i = 0; i < casos.size(); ++i) {
      const Caso& c = casos[i];
      const Fabrica& x = fabricas[i];
      SCOPED_TRACE(c.label);
      // The second round asks for the same things again. The answers must be the same, and the
      // warnings counted at the end must still be one per strategy.
      for (int vez = 0; vez < 2; ++vez)
        for (const std::string& a : alvos(x)) {
          SCOPED_TRACE(a);
          const auto r = s.get(a);
          ASSERT_EQ(r.status, 200) << r.corpo;
          if (a.find("/api/runs/") != 0) {
            EXPECT_EQ(r.corpo, antes[a]);
            continue;
          }
          Json boas = Json::array();
          std::vector<int64_t> ilegiveis;
          for (const Json& l : r.json()) {
            // The mark is absent from ordinary rows, so a missing member reads as false and the
            // row goes with the good ones.
            if (!l.value("ilegivel", false)) {
              boas.push_back(l);
              continue;
            }
            const int64_t id = l["id"].get<int64_t>();
            ilegiveis.push_back(id);
            EXPECT_EQ(l["run_id"], x.f);
            EXPECT_EQ(l["ilegivel_texto"], i18n::t("erro.estrategia_ilegivel_na_lista", Json{{"id", id}}));
          }
          EXPECT_EQ(py::dumps(boas, py::DumpOptions{.ensure_ascii = false, .compact = true}), antes[a]);
          const bool arquivo = a.find("/arquivadas") != std::string::npos;
          // Exactly one unreadable row per list, and the right one: the archived damaged strategy
          // shows in the archive and the other in the two strategy lists.
          EXPECT_EQ(ilegiveis, std::vector<int64_t>{arquivo ? x.danificada_arquivada : x.danificada});
        }
      for (const char* lang : {"pt", "en"}) {
        const auto r = s.get("/api/strategies/" + std::to_string(x.danificada) + "?lang=" + lang);
        EXPECT_EQ(r.status, 409) << r.corpo;
        EXPECT_NE(r.corpo.find(std::to_string(x.danificada)), std::string::npos) << r.corpo;
      }
      std::vector<int64_t> da_mineracao;
      // Asks the bank directly for the rows the mining job uses, archived ones included. Both
      // damaged rows are missing and the good ones come by falling `retdd`, 3 before 1.
      for (const auto& row : bank()->strategy_rows(x.f, "APROVADO", "retdd", true)) da_mineracao.push_back(row.id);
      EXPECT_EQ(da_mineracao, (std::vector<int64_t>{x.boa_arquivada, x.boa}));
    }
    EXPECT_EQ(s.get("/api/runs/" + std::to_string(fabricas[0].f) + "/resumo").status, 200);
    // The list does not convert the genome, so this row is asked for by its detail, twice: both
    // answers are refusals, and one warning is expected from the two.
    for (int vez = 0; vez < 2; ++vez) EXPECT_EQ(s.get("/api/strategies/" + std::to_string(outro_no)).status, 409);
  }
  logger.remove_handler(log);
  std::vector<std::tuple<std::string, int64_t, std::string>> esperados;
  for (std::size_t i = 0; i < casos.size(); ++i)
    for (int64_t id : {fabricas[i].danificada, fabricas[i].danificada_arquivada})
      esperados.emplace_back(casos[i].label, id, casos[i].motivo);
  esperados.emplace_back("genome of another node", outro_no, "genome_json does not convert to a genome");
  // Each damaged strategy, shown or archived, must have left its own warning. The text is looked
  // up by id first and by reason second, so a failure tells whether the line is missing or says
  // something else.
  for (const auto& [label, id, motivo] : esperados) {
    SCOPED_TRACE(label + ", id " + std::to_string(id));
    // The words after the id are part of the mark, so that "strategy 1 of " does not also match
    // the line of strategy 12.
    const std::string marca = "strategy " + std::to_string(id) + " of ";
    std::vector<std::string> dela;
    for (const std::string& a : log->avisos)
      if (a.rfind(marca, 0) == 0) dela.push_back(a);
    ASSERT_EQ(dela.size(), 1u);
    EXPECT_NE(dela[0].find(motivo), std::string::npos) << dela[0];
  }
  // Both catalogues phrase the error, each in its own language.
  const std::string pt = i18n::t("erro.estrategia_ilegivel", Json{{"id", 7}}, "pt");
  const std::string en = i18n::t("erro.estrategia_ilegivel", Json{{"id", 7}}, "en");
  EXPECT_NE(pt.find('7'), std::string::npos) << pt;
  EXPECT_NE(en.find('7'), std::string::npos) << en;
  EXPECT_NE(pt, en);
}

// ---- deletion impact ---------------------------------------------------------------------------

TEST_F(Resultados, DeletionImpact) {
  int64_t f, a, b_, c_, copia1, copia2;
  {
    auto b = bank();
    f = b->create_run("f");
    a = estrategia(*b, f, "a", "APROVADO", Json{{"retdd", 3.0}});
    b_ = estrategia(*b, f, "b", "RESULTADO", Json{{"retdd", 2.0}});
    c_ = estrategia(*b, f, "c", "APROVADO", Json{{"retdd", 1.0}});
    // The Central is a factory marked `hub`. It is inserted by hand under a fixed id, 90, which
    // the strategies stored next refer to.
    b->con().execute("INSERT INTO runs(id, name, created_at, hub) VALUES (90, '__hub__', 't', 1)");
    b->con().commit();
    copia1 = estrategia(*b, 90, "x", "APROVADO", Json::object());
    copia2 = estrategia(*b, 90, "y", "APROVADO", Json::object());
    // Gives one copy the number 12 as its origin. The full item compared at the end must show that
    // number beside the copy's own id; the other copy keeps no origin.
    b->con().execute("UPDATE strategies SET origem_sid = 12 WHERE id = ?", {copia1});
    // The scripts name factory 1 outright. That is `f`, the first factory made in a new bank.
    b->con().executescript(
        "INSERT INTO collections(id, name, run_id, created_at) VALUES (1, '__master__', NULL, 't'), (2, 'Minha', 1, 't');"
        "INSERT INTO portfolios(id, run_id, name, created_at) VALUES (4, 1, 'P4', 't'), (5, 1, '', 't');");
    auto item = [&](int64_t col, int64_t sid) {
      b->con().execute("INSERT INTO collection_items(collection_id, kind, item_id, added_at) VALUES (?, 'strategy', ?, 't')",
                       {col, sid});
    };
    item(1, a);  // the inbox alone makes no entry
    item(2, b_);
    item(2, copia1);
    // The same strategy sits in two portfolios. It counts once in `n_em_portfolio` and yet lists
    // both, so the counter is of strategies and not of memberships.
    for (int64_t p : {4, 5})
      b->con().execute("INSERT INTO portfolio_members(portfolio_id, strategy_id, magic) VALUES (?, ?, ?)", {p, c_, p});
    b->con().commit();
  }
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  struct Caso {
    std::string corpo;
    std::vector<int64_t> itens;
    bool central;
    int64_t n_alvo, n_colecao, n_portfolio;
  };
  const std::string run = std::to_string(f);
  // With ids given, the factory, `all` and the status are ignored. `central` is true when the
  // targets are copies in the Central, and one ordinary strategy among them turns it off. Targets
  // are counted as asked: `b_` twice and the unknown 999 give 3 targets and two items, both for
  // `b_`.
  const std::vector<Caso> casos = {
      {"{}", {}, false, 0, 0, 0},
      {R"({"run_id": )" + run + "}", {}, false, 0, 0, 0},
      {R"({"run_id": )" + run + R"(, "status": ""})", {}, false, 0, 0, 0},
      {R"({"run_id": )" + run + R"(, "all": true})", {b_, c_}, false, 3, 1, 1},
      {R"({"run_id": )" + run + R"(, "status": "APROVADO"})", {c_}, false, 2, 0, 1},
      {R"({"run_id": )" + run + R"(, "all": true, "status": "APROVADO"})", {c_}, false, 2, 0, 1},
      {"{\"ids\": [" + std::to_string(a) + "], \"run_id\": " + run + ", \"all\": true}", {}, false, 1, 0, 0},
      {"{\"ids\": [" + std::to_string(copia1) + ", " + std::to_string(copia2) + "]}", {copia1}, true, 2, 1, 0},
      {"{\"ids\": [" + std::to_string(copia1) + ", " + std::to_string(a) + "]}", {copia1}, false, 2, 1, 0},
      {"{\"ids\": [" + std::to_string(b_) + ", " + std::to_string(b_) + ", 999]}", {b_, b_}, false, 3, 2, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.corpo);
    const auto r = s.post_json("/api/strategies/impacto", c.corpo);
    ASSERT_EQ(r.status, 200) << r.corpo;
    const Json j = r.json();
    EXPECT_EQ(ids(j["itens"]), c.itens);
    EXPECT_EQ(j["central"], c.central);
    EXPECT_EQ(j["n_alvo"], c.n_alvo);
    // The count of referenced strategies and the list must agree, including the repeat, which
    // appears in both.
    EXPECT_EQ(j["n_referenciadas"], static_cast<int64_t>(c.itens.size()));
    EXPECT_EQ(j["n_em_colecao"], c.n_colecao);
    EXPECT_EQ(j["n_em_portfolio"], c.n_portfolio);
  }
  const Json j = s.post_json("/api/strategies/impacto", "{\"ids\": [" + std::to_string(copia1) + ", " + std::to_string(c_) + "]}").json();
  EXPECT_EQ(j["itens"][0], (Json{{"id", copia1}, {"numero", 12}, {"colecoes", Json::array({Json{{"id", 2}, {"name", "Minha"}}})},
                                 {"portfolios", Json::array()}}));
  // Portfolio 5 has an empty name and is answered with it, not skipped. The two come in ascending
  // id.
  EXPECT_EQ(j["itens"][1]["portfolios"], Json::parse(R"([{"id": 4, "name": "P4"}, {"id": 5, "name": ""}])"));
  EXPECT_EQ(s.post_json("/api/strategies/impacto", R"({"ids": ["x"]})").status, 422);
}

// ---- deletion ----------------------------------------------------------------------------------

class Apagar : public Resultados {
 protected:
  // 10 shown strategies (4 approved) and 3 archived.
  void SetUp() override {
    Resultados::SetUp();
    encher();
  }
  // Starts by clearing the two lists, because one test calls it again on a new file and would
  // otherwise keep the ids of the earlier one.
  void encher() {
    todos_.clear();
    arquivadas_.clear();
    auto b = bank();
    f_ = b->create_run("f");
    // The position decides the kind: 0 to 3 are approved, 4 to 12 are results, and 10 to 12 are
    // archived afterwards. Tests pick strategies by index, so they depend on this layout.
    for (int i = 0; i < 13; ++i) {
      const int64_t id = estrategia(*b, f_, "h" + std::to_string(i), i < 4 ? "APROVADO" : "RESULTADO",
                                    Json{{"retdd", i}});
      todos_.push_back(id);
      if (i >= 10) arquivadas_.push_back(id);
    }
    b->arquivar(Json(arquivadas_));
  }
  std::string rota() const { return "/api/runs/" + std::to_string(f_) + "/strategies/delete"; }
  int64_t f_ = 0;
  std::vector<int64_t> todos_, arquivadas_;
};

TEST_F(Apagar, FactoryRouteCountsAndBackupReason) {
  struct Caso {
    std::string corpo;
    int64_t deleted, remaining, arquivadas;
    bool backup;
  };
  // The counts start from 10 shown and 3 archived. Deleting the approved takes 4 and leaves 6;
  // deleting all takes the 10 shown ones. The archived stay at 3 in each case, and a body that
  // names nothing deletes nothing and asks for no backup.
  const std::vector<Caso> casos = {
      {"{}", 0, 10, 3, false},
      {R"({"status": "APROVADO"})", 4, 6, 3, true},
      {R"({"all": true})", 10, 0, 3, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.corpo);
    // Each case gets a new bank. The server of the previous round has already been destroyed with
    // the loop body, so no open connection holds the file.
    fs::remove_all(dir / "databank.sqlite");
    fs::remove_all(dir / "backups");
    // SQLite keeps its log and shared memory in files beside the database. Left behind, they would
    // belong to a file that no longer exists when a new one is made under the same name.
    for (const char* sufixo : {"-wal", "-shm"}) fs::remove(dir / (std::string("databank.sqlite") + sufixo));
    encher();
    ServidorDeTeste s(opcoes(), sem_backup_diario);
    const auto r = s.post_json(rota(), c.corpo);
    ASSERT_EQ(r.status, 200) << r.corpo;
    const Json j = r.json();
    EXPECT_EQ(j["deleted"], c.deleted);
    EXPECT_EQ(j["remaining"], c.remaining);
    EXPECT_EQ(j["arquivadas"], c.arquivadas);
    EXPECT_FALSE(j.contains("aviso_backup"));
    const auto copias = backups();
    // The reason for a backup is part of its file name. Looking for it, rather than counting
    // files, tells a backup made for this deletion from one made for another reason.
    bool com_motivo = false;
    for (const auto& n : copias) com_motivo = com_motivo || n.find("antes-limpar-banco") != std::string::npos;
    EXPECT_EQ(com_motivo, c.backup);
  }
}

// Why a strategy went, as the screen that showed it asks: a trader's delete through the route, a
// funnel stage, a refined daughter; nothing for one still there or never held, nor for the id an
// older build gave again after the newest strategy went (its record is the gone one's, not the
// live one's).
TEST_F(Apagar, TheRemovalRouteSaysWhyAStrategyWent) {
  // The last strategy has the highest id, and this is what makes reuse possible: with 13 gone the
  // largest id left is 12, and SQLite gives the next row 13 again. The assertion after the insert
  // confirms it before anything rests on it.
  const int64_t dada_de_novo = todos_.back();
  {
    auto b = bank();
    b->delete_strategy(todos_[1], factory::bank::Removal::by_funnel("mc_shuffle"));
    b->delete_strategy(todos_[2], factory::bank::Removal::by_refinement(todos_[3]));
    // Deleted without giving a reason. Its removal is recorded under the id that the next insert
    // takes over, so the record and the live row share a number.
    b->delete_strategy(dada_de_novo);
  }
  sqlite::Connection(banco_).executescript("INSERT INTO strategies(run_id, hash, genome_json, status, created_at) "
                                           "VALUES(" + std::to_string(f_) + ", 'de uma versao antiga', '{}', "
                                           "'APROVADO', 'x');");
  ASSERT_EQ(contar("SELECT MAX(id) FROM strategies"), dada_de_novo) << "the older build gave the freed id again";
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  // This removal goes through the route and not the bank, since it is the route that has to record
  // it as a deletion by the trader.
  ASSERT_EQ(s.post_json(rota(), "{\"ids\": [" + std::to_string(todos_[0]) + "]}").status, 200);
  // A 200 carries one detail at most beside the reason: the stage for the funnel, the daughter for
  // a refinement, neither for a plain deletion. A live strategy answers 404 even when an older
  // record exists under its id.
  const struct {
    int64_t sid;
    int status;
    Json motivo, etapa, filha;
  } casos[] = {
      {todos_[0], 200, "apagada", nullptr, nullptr},
      {todos_[1], 200, "funil", "mc_shuffle", nullptr},
      {todos_[2], 200, "refino", nullptr, todos_[3]},
      {todos_[3], 404, nullptr, nullptr, nullptr},
      {dada_de_novo, 404, nullptr, nullptr, nullptr},
      {987654, 404, nullptr, nullptr, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.sid);
    const auto r = s.get("/api/strategies/" + std::to_string(c.sid) + "/remocao");
    ASSERT_EQ(r.status, c.status) << r.corpo;
    if (c.status != 200) continue;
    const Json j = r.json();
    EXPECT_EQ(j["motivo"], c.motivo);
    EXPECT_EQ(j["etapa"], c.etapa);
    EXPECT_EQ(j["filha"], c.filha);
    EXPECT_EQ(j["run_id"], f_);
  }
}

TEST_F(Apagar, ExplicitIdsWinAndReachOtherFactoriesAndArchived) {
  int64_t outra;
  {
    auto b = bank();
    outra = estrategia(*b, b->create_run("g"), "z", "APROVADO", Json::object());
  }
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  // One id each from the shown, the archived and another factory, plus one of no strategy, with
  // `all` set as well. If `all` won, 10 would go. Of the 14 in the bank 3 are deleted, leaving 11:
  // 9 shown and 2 archived in this factory.
  const std::string corpo = "{\"ids\": [" + std::to_string(todos_[0]) + ", " + std::to_string(arquivadas_[0]) + ", " +
                            std::to_string(outra) + ", 999], \"all\": true}";
  const Json j = s.post_json(rota(), corpo).json();
  EXPECT_EQ(j["deleted"], 3) << "an id of no strategy deletes nothing, counts nothing and raises nothing";
  EXPECT_EQ(j["remaining"], 9);
  EXPECT_EQ(j["arquivadas"], 2);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM strategies"), 11);
}

TEST_F(Apagar, GlobalRouteNamesTheAffectedPortfolios) {
  {
    auto b = bank();
    b->con().executescript(
        "INSERT INTO portfolios(id, run_id, name, created_at) VALUES (4, 1, 'P4', 't'), (2, 1, 'P2', 't');"
        "INSERT INTO collections(id, name, run_id, created_at) VALUES (1, 'c1', 1, 't'), (3, 'c3', 1, 't');");
    // Portfolio 2 has a single member, which is deleted and leaves it empty; portfolio 4 has two
    // and keeps one. The first strategy is also in both collections, so its deletion must clear
    // two entries.
    for (const auto& [p, sid] : std::vector<std::pair<int, int64_t>>{{4, todos_[0]}, {2, todos_[1]}, {4, todos_[5]}})
      b->con().execute("INSERT INTO portfolio_members(portfolio_id, strategy_id, magic) VALUES (?, ?, ?)", {p, sid, sid});
    for (int col : {1, 3})
      b->con().execute("INSERT INTO collection_items(collection_id, kind, item_id, added_at) VALUES (?, 'strategy', ?, 't')",
                       {col, todos_[0]});
    b->con().commit();
  }
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  // The global route works by ids alone. A body with `all` and a status names no target there, so
  // nothing is deleted and no backup is made for it.
  EXPECT_EQ(s.post_json("/api/strategies/delete", R"({"all": true, "status": "APROVADO"})").json(),
            (Json{{"deleted", 0}, {"portfolios_afetados", Json::array()}}));
  EXPECT_TRUE(backups().empty()) << ::testing::PrintToString(backups());
  const Json j = s.post_json("/api/strategies/delete",
                             "{\"ids\": [" + std::to_string(todos_[0]) + ", " + std::to_string(todos_[1]) + "]}")
                     .json();
  EXPECT_EQ(j["deleted"], 2);
  // The portfolios come in ascending id, although portfolio 4 was both created and filled before
  // portfolio 2.
  EXPECT_EQ(j["portfolios_afetados"], Json::array({2, 4}));
  EXPECT_EQ(contar("SELECT COUNT(*) FROM collection_items"), 0);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM portfolios"), 2) << "portfolios stay, even when left empty";
  EXPECT_EQ(contar("SELECT COUNT(*) FROM portfolio_members"), 1);
  bool com_motivo = false;
  for (const auto& n : backups()) com_motivo = com_motivo || n.find("antes-apagar-estrategias") != std::string::npos;
  EXPECT_TRUE(com_motivo) << ::testing::PrintToString(backups());
}

TEST_F(Apagar, AFailedBackupRefusesAndDeletesNothing) {
  // A file where the backup folder belongs: the copy cannot be made.
  std::ofstream(dir / "backups") << "x";
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  const std::string ids = "{\"ids\": [" + std::to_string(todos_[0]) + "]}";
  for (const std::string& alvo : {rota(), std::string("/api/strategies/delete")}) {
    // Both routes with both kinds of body. Whatever has targets must stop at the failed copy,
    // before the first row goes, so the count stays at 13 throughout the loop.
    for (const std::string& corpo : {ids, std::string(R"({"all": true})")}) {
      SCOPED_TRACE(alvo + " " + corpo);
      const auto r = s.post_json(alvo, corpo);
      // The global route does not know `all`, so this pair has no targets. It needs no backup and
      // succeeds in spite of the blocked folder.
      if (alvo != rota() && corpo != ids) {
        EXPECT_EQ(r.status, 200) << "no targets: no backup asked";
        continue;
      }
      EXPECT_EQ(r.status, 409) << r.corpo;
      EXPECT_TRUE(r.json()["detail"].is_string());
      EXPECT_EQ(contar("SELECT COUNT(*) FROM strategies"), 13);
    }
  }
}

// ---- archiving ---------------------------------------------------------------------------------

TEST_F(Resultados, ArchivingAndTheStrategiesNotInUse) {
  int64_t f;
  std::vector<int64_t> ss;
  {
    auto b = bank();
    f = b->create_run("f");
    for (int i = 0; i < 10; ++i) ss.push_back(estrategia(*b, f, "h" + std::to_string(i), "APROVADO", Json::object()));
    b->con().executescript(
        "INSERT INTO collections(id, name, run_id, created_at) VALUES (1, 'c', 1, 't');"
        "INSERT INTO portfolios(id, run_id, name, created_at) VALUES (4, 1, 'P', 't');");
    // The first strategy is in a collection, the second in a portfolio and the third in both. That
    // makes 3 in use and not 4, and leaves 7 of the 10 that may be archived.
    b->con().execute("INSERT INTO collection_items VALUES (1, 'strategy', ?, 't'), (1, 'strategy', ?, 't')", {ss[0], ss[2]});
    b->con().execute("INSERT INTO portfolio_members VALUES (4, ?, 1), (4, ?, 2)", {ss[1], ss[2]});
    b->con().commit();
  }
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  const std::string previa = "/api/strategies/nao-usadas?run_id=" + std::to_string(f);
  EXPECT_EQ(s.get(previa).json(), (Json{{"n_arquivaveis", 7}, {"n_ativas", 10}, {"n_em_uso", 3}, {"n_arquivadas", 0}}));
  // Archives what the preview announced. The ids come back as well, and they must be the seven
  // from the fourth strategy on, in order.
  const Json lote = s.post_json("/api/strategies/arquivar-nao-usadas", "{\"run_id\": " + std::to_string(f) + "}").json();
  EXPECT_EQ(lote["arquivadas"], 7);
  EXPECT_EQ(lote["ids"], Json(std::vector<int64_t>(ss.begin() + 3, ss.end())));
  EXPECT_EQ(s.get(previa).json(), (Json{{"n_arquivaveis", 0}, {"n_ativas", 3}, {"n_em_uso", 3}, {"n_arquivadas", 7}}));
  EXPECT_EQ(ids(s.get("/api/runs/" + std::to_string(f) + "/strategies").json()), (std::vector<int64_t>{ss[0], ss[1], ss[2]}));

  // By ids: a strategy in use is archived too; an archived one counts 0; a repeat counts once.
  const std::string dois = "{\"ids\": [" + std::to_string(ss[1]) + ", " + std::to_string(ss[1]) + ", 999]}";
  // The list names one strategy twice and an id of no strategy, and one is counted. The second
  // call finds it already archived and answers 0, so repeating a request is harmless and the
  // number tells what really changed.
  EXPECT_EQ(s.post_json("/api/strategies/arquivar", dois).json(), (Json{{"arquivadas", 1}}));
  EXPECT_EQ(s.post_json("/api/strategies/arquivar", dois).json(), (Json{{"arquivadas", 0}}));
  EXPECT_EQ(contar("SELECT COUNT(*) FROM portfolio_members"), 2) << "archiving removes no reference";
  EXPECT_EQ(s.post_json("/api/strategies/desarquivar", dois).json(), (Json{{"desarquivadas", 1}}));
  // A body without ids is accepted and changes nothing, in contrast with the batch re-measure,
  // which refuses it.
  EXPECT_EQ(s.post_json("/api/strategies/arquivar", "{}").json(), (Json{{"arquivadas", 0}}));
  EXPECT_EQ(s.post_json("/api/strategies/desarquivar", "{}").json(), (Json{{"desarquivadas", 0}}));
  const Json volta = s.get("/api/runs/" + std::to_string(f) + "/strategies?status=APROVADO").json();
  // The strategy that was archived by id and brought back is in the list again with the two that
  // never left it.
  EXPECT_EQ(ids(volta).size(), 3u);
  EXPECT_TRUE(volta[1]["arquivada_em"].is_null());
  EXPECT_EQ(s.get("/api/strategies/nao-usadas?run_id=x").status, 422);
}

TEST_F(Resultados, WholeBankInUseCountsTheSameFactoriesAsTheActiveCount) {
  {
    auto b = bank();
    // The bank holds two ordinary factories with one strategy each, one of them in the inbox, and
    // three copies in the Central that nothing refers to.
    const int64_t f = b->create_run("f");
    const int64_t g = b->create_run("g");
    estrategia(*b, f, "a", "APROVADO", Json::object());
    const int64_t usada = estrategia(*b, g, "b", "APROVADO", Json::object());
    b->con().execute("INSERT INTO runs(id, name, created_at, hub) VALUES (90, '__hub__', 't', 1)");
    b->con().commit();
    for (const char* h : {"x", "y", "z"}) estrategia(*b, 90, h, "APROVADO", Json::object());
    b->con().executescript("INSERT INTO collections(id, name, run_id, created_at) VALUES (1, '__master__', NULL, 't');");
    b->con().execute("INSERT INTO collection_items VALUES (1, 'strategy', ?, 't')", {usada});
    b->con().commit();
  }
  // The inbox still references a factory strategy: no conversion into copies at start.
  ServidorDeTeste s(opcoes(), teste::sem_backup_nem_conversao);
  // Three unused Central copies are archivable but not active: the in-use count stays 1, not -2.
  EXPECT_EQ(s.get("/api/strategies/nao-usadas").json(),
            (Json{{"n_arquivaveis", 4}, {"n_ativas", 2}, {"n_em_uso", 1}, {"n_arquivadas", 0}}));
  // The four are the unused factory strategy and the three Central copies.
  const Json lote = s.post_json("/api/strategies/arquivar-nao-usadas", "{}").json();
  EXPECT_EQ(lote["arquivadas"], 4) << "the inbox reference keeps its strategy";
}

// ---- trade bars --------------------------------------------------------------------------------

class Barras : public Resultados {
 protected:
  // 400 hourly bars of a slow wave: crossings of a short average both ways.
  void SetUp() override {
    // Writes the price file at the start of each test. Its path goes into the strategies'
    // contexts, and some tests remove it halfway to see what the routes say without prices.
    Resultados::SetUp();
    csv_ = (dir / "precos.csv").string();
    teste::escrever_onda_h1(csv_);
  }
  // Stores a strategy that buys or sells when the price crosses its 10-bar average. Each call
  // makes a factory of its own, and the hash is built from the direction and the execution
  // settings, so calls that differ in either are stored under different hashes.
  int64_t guardar(const char* direcao, Json exec = nullptr) {
    auto g = gn::make_genome(gn::make_compare(gn::make_indicator("PRICE"), "CROSS_UP", gn::make_indicator("SMA", {10})),
                             direcao, 1.5, 2.0, 20);
    auto b = bank();
    const int64_t f = b->create_run("f");
    AddStrategyOptions o;
    o.context = Json{{"csv_path", csv_}, {"date_from", ""}, {"date_to", ""}};
    // Without settings the context has no `exec` member at all, which is a case of its own: the
    // server then has to use its defaults, as the number of decimals checked below shows.
    if (!exec.is_null()) o.context["exec"] = exec;
    return b->add_strategy(f, std::string("h") + direcao + exec.dump(), gn::to_dict(*g), "APROVADO", Json::object(), o);
  }
  std::string alvo(int64_t sid, const std::string& query) {
    return "/api/strategies/" + std::to_string(sid) + "/trade-bars?" + query;
  }
  std::string csv_;
};

TEST_F(Barras, WindowMarginsAndTheTradeInside) {
  const int64_t sid = guardar("long");
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  // A trade with 60 bars of room on both sides.
  std::string i;
  // Looks for the first trade far enough from both ends. An entry at 60 means the left margin was
  // not cut, and a size of exit + 61 means 60 whole bars follow the exit: with the exit at 65 the
  // window is bars 0 to 125, which is 126.
  for (int k = 0; k < 30 && i.empty(); ++k) {
    const Json j = s.get(alvo(sid, "i=" + std::to_string(k) + "&folga=60")).json();
    if (j.contains("bars") && j["entry_i"] == 60 &&
        j["bars"].size() == static_cast<std::size_t>(j["exit_i"].get<int64_t>() + 61))
      i = std::to_string(k);
  }
  ASSERT_FALSE(i.empty());
  const Json base = s.get(alvo(sid, "i=" + i)).json();
  const Json chaves = Json::array({"bars", "niveis", "gatilhos", "veredito", "entry_i", "exit_i", "side", "entry", "exit",
                                   "sl", "tp", "casas", "cesta", "pnl", "reason", "bars_held", "mae_r", "mfe_r"});
  Json vistas = Json::array();
  for (auto it = base.begin(); it != base.end(); ++it) vistas.push_back(it.key());
  // The names are compared as a list, so their order in the answer is checked too.
  EXPECT_EQ(vistas, chaves);
  EXPECT_EQ(base["side"], "long");
  EXPECT_EQ(base["casas"], 2) << "no stored settings: the default tick of 0.01";
  EXPECT_TRUE(base["cesta"].is_null());
  EXPECT_EQ(base["veredito"]["espelhada"], false);
  // The number of bars from entry to exit does not depend on the margin, so it serves as the fixed
  // measure for the windows below.
  const int64_t duracao = base["exit_i"].get<int64_t>() - base["entry_i"].get<int64_t>();
  struct Caso {
    const char* folga;
    int64_t margem;
  };
  // The margin is held between 0 and 60: 100 becomes 60 and -5 becomes 0. This can be seen only
  // because the chosen trade has 60 free bars on each side; nearer an end, the series itself would
  // cut the window first.
  for (const Caso& c : {Caso{"12", 12}, Caso{"100", 60}, Caso{"-5", 0}, Caso{"0", 0}}) {
    SCOPED_TRACE(c.folga);
    const Json j = s.get(alvo(sid, "i=" + i + "&folga=" + c.folga)).json();
    const int64_t entry_i = j["entry_i"].get<int64_t>();
    EXPECT_EQ(entry_i, c.margem);
    EXPECT_EQ(j["exit_i"].get<int64_t>() - entry_i, duracao);
    // Entry and exit bars are both in the window, hence the + 1. A trade of 5 bars with a margin
    // of 12 gives 5 + 1 + 24 = 30 bars.
    EXPECT_EQ(static_cast<int64_t>(j["bars"].size()), duracao + 1 + 2 * c.margem);
    int64_t dentro = 0;
    for (const Json& b : j["bars"]) dentro += b["dentro"].get<bool>();
    // The bars marked as inside are the trade's own, entry and exit included, whatever the margin.
    EXPECT_EQ(dentro, duracao + 1);
    // The level lines have a value for each bar of the window, margins included; a shorter line
    // would be drawn shifted against the prices.
    for (const Json& n : j["niveis"]) EXPECT_EQ(n["valores"].size(), j["bars"].size());
    EXPECT_EQ(j["bars"][static_cast<std::size_t>(entry_i)]["t"].get<std::string>().size(), 16u);
  }
  // The first trade sits near the start of the series: the window is cut at bar 0.
  const Json primeiro = s.get(alvo(sid, "i=0&folga=60")).json();
  EXPECT_LT(primeiro["entry_i"].get<int64_t>(), 60);
}

TEST_F(Barras, MirroredSellAndErrors) {
  // The decimals shown follow the tick size: 0.00001 gives 5, where the strategy without settings
  // in the previous test gave 2.
  const int64_t ambos = guardar("both", Json{{"tick_size", 0.00001}});
  const int64_t vende = guardar("short");
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  i18n::definir_idioma("pt");
  // The first sell of the two-sided strategy reads the mirrored rule and says so.
  Json venda;
  // The two-sided strategy starts with whichever side crosses first, so its first sell is searched
  // for among the first 20 trades instead of being taken from a fixed index.
  for (int i = 0; i < 20 && venda.is_null(); ++i) {
    const Json j = s.get(alvo(ambos, "i=" + std::to_string(i) + "&lang=en")).json();
    if (j.contains("side") && j["side"] == "short") venda = j;
  }
  ASSERT_FALSE(venda.is_null());
  EXPECT_EQ(venda["casas"], 5);
  EXPECT_EQ(venda["veredito"]["espelhada"], true);
  EXPECT_TRUE(venda["veredito"]["aviso"].is_string());
  // The stored rule crosses upwards. For the sell of a two-sided strategy it is mirrored, so the
  // sentence, asked for in English, must speak of crossing below.
  EXPECT_NE(venda["veredito"]["descricao"].get<std::string>().find("crosses below"), std::string::npos)
      << venda["veredito"]["descricao"];
  const Json curta = s.get(alvo(vende, "i=0")).json();
  EXPECT_EQ(curta["side"], "short");
  // A strategy that just sells enters on its rule as stored, so nothing is mirrored and the
  // sentence keeps the upward crossing, in Portuguese this time because no language was asked for.
  EXPECT_EQ(curta["veredito"]["espelhada"], false);
  EXPECT_NE(curta["veredito"]["descricao"].get<std::string>().find("cruza para cima"), std::string::npos)
      << "a one-sided seller keeps its stored rule, in the current language";

  struct Erro {
    std::string alvo;
    int status;
    const char* detalhe;
  };
  // Numbers in the sentence are written for the reader: a true minus sign, and a point between
  // thousands in Portuguese. The 18 trades come from this rule over the wave file, so a change to
  // either changes the expected text.
  const std::vector<Erro> erros = {
      {alvo(vende, "i=-1"), 404, "A operação \u22121 não existe: a estratégia tem 18 operações."},
      {alvo(vende, "i=100000"), 404, "A operação 100.000 não existe: a estratégia tem 18 operações."},
      {alvo(999, "i=0"), 404, "Estratégia não encontrada."},
      {alvo(vende, "i=x"), 422, nullptr},
  };
  for (const auto& e : erros) {
    SCOPED_TRACE(e.alvo);
    const auto r = s.get(e.alvo);
    EXPECT_EQ(r.status, e.status) << r.corpo;
    if (e.detalhe) EXPECT_NE(r.json()["detail"].get<std::string>().find(e.detalhe), std::string::npos) << r.json()["detail"];
  }
  // The strategy is still in the bank and its prices are gone. That answers 409, not 404, and
  // holds even though the same trade was answered a moment ago.
  std::filesystem::remove(csv_);
  const auto sem = s.get(alvo(vende, "i=0"));
  EXPECT_EQ(sem.status, 409);
  EXPECT_EQ(sem.json()["detail"], i18n::t("erro.dados_originais"));
}

// ---- a bank of a real mining run ------------------------------------------------------------------

// A short mining run of the job runner on the sample prices (lax in-sample/out-of-sample gates, so
// that a few strategies are approved quickly), then the routes over what it banked.
TEST_F(Resultados, RoutesOverAShortRealMiningRun) {
  // Written before the mining starts, so that the run finds its settings in place: a small
  // population, one worker and no pause between batches keep it short.
  escrever("settings.json", R"({"mining": {"population": 60, "workers": 1, "batch_delay_s": 0.0}})");
  int64_t f = 0;
  {
    // Runs the whole job and fills in the id of the factory it made. The status is asserted with
    // the complete answer as message, since nothing below makes sense if the run did not finish.
    const Json d = teste::mineracao_curta(banco_, f, 3, 5);
    ASSERT_EQ(d["status"], "pronto") << d.dump();
  }
  std::vector<Json> guardadas;
  {
    auto b = bank();
    // The approved rows as the bank gives them, read before the server starts. The route's list is
    // compared with them position by position, so the order is checked and not just the content.
    guardadas = b->list_strategies(f, "APROVADO");
  }
  ASSERT_EQ(guardadas.size(), 3u);
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  const std::string base = "/api/runs/" + std::to_string(f);

  const Json lista = s.get(base + "/strategies?status=APROVADO").json();
  ASSERT_EQ(lista.size(), guardadas.size());
  for (std::size_t i = 0; i < lista.size(); ++i) {
    const Json& l = lista[i];
    SCOPED_TRACE(l["id"].dump());
    EXPECT_EQ(l["id"], guardadas[i]["id"]) << "the bank's order";
    EXPECT_EQ(l["numero"], l["id"]);
    EXPECT_EQ(l["symbol"], "EURUSD");
    EXPECT_EQ(l["timeframe"], "H1");
    EXPECT_EQ(l["contexto_presumido"], false) << "mined strategies carry their birth context";
    EXPECT_EQ(l["motor_antigo"], false) << "measured by this engine";
    EXPECT_EQ(l["reprovaria"], "");
    EXPECT_FALSE(l.contains("rule"));
    EXPECT_FALSE(l["pf"].is_null()) << "mined on money: the profit factor is shown";
  }

  const int64_t sid = lista[0]["id"].get<int64_t>();
  const std::string est = "/api/strategies/" + std::to_string(sid);
  const Json pt = s.get(est + "?lang=pt").json();
  const Json en = s.get(est + "?lang=en").json();
  // Portuguese gets the sentence stored when the strategy was mined, word for word, while English
  // has to be phrased and must therefore differ from it.
  EXPECT_EQ(pt["rule"], guardadas[0]["rule"]) << "the stored Portuguese sentence";
  EXPECT_FALSE(en["rule"].get<std::string>().empty());
  EXPECT_NE(en["rule"], pt["rule"]);
  // The two members say the same thing in two ways: a strategy can be exported exactly when
  // nothing in it is unsupported. Stated as an equality, the check holds whichever strategy the
  // mining came up with.
  EXPECT_EQ(pt["exportable"], pt["unsupported"].empty());

  const auto barras = s.get(est + "/trade-bars?i=0");
  ASSERT_EQ(barras.status, 200) << barras.corpo;
  const Json b0 = barras.json();
  EXPECT_FALSE(b0["bars"].empty());
  EXPECT_LE(b0["exit_i"].get<int64_t>(), static_cast<int64_t>(b0["bars"].size()) - 1);

  // Measures the strategy again over the same prices. The new verdict may differ from the old one,
  // so the test relies on the status and the engine flag alone.
  const auto remedida = s.pedir("POST", est + "/funnel");
  ASSERT_EQ(remedida.status, 200) << remedida.corpo;
  EXPECT_EQ(remedida.json()["linha"]["status"], "APROVADO") << "a re-measure keeps the status";
  EXPECT_EQ(remedida.json()["linha"]["motor_antigo"], false);

  const Json impacto = s.post_json("/api/strategies/impacto", Json{{"run_id", f}, {"all", true}}.dump()).json();
  // The expected counts are taken from the list itself, which also includes strategies that were
  // banked without being approved. Nothing refers to any of them yet, so all of them may be
  // archived.
  const int64_t n = s.get(base + "/strategies").json().size();
  EXPECT_EQ(impacto["n_alvo"], n);
  EXPECT_EQ(impacto["n_referenciadas"], 0);
  EXPECT_EQ(s.get("/api/strategies/nao-usadas?run_id=" + std::to_string(f)).json(),
            (Json{{"n_arquivaveis", n}, {"n_ativas", n}, {"n_em_uso", 0}, {"n_arquivadas", 0}}));
}

// A basket's third step: the window opens at the basket's first step, every step is placed in it,
// and only the asked step's own bars count as inside.
TEST_F(Barras, ThirdStepOfABasket) {
  int64_t sid;
  {
    auto g = gn::make_genome(gn::make_compare(gn::make_indicator("PRICE"), "CROSS_UP", gn::make_indicator("SMA", {10})),
                             "long", 1.5, 2.0, 40);
    // Turns the plain strategy into a ladder of up to 4 steps, placed close together, with a far
    // target and the exit by time switched off. Baskets then last long enough to take a third
    // step, which the assertion further down insists on.
    g = gn::with(*g, [](gn::Genome& c) {
      c.escada_degraus = 4;
      c.escada_espaco = 0.1;
      c.escada_alvo = 5.0;
      c.use_time_exit = false;
    });
    auto b = bank();
    const int64_t f = b->create_run("f");
    AddStrategyOptions o;
    o.context = Json{{"csv_path", csv_}, {"date_from", ""}, {"date_to", ""}};
    o.context["exec"] = Json{{"tick_size", 0.00001}};
    sid = b->add_strategy(f, "cesta", gn::to_dict(*g), "APROVADO", Json::object(), o);
  }
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  // Every trade's answer, grouped by basket.
  std::map<int64_t, std::vector<Json>> cestas;
  // Walks through the trades by index until the route answers 404, the sign that the index is past
  // the last trade. Another status is a failure and ends the test, so the loop cannot run on.
  for (int i = 0;; ++i) {
    const auto r = s.get(alvo(sid, "i=" + std::to_string(i) + "&folga=5"));
    if (r.status == 404) break;
    ASSERT_EQ(r.status, 200) << r.corpo;
    const Json j = r.json();
    ASSERT_FALSE(j["cesta"].is_null()) << "every trade of a ladder belongs to a basket";
    cestas[j["cesta"]["id"].get<int64_t>()].push_back(j);
  }
  const std::vector<Json>* tres = nullptr;
  // Takes the first basket, in order of id, with three steps or more. Their sizes are gathered
  // just for the message, to show what the prices gave if none reached a third step.
  for (const auto& [id, passos] : cestas)
    if (passos.size() >= 3 && !tres) tres = &passos;
  std::string tamanhos;
  for (const auto& [id, passos] : cestas) tamanhos += std::to_string(passos.size()) + " ";
  ASSERT_NE(tres, nullptr) << "no basket reached a third step: " << tamanhos;
  const Json& cesta = (*tres)[0]["cesta"];
  const Json& degraus = cesta["degraus"];
  // Each step of the basket is also a trade of its own, so the steps listed and the trades grouped
  // under the basket must be equal in number.
  ASSERT_EQ(degraus.size(), tres->size());
  EXPECT_EQ(degraus[0]["i"], 5) << "the window opens five bars before the first step";
  EXPECT_TRUE(cesta["modo"].is_string());
  // The third step by entry, whichever trade index it had.
  const Json* terceiro = nullptr;
  // Entry bar and price are both compared, because two steps may open on the same bar and the bar
  // alone would not tell them apart.
  for (const Json& j : *tres)
    if (j["entry_i"] == degraus[2]["i"] && j["entry"] == degraus[2]["preco"]) terceiro = &j;
  ASSERT_NE(terceiro, nullptr);
  const Json& t = *terceiro;
  // The steps come in order of time, and equal positions are allowed since one bar may open more
  // than one.
  for (std::size_t k = 1; k < degraus.size(); ++k) EXPECT_LE(degraus[k - 1]["i"], degraus[k]["i"]);
  EXPECT_EQ(t["cesta"], cesta) << "every step of a basket shows the same basket";
  // The window opens at the basket's first step but closes 5 bars after the exit of the step asked
  // for. It holds bars 0 to exit + 5, hence exit + 1 + 5.
  EXPECT_EQ(t["bars"].size(), static_cast<std::size_t>(t["exit_i"].get<int64_t>() + 1 + 5));
  int64_t dentro = 0;
  for (const Json& b : t["bars"]) dentro += b["dentro"].get<bool>();
  EXPECT_EQ(dentro, t["exit_i"].get<int64_t>() - t["entry_i"].get<int64_t>() + 1);
  // Checked only if the first step really opened earlier; when the first and the third share a
  // bar, that bar rightly belongs to the third step's trade.
  if (degraus[0]["i"] < t["entry_i"])
    EXPECT_FALSE(t["bars"][static_cast<std::size_t>(degraus[0]["i"].get<int64_t>())]["dentro"].get<bool>())
        << "the first step's bar is outside the third step's own trade";
  for (const char* k : {"pico", "gatilho"}) EXPECT_TRUE(cesta[k].is_null() || cesta[k].is_number()) << k;
}

// ---- single re-measure ---------------------------------------------------------------------------

TEST_F(Barras, ReMeasureKeepsTheStatusAndStampsTheEngine) {
  const int64_t sid = guardar("long");
  {
    sqlite::Connection con(banco_);
    // Plants values that a re-measure must treat differently: the unusual status has to stay,
    // `origem` has to be carried over, and the old engine version, the profit factor and the daily
    // series have to be replaced.
    con.execute("UPDATE strategies SET status = 'PULADO', metrics_json = ?, daily_pnl = 'x' WHERE id = ?",
                {R"({"motor_versao": 1, "origem": "studio", "pf": 9.9})", sid});
    con.commit();
  }
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  const auto r = s.pedir("POST", "/api/strategies/" + std::to_string(sid) + "/funnel");
  ASSERT_EQ(r.status, 200) << r.corpo;
  const Json j = r.json();
  EXPECT_EQ(j["remedida"], true);
  EXPECT_EQ(j["motor_versao"], 2);
  // The prices decide whether the strategy passes, so the test ties the members to each other:
  // approved goes with no failed stage and with an empty reason, and neither can appear without
  // the other.
  EXPECT_EQ(j["approved"].get<bool>(), j["failed_at"].is_null());
  EXPECT_EQ(j["approved"].get<bool>(), j["reason"] == "");
  ASSERT_FALSE(j["stages"].empty());
  for (const Json& st : j["stages"]) {
    EXPECT_TRUE(st["reason"].is_string());
    // Reasons are stored as structured phrases that begin with a brace. One that still begins so
    // was sent to the reader without being put into words.
    if (!st["reason"].get<std::string>().empty()) EXPECT_NE(st["reason"].get<std::string>().front(), '{') << "rendered";
  }
  const Json linha = j["linha"];
  EXPECT_EQ(linha["id"], sid);
  EXPECT_EQ(linha["status"], "PULADO") << "a re-measure never changes the status";
  EXPECT_EQ(linha["motor_antigo"], false);
  // The row shows the failed stage although its status stays as it was: the new verdict is there
  // to be read, not applied.
  EXPECT_EQ(linha["reprovaria"], j["approved"].get<bool>() ? "" : j["failed_at"]);
  sqlite::Connection con(banco_);
  const Json m = py::loads(con.execute("SELECT metrics_json FROM strategies WHERE id = ?", {sid}).scalar().get<std::string>());
  EXPECT_EQ(m["motor_versao"], 2);
  EXPECT_EQ(m["origem"], "studio") << "carried from the old metrics";
  EXPECT_EQ(m["remedida_status"], j["status"]);
  EXPECT_NE(con.execute("SELECT daily_pnl FROM strategies WHERE id = ?", {sid}).scalar(), "x");

  const auto nada = s.pedir("POST", "/api/strategies/999/funnel");
  EXPECT_EQ(nada.status, 404);
  std::filesystem::remove(csv_);
  // A known text is written over the metrics just measured. Finding the same text after the
  // refusal shows that a re-measure without prices stores nothing.
  con.execute("UPDATE strategies SET metrics_json = '{}' WHERE id = ?", {sid});
  con.commit();
  const auto sem = s.pedir("POST", "/api/strategies/" + std::to_string(sid) + "/funnel");
  EXPECT_EQ(sem.status, 409);
  EXPECT_EQ(con.execute("SELECT metrics_json FROM strategies WHERE id = ?", {sid}).scalar(), "{}") << "nothing stored";
}

// A refined strategy keeps where it came from through every route that writes its metrics again:
// the report's badge reads the record from the bank afterwards.
TEST_F(Barras, EveryWriterOfTheMetricsKeepsTheRefinementsRecord) {
  namespace st = factory::studio;
  // A refinement of two accepted steps that ended for lack of gain. The record made from it two
  // statements below is the set of members that each writer has to leave in place.
  const st::Refinamento refino{nullptr, nullptr,
                               {st::Passo{1, "stop", "r", 60.0, 61.0, 1.0, 2.0},
                                st::Passo{2, "alvo", "r", 61.0, 62.0, 2.0, 3.0}},
                               st::Superficie{}, "sem_ganho", Json::object()};
  factory::bank::StrategyRow pai;
  pai.id = 7;
  pai.rule = "RSI(14) < 30";
  const Json registro = factory::mining::meta_do_refino(refino, 7, pai);
  int64_t sid = 0;
  {
    auto g = gn::make_genome(gn::make_compare(gn::make_indicator("PRICE"), "CROSS_UP", gn::make_indicator("SMA", {10})),
                             "long", 1.5, 2.0, 20);
    auto b = bank();
    AddStrategyOptions o;
    // The window ends on 10 January while the prices go on to the 17th. The retest needs bars
    // after the window, so the dates must leave some.
    o.context = Json{{"csv_path", csv_}, {"date_from", "2020-01-01"}, {"date_to", "2020-01-10"}};
    sid = b->add_strategy(b->create_run("f"), "refinada", gn::to_dict(*g), "APROVADO", Json::object(), o);
  }
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  const std::string est = "/api/strategies/" + std::to_string(sid);
  // Brings the batch to the same shape as the other writers. It starts the batch, asks for its
  // state until it says it ended, for a minute at most, and gives 200 only if its single item
  // succeeded.
  const auto em_lote = [&] {
    const Json inicio = s.post_json("/api/remedidas", Json{{"ids", Json::array({sid})}}.dump()).json();
    Json j = inicio;
    const auto ate = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (j["fim"] != true && std::chrono::steady_clock::now() < ate) {
      j = s.get("/api/remedidas/" + inicio["id"].get<std::string>()).json();
      if (j["fim"] != true) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return j["fim"] == true && j["feitas"].size() == 1 && j["feitas"][0]["ok"] == true ? 200 : 500;
  };
  struct Escritor {
    const char* nome;
    std::function<int()> pedir;
  };
  const Escritor escritores[] = {
      {"the robustness test (POST /funnel)", [&] { return s.pedir("POST", est + "/funnel").status; }},
      {"the batch re-measure", em_lote},
      {"the neighbour stages", [&] { return s.post_json(est + "/vizinhos", "{}").status; }},
      {"the retest", [&] { return s.get(est + "/reteste").status; }},
  };
  for (const auto& e : escritores) {
    SCOPED_TRACE(e.nome);
    {
      // The metrics are put back to the bare record and an old profit factor before each writer,
      // so that none of them passes on what the previous one left.
      Json m = registro;
      m["pf"] = 9.9;
      sqlite::Connection con(banco_);
      con.execute("UPDATE strategies SET metrics_json = ? WHERE id = ?", {m.dump(), sid});
      con.commit();
    }
    ASSERT_EQ(e.pedir(), 200);
    const Json guardadas = py::loads(s.get(est).json()["metrics_json"].get<std::string>());
    // A member that was dropped reads as null here and fails against the recorded value, so a loss
    // and a change are both caught.
    for (const auto& [k, v] : registro.items()) EXPECT_EQ(guardadas.value(k, Json()), v) << k;
  }
}

// The birth settings define the measured strategy, the factory's current settings the test.
TEST_F(Barras, PreparationTakesCostsFromBirthAndStagesFromNow) {
  // The settings the strategy was born with. They hold a spread that differs from the frozen one,
  // a stop band with a negative end, and a stage list and mode that must yield whenever the
  // factory has readable settings of its own.
  const Json nascenca = Json::parse(R"({"is_pct": 70, "wf_mode": "old",
      "builder": {"sl_range": [0.5, -1], "spread_points": 7, "peer_symbol": "",
                  "checks": [{"key": "mc_shuffle", "on": true}]}})");
  const Json g = genoma_rsi();
  struct Caso {
    const char* label;
    Json config;  // the factory's config_json, as text or null
    std::vector<std::string> etapas;
    std::string wf_mode;
    std::vector<std::string> mtf;
  };
  // The configuration is stored as text, so the cases pass strings and not objects. Readable
  // current settings replace the birth ones as a whole: with no checks listed, no stage is left
  // over from birth. A timeframe given as the number 1 becomes the text "1".
  const std::vector<Caso> casos = {
      {"current settings", Json(R"({"saved": {"wf_mode": "anchored", "mtf_timeframes": ["H4", 1],
           "builder": {"checks": [{"key": "stability", "on": true}]}}})"),
       {"is_oos", "stability"}, "anchored", {"H4", "1"}},
      {"empty wf_mode reads standard", Json(R"({"saved": {"wf_mode": "", "builder": {"mtf_timeframes": ["D1"]}}})"),
       {}, "standard", {"D1"}},
      {"unreadable configuration: the birth settings stand in", Json("{nope"), {"is_oos", "mc_shuffle"}, "old", {}},
      {"no configuration", Json(nullptr), {"is_oos", "mc_shuffle"}, "old", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.label);
    // The row as the bank stores it: genome and context are JSON texts inside it, so the
    // preparation has to parse them itself.
    const Json s{{"genome_json", py::dumps(g)},
                 {"context_json", py::dumps(Json{{"csv_path", csv_},
                                                 {"timeframe", "H1"},
                                                 {"date_from", "2020-01-03"},
                                                 {"date_to", ""},
                                                 {"exec", Json{{"spread_points", 2}, {"capital", 5000}}},
                                                 {"saved", nascenca}})},
                 {"context_presumido", 0}};
    const Json run{{"id", 1}, {"config_json", c.config}};
    const Esteira e = preparo_da_esteira(factory::bank::StrategyRow::como_guardada(s), run);
    // The file has 400 hourly bars from 1 January. Starting on the 3rd leaves out two days, 48
    // bars, and 352 remain.
    EXPECT_EQ(e.ohlcv->size(), 400u - 48u) << "the mining window: from the third day";
    // The capital has no override among the birth settings, so the frozen 5000 stands, while the
    // spread, frozen at 2, is replaced by the builder's 7.
    EXPECT_EQ(e.cfg.exec_cfg.capital, 5000.0);
    EXPECT_EQ(e.cfg.exec_cfg.spread_points, 7.0) << "a birth builder override wins over the frozen value";
    EXPECT_NEAR(e.cfg.is_fraction, 0.7, 1e-12);
    ASSERT_EQ(e.cfg.stop_faixa.size(), 2u);
    EXPECT_EQ(e.cfg.stop_faixa[0], 0.5);
    // The negative end of the band means no limit on that side and arrives as NaN. NaN is unequal
    // even to itself, so a plain comparison could not check it.
    EXPECT_TRUE(std::isnan(e.cfg.stop_faixa[1]));
    std::vector<std::string> etapas;
    for (const Json& st : e.cfg.pipeline) etapas.push_back(st["key"].get<std::string>());
    EXPECT_EQ(etapas, c.etapas);
    EXPECT_EQ(e.cfg.gates.wf_mode, c.wf_mode);
    EXPECT_EQ(e.cfg.mtf_timeframes, c.mtf);
    EXPECT_EQ(e.cfg.xm_timeframe, "H1");
  }
  std::filesystem::remove(csv_);
  try {
    // With the price file removed the preparation must throw. The exception carries the key of the
    // sentence and the status, which the routes turn into the 409 seen in the other tests.
    preparo_da_esteira(factory::bank::StrategyRow::como_guardada(
                           Json{{"genome_json", py::dumps(g)}, {"context_json", py::dumps(Json{{"csv_path", csv_}})}}),
                       nullptr);
    ADD_FAILURE() << "a missing price file must refuse";
  } catch (const i18n::ErroDeTela& e) {
    EXPECT_EQ(e.chave(), "erro.dados_originais");
    EXPECT_EQ(e.status(), 409);
  }
}

// ---- batch re-measure -------------------------------------------------------------------------

TEST_F(Barras, BatchReMeasure) {
  std::vector<int64_t> sids;
  {
    auto b = bank();
    const int64_t f = b->create_run("f");
    // Thirty different strategies, with averages from 5 to 34 bars, each with a measurement of its
    // own to run. The part that starts a second batch while the first runs depends on this lasting
    // long enough.
    for (int k = 0; k < 30; ++k) {  // a batch long enough to be caught running
      auto g = gn::make_genome(
          gn::make_compare(gn::make_indicator("PRICE"), "CROSS_UP", gn::make_indicator("SMA", {5.0 + k})), "long", 1.5,
          2.0, 20);
      AddStrategyOptions o;
      o.context = Json{{"csv_path", csv_}};
      sids.push_back(b->add_strategy(f, "h" + std::to_string(k), gn::to_dict(*g), "APROVADO", Json::object(), o));
    }
  }
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  // Asks for the batch's state every 20 ms until it ends, 3000 times at most, which is about a
  // minute. After that it returns the last state, and the checks that follow fail instead of
  // hanging.
  auto esperar = [&](const std::string& lid) {
    Json j;
    for (int k = 0; k < 3000; ++k) {  // a minute at most: a guard only
      j = s.get("/api/remedidas/" + lid).json();
      if (j["fim"] == true) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return j;
  };
  EXPECT_EQ(s.post_json("/api/remedidas", "{}").status, 400);
  EXPECT_EQ(s.post_json("/api/remedidas", R"({"ids": []})").json()["detail"], i18n::t("erro.remedida_sem_ea"));

  // Repeats count once; an id of no strategy becomes a failed item and the batch goes on.
  const std::string corpo = "{\"ids\": [" + std::to_string(sids[0]) + ", 999, " + std::to_string(sids[0]) + "]}";
  // Three ids with one repeat make a total of 2. They are worked through in the order given, so
  // the good strategy is the first item and the unknown id the second.
  const Json inicio = s.post_json("/api/remedidas", corpo).json();
  ASSERT_TRUE(inicio.contains("id")) << inicio.dump();
  EXPECT_EQ(inicio["total"], 2);
  EXPECT_EQ(inicio["desde"], 0);
  const std::string lid = inicio["id"].get<std::string>();
  const Json fim = esperar(lid);
  ASSERT_EQ(fim["feitas"].size(), 2u);
  EXPECT_EQ(fim["feitas"][0]["sid"], sids[0]);
  EXPECT_EQ(fim["feitas"][0]["ok"], true);
  EXPECT_EQ(fim["feitas"][0]["linha"]["motor_antigo"], false);
  // The failed item has no row, just the sentence saying why. The second item being there at all
  // shows the batch was not cut short by a failure.
  EXPECT_EQ(fim["feitas"][1], (Json{{"sid", 999}, {"ok", false}, {"erro", i18n::t("erro.estrategia")}}));
  EXPECT_EQ(fim["parado"], false);
  EXPECT_TRUE(fim["atual"].is_null());
  // `desde` is the number of items the screen already has, and the answer holds the ones after
  // them: 1 of the 2 leaves one. A number past the end gives an empty list, not an error.
  EXPECT_EQ(s.get("/api/remedidas/" + lid + "?desde=1").json()["feitas"].size(), 1u);
  EXPECT_EQ(s.get("/api/remedidas/" + lid + "?desde=7").json()["feitas"], Json::array());
  // With the batch ended none is alive, and the list of running jobs agrees.
  EXPECT_TRUE(s.get("/api/remedidas/vivo").json().is_null());
  EXPECT_EQ(s.get("/api/trabalhos").json()["robustez"], false);

  // A start while a batch runs: 409 with an object naming the running batch.
  Json todos = Json::array();
  for (int64_t id : sids) todos.push_back(id);
  // Long enough to be still running during the next requests, which describe it as busy, refuse a
  // second batch and then stop it.
  const std::string longo = s.post_json("/api/remedidas", Json{{"ids", todos}}.dump()).json()["id"].get<std::string>();
  const Json trabalhos = s.get("/api/trabalhos").json();
  EXPECT_EQ(trabalhos["robustez"], true);
  EXPECT_EQ(trabalhos["algum"], true);
  const auto ocupado = s.post_json("/api/remedidas", corpo);
  EXPECT_EQ(ocupado.status, 409);
  // The detail is an object here, not a sentence: the screen needs the id of the running batch in
  // order to follow it instead of starting its own.
  const Json detalhe = ocupado.json()["detail"];
  EXPECT_EQ(detalhe["codigo"], "remedida_viva");
  EXPECT_EQ(detalhe["lote_id"], longo);
  EXPECT_EQ(detalhe["mensagem"], i18n::t("erro.remedida_viva"));
  // Stopping answers at once, without waiting. The batch ends a little later, so its end is waited
  // for before its figures are read.
  EXPECT_EQ(s.post_json("/api/remedidas/" + longo + "/parar", "").json(), (Json{{"ok", true}}));
  const Json parado = esperar(longo);
  EXPECT_EQ(parado["parado"], true);
  // Fewer than the 30 asked for. How many were done depends on the speed of the machine, so no
  // exact number is expected.
  EXPECT_LT(parado["n_feitas"].get<int64_t>(), 30);
  // Stopping an ended batch still answers ok.
  EXPECT_EQ(s.post_json("/api/remedidas/" + longo + "/parar", "").json(), (Json{{"ok", true}}));
  EXPECT_EQ(s.get("/api/remedidas/nada").status, 404);
  EXPECT_EQ(s.post_json("/api/remedidas/nada/parar", "").status, 404);
  EXPECT_EQ(s.get("/api/remedidas/" + lid + "?desde=x").status, 422);

  // Batches one after the other: the older kept batch loses its rows, a fourth forgets the first.
  auto um = [&](int k) {
    // Waits for the end before returning, because a new batch is refused while another is running.
    esperar(s.post_json("/api/remedidas", "{\"ids\": [" + std::to_string(sids[k]) + "]}").json()["id"].get<std::string>());
  };
  um(0);  // kept: the first batch and the stopped one; the first, the older, loses its rows
  const Json magro = s.get("/api/remedidas/" + lid).json();
  ASSERT_EQ(magro["feitas"].size(), 2u);
  // What is lost is the heavy part, the strategy's row. The outcome of each item stays, so a
  // screen that comes back late can still tell what happened.
  EXPECT_TRUE(magro["feitas"][0]["linha"].is_null());
  EXPECT_EQ(magro["feitas"][0]["ok"], true);
  um(1);  // a fourth batch forgets the first
  EXPECT_EQ(s.get("/api/remedidas/" + lid).status, 404);
  // The stopped batch is newer than the forgotten one and is still kept, which shows that the
  // oldest goes first.
  EXPECT_EQ(s.get("/api/remedidas/" + longo).status, 200);
}

// ---- other timeframes and markets ------------------------------------------------------------------

TEST(Vizinhos, DivergenceOfFreshFromStoredFigures) {
  // Compares newly measured figures with the stored ones. A figure counts when the last part of
  // its name begins with `net_` or `trades_` and both sides hold a number; a missing, null or text
  // value is no disagreement.
  struct Caso {
    const char* label;
    const char* fresca;
    const char* guardada;
    bool diverge;
  };
  // The tolerance lies between the tested gaps: 0.005 passes, while 0.02 and the 0.03 between
  // 120.50 and 120.53 do not. The name is judged after its last dot, so `x.net_a` counts and
  // `net_a.x` does not. A truth value counts as 1, which differs from 3.
  const Caso casos[] = {
      {"120.50 against 120.53", R"({"multi_tf.net_H1": 120.53})", R"({"multi_tf.net_H1": 120.50})", true},
      {"0.005 apart", R"({"multi_tf.net_H1": 10.005})", R"({"multi_tf.net_H1": 10.0})", false},
      {"0.02 apart", R"({"multi_tf.net_H1": 10.02})", R"({"multi_tf.net_H1": 10.0})", true},
      {"trade counts", R"({"cross_market.trades_GBPUSD": 41})", R"({"cross_market.trades_GBPUSD": 40})", true},
      {"absent before", R"({"multi_tf.net_H4": 5})", R"({"multi_tf.net_H1": 1})", false},
      {"stored null", R"({"multi_tf.net_H4": 5})", R"({"multi_tf.net_H4": null})", false},
      {"profit factor", R"({"multi_tf.pf_H1": 3})", R"({"multi_tf.pf_H1": 1})", false},
      {"drawdown", R"({"multi_tf.dd_H1": 3})", R"({"multi_tf.dd_H1": 1})", false},
      {"text value", R"({"multi_tf.net_H1": "x"})", R"({"multi_tf.net_H1": 1})", false},
      {"list value", R"({"multi_tf.net_H1": [1]})", R"({"multi_tf.net_H1": 5})", false},
      {"judged after the last dot", R"({"cross_market.EURUSD.x.net_a": 3})", R"({"cross_market.EURUSD.x.net_a": 1})", true},
      {"net_ not at the end", R"({"cross_market.net_a.x": 3})", R"({"cross_market.net_a.x": 1})", false},
      {"a truth value counts as a number", R"({"multi_tf.trades_H1": true})", R"({"multi_tf.trades_H1": 3})", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(diverge_das_guardadas(Json::parse(c.fresca), Json::parse(c.guardada)), c.diverge);
  }
}

// Calls the rerun directly and not through a server, so that the bank openings counted around it
// are its own and no other request adds to them.
TEST_F(Barras, OtherTimeframesAndMarketsRerun) {
  // No other timeframe or market is configured: both stages measure nothing now.
  struct Caso {
    const char* label;
    const char* guardadas;
    Json atualizadas;
    Json motor_anterior;  // null: absent
    uint64_t aberturas;   // the read, and the merge when there is one: none held while the stages run
  };
  // The first case was measured by the current engine, and with nothing to measure now its figures
  // are left alone, so the bank is opened once to read. The second has no engine version: its
  // stage figures are replaced, which takes a second opening to write.
  const std::vector<Caso> casos = {
      {"stored figures stay", R"({"motor_versao": 2, "multi_tf.tested": 3, "cross_market.tested": 2})", 0,
       nullptr, 1},
      {"older engine: stages rewritten and stamped",
       R"({"multi_tf.net_H4": 9, "multi_tf.tested": 0, "outra": 1})", nullptr, true, 2},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.label);
    // The label goes into the execution settings simply to give each case a hash of its own.
    const int64_t sid = guardar("long", Json{{"caso", c.label}});
    {
      sqlite::Connection con(banco_);
      con.execute("UPDATE strategies SET metrics_json = ? WHERE id = ?", {c.guardadas, sid});
      con.commit();
    }
    const uint64_t antes = Databank::test_aberturas();
    const Json j = rerodar_vizinhos(banco_, sid);
    EXPECT_EQ(Databank::test_aberturas() - antes, c.aberturas);
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["nao_gravou"], Json::array());
    if (c.atualizadas.is_number()) EXPECT_EQ(j["atualizadas"], c.atualizadas);
    EXPECT_EQ(j.contains("motor_anterior"), !c.motor_anterior.is_null());
    // The remaining checks are about figures that were rewritten, so the case in which nothing
    // changes ends here.
    if (c.motor_anterior.is_null()) continue;
    EXPECT_EQ(j["motor_anterior"], c.motor_anterior);
    EXPECT_EQ(j["metricas"]["multi_tf.motor_versao"], 2);
    EXPECT_EQ(j["metricas"]["cross_market.motor_versao"], 2);
    sqlite::Connection con(banco_);
    const Json m =
        py::loads(con.execute("SELECT metrics_json FROM strategies WHERE id = ?", {sid}).scalar().get<std::string>());
    EXPECT_FALSE(m.contains("multi_tf.net_H4")) << "figures of a timeframe no longer measured go";
    // A member that belongs to neither stage must survive: the new figures are merged into the
    // metrics and do not replace them as a whole.
    EXPECT_EQ(m["outra"], 1);
    EXPECT_FALSE(m.contains("motor_versao")) << "the metrics' own engine stamp is never written here";
  }
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  EXPECT_EQ(s.pedir("POST", "/api/strategies/999/vizinhos").status, 404);
  // The prices are removed, and the strategy stored after that points at a file which does not
  // exist. It is found, so the answer is 409 and not 404.
  std::filesystem::remove(csv_);
  const int64_t sid = guardar("short");
  EXPECT_EQ(s.pedir("POST", "/api/strategies/" + std::to_string(sid) + "/vizinhos").status, 409);
}

// A peer named in the stored settings goes through the peer loader's checks: an id that could point
// outside the data folder refuses the rerun and the re-measure, and nothing is written.
TEST_F(Barras, AHostilePeerIdFromTheStoredSettingsIsRefused) {
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  struct Caso {
    const char* label;
    const char* vizinho;
    Json exec;
    Json saved;
  } casos[] = {
      {"parent folders in the symbol", "../../etc/passwd", Json{{"peer_symbol", "../../etc/passwd"}}, nullptr},
      {"parent folders in the broker", "EURUSD__../../x", Json{{"peer_symbol", "EURUSD__../../x"}}, nullptr},
      {"a Windows separator", "..\\x__B", Json{{"peer_symbol", "..\\x__B"}}, nullptr},
      {"from the builder of the birth settings", "/etc/passwd", Json::object(),
       Json{{"builder", Json{{"peer_symbol", "/etc/passwd"}}}}},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.label);
    const int64_t sid = guardar("long", Json{{"caso", ++n}});
    const std::string guardadas = R"({"motor_versao": 1, "outra": 1})";
    {
      sqlite::Connection con(banco_);
      // The settings are edited in the stored row itself, after the strategy was saved, so the
      // routes meet them exactly as they would come from a bank file.
      Json ctx = py::loads(con.execute("SELECT context_json FROM strategies WHERE id = ?", {sid}).scalar().get<std::string>());
      // The peer is added to the settings already there. In the last case it comes from the birth
      // settings instead, to show that the check covers both origins.
      for (auto it = c.exec.begin(); it != c.exec.end(); ++it) ctx["exec"][it.key()] = it.value();
      if (!c.saved.is_null()) ctx["saved"] = c.saved;
      con.execute("UPDATE strategies SET context_json = ?, metrics_json = ? WHERE id = ?", {py::dumps(ctx), guardadas, sid});
      con.commit();
    }
    // Both routes that would load the peer refuse with the same sentence, which names the id as it
    // was written.
    for (const char* rota : {"/vizinhos", "/funnel"}) {
      SCOPED_TRACE(rota);
      const auto r = s.pedir("POST", "/api/strategies/" + std::to_string(sid) + rota);
      EXPECT_EQ(r.status, 400) << r.corpo;
      EXPECT_EQ(r.json()["detail"], i18n::t("erro.ativo_invalido", Json{{"ativo", c.vizinho}})) << r.corpo;
    }
    sqlite::Connection con(banco_);
    // The whole text is compared, so even a rewrite with the same values in another form would be
    // noticed.
    EXPECT_EQ(con.execute("SELECT metrics_json FROM strategies WHERE id = ?", {sid}).scalar(), guardadas);
  }
}

// The retest over 400 hourly bars from 2020-01-01: the window to 2020-01-10 holds 241 bars (the
// bar at 00:00 after its last day included), the rest are new.
TEST_F(Barras, RetestAgainstTheBarsAfterTheWindow) {
  const auto guardar_ctx = [&](Json ctx) {
    auto g = gn::make_genome(gn::make_compare(gn::make_indicator("PRICE"), "CROSS_UP", gn::make_indicator("SMA", {10})),
                             "long", 1.5, 2.0, 20);
    auto b = bank();
    const int64_t f = b->create_run("f");
    AddStrategyOptions o;
    o.context = std::move(ctx);
    // The hash is taken from the stored options, because `ctx` has been moved from by now and no
    // longer holds the context.
    return b->add_strategy(f, "h" + o.context.dump(), gn::to_dict(*g), "APROVADO", Json::object(), o);
  };
  // The broker has no data in the test's folder, so the bars have to come from the price file
  // itself, and the answer must name no asset. The starting capital is set to 5000 to tell it
  // apart from the default.
  const int64_t ok = guardar_ctx(Json{{"csv_path", csv_}, {"date_from", "2020-01-01"}, {"date_to", "2020-01-10T00:00:00"},
                                      {"symbol", "EURUSD"}, {"broker", "SemDados"}, {"timeframe", "h1"},
                                      {"exec", {{"capital", 5000.0}}}});
  // The last of the 400 hourly bars falls on 17 January at 15:00. A window that ends on that day
  // leaves nothing new, which is an ordinary answer and not an error.
  const int64_t ao_fim = guardar_ctx(Json{{"csv_path", csv_}, {"date_to", "2020-01-17"}});
  const int64_t sem_fim = guardar_ctx(Json{{"csv_path", csv_}, {"date_to", ""}});
  const int64_t sem_csv = guardar_ctx(Json{{"csv_path", (dir / "sumiu.csv").string()}, {"date_to", "2020-01-10"}});
  // This window begins a year after the last bar, so the file is there and none of its bars fall
  // inside.
  const int64_t depois = guardar_ctx(Json{{"csv_path", csv_}, {"date_from", "2021-01-01"}, {"date_to", "2021-02-01"}});
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  const auto pedir = [&](int64_t sid) { return s.get("/api/strategies/" + std::to_string(sid) + "/reteste"); };

  const teste::Recebida r = pedir(ok);
  ASSERT_EQ(r.status, 200) << r.corpo;
  const Json j = r.json();
  Json chaves = Json::array();
  for (auto it = j.begin(); it != j.end(); ++it) chaves.push_back(it.key());
  EXPECT_EQ(chaves, Json::array({"janela", "novo", "curva", "datas", "corte", "fim_janela", "ultimo_candle",
                                 "aberto_no_corte", "start_balance", "ativo"}));
  EXPECT_TRUE(j["ativo"].is_null()) << "the bars came from the mined file, not from a stored asset";
  EXPECT_EQ(j["fim_janela"], "2020-01-10");
  EXPECT_EQ(j["janela"]["de"], "2020-01-01");
  EXPECT_EQ(j["janela"]["ate"], "2020-01-10");
  EXPECT_EQ(j["novo"]["de"], "2020-01-11");
  EXPECT_EQ(j["novo"]["ate"], "2020-01-17");
  EXPECT_EQ(j["ultimo_candle"], "2020-01-17");
  EXPECT_EQ(j["start_balance"], 5000.0);
  EXPECT_GT(j["janela"]["trades"].get<int64_t>(), 0);
  EXPECT_GT(j["novo"]["trades"].get<int64_t>(), 0);
  // The curve holds the trades of the window followed by the new ones, and the cut is the position
  // at which the new ones begin, hence equal to the number of trades in the window.
  EXPECT_EQ(j["corte"], j["janela"]["trades"]);
  EXPECT_EQ(j["curva"].size(), j["janela"]["trades"].get<std::size_t>() + j["novo"]["trades"].get<std::size_t>());

  const Json fim = pedir(ao_fim).json();
  // No bars after the window gives a null and not a period with zero trades: nothing has been
  // tested yet, which is different from a test without trades.
  EXPECT_TRUE(fim["novo"].is_null());
  EXPECT_EQ(fim["ultimo_candle"], "2020-01-17");
  // No capital was stored in this context, so the default of 1000 is used.
  EXPECT_EQ(fim["start_balance"], 1000.0);

  // The same bars imported as a CSV asset: the answer names the asset and its source, which the
  // screen needs to say how newer bars can come (a new import, not a terminal update).
  const factory::data::Ohlcv serie = factory::data::read_ohlcv(csv_);
  factory::data::install("EURUSD", "Importadas", serie, platform::system_clock(), "csv", std::nullopt, {},
                         Json{{"base_tf", "H1"}});
  // The price file named here does not exist. The bars must be found through symbol, broker and
  // timeframe, the names under which they have just been installed.
  const int64_t do_ativo = guardar_ctx(Json{{"csv_path", (dir / "sumiu.csv").string()}, {"date_from", "2020-01-01"},
                                            {"date_to", "2020-01-17"}, {"symbol", "EURUSD"}, {"broker", "Importadas"},
                                            {"timeframe", "H1"}});
  const teste::Recebida a = pedir(do_ativo);
  ASSERT_EQ(a.status, 200) << a.corpo;
  EXPECT_TRUE(a.json()["novo"].is_null());
  EXPECT_EQ(a.json()["ativo"], (Json{{"simbolo", "EURUSD"}, {"corretora", "Importadas"}, {"fonte", "csv"}}));

  // Without an end date there is no "after the window" to speak of, and that has its own sentence.
  // A missing file and a window without bars share another: in both the original prices cannot be
  // had.
  const struct {
    std::string alvo;
    int status;
    const char* chave;
  } casos[] = {
      {"/api/strategies/" + std::to_string(sem_fim) + "/reteste", 409, "erro.reteste_sem_janela"},
      {"/api/strategies/" + std::to_string(sem_csv) + "/reteste", 409, "erro.dados_originais_relatorio"},
      {"/api/strategies/" + std::to_string(depois) + "/reteste", 409, "erro.dados_originais_relatorio"},
      {"/api/strategies/999/reteste", 404, "erro.estrategia"},
      {"/api/strategies/x/reteste", 422, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.alvo);
    const teste::Recebida a = s.get(c.alvo);
    EXPECT_EQ(a.status, c.status) << a.corpo;
    if (c.chave) EXPECT_EQ(a.json()["detail"], i18n::t(c.chave));
  }
}

// ---- studio -------------------------------------------------------------------------------------

TEST(EstudioDoPedido, AxisListAndPlateauRounding) {
  // The list is cut at the commas and each piece is trimmed; blank pieces go. Case, inner spaces
  // and repeats are left as they are, because matching against the known axes comes later.
  const struct {
    const char* axes;
    std::vector<std::string> lista;
  } eixos[] = {
      {"", {}},
      {" stop , alvo ,, ", {"stop", "alvo"}},
      {"Stop", {"Stop"}},
      {"stop alvo", {"stop alvo"}},
      {"stop,stop", {"stop", "stop"}},
      {",\t nivel\n,", {"nivel"}},
  };
  for (const auto& c : eixos) {
    SCOPED_TRACE(std::string("axes=") + c.axes);
    EXPECT_EQ(eixos_do_pedido(c.axes), c.lista);
  }
  // Halves of the binary value go to the even neighbour (1/32 and 3/32 are exact); other keys and
  // nulls stay as they are, in their order.
  const struct {
    const char* plato;
    const char* resposta;
  } platos[] = {
      {R"({"vizinhos_medidos": 4, "vizinhos_sem_trade": 1, "pct_viz_lucrativos": 0.03125, "razao_mediana": 0.09375, "plato": 37.123456, "motivo": ""})",
       R"({"vizinhos_medidos": 4, "vizinhos_sem_trade": 1, "pct_viz_lucrativos": 0.0312, "razao_mediana": 0.0938, "plato": 37.1235, "motivo": ""})"},
      {R"({"vizinhos_medidos": 0, "vizinhos_sem_trade": 3, "pct_viz_lucrativos": null, "razao_mediana": null, "plato": null, "motivo": "sem_vizinho"})",
       R"({"vizinhos_medidos": 0, "vizinhos_sem_trade": 3, "pct_viz_lucrativos": null, "razao_mediana": null, "plato": null, "motivo": "sem_vizinho"})"},
      {R"({"vizinhos_medidos": 2, "vizinhos_sem_trade": 0, "pct_viz_lucrativos": 100.0, "razao_mediana": -2.00004999, "plato": 0.0, "motivo": ""})",
       R"({"vizinhos_medidos": 2, "vizinhos_sem_trade": 0, "pct_viz_lucrativos": 100.0, "razao_mediana": -2.0, "plato": 0.0, "motivo": ""})"},
  };
  // Comparing the serialised texts checks the order of the members and the form of each number:
  // -2.00004999 must come out as -2.0, and a null must stay null instead of turning into 0.
  for (const auto& c : platos) {
    SCOPED_TRACE(c.plato);
    EXPECT_EQ(py::dumps(round_plato(py::loads(c.plato))), py::dumps(py::loads(c.resposta)));
  }
}

// The studio over the 400 hourly bars: the sweep measures on the in-sample part of the birth
// settings' split, with the stored execution settings and the factory's stop band.
class Estudio : public Barras {
 protected:
  // Without an argument it gives the same crossing rule that the other price tests store. With a
  // block name it gives a rule that compares that block with 1, used to bring in an indicator that
  // needs a second market.
  gn::GenomePtr genoma(const char* bloco = nullptr) const {
    if (bloco)
      return gn::make_genome(gn::make_compare(gn::make_indicator(bloco, {}), "GT", gn::make_num(1.0)), "long", 1.5, 2.0,
                             20);
    return gn::make_genome(gn::make_compare(gn::make_indicator("PRICE"), "CROSS_UP", gn::make_indicator("SMA", {10})),
                           "long", 1.5, 2.0, 20);
  }
  // Stores a strategy under exactly the context given, which is where the split, the modes and the
  // stop band come from. The hash follows the context, so two different contexts are stored as two
  // strategies.
  int64_t guardar_ctx(Json ctx, const gn::GenomePtr& g = nullptr) {
    auto b = bank();
    const int64_t f = b->create_run("f");
    AddStrategyOptions o;
    o.context = std::move(ctx);
    return b->add_strategy(f, "h" + o.context.dump(), gn::to_dict(g ? *g : *genoma()), "APROVADO", Json::object(), o);
  }
  static std::string alvo(int64_t sid, const std::string& query) {
    return "/api/strategies/" + std::to_string(sid) + "/studio?" + query;
  }
  // The seed's figures as a direct run on the in-sample (or out-of-sample) cache of a split at
  // `is_pct` per cent (null: the default split).
  Json direto(const Json& is_pct, bool fora) const {
    const auto serie = factory::data::load_series(csv_);
    // Turns the percentage into the fraction used for the split by the same function the factory
    // code uses, so that test and route agree on the bar at which the series is cut.
    const double frac = factory::data::fracoes_da_divisao(is_pct, nullptr).first;
    const auto caches = factory::funnel::split_cache(serie->view(), frac);
    const auto run = factory::backtest::run_backtest(*genoma(), fora ? *caches.oos : *caches.is, exec_cfg_from(nullptr));
    // Adds up the result of each trade and rounds to 4 places, as the answers do. This gives the
    // expected figures without going through the studio.
    double r = 0.0;
    for (const auto& t : run.trades) r += t.r;
    return Json{{"net_r", py::round(r, 4)}, {"trades", static_cast<int64_t>(run.trades.size())}};
  }
};

TEST_F(Estudio, SweepOfTheChosenAxes) {
  // Half of the bars are in-sample here, unlike the default split. If the stored percentage were
  // ignored, the seed's figures would not match the direct run.
  const int64_t sid = guardar_ctx(Json{{"csv_path", csv_}, {"saved", {{"is_pct", 50}}}});
  // The same strategy and split with a stop band from 1 to 2 around the seed's stop of 1.5. The
  // comparison at the end of the test is between this one and the first.
  const int64_t faixa = guardar_ctx(
      Json{{"csv_path", csv_}, {"saved", {{"is_pct", 50}, {"builder", {{"sl_range", Json::array({1.0, 2.0})}}}}}});
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  i18n::definir_idioma("pt");
  const auto pedir = [&](int64_t id, const std::string& q) {
    const teste::Recebida r = s.pedir("POST", alvo(id, q));
    EXPECT_EQ(r.status, 200) << r.corpo;
    return r.json();
  };

  // No axis is named, so the whole table is swept. The later requests for a few axes are compared
  // with parts of this answer.
  const Json tudo = pedir(sid, "refinar=false&axes=");
  Json chaves = Json::array();
  for (auto it = tudo.begin(); it != tudo.end(); ++it) chaves.push_back(it.key());
  EXPECT_EQ(chaves, Json::array({"strategy_id", "regra", "eixos_varridos", "semente", "pontos", "plato", "refino"}));
  EXPECT_EQ(tudo["strategy_id"], sid);
  EXPECT_EQ(tudo["regra"], factory::codegen::render_rule(*genoma(), "pt", "atr", "rr"));
  EXPECT_TRUE(tudo["refino"].is_null());
  const Json seed = direto(50, false);
  EXPECT_EQ(tudo["semente"]["trades"], seed["trades"]) << "measured on the first half of the bars";
  EXPECT_NEAR(tudo["semente"]["net_r"].get<double>(), seed["net_r"].get<double>(), 1e-9);
  EXPECT_GT(seed["trades"].get<int64_t>(), 0);
  Json semente_chaves = Json::array();
  for (auto it = tudo["semente"].begin(); it != tudo["semente"].end(); ++it) semente_chaves.push_back(it.key());
  EXPECT_EQ(semente_chaves, Json::array({"net_r", "net_money", "trades", "pf"}));
  // Swept axes: the table's names that gave a point, in the table's order.
  std::vector<std::string> esperados;
  // Builds the expected names from the points themselves. An axis may give no point for this rule,
  // so the list is not fixed; the break names an axis once however many points it has.
  for (std::string_view e : factory::studio::AXES)
    for (const Json& p : tudo["pontos"])
      if (p["eixo"] == e) {
        esperados.emplace_back(e);
        break;
      }
  EXPECT_EQ(tudo["eixos_varridos"], Json(esperados));
  EXPECT_GE(esperados.size(), 3u);
  for (const Json& p : tudo["pontos"]) {
    SCOPED_TRACE(p.dump());
    Json k = Json::array();
    for (auto it = p.begin(); it != p.end(); ++it) k.push_back(it.key());
    EXPECT_EQ(k, Json::array({"eixo", "rotulo", "net_r", "net_money", "trades", "pf"}));
    // A value equal to its own rounding has been rounded already: money to 2 places and R to 4.
    EXPECT_EQ(p["net_money"].get<double>(), py::round(p["net_money"].get<double>(), 2));
    EXPECT_EQ(p["net_r"].get<double>(), py::round(p["net_r"].get<double>(), 4));
  }

  const auto do_eixo = [](const Json& d, const char* e) {
    Json out = Json::array();
    for (const Json& p : d["pontos"])
      if (p["eixo"] == e) out.push_back(p);
    return out;
  };
  // The spaces and empty pieces around the names are dropped, as in the parsing test, and the
  // result is the two axes with exactly the points they had in the full sweep.
  const Json stop_alvo = pedir(sid, "refinar=false&axes=%20stop%20,%20alvo%20,,");
  EXPECT_EQ(stop_alvo["eixos_varridos"], Json::array({"stop", "alvo"}));
  EXPECT_EQ(stop_alvo["pontos"].size(), do_eixo(tudo, "stop").size() + do_eixo(tudo, "alvo").size());
  EXPECT_EQ(stop_alvo["semente"], tudo["semente"]);
  EXPECT_EQ(pedir(sid, "axes=stop,stop"), pedir(sid, "axes=stop")) << "a repeated name sweeps its axis once";
  EXPECT_EQ(pedir(sid, "axes=stop")["eixos_varridos"], Json::array({"stop"}));

  // Nothing swept: the seed alone, whose summary has no neighbour to weigh.
  const char* motivo = seed["net_r"].get<double>() > 0 ? "sem_vizinho" : "sem_lucro";
  // Three ways of matching no axis: another case, unknown names, and two names without a comma.
  // None is an error; the answer is the seed with no points.
  for (const char* q : {"axes=Stop", "axes=nada,fora", "axes=stop%20alvo"}) {
    SCOPED_TRACE(q);
    const Json j = pedir(sid, q);
    EXPECT_EQ(j["pontos"], Json::array());
    EXPECT_EQ(j["eixos_varridos"], Json::array());
    EXPECT_EQ(j["semente"], tudo["semente"]);
    EXPECT_EQ(py::dumps(j["plato"]), py::dumps(Json{{"vizinhos_medidos", 0}, {"vizinhos_sem_trade", 0},
                                                    {"pct_viz_lucrativos", nullptr}, {"razao_mediana", nullptr},
                                                    {"plato", nullptr}, {"motivo", motivo}}));
  }

  // The factory's stop band leaves out the stop neighbours outside it.
  const Json na_faixa = do_eixo(pedir(faixa, "axes=stop"), "stop");
  const Json sem_faixa = do_eixo(tudo, "stop");
  EXPECT_LT(na_faixa.size(), sem_faixa.size());
  EXPECT_GT(na_faixa.size(), 0u);
  // The band does nothing but leave points out. Each point that remains must be found unchanged in
  // the sweep without a band, figures included.
  for (const Json& p : na_faixa) EXPECT_NE(std::find(sem_faixa.begin(), sem_faixa.end(), p), sem_faixa.end()) << p;
}

TEST_F(Estudio, RefinementAndTheStoredModesInBothLanguages) {
  // The modes decide how stop and target are worded, so this strategy's rule must read differently
  // from the default one although the genome is the same.
  const int64_t sid = guardar_ctx(Json{{"csv_path", csv_}, {"exec", {{"sl_mode", "pct"}, {"tp_mode", "pts"}}}});
  const int64_t atr = guardar_ctx(Json{{"csv_path", csv_}});
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  for (const char* idioma : {"pt", "en"}) {
    SCOPED_TRACE(idioma);
    // The requests carry no language, so the sentences follow the current language of the process,
    // in which the server also runs.
    i18n::definir_idioma(idioma);
    const teste::Recebida r = s.pedir("POST", alvo(sid, "refinar=true&axes="));
    ASSERT_EQ(r.status, 200) << r.corpo;
    const Json j = r.json();
    const std::string regra = factory::codegen::render_rule(*genoma(), idioma, "pct", "pts");
    EXPECT_EQ(j["regra"], regra);
    const Json& rf = j["refino"];
    Json chaves = Json::array();
    for (auto it = rf.begin(); it != rf.end(); ++it) chaves.push_back(it.key());
    EXPECT_EQ(chaves, Json::array({"caminho", "parou_por", "veredito_oos", "regra_final"}));
    const std::string parou = rf["parou_por"].get<std::string>();
    EXPECT_FALSE(parou.empty());
    // As with the reasons of the re-measure, a text beginning with a brace would be the stored
    // phrase, sent without being put into words.
    EXPECT_NE(parou.front(), '{') << "the stored phrase arrives as a sentence";
    for (const Json& p : rf["caminho"]) {
      Json k = Json::array();
      for (auto it = p.begin(); it != p.end(); ++it) k.push_back(it.key());
      EXPECT_EQ(k, Json::array({"iteracao", "eixo", "rotulo", "plato_antes", "plato_depois", "net_r_antes",
                                "net_r_depois"}));
    }
    // How many steps the search takes depends on the prices. If it took none, the final rule has
    // to be the one it started from.
    if (rf["caminho"].empty()) EXPECT_EQ(rf["regra_final"], regra);
    // The sweep is answered beside the refinement, as without it.
    Json sem = s.pedir("POST", alvo(sid, "refinar=false")).json();
    // Blanking the refinement in a copy must give exactly the answer without refinement: the extra
    // work may add to the sweep but not alter it.
    Json com = j;
    com["refino"] = nullptr;
    EXPECT_EQ(com, sem);

    // A seed without neighbours has no plateau: no step, and the verdict is the seed's own on the
    // bars after the in-sample part.
    const Json so = s.pedir("POST", alvo(atr, "refinar=1&axes=Stop")).json();
    const Json seed = direto(nullptr, false);
    // The order of the reasons matters. Without trades there is nothing to judge; with a profit
    // the missing neighbours are to blame; otherwise the reason is the lack of profit.
    const std::string motivo = seed["trades"] == 0 ? "sem_trade" : seed["net_r"].get<double>() > 0 ? "sem_vizinho" : "sem_lucro";
    EXPECT_EQ(so["refino"]["caminho"], Json::array());
    EXPECT_EQ(so["refino"]["parou_por"], i18n::t("motivo.refino.semente_sem_chao." + motivo));
    EXPECT_EQ(so["refino"]["regra_final"], so["regra"]);
    // With no step taken, the verdict on the unseen bars is that of the seed, so it must match a
    // direct run on the second part of the split.
    const Json fora = direto(nullptr, true);
    EXPECT_EQ(so["refino"]["veredito_oos"]["trades"], fora["trades"]);
    EXPECT_NEAR(so["refino"]["veredito_oos"]["net_r"].get<double>(), fora["net_r"].get<double>(), 1e-9);
  }
  i18n::definir_idioma("pt");
}

TEST_F(Estudio, RefusalsAndBadRequests) {
  const int64_t sem_csv = guardar_ctx(Json{{"date_from", ""}});
  const int64_t sumiu = guardar_ctx(Json{{"csv_path", (dir / "sumiu.csv").string()}});
  // The rule compares the strategy's market with a second one that has no data here. The refusal
  // names the symbol without its broker part and the timeframe in capitals, although it was stored
  // as `h1`.
  const int64_t par = guardar_ctx(Json{{"csv_path", csv_}, {"timeframe", "h1"}, {"exec", {{"peer_symbol", "GBPUSD__B"}}}},
                                  genoma("RATIO"));
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  const struct {
    std::string alvo;
    int status;
    Json detalhe;  // null: not checked
  } casos[] = {
      {alvo(999, "refinar=true"), 404, i18n::t("erro.estrategia")},
      {alvo(sem_csv, ""), 409, i18n::t("erro.dados_originais_estudio")},
      {alvo(sumiu, "refinar=true"), 409, i18n::t("erro.dados_originais_estudio")},
      {alvo(par, ""), 409, i18n::t("erro.vizinho_sem_dado", Json{{"ativo", "GBPUSD"}, {"tf", "H1"}})},
      {"/api/strategies/x/studio", 422, nullptr},
      {alvo(sem_csv, "refinar=talvez"), 422, nullptr},
  };
  // The last case would also fail for want of a price file. Its 422 shows that the query is
  // checked before the strategy is looked at.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.alvo);
    const teste::Recebida r = s.pedir("POST", c.alvo);
    EXPECT_EQ(r.status, c.status) << r.corpo;
    if (!c.detalhe.is_null()) EXPECT_EQ(r.json()["detail"], c.detalhe);
  }
}

}  // namespace
}  // namespace quarnet::app::server

namespace quarnet::app::server {
namespace {

// Refusals answered in words, in the reader's language: an unreadable strategy's export and
// report, a setting of the wrong type (the file left as it was), an unknown preset, a delete list
// beyond its cap.
TEST_F(Resultados, RefusalsAnswerInWordsInTheReadersLanguage) {
  int64_t f, danificada, outro_no;
  {
    auto b = bank();
    f = b->create_run("f", "EURUSD", "H1");
    estrategia(*b, f, "boa", "APROVADO", Json{{"retdd", 1.0}});
    danificada = estrategia(*b, f, "ruim", "APROVADO", Json{{"retdd", 2.0}});
    // A genome text that reads but holds another node: found only where it is converted.
    outro_no = b->add_strategy(f, "no", gn::to_dict(*gn::make_num(1)), "APROVADO", Json::object());
  }
  {
    sqlite::Connection con(banco_);
    // The text is cut short by hand, so this record cannot be read at all, in contrast with the
    // third strategy, which reads and fails at the conversion.
    con.execute("UPDATE strategies SET genome_json = '{\"type\": \"Genome\", ' WHERE id = ?", {danificada});
    con.commit();
  }
  const auto estrategia_em = [](int64_t id, const char* resto) {
    return "/api/strategies/" + std::to_string(id) + resto;
  };
  // The loop includes its upper bound, so the list is one longer than the cap. All its ids are the
  // same, which shows that the length is measured as sent, before repeats are removed.
  const std::string muitos_ids = [] {
    std::string s = "{\"ids\": [";
    for (std::size_t i = 0; i <= MAX_IDS_A_APAGAR; ++i) s += (i ? ",1" : "1");
    return s + "]}";
  }();
  // A single field of the wrong type answers 400 with a sentence naming the field by its full
  // path; a whole group of the wrong type answers 422. The sentence is told by its key and values,
  // so the same table serves both languages.
  const struct {
    const char* label;
    std::string metodo, alvo, corpo;
    int status;
    const char* chave;  // the detail's key; nullptr: a validation error list
    Json valores;
  } casos[] = {
      {"export of a damaged record", "GET", estrategia_em(danificada, "/mq5"), "", 409, "erro.estrategia_ilegivel",
       Json{{"id", danificada}}},
      {"export of a genome that does not convert", "GET", estrategia_em(outro_no, "/mq5"), "", 409,
       "erro.estrategia_ilegivel", Json{{"id", outro_no}}},
      {"report of a damaged record", "GET", estrategia_em(danificada, "/report"), "", 409, "erro.estrategia_ilegivel",
       Json{{"id", danificada}}},
      {"report of a genome that does not convert", "GET", estrategia_em(outro_no, "/report"), "", 409,
       "erro.estrategia_ilegivel", Json{{"id", outro_no}}},
      {"package of a damaged record", "GET", estrategia_em(danificada, "/pacote.json"), "", 409,
       "erro.estrategia_ilegivel", Json{{"id", danificada}}},
      {"detail of a damaged record", "GET", estrategia_em(danificada, ""), "", 409, "erro.estrategia_ilegivel",
       Json{{"id", danificada}}},
      {"population as text", "PUT", "/api/settings", R"({"mining": {"population": "abc"}})", 400,
       "erro.ajuste_tipo.inteiro", Json{{"campo", "mining.population"}}},
      {"workers as a list", "PUT", "/api/settings", R"({"mining": {"workers": [1]}})", 400, "erro.ajuste_tipo.inteiro",
       Json{{"campo", "mining.workers"}}},
      {"population with a fraction in text", "PUT", "/api/settings", R"({"mining": {"population": "3.0"}})", 400,
       "erro.ajuste_tipo.inteiro", Json{{"campo", "mining.population"}}},
      {"batch delay as text", "PUT", "/api/settings", R"({"mining": {"batch_delay_s": "x"}})", 400,
       "erro.ajuste_tipo.real", Json{{"campo", "mining.batch_delay_s"}}},
      {"shared memo as text", "PUT", "/api/settings", R"({"mining": {"memo_compartilhada_mb": "muito"}})", 400,
       "erro.ajuste_tipo.mb", Json{{"campo", "mining.memo_compartilhada_mb"}, {"max", settings::MEMO_COMPARTILHADA_MAX_MB}}},
      {"cache entries as an object", "PUT", "/api/settings", R"({"memory": {"cache_entries": {"a": 1}}})", 400,
       "erro.ajuste_tipo.inteiro", Json{{"campo", "memory.cache_entries"}}},
      {"the mining group as a list", "PUT", "/api/settings", R"({"mining": [1, 2]})", 422, "ajustes.secao_invalida",
       Json{{"chave", "mining"}}},
      {"the memory group as a number", "PUT", "/api/settings", R"({"memory": 3})", 422, "ajustes.secao_invalida",
       Json{{"chave", "memory"}}},
      {"the mining group as a number", "PUT", "/api/settings", R"({"mining": 3})", 422, "ajustes.secao_invalida",
       Json{{"chave", "mining"}}},
      {"unknown preset", "POST", "/api/runs/" + std::to_string(f) + "/config",
       R"({"mudou": {"preset": "nonexistent"}})", 400, "erro.preset_desconhecido", Json{{"preset", "nonexistent"}}},
      {"delete list beyond the cap", "POST", "/api/strategies/delete", muitos_ids, 422, nullptr, nullptr},
      {"delete list of a factory beyond the cap", "POST", "/api/runs/" + std::to_string(f) + "/strategies/delete",
       muitos_ids, 422, nullptr, nullptr},
  };
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  // An empty change is sent first so that the settings file exists and has its normal form. Its
  // text can then be compared with the text after the refusals.
  ASSERT_EQ(s.pedir("PUT", "/api/settings", {{"Content-Type", "application/json"}}, "{}").status, 200);
  const auto ajustes = [&] { return quarnet::testing::read_text(dir / "settings.json"); };
  const std::string ajustes_antes = ajustes();
  for (const char* lang : {"pt", "en"}) {
    i18n::definir_idioma(lang);
    for (const auto& c : casos) {
      SCOPED_TRACE(std::string(c.label) + " (" + lang + ")");
      const auto r = s.pedir(c.metodo, c.alvo, {{"Content-Type", "application/json"}}, c.corpo);
      ASSERT_EQ(r.status, c.status) << r.corpo.substr(0, 300);
      const Json d = r.json()["detail"];
      // With a key the detail is one sentence. Without one it is the list of validation errors,
      // whose kind, place and limit are checked.
      if (c.chave) {
        EXPECT_EQ(d, i18n::t(c.chave, c.valores, lang));
      } else {
        ASSERT_TRUE(d.is_array()) << r.corpo.substr(0, 300);
        EXPECT_EQ(d[0]["type"], "too_long");
        EXPECT_EQ(d[0]["loc"], Json::array({"body", "ids"}));
        EXPECT_EQ(d[0]["ctx"]["max_length"], MAX_IDS_A_APAGAR);
        EXPECT_LT(r.corpo.size(), 1000u);  // the list is not echoed back
      }
    }
  }
  i18n::definir_idioma("pt");
  EXPECT_EQ(ajustes(), ajustes_antes);  // no refused setting reached the file
  // The two languages say it differently, and the detail no longer says the row is left out.
  EXPECT_NE(i18n::t("erro.preset_desconhecido", Json{{"preset", "x"}}, "pt"),
            i18n::t("erro.preset_desconhecido", Json{{"preset", "x"}}, "en"));
  EXPECT_EQ(i18n::t("erro.estrategia_ilegivel", Json{{"id", 1}}, "en").find("left out"), std::string::npos);
  EXPECT_EQ(i18n::t("erro.estrategia_ilegivel", Json{{"id", 1}}, "pt").find("fora das listas"), std::string::npos);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM strategies"), 3);  // nothing deleted by a refused list
}

// The owner's request for a factory's strategies list.
Pedido pedido_da_lista(int64_t f) {
  // Puts together by hand what a connection would have supplied, host and addresses included, so
  // the request can be given straight to the application without a socket. That matters for the
  // tests that run it in a child process.
  Pedido p;
  p.metodo = "GET";
  p.caminho = "/api/runs/" + std::to_string(f) + "/strategies";
  p.cabecalhos = {{"Host", "127.0.0.1:8770"}};
  p.cliente_ip = p.servidor_ip = "127.0.0.1";
  return p;
}

// A list that cannot be answered for want of memory says so in words (503), instead of a bare 500:
// the program's memory is capped just above what it holds before the list (in a child process).
TEST_F(Resultados, AListShortOfMemoryAnswers503InWords) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator ends the process when memory runs out instead of throwing";
#endif
  int64_t f = 0;
  {
    auto b = bank();
    f = b->create_run("f", "EURUSD", "H1");
    // 900 notes of 100,000 characters make about 90 MB of text, which has to be far more than the
    // memory the child is allowed.
    for (int i = 0; i < 900; ++i)
      estrategia(*b, f, "h" + std::to_string(i), "APROVADO", Json{{"nota", std::string(100'000, 'x')}});
  }
  Opcoes o = opcoes();
  // The request does not come from a real connection, so the question whether it belongs to the
  // same account is answered here.
  o.da_mesma_conta = [](const Pedido&) { return true; };
  auto app = create_app(std::move(o));
  // The child can only hand back a text, so status and body are joined into one, the body cut
  // short to keep it small.
  const std::string dito = no_filho_com_memoria_curta([&] {
    const Resposta resposta = app->atender(pedido_da_lista(f));
    return std::to_string(resposta.status) + " " + resposta.corpo.substr(0, 2000);
  });
  // Taking the text from the fifth character would throw on a shorter one, so the length is
  // asserted first. The status and its space take up the first four characters.
  ASSERT_GE(dito.size(), 4u) << dito;
  EXPECT_EQ(dito.substr(0, 4), "503 ") << dito.substr(0, 300);
  EXPECT_EQ(py::loads(dito.substr(4))["detail"], i18n::t("erro.lista_sem_memoria")) << dito.substr(0, 300);
}

// `n` copies of strategy `sid` in its factory, each under a hash of its own, made by the bank
// itself (tens of thousands in a moment).
void copiar_estrategia(Databank& b, int64_t sid, int n) {
  // The columns are read from the table itself, so a column added later is copied without a change
  // here. The id is left out for SQLite to assign, and the hash gets a suffix: "h" copied three
  // times gives h-1, h-2 and h-3.
  auto& con = b.con();
  std::string colunas, valores;
  for (const Json& c : con.execute("PRAGMA table_info(strategies)").rows) {
    const std::string nome = c["name"].get<std::string>();
    if (nome == "id") continue;
    colunas += (colunas.empty() ? "" : ", ") + nome;
    valores += (valores.empty() ? "" : ", ") + (nome == "hash" ? "s.hash || '-' || n.k" : "s." + nome);
  }
  // One statement makes all the copies by joining the strategy with a counted series. The series
  // starts at 1 before the bound is looked at, so `n` must be at least 1. The first parameter is
  // the bound and the second the strategy.
  con.execute("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < ?) "
              "INSERT INTO strategies(" + colunas + ") SELECT " + valores +
                  " FROM strategies s, n WHERE s.id = ?",
              {n, sid});
  con.commit();
}

// A factory of one approved strategy with a 2,000-character note and `n` copies of it.
int64_t fabrica_de_copias(Databank& b, int n) {
  const int64_t f = b.create_run("f", "EURUSD", "H1");
  // The list holds `n` + 1 strategies, the original included. The long note is there for its size:
  // it makes the list's length easy to estimate, at a little over 2,000 bytes a row.
  copiar_estrategia(b, b.add_strategy(f, "h", genoma_rsi(), "APROVADO", Json{{"nota", std::string(2'000, 'x')}}), n);
  return f;
}

// What a child process of short memory received of the application's answer to `p`, its body's
// pieces compared with `inteira` as they came, none kept: the status, the bytes, whether they
// were `inteira`'s ("iguais"), the pieces after the first, and the body's form ("gzip" or "plana").
struct RecebidaNoFilho {
  int status = 0;
  std::size_t lidos = 0, pedacos = 0;
  std::string iguais, forma, dito;
};
// The comparison happens inside the child, piece by piece, because keeping the answer would need
// the very memory that is missing. A line of plain values comes back and is taken apart here.
RecebidaNoFilho recebida_no_filho(Aplicacao& app, const Pedido& p, const std::string& inteira) {
  RecebidaNoFilho r;
  r.dito = no_filho_com_memoria_curta([&] {
    Resposta resposta = app.atender(p);
    const bool gzip = resposta.corpo.empty() && !resposta.corpo_gzip.empty();
    // A reference and not a copy, since the first piece would otherwise be held twice while memory
    // is short.
    const std::string& primeiro = gzip ? resposta.corpo_gzip : resposta.corpo;
    std::size_t lidos = primeiro.size(), pedacos = 0;
    bool iguais = inteira.compare(0, lidos, primeiro) == 0;
    if (resposta.status == 200 && resposta.resto_do_corpo)
      resposta.resto_do_corpo([&](std::string&& t) {
        // The earlier verdict is tested first. Once a piece has differed, nothing more is
        // compared, so the position cannot run past the end of the expected text, where `compare`
        // would throw.
        iguais = iguais && inteira.compare(lidos, t.size(), t) == 0;
        lidos += t.size();
        ++pedacos;
        return true;
      });
    // The order of these values is the order in which they are read back below. The start of the
    // body comes last because it may contain spaces; it is kept for the failure messages.
    return std::to_string(resposta.status) + " " + std::to_string(lidos) + " " +
           (iguais ? "iguais" : "diferentes") + " " + std::to_string(pedacos) + " " +
           (gzip ? "gzip" : "plana") + " " + resposta.corpo.substr(0, 300);
  });
  std::istringstream campos(r.dito);
  campos >> r.status >> r.lidos >> r.iguais >> r.pedacos >> r.forma;
  r.dito = r.dito.substr(0, 400);
  return r;
}

// A list far larger than the memory left to the program is still answered to a client without
// gzip, whole and byte for byte the list read whole, for it holds a few slices at a time (the
// memory is capped just above what the program holds before the list, in a child process).
TEST_F(Resultados, APlainListLargerThanTheMemoryLeftIsAnsweredWhole) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator ends the process when memory runs out instead of throwing";
#endif
  const int64_t f = fabrica_de_copias(*bank(), 40'000);
  Opcoes o = opcoes();
  o.da_mesma_conta = [](const Pedido&) { return true; };
  auto app = create_app(std::move(o));
  // Made in the parent before the child starts, so its size is part of what the program already
  // holds and does not count against the memory left for the answer.
  const std::string inteira = texto_da_lista(*app, f, "", "retdd");
  ASSERT_GT(inteira.size(), std::size_t{80} << 20);  // well over what the child may take
  const RecebidaNoFilho r = recebida_no_filho(*app, pedido_da_lista(f), inteira);
  ASSERT_EQ(r.status, 200) << r.dito;
  EXPECT_EQ(r.lidos, inteira.size());
  EXPECT_EQ(r.iguais, "iguais");
  EXPECT_EQ(r.forma, "plana");
  EXPECT_GT(r.pedacos, 50u);  // written as it was read, not at once
}

// Over the wire, the list of more than one slice goes in chunks, plain or in gzip, and the
// connection goes on to the next request; an HTTP/1.0 client gets it up to the close; a range and
// a short list go with their length. Every form holds the list read whole.
TEST_F(Resultados, ThePlainListGoesInChunksAndTheConnectionGoesOn) {
  int64_t f = 0, curta = 0;
  {
    auto b = bank();
    f = b->create_run("f", "EURUSD", "H1");
    curta = b->create_run("g", "EURUSD", "H1");
    const int64_t sid = estrategia(*b, f, "h", "APROVADO", Json{{"nota", std::string(300, 'x') + " ação"}});
    // With the original that is 1,501 rows, enough for the list to need more than one slice. The
    // note has characters outside ASCII, so lengths in characters and in bytes differ.
    copiar_estrategia(*b, sid, 1'500);
    for (int i = 0; i < 5; ++i)
      estrategia(*b, curta, "c" + std::to_string(i), "APROVADO", Json{{"retdd", i}});
  }
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  const auto alvo = [](int64_t run) { return "/api/runs/" + std::to_string(run) + "/strategies"; };
  const std::string inteira = json_texto(test_lista_de_uma_vez(s.app(), f, "", "retdd"));
  const std::string pequena = json_texto(test_lista_de_uma_vez(s.app(), curta, "", "retdd"));
  ASSERT_GT(inteira.size(), 400u * 300u);
  // The range counts both its ends, so bytes 100 to 299 are 200 bytes from position 100. Chunks
  // are expected just for the long list asked for whole; the others know their length beforehand.
  const struct {
    const char* label;
    int64_t run;
    std::vector<std::pair<std::string, std::string>> cab;
    int status;
    bool em_blocos;  // chunked, several chunks, no length
    std::string corpo;
  } casos[] = {
      {"plain", f, {}, 200, true, inteira},
      {"gzip", f, {{"Accept-Encoding", "gzip"}}, 200, true, inteira},
      {"a range", f, {{"Range", "bytes=100-299"}}, 206, false, inteira.substr(100, 200)},
      {"a list of one slice", curta, {}, 200, false, pequena},
      {"a list of one slice in gzip", curta, {{"Accept-Encoding", "gzip"}}, 200, false, pequena},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.label);
    // A connection of its own for each case, used for the list and then for a second request. If
    // the end of the first answer were marked wrongly, the second could not be read.
    teste::Conexao con(s.porta());
    ASSERT_TRUE(con.enviar(teste::pedido_http("GET", alvo(c.run), s.porta(), c.cab)));
    const teste::Recebida r = con.receber();
    ASSERT_EQ(r.status, c.status) << r.corpo.substr(0, 300);
    EXPECT_EQ(r.em_blocos, c.em_blocos);
    EXPECT_TRUE(r.inteira);
    // The two ways of marking the end exclude each other: a chunked answer carries no length, and
    // the others must have one.
    EXPECT_EQ(r.cabecalho("Content-Length").has_value(), !c.em_blocos);
    if (c.em_blocos) EXPECT_GT(r.blocos, 2);
    const bool z = r.cabecalho("Content-Encoding") == "gzip";
    EXPECT_EQ(z, !c.cab.empty() && c.cab[0].first == "Accept-Encoding");
    EXPECT_EQ(z ? quarnet::testing::inflar_gzip(r.corpo) : r.corpo, c.corpo);
    // In pieces or whole, the gzip form's own bytes.
    if (z) EXPECT_TRUE(r.corpo == gzip_da_lista(s.app(), c.run, "", "retdd").value()) << r.corpo.size();
    // The same connection answers the next request.
    ASSERT_TRUE(con.enviar(teste::pedido_http("GET", "/api/health", s.porta())));
    EXPECT_EQ(con.receber().status, 200);
  }
  // HTTP/1.0 knows no chunks: the body goes as it is, plain or in gzip, and the close ends it.
  const std::string gzip = gzip_da_lista(s.app(), f, "", "retdd").value();
  for (const bool z : {false, true}) {
    SCOPED_TRACE(z ? "HTTP/1.0, gzip" : "HTTP/1.0");
    teste::Conexao con(s.porta());
    // Keep-alive is asked for on purpose. Without chunks or a length the close is the only mark of
    // the end, so the server has to close all the same and say so.
    ASSERT_TRUE(con.enviar("GET " + alvo(f) + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(s.porta()) +
                           (z ? "\r\nAccept-Encoding: gzip" : "") + "\r\nConnection: keep-alive\r\n\r\n"));
    std::string tudo;
    char buf[65536];
    for (ssize_t n; (n = ::recv(con.fd(), buf, sizeof buf, 0)) > 0;)
      tudo.append(buf, static_cast<std::size_t>(n));
    const std::size_t fim = tudo.find("\r\n\r\n");
    ASSERT_NE(fim, std::string::npos) << tudo.substr(0, 300);
    // Header names may be written in either case, so the head is lowered once and searched in
    // small letters.
    const std::string cabeca = py::lower(tudo.substr(0, fim));
    EXPECT_EQ(cabeca.rfind("http/1.1 200 ", 0), 0u) << cabeca;
    EXPECT_NE(cabeca.find("connection: close"), std::string::npos) << cabeca;
    EXPECT_EQ(cabeca.find("transfer-encoding"), std::string::npos) << cabeca;
    EXPECT_EQ(cabeca.find("content-length"), std::string::npos) << cabeca;
    EXPECT_EQ(cabeca.find("content-encoding: gzip") != std::string::npos, z) << cabeca;
    EXPECT_TRUE(tudo.compare(fim + 4, std::string::npos, z ? gzip : inteira) == 0) << tudo.size() - fim - 4;
  }
}

// A client that reads a long plain list slowly holds the program to a few slices of it: the rest
// is made as the client takes it, never queued whole. The private memory (the bank's mapped pages
// left out) is sampled as the chunks come; the client compares them with the list read whole
// (made first) and keeps nothing.
TEST_F(Resultados, APlainListReadSlowlyHoldsAFewSlicesInMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in its quarantine";
#endif
  const int64_t f = fabrica_de_copias(*bank(), 60'000);
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  const std::string inteira = texto_da_lista(s.app(), f, "", "retdd");
  ASSERT_GT(inteira.size(), std::size_t{160} << 20);
  // Reads the process's own private memory in kB from the kernel's status file. The name and its
  // colon are 8 characters; the number after them is parsed up to the unit. If the line is missing
  // the result is 0.
  const auto privada_kb = [] {
    std::ifstream st("/proc/self/status");
    std::string linha;
    while (std::getline(st, linha))
      if (linha.rfind("RssAnon:", 0) == 0) return std::stoul(linha.substr(8));
    return 0ul;
  };
  // Measured once the expected list is in memory, so that its more than 160 MB belong to the
  // starting point and not to what the answer costs.
  const unsigned long antes_kb = privada_kb();
  unsigned long pico_kb = antes_kb;
  teste::Conexao con(s.porta());
  const std::string alvo = "/api/runs/" + std::to_string(f) + "/strategies";
  ASSERT_TRUE(con.enviar(teste::pedido_http("GET", alvo, s.porta())));
  // The chunks read as they come, a little at a time, and compared with the list.
  std::string buf;
  char b[32768];
  int leituras = 0;
  // Takes 32 KiB at most and then pauses, which keeps the reader behind the writer. Memory is
  // sampled at every eighth read, so that reading the status file does not set the pace.
  const auto ler = [&] {
    const ssize_t n = ::recv(con.fd(), b, sizeof b, 0);
    if (n <= 0) return false;
    buf.append(b, static_cast<std::size_t>(n));
    if (++leituras % 8 == 0) pico_kb = std::max(pico_kb, privada_kb());
    std::this_thread::sleep_for(std::chrono::microseconds(500));  // a slower reader than the list's writer
    return true;
  };
  std::size_t fim;
  while ((fim = buf.find("\r\n\r\n")) == std::string::npos) ASSERT_TRUE(ler());
  ASSERT_EQ(buf.rfind("HTTP/1.1 200 ", 0), 0u) << buf.substr(0, 300);
  const std::string cabeca = py::lower(buf.substr(0, fim));
  buf.erase(0, fim + 4);
  std::size_t lidos = 0;
  bool iguais = true;
  // Compares a part of the buffer with the same stretch of the expected list and moves on. The
  // caller then drops it, so the client itself holds little.
  const auto comparar = [&](std::size_t de, std::size_t n) {
    iguais = iguais && inteira.compare(lidos, n, buf, de, n) == 0;
    lidos += n;
  };
  // Not being chunked is already a failure, but the body is still read by its length, so that the
  // memory check below has its say as well.
  if (cabeca.find("transfer-encoding: chunked") == std::string::npos) {
    ADD_FAILURE() << "not chunked: " << cabeca;
    const auto cl = cabeca.find("content-length: ");
    ASSERT_NE(cl, std::string::npos);
    const std::size_t total = std::stoul(cabeca.substr(cl + 16));
    while (lidos < total) {
      if (buf.empty()) ASSERT_TRUE(ler());
      const std::size_t n = std::min(buf.size(), total - lidos);
      comparar(0, n);
      buf.erase(0, n);
    }
  }
  // Skipped if the body was already read by its length. Otherwise it goes on until a chunk of size
  // zero, which ends a chunked body.
  for (bool ultimo = lidos > 0; !ultimo;) {
    std::size_t linha;
    while ((linha = buf.find("\r\n")) == std::string::npos) ASSERT_TRUE(ler());
    // The size comes first, in hexadecimal, on a line of its own. A whole chunk is that line, its
    // line break, the data and another break: for "a" that is 1 + 2 + 10 + 2 = 15 bytes, and the
    // buffer must hold them before the chunk is compared.
    const std::size_t n = std::stoul(buf.substr(0, linha), nullptr, 16);
    while (buf.size() < linha + 2 + n + 2) ASSERT_TRUE(ler());
    comparar(linha + 2, n);
    buf.erase(0, linha + 2 + n + 2);
    ultimo = n == 0;
  }
  EXPECT_EQ(lidos, inteira.size());
  EXPECT_TRUE(iguais);
  // Far below the list itself (a few slices in the writing and 8 MiB in the queue).
  EXPECT_LT((pico_kb - antes_kb) << 10, inteira.size() / 2)
      << "the list is " << (inteira.size() >> 20) << " MiB";
}

// Clients that ask for a long list and read nothing hold its pieces up to their window each, and
// the answers held for them all stay within the server's budget (give or take a piece being handed
// on): those that stopped reading give way to new answers, so a fresh list is answered whole
// meanwhile, as is any other route, while a slow but steady reader beside them is never taken for
// one that stopped; once those clients go, nothing stays held.
TEST_F(Resultados, AnswersHeldForClientsThatDoNotReadAreBoundedInAll) {
  const int64_t f = fabrica_de_copias(*bank(), 12'000);
  constexpr std::size_t kTeto = std::size_t{80} << 20;
  // Limits for this server alone: 80 MiB for the answers held, and a reading rate of 16 KiB a
  // second under which a client counts as stopped.
  Prazos p;
  p.teto_das_respostas = kTeto;
  p.taxa_de_leitura = 16 << 10;  // the slow reader below keeps well above it
  ServidorDeTeste s(opcoes(), sem_backup_diario, p);
  const std::string alvo = "/api/runs/" + std::to_string(f) + "/strategies";
  const std::string inteira = texto_da_lista(s.app(), f, "", "retdd");
  std::atomic<bool> fim{false};
  std::atomic<std::size_t> maior{0};
  // Samples the bytes held every 2 ms for the whole test and keeps the highest. Just this thread
  // writes the maximum, so reading and storing it in two steps loses nothing.
  std::thread medir([&] {
    while (!fim) {
      maior = std::max(maior.load(), transporte::Retida::em_uso());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<std::unique_ptr<teste::Conexao>> parados;
  std::vector<pollfd> ps;
  // Each list is over 24 MB, so twelve of them could never fit in the budget of 80 MiB together.
  // The requests are sent and nothing is read.
  for (int i = 0; i < 12; ++i) {
    parados.push_back(std::make_unique<teste::Conexao>(s.porta()));
    ASSERT_TRUE(parados.back()->enviar(teste::pedido_http("GET", alvo, s.porta())));
    ps.push_back(pollfd{parados.back()->fd(), POLLIN, 0});
  }
  // Every one of them has had its answer begin.
  ASSERT_TRUE(quarnet::testing::ate_que([&] {
    // Waits for the answers to begin without taking a byte, since reading would make these clients
    // active again. A closed connection counts too: the server may already have given up on some
    // of them.
    if (::poll(ps.data(), ps.size(), 50) < 0) return false;
    return std::all_of(ps.begin(), ps.end(), [](const pollfd& q) { return (q.revents & (POLLIN | POLLHUP)) != 0; });
  }));
  // They have taken nothing for long enough to count as stopped, however slowly their lists are
  // made: those stopped hold half of what one program may hold.
  ASSERT_TRUE(quarnet::testing::ate_que([] { return transporte::Retida::de_quem_parou() >= kTeto / 4; }))
      << transporte::Retida::de_quem_parou() << " bytes of stopped clients, "
      << transporte::Retida::em_uso() << " held";
  // A reader taking 64 KiB a second, 16 KiB at a time, beside them, and fresh lists read whole.
  std::atomic<bool> basta{false}, cortada{false};
  std::atomic<std::size_t> lidos{0};
  // Reads 16 KiB every quarter of a second, 64 KiB a second, which is four times the rate that
  // counts as stopped. An end of the data before it is told to finish means the server cut it off.
  std::thread leitor([&] {
    teste::Conexao c(s.porta());
    c.enviar(teste::pedido_http("GET", alvo, s.porta()));
    char b[16384];
    while (!basta) {
      const ssize_t n = ::recv(c.fd(), b, sizeof b, 0);
      if (n <= 0) {
        cortada = true;
        return;
      }
      lidos += static_cast<std::size_t>(n);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  // Three whole lists one after the other while the stopped clients are still connected. Each
  // needs room in the budget, which has to come from those clients.
  for (int i = 0; i < 3; ++i) {
    const teste::Recebida r = s.get(alvo);
    EXPECT_EQ(r.status, 200) << r.corpo.substr(0, 200);
    EXPECT_TRUE(r.corpo == inteira) << r.corpo.size() << " bytes of " << inteira.size();
  }
  EXPECT_EQ(s.get("/api/health").status, 200);
  basta = true;
  leitor.join();
  EXPECT_FALSE(cortada.load()) << "the slow reader was closed after " << lidos.load() << " bytes";
  EXPECT_LE(maior.load(), kTeto + transporte::TETO_DA_VAZAO);
  // Closing the connections must give back what was held for them. It may take the server a moment
  // to notice, so the zero is waited for.
  parados.clear();
  EXPECT_TRUE(quarnet::testing::ate_que([] { return transporte::Retida::em_uso() == 0; }))
      << transporte::Retida::em_uso() << " bytes still held";
  fim = true;
  medir.join();
}

// A factory of `n` strategies whose notes are random hexadecimal text, each its own: a list whose
// gzip form is about half its text.
int64_t fabrica_pouco_compressivel(Databank& b, int n) {
  const int64_t f = fabrica_de_copias(b, n);
  // 1,600 random bytes written in hexadecimal make 3,200 characters, each carrying half a byte of
  // chance, so compression can bring them to about 1,600 bytes and no further. The value is drawn
  // for each row, so rows do not repeat one another either.
  b.con().execute(
      "UPDATE strategies SET metrics_json = json_set(metrics_json, '$.nota', hex(randomblob(1600))) "
      "WHERE run_id = ?",
      {f});
  b.con().commit();
  return f;
}

// A client that takes gzip and a list whose gzip form is far larger than the memory left to the
// program: answered whole all the same, in the gzip form's own bytes, for the pieces go as they
// are compressed and none of the answer is held whole (in a child process, its memory capped just
// above what it holds before the list).
TEST_F(Resultados, AGzipListLargerThanTheMemoryLeftGoesInPieces) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator ends the process when memory runs out instead of throwing";
#endif
  int64_t f = 0;
  {
    auto b = bank();
    f = fabrica_pouco_compressivel(*b, 40'000);
  }
  Opcoes o = opcoes();
  o.da_mesma_conta = [](const Pedido&) { return true; };
  auto app = create_app(std::move(o));
  // The expected bytes are the compressed form itself and not the text, so the child can compare
  // the pieces without inflating them.
  const std::string inteira = gzip_da_lista(*app, f, "", "retdd").value();
  ASSERT_GT(inteira.size(), std::size_t{64} << 20);  // well over what the child may take
  Pedido p = pedido_da_lista(f);
  p.cabecalhos.emplace_back("Accept-Encoding", "gzip");
  const RecebidaNoFilho r = recebida_no_filho(*app, p, inteira);
  ASSERT_EQ(r.status, 200) << r.dito;
  EXPECT_EQ(r.lidos, inteira.size());
  EXPECT_EQ(r.iguais, "iguais");
  EXPECT_EQ(r.forma, "gzip");
  EXPECT_GT(r.pedacos, 50u);  // compressed and handed on as it was read, not at once
}

// A delete answers the rows it really deleted: ids the bank does not hold and repeats count
// nothing, in either route; the portfolios that lost members are named once.
TEST_F(Resultados, DeleteCountsTheRowsReallyDeleted) {
  int64_t f, a, b_, c_;
  {
    auto b = bank();
    f = b->create_run("f");
    a = estrategia(*b, f, "a", "APROVADO", Json::object());
    b_ = estrategia(*b, f, "b", "APROVADO", Json::object());
    c_ = estrategia(*b, f, "c", "APROVADO", Json::object());
    b->con().execute("INSERT INTO portfolios(id, run_id, name, created_at) VALUES (4, ?, 'P4', 't')", {f});
    b->con().execute("INSERT INTO portfolio_members(portfolio_id, strategy_id) VALUES (4, ?)", {b_});
    b->con().commit();
  }
  // Builds a list of 5,000 ids the bank does not have, followed by each real one twice. Counting
  // the ids received, or the real ones with their repeats, would give another number than the rows
  // deleted.
  const auto lista = [](std::vector<int64_t> reais) {
    Json ids = Json::array();
    for (int64_t i = 0; i < 5000; ++i) ids.push_back(1000000 + i);  // not in the bank
    for (int64_t r : reais) {
      ids.push_back(r);
      ids.push_back(r);  // twice
    }
    return Json{{"ids", ids}}.dump();
  };
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  const auto fabrica = s.post_json("/api/runs/" + std::to_string(f) + "/strategies/delete", lista({a}));
  ASSERT_EQ(fabrica.status, 200) << fabrica.corpo;
  EXPECT_EQ(fabrica.json()["deleted"], 1);
  EXPECT_EQ(fabrica.json()["remaining"], 2);
  const auto global = s.post_json("/api/strategies/delete", lista({b_, c_}));
  ASSERT_EQ(global.status, 200) << global.corpo;
  EXPECT_EQ(global.json()["deleted"], 2);
  // Portfolio 4 lost one member and is named once, although that member was in the list twice.
  EXPECT_EQ(global.json()["portfolios_afetados"], Json::array({4}));
  EXPECT_EQ(contar("SELECT COUNT(*) FROM strategies"), 0);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM portfolio_members"), 0);
  const auto nada = s.post_json("/api/strategies/delete", lista({}));
  EXPECT_EQ(nada.json()["deleted"], 0);
}

// A factory's deletion by status reads the list, backs up and deletes on one bank connection.
TEST_F(Resultados, DeletingAFactorysListOpensTheBankOnce) {
  int64_t f;
  {
    auto b = bank();
    f = b->create_run("f");
    estrategia(*b, f, "a", "APROVADO", Json::object());
    estrategia(*b, f, "b", "RESULTADO", Json::object());
  }
  Opcoes o = opcoes();
  o.da_mesma_conta = [](const Pedido&) { return true; };
  auto app = create_app(std::move(o));
  // The order of the two bodies matters: the first takes the approved strategy and leaves the
  // other for the second, so each deletes exactly one row.
  for (const char* corpo : {R"({"status": "APROVADO"})", R"({"all": true})"}) {
    SCOPED_TRACE(corpo);
    Pedido p;
    p.metodo = "POST";
    p.caminho = "/api/runs/" + std::to_string(f) + "/strategies/delete";
    p.cabecalhos = {{"Host", "127.0.0.1:8770"}, {"Content-Type", "application/json"}};
    p.cliente_ip = p.servidor_ip = "127.0.0.1";
    p.corpo = corpo;
    // The request goes straight to the application, so the openings counted between here and the
    // check are those of this deletion.
    const uint64_t antes = Databank::test_aberturas();
    const Resposta r = app->atender(p);
    EXPECT_EQ(Databank::test_aberturas() - antes, 1u);
    ASSERT_EQ(r.status, 200) << r.corpo;
    EXPECT_EQ(py::loads(r.corpo)["deleted"], 1);
  }
  EXPECT_EQ(contar("SELECT COUNT(*) FROM strategies"), 0);
  EXPECT_FALSE(backups().empty());
}

}  // namespace
}  // namespace quarnet::app::server

namespace quarnet::app::server {
namespace {

// The text of a gzip body, which must inflate whole.
std::string sem_gzip(const std::string& z) {
  // An empty result fails the test by itself, so a body that did not inflate is not taken for an
  // empty list.
  std::string out = quarnet::testing::inflar_gzip(z);
  EXPECT_FALSE(out.empty());
  return out;
}

// The strategies list written as it is read answers the bytes the list read whole gave, plain and
// in gzip, on a varied factory: every status, ties and missing values in each order column,
// archived rows, unreadable rows, profit factors of the older yardstick withheld, non-ASCII
// text, stored metrics of every odd shape, and enough rows for many pieces of the compressed answer.
TEST_F(Resultados, TheListWrittenAsItIsReadIsTheListReadWhole) {
  int64_t f;
  {
    auto b = bank();
    f = b->create_run("f", "EURUSD", "H1");
    const int64_t outra = b->create_run("g", "GBPUSD", "M15");
    // A fixed seed, so that the varied rows are the same from one run to the next and a difference
    // found can be looked into.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> dez(0, 9);
    const char* status[] = {"APROVADO", "RESULTADO", "PULADO", "REPROVADO", "APROVADO"};
    std::vector<int64_t> arquivar;
    for (int i = 0; i < 900; ++i) {
      Json m = Json::object();
      // Few distinct values, so that the order columns tie often; some missing.
      if (dez(rng) != 0) m["retdd"] = dez(rng) / 2.0;
      // One row in ten or so has no such figure. Together with the few distinct values this gives
      // both ties and gaps, where the order of the two ways of writing the list could part.
      if (dez(rng) != 0) m["pf"] = 1.0 + dez(rng) / 4.0;
      m["net"] = dez(rng) * 10.0;
      m["pf_em_dolar"] = dez(rng) > 2;
      if (dez(rng) > 5) m["pf_is"] = 1.25;  // a key of the older yardstick, withheld with pf
      if (dez(rng) == 3) m["remedida_status"] = "FALHOU", m["remedida_etapa"] = "stability";
      m["nota"] = std::string(dez(rng) * 60, 'x') + "ação é três";
      m["n_trades"] = dez(rng) == 0 ? 0 : 10 + dez(rng);
      AddStrategyOptions opt;
      opt.rule = "COMPRA quando o RSI(14) cai abaixo de 30";
      if (dez(rng) > 6) opt.daily = Json{{"2024-01-02", 1.5}, {"2024-01-03", -0.25}};
      // Every seventh strategy goes to the other factory and must not appear, and every eleventh
      // is archived afterwards. The five statuses take turns, approved twice in each round.
      const int64_t id =
          b->add_strategy(i % 7 == 0 ? outra : f, "h" + std::to_string(i), genoma_rsi(), status[i % 5], m, opt);
      if (i % 11 == 0) arquivar.push_back(id);
    }
    Json ids = Json::array();
    for (int64_t id : arquivar) ids.push_back(id);
    b->arquivar(ids);
  }
  {
    // One row the bank cannot read.
    sqlite::Connection con(banco_);
    // The last row of this factory gets metrics cut off in the middle, as text that is not JSON.
    con.execute("UPDATE strategies SET metrics_json = '{\"pf\": 1.' WHERE id = (SELECT MAX(id) FROM strategies WHERE run_id = ?)",
                {f});
    // Stored metrics as older versions or other hands left them, each on a few rows of every
    // status: the members the row reads missing, null, repeated, escaped, nested or of another
    // type; NaN and the infinities; non-ASCII text; values that are not objects; text after the
    // value (unreadable).
    const char* estranhas[] = {
        "",
        "{}",
        R"({"motor_versao": null, "pf_em_dolar": null, "remedida_status": null, "remedida_etapa": null})",
        R"({"pf": NaN, "motor_versao": 2, "pf_em_dolar": false, "dd": -Infinity, "pf_oos": Infinity})",
        R"({"is_oos": {"pf_is": 1, "motor_versao": 9}, "motor_versao": [2], "lista": [1, {"a": null}], "pf_em_dolar": true})",
        R"({"a\u00e7\u00e3o": "tr\u00eas", "motor_versao": 2, "remedida_status": "FALH\u004fU", "remedida_etapa": "oos2", "pf_em_dolar": 1})",
        R"({"motor_versao": 1, "pf_em_dolar": false, "motor_versao": 3, "pf_em_dolar": true, "pf_em_dolar": 0})",
        R"({"motor_\u0076ersao": 3, "pf\u005fem_dolar": true, "remedida_\u0073tatus": "FALHOU", "remedida_etapa": 7})",
        "  {\n \"motor_versao\" : \"3\" ,\t\"pf\" : 1.5 , \"is_oos.pf_is\": [] }  ",
        R"({"motor_versao": 123456789012345678901234567890, "pf_em_dolar": 1e400, "oos2.pf_oos2": -0.0})",
        R"({"nota": "a\"b\\c\n\u00e9\ud83d\ude00 \ud800", "pf_em_dolar": "", "motor_versao": true, "pf_is": 1E+2})",
        "{\"sem_escape\": \"a\xc3\xa7\xc3\xa3o \xe2\x82\xac\", \"motor_versao\": 2.7, \"pf_oos2\": null}",
        R"({"remedida_status": "FALHOU", "remedida_etapa": "", "motor_versao": "x", "pf_em_dolar": [0]})",
        "[1, 2]",
        "[]",
        "0",
        "3.5",
        "null",
        R"("texto")",
        R"({"pf": 1.5} x)",
        R"({"pf": 1.5, "nota": "sem fim)",
        R"({"pf": 1.5, "nota": "\q"})",
    };
    // The odd texts are laid over the first 200 rows in rotation. There are 22 of them, so each
    // lands on nine rows or more, and since 22 is not a multiple of 5 they meet different
    // statuses.
    const auto ids = con.execute("SELECT id FROM strategies WHERE run_id = ? ORDER BY id LIMIT 200", {f}).rows;
    for (std::size_t i = 0; i < ids.size(); ++i)
      con.execute("UPDATE strategies SET metrics_json = ? WHERE id = ?",
                  {std::string(estranhas[i % std::size(estranhas)]), ids[i]["id"]});
    // A missing value in the database is another case than the text `null`, which is one of the
    // texts above.
    con.execute("UPDATE strategies SET metrics_json = NULL WHERE id = ?", {ids[3]["id"]});
    con.commit();
  }
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  // The last status belongs to no row and gives an empty list; the last order is not a known
  // column. Both must agree between the ways of writing, like the ordinary ones.
  for (const char* status : {"", "APROVADO", "PULADO", "NENHUM"}) {
    for (const char* ordem : {"retdd", "pf", "net", "n_trades", "outra"}) {
      SCOPED_TRACE(std::string(status) + " by " + ordem);
      // The same list is got in three ways: through the route, written as it is read, and
      // compressed. The first is the reference for the other two.
      const std::string landed = teste::lista_pela_rota(s, f, status, ordem);
      EXPECT_EQ(texto_da_lista(s.app(), f, status, ordem), landed);
      EXPECT_EQ(sem_gzip(gzip_da_lista(s.app(), f, status, ordem).value()), landed);
      // Checks the test's own data: the unfiltered list must be over 1 MiB, four times 256 KiB, or
      // it would pass without being cut into many pieces.
      if (*status == 0) EXPECT_GT(landed.size(), 4u * (256u << 10)) << "fewer pieces than meant";
    }
  }
}

}  // namespace
}  // namespace quarnet::app::server
