// Portfolio rows, reports with their cache and stored metrics, the metrics queue's task, and the
// routes that show portfolios, over real HTTP on a temporary bank filled through the bank's own
// operations and hourly price files written here.
#include "quarnet/app/server/portfolio_relatorio.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quarnet/app/server/internos.hpp"
#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/factory/bank/hub/copias.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/sqlite/connection.hpp"

namespace quarnet::app::server {
namespace {

namespace fs = std::filesystem;
namespace gn = factory::genome;
using factory::bank::AddStrategyOptions;
using factory::bank::Databank;
using py::Json;
using teste::sem_backup_diario;
using teste::ServidorDeTeste;

// ---- rows ----------------------------------------------------------------------------------------

TEST(LinhaPortfolio, ShapesTheBankRowInPlace) {
  // The language is set before the table below is built, because the table reads i18n::t as it is
  // filled; the phrase linha_portfolio gives back has to be in that same language.
  i18n::definir_idioma("pt");
  // The stored, language-free form of a reason. linha_portfolio must turn it into the phrase of
  // the current language, while a plain text such as "KeyError: 'x'" has to come through as it is.
  const std::string frase = i18n::congelar_frase("erro.portfolio_vazio");
  struct Caso {
    const char* nome;
    Json row;
    // The number shown: origem_pid when it holds a non-zero value, else the row's own id. Id 40
    // with origem_pid 12 gives 12; with origem_pid null or 0 it gives 40.
    int64_t numero;
    const char* symbol;
    Json contexto;
    // The member count that picks the wording of the rule; a row without n_members counts as 0.
    int64_t n;
    // Compared only when the row carries metrics_erro. For the row with nothing but an id this
    // value goes unused, and the test requires instead that the key is not added.
    Json erro;
  };
  const Json ctx{{"symbol", "EURUSD"}, {"timeframe", "H1"}};
  // Only a context_json that parses to an object with members yields a context. Null, empty text,
  // broken JSON, JSON null and a list all come out as an empty object, with symbol and timeframe
  // as empty text.
  const Caso casos[] = {
      {"a readable context", {{"id", 40}, {"context_json", ctx.dump()}, {"n_members", 3}}, 40, "EURUSD", ctx, 3, nullptr},
      {"context null", {{"id", 40}, {"context_json", nullptr}, {"n_members", 1}}, 40, "", Json::object(), 1, nullptr},
      {"context empty text", {{"id", 40}, {"context_json", ""}}, 40, "", Json::object(), 0, nullptr},
      {"context not JSON", {{"id", 40}, {"context_json", "{nao"}}, 40, "", Json::object(), 0, nullptr},
      {"context JSON null", {{"id", 40}, {"context_json", "null"}}, 40, "", Json::object(), 0, nullptr},
      {"context empty object", {{"id", 40}, {"context_json", "{}"}}, 40, "", Json::object(), 0, nullptr},
      {"context a list", {{"id", 40}, {"context_json", "[1]"}}, 40, "", Json::object(), 0, nullptr},
      {"a Central copy", {{"id", 40}, {"origem_pid", 12}}, 12, "", Json::object(), 0, nullptr},
      {"origem_pid null", {{"id", 40}, {"origem_pid", nullptr}}, 40, "", Json::object(), 0, nullptr},
      {"origem_pid 0", {{"id", 40}, {"origem_pid", 0}}, 40, "", Json::object(), 0, nullptr},
      {"a frozen reason", {{"id", 40}, {"metrics_erro", frase}}, 40, "", Json::object(), 0,
       i18n::t("erro.portfolio_vazio")},
      {"a plain reason", {{"id", 40}, {"metrics_erro", "KeyError: 'x'"}}, 40, "", Json::object(), 0, "KeyError: 'x'"},
      {"no reason", {{"id", 40}, {"metrics_erro", nullptr}}, 40, "", Json::object(), 0, nullptr},
      {"only an id", {{"id", 40}}, 40, "", Json::object(), 0, Json()},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // linha_portfolio writes into its argument, so each case works on a copy; c.row stays as the
    // bank gave it and is what the checks on metrics_erro and context_json look at.
    Json row = c.row;
    Json& devolvida = linha_portfolio(row);
    EXPECT_EQ(&devolvida, &row) << "the very row given";
    EXPECT_EQ(row["portfolio"], true);
    EXPECT_EQ(row["numero"], c.numero);
    EXPECT_EQ(row["symbol"], c.symbol);
    EXPECT_EQ(row["timeframe"], c.contexto.empty() ? "" : "H1");
    EXPECT_EQ(row["contexto"], c.contexto);
    EXPECT_EQ(row["rule"], i18n::tn("port.regra", c.n));
    if (c.row.contains("metrics_erro")) {
      EXPECT_EQ(row["metrics_erro"], c.erro);
    } else {
      EXPECT_FALSE(row.contains("metrics_erro"));
    }
    if (c.row.contains("context_json")) {
      EXPECT_EQ(row["context_json"], c.row["context_json"]) << "kept as text";
    }
  }
  // Keeps the rule checks above meaningful: if one and two members read the same, a wrong count
  // could pass unnoticed.
  EXPECT_NE(i18n::tn("port.regra", 1), i18n::tn("port.regra", 2));
}

// A task held at its start until released, recording what it ran.
struct TarefaPresa {
  // Guards both solta and feitos, which the worker and the test thread share.
  std::mutex mu;
  std::condition_variable cv;
  bool solta = false;
  std::vector<int64_t> feitos;
  // The id is recorded before the wait, so a non-empty feitos tells the test that the task has
  // begun. The wait gives the mutex up, which lets the test read feitos meanwhile, and a call made
  // after soltar passes straight through because the predicate already holds.
  void operator()(int64_t pid) {
    std::unique_lock<std::mutex> g(mu);
    feitos.push_back(pid);
    cv.wait(g, [&] { return solta; });
  }
  // The flag changes under the lock, so a task that has just found it false cannot miss the
  // wake-up; the notice goes out after the lock is released, sparing the woken thread a second
  // wait.
  void soltar() {
    {
      std::lock_guard<std::mutex> g(mu);
      solta = true;
    }
    cv.notify_all();
  }
};

// The worker is held inside its first task for most of the test. That freezes the queue in a known
// state, one id running and the others waiting, so the marks on the rows do not depend on timing.
TEST(Acompanhar, OffersPendingRowsAndMarksThoseTheQueueHolds) {
  TarefaPresa tarefa;
  int threads = 0;
  // The second argument is how the queue starts a worker, replaced here to count the starts. The
  // thread is detached and reaches `tarefa` by reference, so the test must call soltar and wait
  // with aguardar before its locals go away.
  auto fila = FilaDeMetricas::criar([&](int64_t pid) { tarefa(pid); }, [&](std::function<void()> corpo) {
    ++threads;
    std::thread(std::move(corpo)).detach();
  });
  Json vazia = Json::array();
  EXPECT_EQ(&acompanhar(*fila, vazia), &vazia);
  EXPECT_EQ(threads, 0) << "an empty list starts no worker";

  // The queue already holds 3 (being computed) and 4 (queued by a route), whatever their states.
  fila->enfileirar(std::vector<int64_t>{3, 4});
  // Waits until the worker is inside the task for 3. The lock is taken anew on each turn,
  // otherwise the task could not get the mutex to record its id.
  while (true) {
    std::lock_guard<std::mutex> g(tarefa.mu);
    if (!tarefa.feitos.empty()) break;
  }
  const auto estado = [](int64_t id, const char* e) { return Json{{"id", id}, {"metricas_estado", e}}; };
  Json linhas = Json::array({estado(1, "pendente"), estado(3, "pendente"), estado(4, "ok"), estado(5, "erro"),
                             estado(6, "vazio"), estado(7, "pendente")});
  acompanhar(*fila, linhas);
  // Row 3 is marked because the queue already holds it, rows 1 and 7 because they were pending and
  // have just been offered. Row 4 keeps "ok" although the queue holds it: only a pending state is
  // replaced.
  const char* esperados[] = {"calculando", "calculando", "ok", "erro", "vazio", "calculando"};
  for (std::size_t i = 0; i < linhas.size(); ++i) {
    SCOPED_TRACE(linhas[i].dump());
    EXPECT_EQ(linhas[i]["metricas_estado"], esperados[i]);
  }
  EXPECT_EQ(fila->calculando(), (std::set<int64_t>{1, 3, 4, 7})) << "only pending rows are offered, 3 once";

  // After the stop a pending row the queue does not hold stays pending.
  fila->encerrar(0.01);
  Json depois = Json::array({estado(8, "pendente")});
  acompanhar(*fila, depois);
  EXPECT_EQ(depois[0]["metricas_estado"], "pendente");
  tarefa.soltar();
  EXPECT_TRUE(fila->aguardar(60));
  std::lock_guard<std::mutex> g(tarefa.mu);
  // Ids 4, 1 and 7 were still waiting when the queue was stopped, so they are dropped and only the
  // task already running gets to finish.
  EXPECT_EQ(tarefa.feitos, (std::vector<int64_t>{3}));
}

// ---- reports over real HTTP -----------------------------------------------------------------------

class Portfolios : public app::teste::ComPasta {
 protected:
  // The base SetUp comes first, as the paths here are built on its `dir`. The price file gets 60 *
  // 24 = 1440 hourly bars, as many days as the default window of estrategia has: 31 in January and
  // 29 in February 2020.
  void SetUp() override {
    ComPasta::SetUp();
    banco_ = (dir / "databank.sqlite").string();
    i18n::definir_idioma("pt");
    csv_ = (dir / "precos.csv").string();
    teste::escrever_onda_h1(csv_, 60 * 24);
  }
  Opcoes opcoes() const { return Opcoes{.database = banco_}; }
  // Each call opens the bank file again, so the checks read what was really stored rather than the
  // state of an object kept by the test.
  std::unique_ptr<Databank> bank() const { return std::make_unique<Databank>(banco_); }

  static Json cruzamento(const char* direcao = "long") { return gn::to_dict(*teste::cruzamento(direcao)); }
  // A strategy over the price file `csv` (the shared one when empty) for the window of its context;
  // `extra` members join the context.
  int64_t estrategia(Json extra = Json::object(), const std::string& csv = "", const char* direcao = "long") {
    auto b = bank();
    // The factory is created with the first strategy and shared by the later ones; 0 means none
    // yet. portfolio() uses the same field, so a test has to add a strategy or set fabrica_ before
    // calling it.
    if (!fabrica_) fabrica_ = b->create_run("Fabrica A");
    AddStrategyOptions o;
    o.context = Json{{"csv_path", csv.empty() ? csv_ : csv}, {"symbol", "EURUSD"}, {"timeframe", "H1"},
                     {"date_from", "2020-01-01"}, {"date_to", "2020-02-29"}};
    // Runs after the defaults, so a member of `extra` replaces a default of the same name:
    // {"symbol", ""} yields a strategy without a symbol, while "exec" is simply added.
    for (auto it = extra.begin(); it != extra.end(); ++it) o.context[it.key()] = it.value();
    // The counter gives each strategy its own text here, since many tests add the very same
    // crossover more than once.
    return b->add_strategy(fabrica_, "h" + std::to_string(++n_), cruzamento(direcao), "APROVADO", Json::object(), o);
  }
  int64_t portfolio(const std::vector<int64_t>& ids, const std::string& nome = "P") {
    return bank()->create_portfolio(fabrica_, nome, ids);
  }
  Json linha(int64_t pid) const { return bank()->get_portfolio(pid); }
  // The bank answers null both when no report is stored and when the stored one no longer matches
  // the members' price files, so this tells whether the cache can be used, not merely whether a
  // row exists.
  bool em_cache(int64_t pid) const { return !bank()->get_portfolio_report(pid).is_null(); }
  static std::string rota(int64_t pid, const std::string& resto = "") {
    return "/api/portfolios/" + std::to_string(pid) + resto;
  }

  std::string banco_, csv_;
  int64_t fabrica_ = 0;
  int n_ = 0;
};

TEST_F(Portfolios, TheDefaultViewIsCachedWithItsMetricsAndOtherViewsNever) {
  const int64_t a = estrategia(Json{{"exec", {{"capital", 2500.0}}}});
  const int64_t b = estrategia(Json{{"exec", {{"capital", 1000.0}}}}, "", "short");
  const int64_t pid = portfolio({a, b}, "Par");
  ServidorDeTeste s(opcoes(), sem_backup_diario);

  struct Caso {
    const char* query;
    bool guardado;
    // The limits the report should declare, or null when none is in force. A pause_d given with
    // pausa_k 0 limits nothing, so "?teto=0&pausa_k=0&pausa_d=5" still counts as the default view
    // and is cached.
    Json gestao;
  };
  const Caso casos[] = {
      {"?janela=longa", false, nullptr},
      {"?janela=longo", true, nullptr},  // any other value: the common window
      {"?teto=3", false, Json{{"teto", 3}, {"pausa_k", 0}, {"pausa_d", 0}}},
      {"?pausa_k=2&pausa_d=1", false, Json{{"teto", 0}, {"pausa_k", 2}, {"pausa_d", 1}}},
      {"?teto=0&pausa_k=0&pausa_d=5", true, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.query);
    {
      // Start from a portfolio with nothing cached.
      sqlite::Connection con(banco_);
      // The report and the metrics on the row are both cleared; what an earlier case stored would
      // otherwise make a view that is not cached look as if it were. The connection closes with
      // this block, before the server is asked.
      con.execute("DELETE FROM portfolio_reports");
      con.execute("UPDATE portfolios SET metrics_json = NULL, membros_sig = NULL, metrics_at = NULL");
      con.commit();
    }
    const auto r = s.get(rota(pid, "/report") + c.query);
    ASSERT_EQ(r.status, 200) << r.corpo;
    const Json rep = r.json();
    EXPECT_EQ(rep["gestao_ativa"], c.gestao);
    EXPECT_EQ(rep["contexto"]["janela_longa"], std::string(c.query) == "?janela=longa");
    EXPECT_EQ(em_cache(pid), c.guardado);
    EXPECT_EQ(linha(pid)["metricas_estado"], c.guardado ? "ok" : "pendente") << "metrics stored with the cache only";
  }

  const Json rep = s.get(rota(pid, "/report")).json();
  // The differing capitals are listed in ascending order, 1000 before 2500, whereas the opening
  // balance follows member order: the first member has 2500, and so does the account.
  EXPECT_EQ(rep["contexto"]["capitais_divergentes"], Json::array({1000.0, 2500.0}));
  EXPECT_EQ(rep["money"]["start_balance"], 2500.0) << "the first member's capital";
  const Json& h = rep["strategy"];
  EXPECT_EQ(h["id"], pid);
  EXPECT_EQ(h["direction"], "portfolio");
  EXPECT_EQ(h["name"], "Par");
  EXPECT_EQ(h["member_ids"], Json::array({a, b}));
  EXPECT_EQ(h["rule"], i18n::tn("port.regra", 2));
  EXPECT_EQ(h["numero"], pid);
  // Maps each member's id, as text, to the number it is shown under. These strategies are no
  // copies, so each maps to itself.
  EXPECT_EQ(rep["numeros"], (Json{{std::to_string(a), a}, {std::to_string(b), b}}));
  EXPECT_EQ(rep["correlation"]["ids"], Json::array({a, b}));
  EXPECT_GT(rep["n_trades"].get<int64_t>(), 0);
  const Json row = linha(pid);
  // The row's figures are stored along with the cached report, so the two must agree.
  EXPECT_EQ(row["n_trades"], rep["n_trades"]);

  // Renamed after caching: the cache is served under the new name.
  bank()->rename_portfolio(pid, "Novo nome");
  EXPECT_EQ(s.get(rota(pid, "/report")).json()["strategy"]["name"], "Novo nome");
}

TEST_F(Portfolios, ACentralCopyIsShownUnderItsSourcesNumbers) {
  const int64_t a = estrategia(), b = estrategia(Json::object(), "", "short");
  const int64_t origem = portfolio({a, b}, "Origem");
  int64_t copia = 0;
  {
    auto bk = bank();
    copia = factory::bank::hub::copiar_portfolio(*bk, origem, *factory::bank::hub::hub_run_id(*bk, true));
    // The copy is committed here by the caller, before the bank is closed, so that the server's
    // own connection can see it.
    bk->con().commit();
  }
  ASSERT_NE(copia, origem);
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  const auto r = s.get(rota(copia, "/report"));
  ASSERT_EQ(r.status, 200) << r.corpo;
  const Json rep = r.json();
  EXPECT_EQ(rep["strategy"]["id"], copia);
  EXPECT_EQ(rep["strategy"]["numero"], origem);
  std::vector<int64_t> copias, numeros;
  for (const Json& id : rep["strategy"]["member_ids"]) {
    copias.push_back(id.get<int64_t>());
    // The numbers are collected in the order of member_ids, so the comparison below also proves
    // that the copy keeps the order of its source.
    numeros.push_back(rep["numeros"][std::to_string(id.get<int64_t>())].get<int64_t>());
  }
  EXPECT_NE(copias, (std::vector<int64_t>{a, b})) << "the copy's members are copies";
  EXPECT_EQ(numeros, (std::vector<int64_t>{a, b})) << "each shown under its source's number";
  Json linha_da_copia = linha(copia);
  EXPECT_EQ(linha_portfolio(linha_da_copia)["numero"], origem);
}

TEST_F(Portfolios, TheCacheIsMissedOnceAMembersPriceFileChanges) {
  const std::string proprio = (dir / "outro.csv").string();
  teste::escrever_onda_h1(proprio, 60 * 24);
  // Only the second strategy reads its own file. Changing that one file must be enough to drop the
  // cache of the whole portfolio, though the first member's prices stay the same.
  const int64_t a = estrategia(), b = estrategia(Json::object(), proprio);
  const int64_t pid = portfolio({a, b});
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  const Json antes = s.get(rota(pid, "/report")).json();
  ASSERT_TRUE(em_cache(pid));

  teste::escrever_onda_h1(proprio, 60 * 24, 1.3);
  // The file time is pushed 5 seconds ahead so that the change shows even when both writes fall
  // within the resolution of the file system's clock.
  fs::last_write_time(proprio, fs::last_write_time(proprio) + std::chrono::seconds(5));
  // No request has been made since the file changed: the bank itself finds the cache stale when it
  // is read, and the row's state turns to pending by the same check.
  EXPECT_FALSE(em_cache(pid));
  EXPECT_EQ(linha(pid)["metricas_estado"], "pendente");
  const Json depois = s.get(rota(pid, "/report")).json();
  EXPECT_NE(depois["trades"], antes["trades"]) << "assembled again on the new prices";
  EXPECT_TRUE(em_cache(pid));
  EXPECT_EQ(linha(pid)["metricas_estado"], "ok");

  // A pending row whose cache is still valid is refreshed from the cache.
  {
    sqlite::Connection con(banco_);
    // Clears only the members' signature on the row. The stored report stays valid, so the next
    // request has to bring the row back to "ok" while serving the same trades.
    con.execute("UPDATE portfolios SET membros_sig = NULL WHERE id = ?", {pid});
    con.commit();
  }
  EXPECT_EQ(linha(pid)["metricas_estado"], "pendente");
  EXPECT_EQ(s.get(rota(pid, "/report")).json()["trades"], depois["trades"]);
  EXPECT_EQ(linha(pid)["metricas_estado"], "ok");
}

// The route compresses the cache while it writes its answer: the stored bytes are the ones the
// bank stores for the same report in one go (the text spans many of the pieces it is written in).
TEST_F(Portfolios, TheCacheStoredBesideTheAnswerIsTheBanksOwn) {
  const int64_t pid = portfolio({estrategia(), estrategia(Json::object(), "", "short"), estrategia()});
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  ASSERT_EQ(s.get(rota(pid, "/report")).status, 200);
  // Reads the compressed column directly, going round the bank, because the test compares stored
  // bytes and not the report they unpack to.
  const auto blob = [&] {
    sqlite::Connection con(banco_);
    return con.execute("SELECT report_zlib FROM portfolio_reports WHERE portfolio_id = ?", {pid})
        .first()["report_zlib"];
  };
  const Json guardado = blob();
  ASSERT_TRUE(guardado.is_binary());
  const Json rep = bank()->get_portfolio_report(pid);
  ASSERT_TRUE(rep.is_object());
  // 2 << 16 is 131072 bytes. A shorter text might fit in too few pieces to exercise compression
  // across their borders.
  ASSERT_GT(py::dumps(rep).size(), std::size_t{2} << 16);
  // Overwrites the route's entry with the bank's own compression of the same report; the blob read
  // next must match the one kept from before.
  bank()->set_portfolio_report(pid, rep);
  EXPECT_EQ(blob(), guardado);
}

// The route compresses its answer for a client that takes gzip while the cache is stored: the bytes
// sent are the ones the transport sends for the plain answer, cached or not, and a range still cuts
// the plain answer.
TEST_F(Portfolios, TheAnswerCompressedBesideTheCacheIsTheTransportsOwn) {
  const int64_t pid = portfolio({estrategia(), estrategia(Json::object(), "", "short")});
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  // Drops the report alone. The metrics on the portfolio's row stay, which is enough here because
  // these cases look only at the answer and the cache.
  const auto esquecer = [&] {
    sqlite::Connection con(banco_);
    con.execute("DELETE FROM portfolio_reports");
    con.commit();
  };
  esquecer();
  const auto simples = s.get(rota(pid, "/report"));
  ASSERT_EQ(simples.status, 200);
  const std::string plano = simples.corpo;
  // The expected bytes come from compressing the plain answer in one go, so the comparison below
  // is byte for byte and not just on the unpacked text.
  const std::string comprimido = *gzip_da_resposta(plano);
  struct Caso {
    const char* nome;
    bool em_cache;
    std::vector<std::pair<std::string, std::string>> cabecalhos;
    int status;
    std::string corpo;
    const char* codificacao;
  };
  // The order matters: the cached case relies on the report left by the case before it. In the
  // last case "bytes=0-9" includes both ends, so ten bytes come back with status 206, uncompressed
  // although the client takes gzip.
  const Caso casos[] = {
      {"uncached, gzip", false, {{"Accept-Encoding", "gzip, deflate"}}, 200, comprimido, "gzip"},
      {"cached, gzip", true, {{"Accept-Encoding", "gzip"}}, 200, comprimido, "gzip"},
      {"uncached, plain", false, {}, 200, plano, ""},
      {"uncached, gzip and a range",
       false,
       {{"Accept-Encoding", "gzip"}, {"Range", "bytes=0-9"}},
       206,
       plano.substr(0, 10),
       ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    if (!c.em_cache) esquecer();
    // Confirms the starting state, without which a cached answer could pass for a freshly
    // compressed one.
    ASSERT_EQ(em_cache(pid), c.em_cache);
    const auto r = s.pedir("GET", rota(pid, "/report"), c.cabecalhos);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.cabecalho("Content-Encoding").value_or(""), c.codificacao);
    // EXPECT_TRUE on the comparison keeps a failure short: EXPECT_EQ would print both bodies, and
    // one of them may be binary.
    EXPECT_TRUE(r.corpo == c.corpo) << "the body differs (" << r.corpo.size() << " bytes)";
    EXPECT_TRUE(em_cache(pid));
  }
}

TEST_F(Portfolios, FailuresReachTheClientAndWriteNothing) {
  const std::string curto = (dir / "curto.csv").string();
  teste::escrever_onda_h1(curto, 60 * 24);
  const std::string some = (dir / "some.csv").string();
  teste::escrever_onda_h1(some, 60 * 24);
  const int64_t base = estrategia();
  // The server sets the language of the settings: the expected texts are read after it starts.
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  struct Caso {
    const char* nome;
    std::vector<int64_t> membros;
    int status;
    std::string detalhe;
  };
  // The common window runs from the latest start to the earliest end. 2020-04-01 to 2020-02-29 is
  // empty; 2020-02-10 to 2020-02-29 is 19 days, under the minimum of 30. In the last case
  // 2020-03-02 to 2020-04-15 is 44 days and passes both checks, but the prices have ended by then,
  // hence 400 and not 409.
  std::vector<Caso> casos = {
      {"a price file that is gone", {base, estrategia(Json::object(), some)}, 409, i18n::t("erro.dados_originais")},
      {"no common period",
       {base, estrategia(Json{{"date_from", "2020-04-01"}, {"date_to", "2020-06-01"}})},
       409,
       i18n::t("port.erro.sem_periodo_comum", Json{{"ini", "2020-04-01"}, {"fim", "2020-02-29"}})},
      {"a window under 30 days",
       {base, estrategia(Json{{"date_from", "2020-02-10"}, {"date_to", "2020-04-01"}})},
       409,
       i18n::t("port.erro.janela_curta",
               Json{{"dias", "19"}, {"ini", "2020-02-10"}, {"fim", "2020-02-29"}, {"minimo", "30"}})},
      {"a member's prices end before the window",
       {estrategia(Json{{"date_from", "2020-01-01"}, {"date_to", "2020-04-15"}}, curto),
        estrategia(Json{{"date_from", "2020-03-02"}, {"date_to", "2020-06-01"}})},
       400,
       i18n::t("erro.janela_sem_barra")},
  };
  // Removed only after the strategy over it is in the bank, so it is the report that finds the
  // file gone.
  fs::remove(some);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const int64_t pid = portfolio(c.membros);
    const auto r = s.get(rota(pid, "/report"));
    EXPECT_EQ(r.status, c.status) << r.corpo;
    EXPECT_EQ(r.json()["detail"], c.detalhe);
    EXPECT_FALSE(em_cache(pid));
    EXPECT_EQ(linha(pid)["metricas_estado"], "pendente");
    // This is where the route and tarefa_metricas differ: the route tells the client and leaves
    // the row pending, while the task writes the reason on the row.
    EXPECT_TRUE(linha(pid)["metrics_erro"].is_null()) << "the route stores no reason";
  }
  for (const char* fim : {"/report", "/gestao"}) {
    SCOPED_TRACE(fim);
    // No portfolio has the id 999. Both routes answer as they would for a portfolio without
    // members, with the same phrase.
    const auto r = s.get(rota(999, fim));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["detail"], i18n::t("erro.portfolio_vazio"));
  }
}

TEST_F(Portfolios, ManagementStudyCapsTheAccountAndEachAsset) {
  const int64_t a = estrategia(), b = estrategia(Json::object(), "", "short");
  const int64_t sem_ativo = estrategia(Json{{"symbol", ""}});
  struct Caso {
    const char* nome;
    std::vector<int64_t> membros;
    Json ativos;
    std::size_t n_por_ativo;
  };
  // Caps per asset are studied only when the members trade more than one asset. Two on EURUSD give
  // an empty list; "?" and EURUSD give five entries, with caps 1 to 5.
  const Caso casos[] = {
      {"one asset", {a, b}, Json::array({"EURUSD"}), 0},
      {"a member without a symbol trades under ?", {a, sem_ativo}, Json::array({"?", "EURUSD"}), 5},
  };
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const int64_t pid = portfolio(c.membros);
    const auto r = s.get(rota(pid, "/gestao"));
    ASSERT_EQ(r.status, 200) << r.corpo;
    const Json g = r.json();
    std::vector<std::string> chaves;
    // The keys are compared as a sequence, so their order in the answer is checked as well as
    // their names.
    for (auto it = g.begin(); it != g.end(); ++it) chaves.push_back(it.key());
    EXPECT_EQ(chaves, (std::vector<std::string>{"capital", "ativos", "n_membros", "contexto", "sem_teto", "por_teto",
                                                "por_ativo"}));
    EXPECT_EQ(g["capital"], 1000.0);
    EXPECT_EQ(g["ativos"], c.ativos);
    EXPECT_EQ(g["n_membros"], 2);
    EXPECT_EQ(g["contexto"]["n_membros"], 2);
    // A cap of 0 stands for no cap, the baseline the capped runs are set against.
    EXPECT_EQ(g["sem_teto"]["teto"], 0);
    std::vector<int64_t> tetos;
    for (const Json& x : g["por_teto"]) tetos.push_back(x["teto"].get<int64_t>());
    EXPECT_EQ(tetos, (std::vector<int64_t>{2, 3, 4, 5, 6, 8, 10, 15}));
    ASSERT_EQ(g["por_ativo"].size(), c.n_por_ativo);
    for (std::size_t i = 0; i < c.n_por_ativo; ++i) EXPECT_EQ(g["por_ativo"][i]["teto_ativo"], i + 1);
    EXPECT_TRUE(em_cache(pid)) << "the study's report is the cached default view";
  }
}

TEST_F(Portfolios, DetailAndMetricsNow) {
  const int64_t a = estrategia(), b = estrategia();
  const int64_t pid = portfolio({a, b}, "");
  ServidorDeTeste s(opcoes(), sem_backup_diario);

  const auto m = s.post_json(rota(pid, "/metricas"), "");
  ASSERT_EQ(m.status, 200) << m.corpo;
  const Json row = m.json();
  EXPECT_EQ(row["metricas_estado"], "ok") << "the bank row with the fresh metrics";
  EXPECT_FALSE(row["metrics_json"].is_null());
  EXPECT_FALSE(row.contains("portfolio")) << "not shaped as a list row";

  const Json d = s.get(rota(pid)).json();
  EXPECT_EQ(d["id"], pid);
  EXPECT_EQ(d["name"], linha(pid)["name"]);
  ASSERT_EQ(d["members"].size(), 2u);
  EXPECT_EQ(d["members"][0]["id"], a);
  EXPECT_EQ(d["n_members"], 2);

  // Unlike the report, the detail of an id that names nothing is no error: the answer is a stub
  // with a name made from the id and no members.
  const Json sumido = s.get(rota(998)).json();
  EXPECT_EQ(sumido, (Json{{"id", 998}, {"name", "Portfólio 998"}, {"members", Json::array()}}));

  // A portfolio that lost its last member: 404 and no reason stored.
  const int64_t so = portfolio({estrategia()});
  // Deleting the strategy leaves the portfolio in place with no members, a state create_portfolio
  // is not used to reach here.
  bank()->delete_strategy(bank()->portfolio_members(so)[0]["id"].get<int64_t>());
  const auto vazio = s.post_json(rota(so, "/metricas"), "");
  EXPECT_EQ(vazio.status, 404);
  EXPECT_EQ(vazio.json()["detail"], i18n::t("erro.portfolio_vazio"));
  EXPECT_TRUE(linha(so)["metrics_erro"].is_null());
  // "{" is not valid JSON. Getting 404 for the unknown portfolio, and not a parsing error, shows
  // that the body was ignored.
  EXPECT_EQ(s.post_json(rota(0, "/metricas"), "{").status, 404) << "no body is read";
}

TEST_F(Portfolios, TheQueuesTaskStoresReasonsAndAnErrorIsNotQueuedAgain) {
  const std::string some = (dir / "some.csv").string();
  teste::escrever_onda_h1(some, 60 * 24);
  const int64_t boa = estrategia();
  const int64_t sem_dados = portfolio({boa, estrategia(Json::object(), some)}, "Sem dados");
  fs::remove(some);
  int64_t ruim = 0;
  {
    auto b = bank();
    AddStrategyOptions o;
    o.context = Json{{"csv_path", csv_}, {"date_from", "2020-01-01"}, {"date_to", "2020-02-29"}};
    // "nada" is not a usable list of genes, so this member fails for a reason other than its price
    // data and takes the task's general error path.
    ruim = b->add_strategy(fabrica_, "ruim", Json{{"genes", "nada"}}, "APROVADO", Json::object(), o);
  }
  const int64_t genoma_ruim = portfolio({boa, ruim}, "Genoma ruim");
  const int64_t pendente = portfolio({boa, estrategia()}, "Pendente");

  // The tasks run directly in the test's thread and before the server starts, so the reasons are
  // already stored when the list is first requested.
  tarefa_metricas(banco_, sem_dados);
  tarefa_metricas(banco_, genoma_ruim);
  tarefa_metricas(banco_, 999);  // gone: nothing happens
  // Stored frozen, not as a finished text, which is what lets the list further down show it
  // through i18n::t.
  EXPECT_EQ(linha(sem_dados)["metrics_erro"], i18n::congelar_frase("erro.dados_originais"));
  const std::string outro = linha(genoma_ruim)["metrics_erro"].get<std::string>();
  EXPECT_NE(outro.find(": "), std::string::npos) << outro;
  // rfind with position 0 looks only at the start of the text, so this checks that the reason does
  // not begin with '{'.
  EXPECT_NE(outro.rfind('{', 0), 0u) << "a failure of another kind is no frozen phrase: " << outro;

  ServidorDeTeste s(opcoes(), sem_backup_diario);
  // Asking for the list is also what queues the pending rows: "Pendente" comes back as
  // "calculando", and the wait below lets its task finish before the row is read again.
  const auto lista = s.get("/api/portfolios");
  ASSERT_EQ(lista.status, 200) << lista.corpo;
  std::map<int64_t, Json> por_id;
  for (const Json& r : lista.json()) por_id[r["id"].get<int64_t>()] = r;
  EXPECT_EQ(por_id[sem_dados]["metricas_estado"], "erro");
  EXPECT_EQ(por_id[sem_dados]["metrics_erro"], i18n::t("erro.dados_originais")) << "read in the reader's language";
  EXPECT_EQ(por_id[genoma_ruim]["metricas_estado"], "erro");
  EXPECT_EQ(por_id[pendente]["metricas_estado"], "calculando");
  EXPECT_EQ(por_id[pendente]["run_name"], "Fabrica A");
  const auto fila = s.app().metricas();
  EXPECT_EQ(fila->calculando().count(sem_dados), 0u) << "a stored error is not queued again";
  ASSERT_TRUE(fila->aguardar(60));
  EXPECT_EQ(linha(pendente)["metricas_estado"], "ok");
  EXPECT_EQ(linha(sem_dados)["metricas_estado"], "erro");
}

TEST_F(Portfolios, TheGlobalDeleteQueuesThePortfoliosThatLostMembers) {
  const int64_t x = estrategia(), y = estrategia(), z = estrategia();
  // Only p2 and p4 contain y, so they alone lose a member when it is deleted and must be reported
  // and computed again.
  const int64_t p1 = portfolio({x}), p2 = portfolio({x, y}), p3 = portfolio({z}), p4 = portfolio({y, z});
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  const auto r = s.post_json("/api/strategies/delete", "{\"ids\": [" + std::to_string(y) + "]}");
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.json()["portfolios_afetados"], Json::array({p2, p4}));
  ASSERT_TRUE(s.app().metricas()->aguardar(60));
  // The first element spells out std::pair so that the type of the list can be deduced; the others
  // may then be plain braces. p1 and p3 stay pending because nothing here asks for the list, which
  // would have queued them.
  for (const auto& [pid, estado] : {std::pair{p1, "pendente"}, {p2, "ok"}, {p3, "pendente"}, {p4, "ok"}}) {
    SCOPED_TRACE(pid);
    EXPECT_EQ(linha(pid)["metricas_estado"], estado);
  }
}

TEST_F(Portfolios, AllPortfoliosLeavesOutTheCentralsOwn) {
  const int64_t a = estrategia();
  const int64_t da_fabrica = portfolio({a}, "Da fabrica");
  int64_t sem_fabrica = 0, da_central = 0;
  {
    auto b = bank();
    const int64_t apagada = b->create_run("Outra");
    AddStrategyOptions o;
    o.context = Json{{"csv_path", csv_}};
    const int64_t s2 = b->add_strategy(apagada, "s2", cruzamento(), "APROVADO", Json::object(), o);
    sem_fabrica = b->create_portfolio(apagada, "Orfao", {s2});
    // The Central is a run with hub set to 1, inserted directly so that its id, 90, is known. That
    // flag is what must keep its portfolio off the list.
    b->con().execute("INSERT INTO runs(id, name, created_at, hub) VALUES (90, '__hub__', 't', 1)");
    b->con().commit();
    const int64_t s3 = b->add_strategy(90, "s3", cruzamento(), "APROVADO", Json::object(), o);
    da_central = b->create_portfolio(90, "Central", {s3});
  }
  {
    // A factory gone from under its portfolio (as an older build could leave it).
    sqlite::Connection con(banco_);
    // Without this the update could be refused, as no run has the id 4242. The setting belongs to
    // this connection alone and ends with it.
    con.execute("PRAGMA foreign_keys = OFF");
    con.execute("UPDATE portfolios SET run_id = 4242 WHERE id = ?", {sem_fabrica});
    con.commit();
  }
  ServidorDeTeste s(opcoes(), teste::sem_backup_nem_conversao);
  const Json lista = s.get("/api/portfolios").json();
  std::vector<int64_t> ids;
  for (const Json& r : lista) ids.push_back(r["id"].get<int64_t>());
  EXPECT_EQ(ids, (std::vector<int64_t>{sem_fabrica, da_fabrica})) << "newest first, the Central's left out";
  // The portfolio whose run is gone is still listed, with an empty factory name.
  EXPECT_EQ(lista[0]["run_name"], "");
  EXPECT_EQ(lista[1]["run_name"], "Fabrica A");
  EXPECT_EQ(lista[1]["portfolio"], true);
  EXPECT_EQ(lista[1]["rule"], i18n::tn("port.regra", 1));
  (void)da_central;
}

TEST_F(Portfolios, CorrelationOfTheNamedStrategies) {
  int64_t a = 0, b = 0, plana = 0;
  {
    auto bk = bank();
    fabrica_ = bk->create_run("F");
    // These strategies carry their daily results and no price file, which is all the correlation
    // needs.
    const auto com_dias = [&](const char* h, Json daily) {
      AddStrategyOptions o;
      o.daily = std::move(daily);
      return bk->add_strategy(fabrica_, h, cruzamento(), "APROVADO", Json::object(), o);
    };
    a = com_dias("a", Json{{"2020-01-01", 1.0}, {"2020-01-02", 2.0}, {"2020-01-03", -1.0}, {"2020-01-04", 3.0}});
    b = com_dias("b", Json{{"2020-01-01", 2.0}, {"2020-01-02", 4.1}, {"2020-01-03", -2.0}, {"2020-01-04", 5.0}});
    // A series that does not vary has no defined correlation with another; the route is expected
    // to give 0.0 for it.
    plana = com_dias("p", Json{{"2020-01-01", 1.0}, {"2020-01-02", 1.0}, {"2020-01-03", 1.0}, {"2020-01-04", 1.0}});
  }
  const std::string sa = std::to_string(a), sb = std::to_string(b), sp = std::to_string(plana);
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  struct Caso {
    std::string query;
    std::vector<int64_t> ids;
    std::vector<int64_t> livres;
    double max_corr;
  };
  // The first id is kept, and a later one only if its correlation does not exceed max_corr, 0.3 by
  // default. The figures of a and b correlate at about 0.99, so b drops out at 0.5 and stays at 1.
  // The flat series has 0.0: it stays at 0.3 and drops out at -0.1. Empty and blank parts of ids
  // are skipped.
  const Caso casos[] = {
      {"ids=", {}, {}, 0.3},
      {"ids=,%20,", {}, {}, 0.3},
      {"ids=" + sa, {a}, {a}, 0.3},
      {"ids=%20" + sa + ",," + sb + "&max_corr=0.5", {a, b}, {a}, 0.5},
      {"ids=" + sa + ",999," + sb + "&max_corr=1", {a, b}, {a, b}, 1.0},  // 999 names nothing: left out
      {"ids=" + sa + "," + sp, {a, plana}, {a, plana}, 0.3},
      {"ids=" + sa + "," + sp + "&max_corr=-0.1", {a, plana}, {a}, -0.1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.query);
    // The bank has a single run, yet 77 must answer just like 1: the strategies are chosen by ids
    // alone.
    for (const char* run : {"1", "77"}) {
      const auto r = s.get(std::string("/api/runs/") + run + "/correlation?" + c.query);
      ASSERT_EQ(r.status, 200) << r.corpo;
      const Json j = r.json();
      std::vector<std::string> chaves;
      for (auto it = j.begin(); it != j.end(); ++it) chaves.push_back(it.key());
      EXPECT_EQ(chaves, (std::vector<std::string>{"ids", "matrix", "uncorrelated", "max_corr"}));
      EXPECT_EQ(j["ids"], Json(c.ids));
      EXPECT_EQ(j["uncorrelated"], Json(c.livres));
      EXPECT_EQ(j["max_corr"], c.max_corr);
      ASSERT_EQ(j["matrix"].size(), c.ids.size());
      // The diagonal is 1.0 for the flat series too, although its correlation with the others is
      // given as 0.0.
      for (std::size_t i = 0; i < c.ids.size(); ++i) EXPECT_EQ(j["matrix"][i][i], 1.0);
    }
  }
  const Json ab = s.get("/api/runs/1/correlation?ids=" + sa + "," + sb).json()["matrix"][0][1];
  EXPECT_EQ(ab.get<double>(), std::round(ab.get<double>() * 1e4) / 1e4) << "4 decimals";
  EXPECT_EQ(s.get("/api/runs/1/correlation?ids=" + sa + "," + sp).json()["matrix"][0][1], 0.0);
  // A part that is not a whole number rejects the entire request and names the parameter, unlike
  // an unknown id such as 999, which is just left out.
  const auto ruim = s.get("/api/runs/1/correlation?ids=" + sa + ",x1");
  EXPECT_EQ(ruim.status, 422);
  EXPECT_NE(ruim.corpo.find("int_parsing"), std::string::npos) << ruim.corpo;
  EXPECT_NE(ruim.corpo.find(R"(["query","ids"])"), std::string::npos) << ruim.corpo;
}

}  // namespace
}  // namespace quarnet::app::server
