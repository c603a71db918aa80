// The portfolio creator's job: its start's refusals and filing, and whole runs on strategies of a
// temporary bank whose reports are rebuilt from a small price file.
#include <atomic>
#include <barrier>
#include <filesystem>
#include <set>
#include <thread>

#include "quarnet/app/jobs/banco_do_criador.hpp"
#include "quarnet/app/jobs/jobs_fixture.hpp"
#include "quarnet/app/jobs/runner.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/time.hpp"
#include "quarnet/sqlite/connection.hpp"

namespace jb = quarnet::app::jobs;
namespace bk = quarnet::factory::bank;
using quarnet::py::Json;

namespace {

// A runner whose hook after each kept portfolio runs what a test asks.
class Runner : public jb::JobRunner {
 public:
  using JobRunner::JobRunner;
  using JobRunner::work_criador;
  // Ends the workers here, while this class's part still exists: they call criador_guardou, which
  // uses both fields below, and by the time the base destructor runs those are gone and the
  // override no longer applies.
  ~Runner() override { shutdown(); }
  // Runs inside the job, in the middle of its work, so a hook that blocks holds the job live. It
  // is read without a lock and so is set before the start; left empty, nothing is run.
  std::function<void(jb::Job&, int64_t)> ao_guardar;
  // The ids in the order they were kept, including those that a cap displaced later. No lock
  // guards it, so tests read it once the job is over.
  std::vector<int64_t> guardados;

 protected:
  // The id is recorded before the hook runs, so the list already holds this portfolio when a hook
  // stops the job or deletes its bank.
  void criador_guardou(jb::Job& job, int64_t pid) override {
    guardados.push_back(pid);
    if (ao_guardar) ao_guardar(job, pid);
  }
};

// Runs in a temporary bank of strategies (banco_do_criador.hpp).
class Criador : public jb::teste::ComBanco {
 protected:
  // The base is set up first: the BancoDoCriador built here takes its database path and folder,
  // and its constructor at once writes the price file and creates a factory run.
  void SetUp() override {
    ComBanco::SetUp();
    fonte_ = std::make_unique<jb::teste::BancoDoCriador>(db_path(), dir.path());
  }
  int64_t estrategia(int i, Json daily, const std::string& caminho = "", bool antigo = false) {
    return fonte_->estrategia(i, std::move(daily), caminho, antigo);
  }
  static Json diario(int i) { return jb::teste::BancoDoCriador::diario(i); }
  // The strategies are numbered from 0: banco(6) makes strategies 0 to 5, each with the daily
  // results diario gives for its number.
  int64_t banco(int n) { return fonte_->banco(n); }
  int64_t banco_de(const std::vector<int64_t>& ids) { return fonte_->banco_de(ids); }
  int64_t n_colecoes() { return fonte_->n_colecoes(); }
  std::vector<int64_t> portfolios_do_banco(int64_t cid) { return fonte_->portfolios_do_banco(cid); }
  // A log that was never written reads as empty text, so a test can compare with "" to show that
  // nothing was logged.
  std::string erros() { return std::filesystem::exists(dir / "logs/erros.log") ? log() : ""; }

  std::unique_ptr<jb::teste::BancoDoCriador> fonte_;
};

// With sync set, start_criador returns when the job has ended, and its fields can be checked at
// once. Tests that need to act during the run set it back to false.
jb::CriadorArgs pedido(int64_t cid, int64_t kmin, int64_t kmax) {
  jb::CriadorArgs a;
  a.collection_id = cid;
  a.kmin = kmin;
  a.kmax = kmax;
  a.sync = true;
  return a;
}

TEST_F(Criador, RefusalsComeInOrderAndLeaveNothingBehind) {
  const int64_t um = banco(1);
  const int64_t vazio = banco_de({});
  // Each filter lacks its operator or its value, and the last one its metric too. The metric upi
  // comes twice and must be named once; "?" sorts before the letters, which gives "?, plato, upi".
  const Json sem_voto = Json::array({Json{{"metric", "upi"}, {"value", 1}}, Json{{"metric", "plato"}, {"value", 1}},
                                     Json{{"metric", "upi"}, {"op", "<"}}, Json{{"value", 2}}});
  struct Caso {
    const char* nome;
    int64_t cid, kmin, kmax;
    Json filtros;
    std::string chave;
    Json valores;
    int status;
  };
  // Several rows are wrong in more than one way and so fix the order of the checks. The cap row
  // asks for at least 2 from a bank of one strategy and must still be told of the cap; the last
  // row has a bad size, voteless filters and a missing bank, and only the size is reported. The
  // two small-bank rows differ in the key: n = 1 takes the singular phrase, n = 0 the plural.
  const Caso casos[] = {
      {"kmin 0", um, 0, 5, nullptr, "erro.criador_tamanho", {{"minimo", 0}, {"maximo", 5}}, 400},
      {"kmax below kmin", um, 3, 2, nullptr, "erro.criador_tamanho", {{"minimo", 3}, {"maximo", 2}}, 400},
      {"kmax above the portfolio cap", um, 2, 101, nullptr, "erro.criador_grande", {{"maximo", 100}}, 400},
      {"voteless filters, named once, sorted, '?' for no metric", um, 1, 2, sem_voto, "erro.criador_filtro_sem_voto",
       {{"metricas", "?, plato, upi"}}, 400},
      {"missing bank", 9999, 1, 2, nullptr, "erro.banco_id", {{"id", 9999}}, 404},
      {"one strategy, kmin 2", um, 2, 3, nullptr, "erro.criador_banco_pequeno.um",
       {{"banco", "fonte"}, {"n", 1}, {"minimo", 2}}, 400},
      {"empty bank", vazio, 1, 3, nullptr, "erro.criador_banco_pequeno.varios",
       {{"banco", "fonte"}, {"n", 0}, {"minimo", 1}}, 400},
      {"size before filters before bank", 9999, 0, 2, sem_voto, "erro.criador_tamanho", {{"minimo", 0}, {"maximo", 2}},
       400},
  };
  // Counted after the two source banks are made, so that a destination bank left behind by a
  // refused start would show as one more.
  const int64_t antes = n_colecoes();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Runner runner(db_path(), quarnet::platform::system_clock());
    auto a = pedido(c.cid, c.kmin, c.kmax);
    a.filters = c.filtros;
    // Even for a job that would run in the background, the refusal has to reach the caller as an
    // exception from the start itself.
    a.sync = false;
    try {
      runner.start_criador(a);
      ADD_FAILURE() << "accepted";
    } catch (const quarnet::i18n::ErroDeTela& e) {
      EXPECT_EQ(e.chave(), c.chave);
      EXPECT_EQ(e.valores(), c.valores);
      EXPECT_EQ(e.status(), c.status);
    }
    EXPECT_TRUE(runner.list().empty());
    EXPECT_EQ(n_colecoes(), antes);
  }
}

// The smallest run there can be: sizes 1 to 1 over one strategy give a single combination.
TEST_F(Criador, SingleMemberSizesOnAOneStrategyBankRunAndTheRecordIsACreators) {
  Runner runner(db_path(), quarnet::platform::system_clock());
  auto a = pedido(banco(1), 1, 1);
  // No cap given is not the same as no cap: the note must then report the default of 100.
  a.teto_guardados = std::nullopt;
  a.seed = std::nullopt;
  const auto job = runner.start_criador(a);
  EXPECT_EQ(job->id.size(), 12u);
  EXPECT_EQ(job->id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A creator belongs to no factory run and carries 0 in its place; the error log names such a job
  // "fabrica 0" for the same reason.
  EXPECT_EQ(job->run_id, 0);
  EXPECT_TRUE(job->criador);
  EXPECT_FALSE(job->continuous);
  EXPECT_GT(job->started_at, 0.0);
  EXPECT_EQ(jb::job_status_text(job->status), "pronto") << job->error;
  EXPECT_EQ(job->note_dados["teto"], 100);
  EXPECT_EQ(job->note_dados["testados"], 1);
  EXPECT_EQ(job->ended_at > 0.0, true);
}

// Six strategies in sizes 2 and 3 give 15 + 20 = 35 combinations, few enough for the run to try
// them all. The figures of 35 below come from this sum.
TEST_F(Criador, ExhaustiveRunKeepsPortfoliosQueuesThemAndRendersItsNote) {
  Runner runner(db_path(), quarnet::platform::system_clock());
  const int64_t fonte = banco(6);
  auto a = pedido(fonte, 2, 3);
  std::vector<std::vector<int64_t>> fila;
  // The ids come in slices, one call each; they are kept apart here and joined before the
  // comparison with the bank's portfolios.
  a.enfileirar = [&](const std::vector<int64_t>& ids) { fila.push_back(ids); };
  const auto job = runner.start_criador(a);
  ASSERT_EQ(jb::job_status_text(job->status), "pronto") << job->error;
  EXPECT_EQ(jb::job_phase_text(job->phase), "pronto");
  EXPECT_EQ(job->espaco_total, 35);
  EXPECT_EQ(job->n_mined, 35);
  EXPECT_TRUE(job->exhausted);
  EXPECT_EQ(job->stages, (std::vector<std::string>{"correlacao", "diario", "mescla", "filtros"}));
  EXPECT_EQ(job->n_stages, 4);
  const Json& nota = job->note_dados;
  EXPECT_EQ(nota["tipo"], "criador");
  EXPECT_EQ(nota["modo"], "exaustivo");
  EXPECT_EQ(nota["fim"], "esgotado");
  EXPECT_EQ(nota["banco"], job->dest_collection_name);
  {
    // Ended on its own: the bank has its plain name.
    const std::string marca = quarnet::i18n::t("cri.banco.nome_padrao", Json{{"data", "@"}});
    // The expected name is the phrase rendered with "@" where the date goes. What stands before
    // the "@" must open the name, whatever the language and the time of the run.
    const std::string nome = bk::Databank(db_path()).get_collection(job->dest_collection_id)["name"].get<std::string>();
    EXPECT_EQ(nome, job->dest_collection_name);
    EXPECT_TRUE(nome.starts_with(marca.substr(0, marca.find('@')))) << nome;
    // The length catches anything added to the plain name, such as a number or an unfinished mark:
    // the phrase without its "@", plus the 16 characters of a date and time.
    EXPECT_EQ(nome.size(), marca.size() - 1 + std::string("2026-01-01 00:00").size()) << nome;
  }
  EXPECT_EQ(nota["motor_antigo"], Json::array());
  int64_t mortes = 0;
  for (const auto& [k, v] : job->deaths.items()) mortes += v.get<int64_t>();
  // Each combination has one fate: it dies at a stage, is kept, or is refused by the cap. The
  // three must add up to all 35, so none is lost or counted twice.
  EXPECT_EQ(mortes + job->n_approved + nota["recusados_teto"].get<int64_t>(), 35);
  EXPECT_GT(job->n_approved, 0);
  // The kept portfolios are the destination bank's, each with its combination's strategies.
  const auto pids = portfolios_do_banco(job->dest_collection_id);
  EXPECT_EQ(static_cast<int64_t>(pids.size()), job->n_approved);
  std::vector<int64_t> na_fila;
  for (const auto& f : fila) na_fila.insert(na_fila.end(), f.begin(), f.end());
  // Compared as sets: the order in which portfolios are queued is not part of what is checked
  // here.
  EXPECT_EQ(std::set<int64_t>(na_fila.begin(), na_fila.end()), std::set<int64_t>(pids.begin(), pids.end()));
  {
    bk::Databank b(db_path());
    for (int64_t pid : pids) {
      const auto membros = b.portfolio_members(pid);
      EXPECT_GE(membros.size(), 2u);
      EXPECT_LE(membros.size(), 3u);
    }
  }
  EXPECT_EQ(job->diag_vivo.size(), 8u);
  EXPECT_EQ(job->diag_vivo["testados"], 35);
  // The same note in either language, rendered when read.
  quarnet::i18n::definir_idioma("pt");
  const std::string pt = job->as_dict()["note"];
  quarnet::i18n::definir_idioma("en");
  const std::string en = job->as_dict()["note"];
  EXPECT_NE(pt.find("combinações testadas (todas)"), std::string::npos) << pt;
  EXPECT_NE(en.find("combinations tested"), std::string::npos) << en;
  EXPECT_NE(en.find(job->dest_collection_name), std::string::npos) << en;
}

// With room for one, each newly kept portfolio pushes out the one before it. The hook's list
// therefore holds the whole succession, and its last id is the survivor.
TEST_F(Criador, CapOfOneKeepsTheBestAndDeletesTheDisplaced) {
  Runner runner(db_path(), quarnet::platform::system_clock());
  auto a = pedido(banco(6), 2, 3);
  a.teto_guardados = 1;
  const auto job = runner.start_criador(a);
  ASSERT_EQ(jb::job_status_text(job->status), "pronto") << job->error;
  const auto pids = portfolios_do_banco(job->dest_collection_id);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_EQ(pids[0], runner.guardados.back());
  EXPECT_EQ(job->n_approved, 1);
  EXPECT_GT(job->note_dados["recusados_teto"].get<int64_t>(), 0);
  EXPECT_EQ(job->note_dados["teto"], 1);
  bk::Databank b(db_path());
  // Written as i + 1 < size because size() - 1 would wrap around on an empty list. The last id is
  // left out, as it is the one still in the bank.
  for (std::size_t i = 0; i + 1 < runner.guardados.size(); ++i)
    EXPECT_TRUE(b.get_portfolio(runner.guardados[i]).is_null()) << runner.guardados[i];
}

TEST_F(Criador, SixtyKeptAreQueuedTwentyFiveAtATimeAndAFailedCallEndsTheQueueingOnly) {
  const int64_t fonte = banco(8);
  for (const bool falha : {false, true}) {
    SCOPED_TRACE(falha);
    Runner runner(db_path(), quarnet::platform::system_clock());
    // Strategies in sizes 2, 3 and 4 out of eight: 28 + 56 + 70 = 154, more than enough to fill
    // the cap of 60.
    auto a = pedido(fonte, 2, 4);  // 154 combinations
    a.teto_guardados = 60;
    std::vector<std::size_t> fatias;
    a.enfileirar = [&](const std::vector<int64_t>& ids) {
      // The size is noted before the throw, so the call that fails is counted as well.
      fatias.push_back(ids.size());
      if (falha) throw std::runtime_error("fila fechada");
    };
    const auto job = runner.start_criador(a);
    ASSERT_EQ(jb::job_status_text(job->status), "pronto") << job->error;
    ASSERT_EQ(job->n_approved, 60);
    // Sixty ids go out as 25, 25 and 10. When the first call throws, no second one is made, yet
    // the job still ends ready with its 60 portfolios.
    const std::vector<std::size_t> esperado = falha ? std::vector<std::size_t>{25} : std::vector<std::size_t>{25, 25, 10};
    EXPECT_EQ(fatias, esperado);
  }
}

// The number of threads may change how fast the job goes and nothing else: deaths, note, figures
// and the chosen portfolios, in their order, must be equal. The cap, the correlation limit and the
// filters are there so that the refusals are compared too.
TEST_F(Criador, SameJobOnOneAndOnEightThreads) {
  const int64_t fonte = banco(8);
  struct Saida {
    Json deaths, nota, diag;
    int64_t n_mined, n_approved;
    std::vector<std::vector<int64_t>> portfolios;
  };
  std::vector<Saida> saidas;
  for (const int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    Runner runner(db_path(), quarnet::platform::system_clock());
    runner.set_stage_threads(threads);
    auto a = pedido(fonte, 2, 4);
    a.teto_guardados = 5;
    a.max_corr = 0.6;
    a.filters = Json::array({Json{{"metric", "trades"}, {"op", ">"}, {"value", 12}}, Json{{"metric", "lucro"}, {"op", ">"}, {"value", -300}}});
    const auto job = runner.start_criador(a);
    ASSERT_EQ(jb::job_status_text(job->status), "pronto") << job->error;
    Saida s{job->deaths, job->note_dados, job->diag_vivo, job->n_mined, job->n_approved, {}};
    // Both runs file a bank in the same database, so the names differ by the minute or by an added
    // number. The name and the two timings below are the only values taken out before comparing.
    s.nota.erase("banco");
    s.diag.erase("ms_por_combo");
    s.diag.erase("preparo_ms_por_ea");
    bk::Databank b(db_path());
    // Portfolios are compared by their strategies, since the second run's portfolios are new rows
    // with ids of their own.
    for (const int64_t pid : portfolios_do_banco(job->dest_collection_id)) {
      std::vector<int64_t> membros;
      for (const Json& m : b.portfolio_members(pid)) membros.push_back(m["id"].get<int64_t>());
      s.portfolios.push_back(membros);
    }
    saidas.push_back(std::move(s));
  }
  EXPECT_EQ(saidas[0].deaths, saidas[1].deaths);
  EXPECT_EQ(saidas[0].nota, saidas[1].nota);
  EXPECT_EQ(saidas[0].diag, saidas[1].diag);
  EXPECT_EQ(saidas[0].n_mined, saidas[1].n_mined);
  EXPECT_EQ(saidas[0].n_approved, saidas[1].n_approved);
  EXPECT_EQ(saidas[0].portfolios, saidas[1].portfolios);
  // The run met every kind of refusal the request allows.
  EXPECT_TRUE(saidas[0].deaths.contains("correlacao")) << saidas[0].deaths;
  // Without refusals by the cap the two runs could agree while the choice of what to displace was
  // never put to the test.
  EXPECT_GT(saidas[0].nota["recusados_teto"].get<int64_t>(), 0) << saidas[0].deaths;
}

TEST_F(Criador, StopDuringScreeningEndsReadyWithTheFullNote) {
  Runner runner(db_path(), quarnet::platform::system_clock());
  std::string nome_no_meio;  // what a kill at this point would leave
  // Asks for the stop at the first portfolio kept, so exactly one is kept. The bank's name is read
  // from the database at that moment, before the job has had a chance to finish it.
  runner.ao_guardar = [&](jb::Job& job, int64_t) {
    bk::Databank b(db_path());
    nome_no_meio = b.get_collection(job.dest_collection_id)["name"].get<std::string>();
    job.request_stop();
  };
  auto a = pedido(banco(6), 2, 3);
  std::vector<int64_t> fila;
  a.enfileirar = [&](const std::vector<int64_t>& ids) { fila.insert(fila.end(), ids.begin(), ids.end()); };
  const auto job = runner.start_criador(a);
  EXPECT_EQ(jb::job_status_text(job->status), "pronto");
  EXPECT_EQ(job->note_dados["fim"], "parado");
  EXPECT_FALSE(job->exhausted);
  EXPECT_EQ(job->n_approved, 1);
  // A stopped run still queues what it had kept.
  EXPECT_EQ(fila, runner.guardados);
  // A stop that was asked for is no error and leaves nothing in the log.
  EXPECT_EQ(erros(), "");
  // Cut off by the stop (or, in the middle, by a kill): the bank's name says it is unfinished.
  const std::string marca = quarnet::i18n::t("cri.banco.nome_incompleto", Json{{"data", "@"}});
  const std::string inacabado = marca.substr(marca.find('@') + 1);
  // Every text ends with the empty text, so with an empty mark the checks below would pass
  // whatever the name.
  ASSERT_FALSE(inacabado.empty());
  EXPECT_TRUE(nome_no_meio.ends_with(inacabado)) << nome_no_meio;
  bk::Databank b(db_path());
  const std::string nome = b.get_collection(job->dest_collection_id)["name"].get<std::string>();
  EXPECT_TRUE(nome.ends_with(inacabado)) << nome;
  EXPECT_EQ(job->dest_collection_name, nome);
  EXPECT_EQ(job->note_dados["banco"], nome);
}

TEST_F(Criador, DestinationDeletedMidRunStopsQuietly) {
  Runner runner(db_path(), quarnet::platform::system_clock());
  // The destination goes away right after the first portfolio is filed in it, so the job finds out
  // only when it tries to keep the second.
  runner.ao_guardar = [this](jb::Job& job, int64_t) {
    bk::Databank b(db_path());
    b.delete_collection(job.dest_collection_id);
  };
  const auto job = runner.start_criador(pedido(banco(6), 2, 3));
  EXPECT_EQ(jb::job_status_text(job->status), "pronto") << job->error;
  EXPECT_EQ(job->note_dados["fim"], "banco_sumiu");
  EXPECT_FALSE(job->exhausted);
  // Only the first portfolio was kept; the one being kept when the bank was gone is removed.
  ASSERT_EQ(runner.guardados.size(), 1u);
  bk::Databank b(db_path());
  // Deleting a bank does not delete the portfolios it listed, so the first is still there.
  EXPECT_FALSE(b.get_portfolio(runner.guardados[0]).is_null());
  // The next id is the one the second portfolio would have been stored under; finding nothing
  // there shows that it did not stay behind without a bank.
  EXPECT_TRUE(b.get_portfolio(runner.guardados[0] + 1).is_null());
}

// Calls the worker's function directly on a job made by hand, because a stop that is already set
// when the work begins cannot be timed reliably through start_criador.
TEST_F(Criador, StopBeforePreparationLeavesTheStopNoteAndNoBank) {
  Runner runner(db_path(), quarnet::platform::system_clock());
  const int64_t fonte = banco(3);
  const int64_t antes = n_colecoes();
  jb::Job job("abcdefabcdef", 0, quarnet::platform::system_clock());
  job.criador = true;
  job.request_stop();
  jb::CriadorTrabalho w;
  w.collection_id = fonte;
  w.kmin = 2;
  w.kmax = 3;
  runner.work_criador(job, w);
  EXPECT_EQ(job.note_dados, (Json{{"tipo", "criador_parado"}}));
  EXPECT_EQ(jb::job_status_text(job.status), "pronto");
  EXPECT_EQ(jb::job_phase_text(job.phase), "pronto");
  // 0 stands for no destination: the stop is seen before a bank is created, which the unchanged
  // count below confirms.
  EXPECT_EQ(job.dest_collection_id, 0);
  EXPECT_GT(job.ended_at, 0.0);
  EXPECT_EQ(n_colecoes(), antes);
}

TEST_F(Criador, SkippedStrategiesAndTooFewMembers) {
  // Twelve strategies that cannot take part, a member with an older engine, and kmin 2.
  std::vector<int64_t> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(estrategia(i, Json::object()));           // sem_pnl
  for (int i = 6; i < 12; ++i) ids.push_back(estrategia(i, diario(i), (dir / "sumiu.csv").string()));  // sem_dados
  // The only one of the thirteen that can take part. Being measured by an older engine does not
  // exclude a strategy; it only gets it listed in the note.
  ids.push_back(estrategia(12, diario(12), "", true));
  Runner runner(db_path(), quarnet::platform::system_clock());
  // One usable member is fewer than kmin 2. The start accepts the request all the same, as the
  // bank holds 13 strategies; the shortage shows only once the worker has prepared them.
  const auto job = runner.start_criador(pedido(banco_de(ids), 2, 3));
  EXPECT_EQ(jb::job_status_text(job->status), "erro");
  const std::string erro = job->as_dict()["error"];
  // Ten skipped strategies are named, separated by "; ".
  std::size_t separadores = 0;
  for (std::size_t p = erro.find("; "); p != std::string::npos; p = erro.find("; ", p + 1)) ++separadores;
  // Twelve were skipped, but the message names at most ten, and ten names have nine separators
  // between them.
  EXPECT_EQ(separadores, 9u) << erro;
  EXPECT_NE(log().find("trabalho criador (fabrica 0)"), std::string::npos);

  // With enough members the old-engine one is listed and the others are skipped with reasons.
  ids.push_back(estrategia(13, diario(13)));
  Runner outro(db_path(), quarnet::platform::system_clock());
  // One more good strategy makes two members and so one pair, enough for the same skipped
  // strategies to end up in the note instead of in an error.
  const auto ok = outro.start_criador(pedido(banco_de(ids), 2, 2));
  ASSERT_EQ(jb::job_status_text(ok->status), "pronto") << ok->error;
  EXPECT_EQ(ok->note_dados["motor_antigo"], Json::array({ids[12]}));
  ASSERT_EQ(ok->note_dados["puladas"].size(), 12u);
  // The skipped are listed in the bank's order, so entries 0 and 6 are the first of each kind of
  // damage.
  EXPECT_EQ(ok->note_dados["puladas"][0], (Json{{"sid", ids[0]}, {"porque", "sem_pnl"}}));
  EXPECT_EQ(ok->note_dados["puladas"][6], (Json{{"sid", ids[6]}, {"porque", "sem_dados"}}));
  EXPECT_EQ(ok->diag_vivo["puladas_no_preparo"], 12);
}

// Members whose stored columns are damaged, beside two ordinary ones: each is skipped with its
// reason, counted as the older engine's or taken as it is, by what the columns the run reads hold;
// the columns it does not read change nothing. A factory id that is no number ends the run.
TEST_F(Criador, DamagedMembersAreSkippedCountedOrTakenByWhatTheyHold) {
  // One column damaged in one strategy. `pulada` and `antigo` are what the note must then say of
  // it: skipped and why, or a member, and whether it counts as measured by an older engine.
  struct Caso {
    const char* dano;
    const char* coluna;
    const char* valor;  // SQL
    Json pulada;        // {porque[, erro]}; null: a member
    bool antigo;
  };
  const Json membro = nullptr;
  const std::vector<Caso> casos = {
      {"null metrics", "metrics_json", "NULL", membro, true},
      {"empty metrics", "metrics_json", "''", membro, true},
      {"a number for metrics", "metrics_json", "'42'", membro, true},
      {"null written as metrics", "metrics_json", "'null'", membro, true},
      {"a list for metrics", "metrics_json", "'[1, 2]'", membro, true},
      {"cut-off metrics", "metrics_json", "'{\"motor_versao\": 2'", membro, true},
      {"metrics in a blob", "metrics_json", "CAST('{\"motor_versao\": 2}' AS BLOB)", membro, true},
      {"metrics of the current engine in a number column's place", "n_trades", "'muitos'", membro, false},
      {"text in the figures", "pf", "'alto'", membro, false},
      {"an unknown status", "status", "'ESTRANHO'", membro, false},
      {"a number for the status", "status", "3", membro, false},
      {"the genome in a blob", "genome_json", "CAST('{}' AS BLOB)", Json{{"porque", "relatorio"}}, false},
      {"a genome that is no JSON", "genome_json", "'{\"root\": '", Json{{"porque", "relatorio"}}, false},
      {"a number for the genome", "genome_json", "'42'", Json{{"porque", "relatorio"}}, false},
      {"an empty genome", "genome_json", "''", Json{{"porque", "relatorio"}}, false},
      {"a list for the genome", "genome_json", "'[1]'", Json{{"porque", "relatorio"}}, false},
      {"null daily results", "daily_pnl", "NULL", Json{{"porque", "sem_pnl"}}, false},
      {"a list for the daily results", "daily_pnl", "'[1, 2]'", Json{{"porque", "sem_pnl"}}, false},
      {"cut-off daily results", "daily_pnl", "'{\"2020-01-01\": 1'", Json{{"porque", "sem_pnl"}}, false},
      {"daily results in a blob", "daily_pnl", "CAST('{\"2020-01-01\": 1}' AS BLOB)", Json{{"porque", "sem_pnl"}}, false},
      {"the context in a blob: the factory's, which names no prices", "context_json", "CAST('{}' AS BLOB)",
       Json{{"porque", "sem_dados"}}, false},
      {"a number for the context", "context_json", "'42'", Json{{"porque", "sem_dados"}}, false},
      {"text for the presumption", "context_presumido", "'talvez'", membro, false},
      {"the factory as integer text", "run_id", "'%RUN%'", membro, false},
  };
  std::vector<int64_t> ids;
  // The case's position is also the strategy's number, which sets its crossings and its results.
  // Reordering or inserting cases therefore changes the strategies, and with them the pairs the
  // cap refuses further down.
  for (std::size_t i = 0; i < casos.size(); ++i) ids.push_back(estrategia(static_cast<int>(i), diario(static_cast<int>(i))));
  {
    quarnet::sqlite::Connection con(db_path());
    for (std::size_t i = 0; i < casos.size(); ++i) {
      std::string valor = casos[i].valor;
      // Puts the real factory id between the quotes of the case, so that the column is given the
      // right number written as text.
      if (const auto p = valor.find("%RUN%"); p != std::string::npos) valor.replace(p, 5, std::to_string(fonte_->run_id));
      // The value is joined into the statement because it is an SQL expression: a CAST, a NULL or
      // a quoted text. Only the id is bound.
      con.execute("UPDATE strategies SET " + std::string(casos[i].coluna) + " = " + valor + " WHERE id = ?", {ids[i]});
    }
    // Committed before the job starts, since the job reads the database over a connection of its
    // own and would not see the damage otherwise.
    con.commit();
  }
  // Made after the damage is written, with numbers far from those of the cases, so these two stay
  // whole.
  const int64_t bons[] = {estrategia(40, diario(40)), estrategia(41, diario(41))};
  std::vector<int64_t> todos = ids;
  todos.insert(todos.end(), std::begin(bons), std::end(bons));
  Runner runner(db_path(), quarnet::platform::system_clock());
  const auto job = runner.start_criador(pedido(banco_de(todos), 2, 2));
  ASSERT_EQ(jb::job_status_text(job->status), "pronto") << job->error;
  // The expected lists are built from the table in its own order, which is also the order of the
  // ids in the bank.
  Json puladas = Json::array(), antigas = Json::array();
  std::vector<int64_t> membros;
  for (std::size_t i = 0; i < casos.size(); ++i) {
    SCOPED_TRACE(casos[i].dano);
    if (casos[i].pulada.is_null()) {
      membros.push_back(ids[i]);
    } else {
      Json p = {{"sid", ids[i]}};
      p.update(casos[i].pulada);
      puladas.push_back(std::move(p));
    }
    if (casos[i].antigo) antigas.push_back(ids[i]);
  }
  membros.insert(membros.end(), std::begin(bons), std::end(bons));
  // What failed in the member's report is named by its kind: the library's own for a genome that
  // is no text.
  const char* erros_do_relatorio[] = {"type_error", "JSONDecodeError", "TypeError", "JSONDecodeError", "TypeError"};
  // The five genome cases are the first skipped ones in the table, so they are entries 0 to 4.
  // Another skipped case placed before or among them would shift these names onto the wrong
  // entries.
  for (std::size_t k = 0; k < std::size(erros_do_relatorio); ++k) puladas[k]["erro"] = erros_do_relatorio[k];
  const Json& nota = job->note_dados;
  EXPECT_EQ(nota["puladas"], puladas);
  EXPECT_EQ(nota["motor_antigo"], antigas);
  // Every pair of the fifteen members is tried; the cap of 100 refuses five.
  ASSERT_EQ(membros.size(), 15u);
  // Thirteen of the 24 cases remain members, and the two good ones make 15: 15 * 14 / 2 = 105
  // pairs, of which 100 fit under the cap.
  EXPECT_EQ(nota["testados"], 105);
  EXPECT_EQ(nota["guardados"], 100);
  EXPECT_EQ(nota["recusados_teto"], 5);
  std::set<std::pair<int64_t, int64_t>> guardados;
  {
    bk::Databank b(db_path());
    for (int64_t pid : portfolios_do_banco(job->dest_collection_id)) {
      const auto m = b.portfolio_members(pid);
      ASSERT_EQ(m.size(), 2u);
      // Stored with the smaller id first, whatever order the bank gives the members in. The ids in
      // `membros` rise, as they were created in that order, so the lookup below with i < j finds
      // the same pair.
      guardados.emplace(std::min(m[0]["id"].get<int64_t>(), m[1]["id"].get<int64_t>()),
                        std::max(m[0]["id"].get<int64_t>(), m[1]["id"].get<int64_t>()));
    }
  }
  std::vector<std::pair<int64_t, int64_t>> recusados;
  for (std::size_t i = 0; i < membros.size(); ++i)
    for (std::size_t j = i + 1; j < membros.size(); ++j)
      if (!guardados.count({membros[i], membros[j]})) recusados.emplace_back(i, j);
  // These are positions in `membros`, not ids or case numbers. Positions 0 to 10 match the first
  // eleven cases; the skipped ones then drop out, so 11 is the case of the presumption and {10,
  // 11} pairs it with the number for the status.
  EXPECT_EQ(recusados, (std::vector<std::pair<int64_t, int64_t>>{{2, 9}, {3, 6}, {4, 11}, {7, 10}, {10, 11}}));
  EXPECT_EQ(erros(), "");

  struct Fabrica {
    const char* valor;  // SQL
    std::string erro;   // "": the run ends on its own
  };
  // Unlike the damage above, a factory id that cannot be read as a whole number fails the job with
  // this exact text, though two good members are present. 2.5 can be converted, and its run ends
  // as usual.
  const Fabrica fabricas[] = {
      {"'x'", "ValueError: invalid literal for int() with base 10: 'x'"},
      {"CAST('1' AS BLOB)", "TypeError: int() argument must be a string, a bytes-like object or a real number, not 'object'"},
      {"2.5", ""},
  };
  for (const Fabrica& f : fabricas) {
    SCOPED_TRACE(f.valor);
    const int64_t sid = estrategia(50, diario(50));
    {
      quarnet::sqlite::Connection con(db_path());
      con.execute(std::string("UPDATE strategies SET run_id = ") + f.valor + " WHERE id = ?", {sid});
      con.commit();
    }
    Runner r(db_path(), quarnet::platform::system_clock());
    const auto j = r.start_criador(pedido(banco_de({sid, bons[0], bons[1]}), 2, 2));
    EXPECT_EQ(jb::job_status_text(j->status), f.erro.empty() ? "pronto" : "erro");
    EXPECT_EQ(j->error, f.erro);
    if (f.erro.empty()) {
      // Three members give three pairs, so the strategy with factory 2.5 took part and was not
      // skipped.
      EXPECT_EQ(j->note_dados["testados"], 3);
      EXPECT_EQ(j->note_dados["puladas"], Json::array());
    } else {
      EXPECT_NE(erros().find("trabalho criador (fabrica 0)"), std::string::npos);
      EXPECT_NE(erros().find(f.erro), std::string::npos) << erros();
    }
    bk::Databank b(db_path());
    // Takes the damaged strategy out of its bank and then out of the database, so that the next
    // pass can make strategy 50 again.
    b.con().execute("DELETE FROM collection_items WHERE item_id = ?", {sid});
    b.con().execute("DELETE FROM strategies WHERE id = ?", {sid});
    b.con().commit();
  }
}

// start_criador refuses an empty bank, so the worker is called directly. This is the state it
// meets when the bank is emptied between the start and the work.
TEST_F(Criador, EmptySourceAtTheWorkerFailsNamingNoSkippedStrategy) {
  Runner runner(db_path(), quarnet::platform::system_clock());
  jb::Job job("abcdefabcdef", 0, quarnet::platform::system_clock());
  job.criador = true;
  jb::CriadorTrabalho w;
  w.collection_id = banco_de({});
  w.kmin = 1;
  w.kmax = 2;
  // The message is checked by its English words, so the language is set before the job produces
  // and renders it.
  quarnet::i18n::definir_idioma("en");
  runner.work_criador(job, w);
  EXPECT_EQ(jb::job_status_text(job.status), "erro");
  EXPECT_NE(job.as_dict()["error"].get<std::string>().find("the bank holds no strategies"), std::string::npos)
      << job.error;
}

// Two callers race to start a creator on one runner: one must win and the other be told that a
// creator is already live. Five rounds give the race several chances to go wrong.
TEST_F(Criador, TwoStartsAtOnceFileOneJob) {
  const int64_t fonte = banco(6);
  for (int rodada = 0; rodada < 5; ++rodada) {
    SCOPED_TRACE(rodada);
    Runner runner(db_path(), quarnet::platform::system_clock());
    // Keeps the winner live until both starts returned.
    std::atomic<bool> segura{true};
    // Without this hold the winner could finish before the other thread asks, and the second start
    // would rightly be accepted too.
    runner.ao_guardar = [&](jb::Job&, int64_t) {
      while (segura) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    std::barrier juntos(2);
    std::atomic<int> aceitos{0}, recusados{0};
    auto tentar = [&] {
      auto a = pedido(fonte, 2, 3);
      a.sync = false;
      // Neither thread goes on until both are here, which brings the two starts as close together
      // as possible.
      juntos.arrive_and_wait();
      try {
        runner.start_criador(a);
        ++aceitos;
      } catch (const quarnet::i18n::ErroDeTela& e) {
        // Only the refusal for a live creator counts; any other leaves `recusados` at 0 and fails
        // the round.
        if (e.chave() == "erro.criador_ja_vivo") ++recusados;
      }
    };
    std::thread t1(tentar), t2(tentar);
    t1.join();
    t2.join();
    EXPECT_EQ(aceitos, 1);
    EXPECT_EQ(recusados, 1);
    EXPECT_EQ(runner.list().size(), 1u);
    EXPECT_NE(runner.criador_vivo(), nullptr);
    // Released before the shutdown, which waits for the worker: with the worker still looping in
    // the hook, neither would end. The shutdown is called here because the flag is declared after
    // the runner and is destroyed before it, while the hook still refers to it.
    segura = false;
    runner.shutdown();
  }
}

TEST_F(Criador, FinishedCreatorDoesNotBlockTheNextAndTheNoteIsSetBeforeTheWorker) {
  Runner runner(db_path(), quarnet::platform::system_clock());
  const int64_t fonte = banco(3);
  auto a = pedido(fonte, 2, 2);
  // A note is kept as data, here one warning made of a phrase key and its values, and becomes text
  // only when as_dict reads it.
  const Json avisos = {{"tipo", "avisos"}, {"itens", Json::array({Json::array({"job.filtro.selada", {{"nome", "oos2_pf"}}})})}};
  a.nota_inicial = avisos;
  a.sync = false;
  std::atomic<bool> segura{true}, chegou{false};
  runner.ao_guardar = [&](jb::Job&, int64_t) {
    // Tells the test that the worker is in the middle of its run, so the note it then reads is the
    // initial one seen during the work and not before it.
    chegou = true;
    while (segura) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  const auto primeiro = runner.start_criador(a);
  while (!chegou) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    // The worker is live and shares this job, so its note is read under the job's own mutex.
    std::lock_guard<std::mutex> lock(primeiro->mu);
    EXPECT_EQ(primeiro->note_dados, avisos);
  }
  EXPECT_NE(primeiro->as_dict()["note"].get<std::string>().find("oos2_pf"), std::string::npos);
  segura = false;
  runner.shutdown();
  // The warnings stand only while the job runs; the final note replaces them.
  EXPECT_EQ(primeiro->note_dados["tipo"], "criador");
  Runner outro(db_path(), quarnet::platform::system_clock());
  a.sync = true;
  a.nota_inicial = nullptr;
  EXPECT_EQ(jb::job_status_text(outro.start_criador(a)->status), "pronto");
  // The second start on the same runner is accepted because the first job has ended, though it is
  // still listed: both are in the list below.
  EXPECT_EQ(jb::job_status_text(outro.start_criador(a)->status), "pronto");
  EXPECT_EQ(outro.list().size(), 2u);
}

// Reads the job's whole state from four threads while the worker changes it. Little is asserted on
// the values: the point is that reading and writing at once neither crash nor hang.
TEST_F(Criador, DictPolledFromFourThreadsDuringARun) {
  Runner runner(db_path(), quarnet::platform::system_clock());
  auto a = pedido(banco(8), 2, 4);
  a.sync = false;
  const auto job = runner.start_criador(a);
  std::vector<std::thread> leitores;
  for (int i = 0; i < 4; ++i)
    leitores.emplace_back([&] {
      while (job->alive()) {
        const Json d = job->as_dict();
        EXPECT_TRUE(d["criador"].get<bool>());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  // The readers leave when the job is no longer alive, so joining them also waits for the run to
  // end on its own, before the shutdown.
  for (auto& t : leitores) t.join();
  runner.shutdown();
  EXPECT_EQ(jb::job_status_text(job->status), "pronto") << job->error;
}

TEST_F(Criador, ARunWhoseBankNameIsTakenNumbersItsBank) {
  // The banks of this minute's and the next minute's runs are there already: the run's own bank
  // takes the next free number, whichever minute it starts in.
  const auto nome_do_minuto = [](quarnet::py::TimeNs t) {
    // Must build the name just as the job does, with the same phrase, the same format to the
    // minute and local time; otherwise the names taken below would not be the ones the job wants.
    return quarnet::i18n::t("cri.banco.nome_padrao",
                            {{"data", quarnet::py::strftime(t, "%Y-%m-%d %H:%M", quarnet::py::local_utc_offset_s(t))}});
  };
  const quarnet::py::TimeNs agora = quarnet::py::now();
  const int64_t fonte = banco(3);
  std::set<std::string> tomados;
  {
    bk::Databank b(db_path());
    // Times are in nanoseconds, so 60 * 1000000000 is one minute. Taking the next minute's name
    // too covers a run that starts just after the clock turns.
    for (const quarnet::py::TimeNs t : {agora, agora + quarnet::py::TimeNs{60} * 1000000000}) {
      b.create_collection(nome_do_minuto(t), std::nullopt);
      tomados.insert(nome_do_minuto(t));
    }
  }
  Runner runner(db_path(), quarnet::platform::system_clock());
  const auto job = runner.start_criador(pedido(fonte, 2, 2));
  ASSERT_EQ(jb::job_status_text(job->status), "pronto") << job->error;
  const std::string& nome = job->dest_collection_name;
  // The suffix " (2)" has four characters; on a shorter name the subtraction below would wrap
  // around and substr would throw.
  ASSERT_GT(nome.size(), 4u);
  EXPECT_EQ(nome.substr(nome.size() - 4), " (2)");
  EXPECT_TRUE(tomados.count(nome.substr(0, nome.size() - 4))) << nome;
  bk::Databank b(db_path());
  EXPECT_EQ(b.get_collection(job->dest_collection_id)["name"], nome);
  EXPECT_EQ(job->note_dados["banco"], nome);
}

TEST_F(Criador, ARunThatKeepsNothingLeavesNoBank) {
  const int64_t fonte = banco(3);
  const int64_t antes = n_colecoes();
  Runner runner(db_path(), quarnet::platform::system_clock());
  auto a = pedido(fonte, 2, 2);
  // A limit no portfolio can reach on 240 hourly bars, so every combination that gets as far as
  // the filters is refused there.
  a.filters = Json::array({Json{{"metric", "trades"}, {"op", ">"}, {"value", 1000000}}});
  const auto job = runner.start_criador(a);
  ASSERT_EQ(jb::job_status_text(job->status), "pronto") << job->error;
  EXPECT_EQ(job->n_approved, 0);
  // Combinations were tried, so nothing was kept because of refusals and not because the run had
  // nothing to do.
  EXPECT_GT(job->n_mined, 0);
  EXPECT_EQ(n_colecoes(), antes);
  // Id and name are back to their empty values, so nothing that reads the job is pointed to a bank
  // that does not exist.
  EXPECT_EQ(job->dest_collection_id, 0);
  EXPECT_EQ(job->dest_collection_name, "");
  EXPECT_EQ(job->note_dados["banco"], "");
  EXPECT_EQ(job->note_dados["guardados"], 0);
}

}  // namespace
