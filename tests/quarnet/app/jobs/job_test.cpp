/*
 * Exercises the job record through its dictionary, its event sink and the free functions that
 * store, log and publish on its behalf. A test builds a job over a fake clock, changes it directly
 * or through JobEvents, then compares what as_dict writes, so key order, number format and
 * rendered text are all held fixed. Errors follow a second path: an exception becomes a stored
 * string in erro_do_job, and as_dict turns a frozen one into readable text. Tests that touch the
 * bank or the log use the fixture's database path and log text. The clock is declared before the
 * job that takes it, so it outlives that job.
 */
#include "quarnet/app/jobs/job.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <thread>

#include "platform/process_pool.hpp"
#include "quarnet/app/jobs/job_events.hpp"
#include "quarnet/app/jobs/jobs_fixture.hpp"
#include "quarnet/app/notas/notas.hpp"
#include "quarnet/factory/mining/rodada.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/bank/wal_alheio.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "support/testing.hpp"

namespace jb = quarnet::app::jobs;
using quarnet::py::Json;
using JobRecord = jb::teste::ComBanco;

// Pins the dictionary as a contract: adding, removing, renaming or moving a key fails here and
// needs both lists below changed. The expected order is not alphabetical, so it holds only while
// the Json type keeps insertion order.
TEST_F(JobRecord, FreshRecordHasThirtyKeysInOrderAndEmptyValues) {
  jb::teste::FakeClock clock;
  jb::Job job("abc123def456", 7, clock);
  const Json d = job.as_dict();
  const std::vector<std::string> keys = {"id",
                                         "run_id",
                                         "status",
                                         "phase",
                                         "continuous",
                                         "target_results",
                                         "n_mined",
                                         "n_tier1",
                                         "n_stages",
                                         "n_stages_total",
                                         "stages",
                                         "n_results",
                                         "n_checked",
                                         "n_approved",
                                         "n_skipped",
                                         "batches",
                                         "deaths",
                                         "note",
                                         "nota_rodada",
                                         "tier1_stats",
                                         "diag_vivo",
                                         "cycle",
                                         "elapsed_s",
                                         "rodada",
                                         "stopping",
                                         "error",
                                         "criador",
                                         "espaco_total",
                                         "dest_collection_id",
                                         "dest_collection_name"};
  // Keys are collected by iterating, since lookups by name would pass in whatever order they were
  // written.
  std::vector<std::string> got;
  for (auto it = d.begin(); it != d.end(); ++it) got.push_back(it.key());
  EXPECT_EQ(got, keys);
  // Comparing dumped text also fixes the kind of each empty value: elapsed_s must be 0.0 and not
  // 0, stages a list, deaths an object. Parsing the literal first drops its spaces and line
  // breaks, so it can be laid out freely.
  EXPECT_EQ(d.dump(), Json::parse(R"({"id": "abc123def456", "run_id": 7, "status": "pendente",
      "phase": "pendente", "continuous": true, "target_results": 0, "n_mined": 0, "n_tier1": 0, "n_stages": 0,
      "n_stages_total": 0, "stages": [], "n_results": 0, "n_checked": 0, "n_approved": 0, "n_skipped": 0,
      "batches": 0, "deaths": {}, "note": "", "nota_rodada": "", "tier1_stats": {}, "diag_vivo": {},
      "cycle": {}, "elapsed_s": 0.0, "rodada": {}, "stopping": false, "error": "", "criador": false,
      "espaco_total": 0, "dest_collection_id": 0, "dest_collection_name": ""})")
                          .dump());
}

// Elapsed time is derived on each reading from started_at, ended_at and the clock. Zero in
// started_at means not started and gives 0.0 however late the clock is; zero in ended_at means
// still running, so the clock supplies the end.
TEST_F(JobRecord, ElapsedFollowsTheClockUntilTheEnd) {
  struct Case {
    double started, ended, now, expected;
  };
  // In the fourth case ended_at is set, so 1030 - 1000 gives 30.0 and the clock's 9999 is ignored.
  // In the last, 900 - 1000 would be -100 and is held at 0.0.
  const Case cases[] = {
      {0.0, 0.0, 5000.0, 0.0},                                    // not started
      {1000.0, 0.0, 1012.34, 12.3},                               // running, rounded to a tenth
      {1000.0, 0.0, 1000.25, 0.2},                                // an exact half goes to the even tenth
      {1000.0, 1030.0, 9999.0, 30.0}, {1000.0, 0.0, 900.0, 0.0},  // clock set back: never negative
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.started << " " << c.ended << " " << c.now);
    jb::teste::FakeClock clock(c.now);
    jb::Job job("000000000001", 1, clock);
    job.started_at = c.started;
    job.ended_at = c.ended;
    EXPECT_DOUBLE_EQ(job.as_dict()["elapsed_s"].get<double>(), c.expected);
  }
  // Rounding halves to even on the tenth: 12.25 s -> 12.2, 12.75 s -> 12.8.
  jb::teste::FakeClock clock(1012.75);
  // Paired with the 0.25 case, this rules out simpler roundings: half up would turn 0.25 into 0.3,
  // and half down or truncation would turn 12.75 into 12.7. Both fractions are exact in binary, so
  // they are true ties.
  jb::Job job("000000000002", 1, clock);
  job.started_at = 1000.0;
  EXPECT_DOUBLE_EQ(job.as_dict()["elapsed_s"].get<double>(), 12.8);
}

// The joined note has a newline only when both parts exist: one part alone stands bare, and none
// gives an empty string.
TEST_F(JobRecord, NoteJoinsTheNoteAndTheOutOfContextLine) {
  jb::teste::FakeClock clock;
  jb::Job job("000000000003", 1, clock);
  const Json etapas = Json::parse(R"({"tipo": "etapas", "n": 9, "total": 12})");
  const quarnet::app::notas::ForaDeContexto fora = {{5, {"symbol"}}, {6, {"timeframe"}}};
  // Expected texts come from the same renderers the job relies on, so rewording a phrase does not
  // break this test; only the joining is checked.
  const std::string note_line = quarnet::app::notas::render_nota(etapas);
  const std::string fora_line = quarnet::app::notas::nota_combinada(Json::object(), fora);
  // An empty line on either side would make the joining checks below meaningless, so the test
  // stops here.
  ASSERT_FALSE(note_line.empty());
  ASSERT_FALSE(fora_line.empty());

  job.fora_de_contexto = fora;
  EXPECT_EQ(job.nota(), fora_line);
  job.note_dados = etapas;
  EXPECT_EQ(job.nota(), note_line + "\n" + fora_line);
  const Json d = job.as_dict();
  EXPECT_EQ(d["note"], note_line + "\n" + fora_line);
  EXPECT_EQ(d["nota_rodada"], note_line);  // the round's note leaves the out-of-context part out
  // A tipo the renderer does not know yields no text instead of an error, which with the cleared
  // map leaves the whole note empty.
  job.note_dados = Json::parse(R"({"tipo": "desconhecido"})");
  job.fora_de_contexto.clear();
  EXPECT_EQ(job.as_dict()["note"], "");
}

// The round stores its start time, but the dictionary publishes the seconds run so far: 1500 -
// 1480 = 20. The raw inicio must not leak out beside it.
TEST_F(JobRecord, RoundIsPublishedLiveAndErrorTranslated) {
  jb::teste::FakeClock clock(1500.0);
  jb::Job job("000000000004", 1, clock);
  job.rodada = quarnet::factory::mining::rodada::rodada_nova(2, 20, {"oos2"}, 1480.0);
  // The job keeps the frozen form of the error, and the text is produced when the dictionary is
  // built.
  job.error = quarnet::i18n::ErroDeTela("erro.job").congelar();
  const Json d = job.as_dict();
  EXPECT_FALSE(d["rodada"].contains("inicio"));
  EXPECT_DOUBLE_EQ(d["rodada"]["segundos"].get<double>(), 20.0);
  EXPECT_EQ(d["error"], quarnet::i18n::texto_do_erro(job.error));
  EXPECT_NE(d["error"], job.error);  // rendered, not the frozen phrase
}

// Screen errors are stored frozen, with their parameters, so they can be rendered later; other
// exceptions become "Type: message". The type is written without its namespace, as in
// "runtime_error: disco", and an empty message still leaves the colon and space.
TEST_F(JobRecord, StoredErrorNamesTheTypeOrFreezesTheScreenError) {
  struct Case {
    // The pointer keeps the concrete exception type, which is what the stored text depends on.
    std::exception_ptr exc;
    std::string expected;
  };
  const quarnet::i18n::ErroDeTela tela("erro.filtro_selado", Json{{"metrica", "oos2_pf"}});
  const Case cases[] = {
      {std::make_exception_ptr(tela), tela.congelar()},
      {std::make_exception_ptr(quarnet::py::ValueError("x")), "ValueError: x"},
      {std::make_exception_ptr(quarnet::py::KeyError("")), "KeyError: "},
      {std::make_exception_ptr(std::runtime_error("disco")), "runtime_error: disco"},
      {std::make_exception_ptr(quarnet::platform::BrokenPool()),
       quarnet::i18n::ErroDeTela("erro.pool_quebrado").congelar()},
      // A full disk or a damaged bank is said in words; any other bank failure names its type.
      {std::make_exception_ptr(quarnet::sqlite::OperationalError(SQLITE_FULL, SQLITE_FULL, "database or disk is full",
                                                                 "/b/databank.sqlite")),
       quarnet::i18n::ErroDeTela("erro.disco_cheio",
                                 Json{{"caminho", "/b/databank.sqlite"}, {"motivo", "database or disk is full"}})
           .congelar()},
      {std::make_exception_ptr(quarnet::sqlite::DatabaseError(SQLITE_CORRUPT, SQLITE_CORRUPT,
                                                              "database disk image is malformed", "/b/databank.sqlite")),
       quarnet::i18n::ErroDeTela("erro.banco_danificado",
                                 Json{{"arquivo", "/b/databank.sqlite"}, {"motivo", "database disk image is malformed"}})
           .congelar()},
      {std::make_exception_ptr(quarnet::sqlite::OperationalError(SQLITE_READONLY, SQLITE_READONLY,
                                                                 "attempt to write a readonly database", "/b/databank.sqlite")),
       "OperationalError: attempt to write a readonly database (/b/databank.sqlite)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(jb::erro_do_job(c.exc), c.expected);
  }
}

// A copy written over the bank while a job mines: the job's next commit on its open connection
// fails, and the job ends with the sentence the screens show, not the library's text.
TEST_F(JobRecord, AWriteOnABankReplacedUnderTheJobEndsItInWords) {
  namespace bank = quarnet::factory::bank;
  quarnet::testing::TempDir d;
  // The resolved path is kept because the expected error below must carry exactly this string as
  // its arquivo.
  const std::string banco = bank::real_path((d / "databank.sqlite").string());
  const std::string outro = (d / "outro.sqlite").string();
  // The second bank is a temporary, gone at the end of this statement, and it is then closed by
  // path. That close has to succeed before the file is copied.
  bank::Databank(outro).create_run("Copia", "EURUSD", "H1");
  ASSERT_TRUE(bank::fechar_banco(outro));
  // This connection stays open across the copy, which is the situation under test; reopening the
  // bank afterwards would exercise a different path.
  bank::Databank b(banco);
  b.create_run("Minerando", "EURUSD", "H1");
  std::filesystem::copy_file(outro, banco, std::filesystem::copy_options::overwrite_existing);
  std::exception_ptr exc;
  // The failure may surface at the insert or at the commit, so both sit in the block.
  // current_exception keeps the concrete type although the handler catches the base class.
  try {
    b.con().execute("INSERT INTO runs(name, created_at) VALUES ('depois', 'x')");
    b.con().commit();
  } catch (const std::exception&) {
    exc = std::current_exception();
  }
  // If the write went through there is no exception to translate, so the test ends here.
  ASSERT_TRUE(exc);
  EXPECT_EQ(jb::erro_do_job(exc),
            quarnet::i18n::ErroDeTela("erro.banco_substituido", Json{{"arquivo", banco}}).congelar());
}

// The log line's kind comes from the job's flags: criador, so_robustez, or mineracao when neither
// is set. A job asked to stop logs nothing, since its failure follows from the stop.
TEST_F(JobRecord, FailureIsLoggedUnderTheJobsKindUnlessStopped) {
  struct Case {
    bool criador, so_robustez, stopped;
    int64_t run_id;
    std::string origin;  // "" when nothing must be logged
  };
  // Each case has its own run id, so its line can be found, or found missing, in the one log that
  // all four share.
  const Case cases[] = {
      {true, false, false, 0, "| trabalho criador (fabrica 0) |"},
      {false, true, false, 7, "| trabalho robustez (fabrica 7) |"},
      {false, false, false, 3, "| trabalho mineracao (fabrica 3) |"},
      {false, false, true, 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin.empty() ? "stopped" : c.origin);
    jb::teste::FakeClock clock;
    jb::Job job("000000000005", c.run_id, clock);
    job.criador = c.criador;
    job.so_robustez = c.so_robustez;
    if (c.stopped) job.request_stop();
    jb::anotar_falha(job, std::make_exception_ptr(quarnet::py::ValueError("falhou")));
  }
  // The log is read once, after all the failures have been noted.
  const std::string t = log();
  for (const auto& c : cases) {
    if (!c.origin.empty()) {
      EXPECT_NE(t.find(c.origin), std::string::npos) << c.origin;
    }
  }
  // The stopped case has no expected text to search for, so its absence is checked by its run id.
  EXPECT_EQ(t.find("(fabrica 4)"), std::string::npos);
}

// n_mined is a running count, while the run's total in the bank is added to. n_mined_pub remembers
// how much was already published, so the three calls add 600, 0 and 200, giving 800. Adding the
// full count each time would give 2000.
TEST_F(JobRecord, PublishingTheMinedCountAddsEachStrategyOnce) {
  quarnet::factory::bank::Databank bank(db_path());
  const int64_t run = bank.create_run("f", "EURUSD", "H1");
  jb::teste::FakeClock clock;
  jb::Job job("000000000006", run, clock);
  job.n_mined = 600;
  jb::publicar_acumulado(bank, job);
  jb::publicar_acumulado(bank, job);  // nothing new
  job.n_mined = 800;
  jb::publicar_acumulado(bank, job);
  EXPECT_EQ(bank.get_run(run)["n_mined_total"], 800);
  EXPECT_EQ(job.n_mined_pub, 800);
}

// A second stop request changes nothing: it must not act as a toggle.
TEST_F(JobRecord, StopIsStickyAndIdsAreTwelveHexDigits) {
  jb::teste::FakeClock clock;
  jb::Job job("000000000007", 1, clock);
  job.request_stop();
  job.request_stop();
  EXPECT_TRUE(job.stopping());
  EXPECT_TRUE(job.as_dict()["stopping"]);
  // The set drops duplicates, so a size of 50 proves that no id was repeated.
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    const auto id = jb::new_job_id();
    EXPECT_EQ(id.size(), 12u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 50u);
}

// The records the engine hands the job, as the screens read them from the job's dictionary: every
// member, in order, with its numbers as the value layer writes them.
TEST_F(JobRecord, FullRecordAsTheScreensReadItByteForByte) {
  namespace mn = quarnet::factory::mining;
  // A fixed clock makes both durations exact: 100.0 s since the job started and 59.5 s since the
  // round started at 1700000040.5.
  jb::teste::FakeClock clock(1700000100.0);
  jb::Job job("0123456789ab", 42, clock);
  jb::JobEvents ev(job);
  job.started_at = 1700000000.0;
  ev.mining_started();
  // The two batches add up to n_mined 600 and batches 2. Their second arguments, 4 and 1, make the
  // same 5 that is queued next, so the figures agree with each other.
  ev.batch_mined(300, 4);
  ev.batch_mined(300, 1);
  ev.candidates_queued(5);
  ev.strategy_banked(9, quarnet::factory::bank::StrategyStatus::Aprovado);
  ev.strategy_banked(10, quarnet::factory::bank::StrategyStatus::Reprovado);
  ev.stages_chosen({"is_oos", "stability"}, 12);
  ev.results_counted(3);
  // The fields are filled by position, in the order tier1_stats writes them: tried, no_trades,
  // low_pf, low_net, fora_banda, sem_vizinho. Reordering the struct would shift the numbers
  // silently, and the expected text would catch it.
  mn::Tier1Cuts t1{600, 410, 20, 10, 3, 2};
  ev.tier1_counted(t1);
  ev.diagnosed(quarnet::factory::medico::LiveVerdict{"frase", "amber", "~45s"});
  mn::DeathsByStage mortes;
  // Stability is counted first on purpose. Deaths are written in the order first seen, so it
  // precedes is_oos, although the chosen stages list is_oos first.
  mortes.bump("stability");
  mortes.bump("is_oos");
  mortes.bump("stability");
  ev.deaths_counted(mortes);
  mn::CycleProgress ciclo;
  ciclo.candidates = 5;
  ciclo.deaths = mortes;
  ciclo.approved = 1;
  ciclo.stage = "stability";
  ciclo.alive = 2;
  ev.cycle_changed(ciclo);
  // The round carries its own counts, apart from the job's: its mortes stay {} and aprovadas 0
  // while the job shows three deaths and one approval. With no live stage set, etapa_viva is null.
  mn::rodada::Round r = mn::rodada::new_round(3, 20, {"is_oos", "stability"}, 1700000040.5);
  r.fase = mn::rodada::RoundPhase::Robustez;
  r.candidatas = 5;
  r.sorteadas = 600;
  ev.round_changed(r);
  // Moves status and phase together, so both read "robustez" in the text below.
  ev.phase_changed(mn::Phase::Robustez);
  // A value this large must come out as 1e+30, whereas a fresh record writes a plain 0.
  job.espaco_total = 1e30;
  job.dest_collection_name = "banco";
  EXPECT_EQ(quarnet::py::dumps(job.as_dict()),
            R"({"id": "0123456789ab", "run_id": 42, "status": "robustez", "phase": "robustez", )"
            R"("continuous": true, "target_results": 0, "n_mined": 600, "n_tier1": 5, "n_stages": 2, )"
            R"("n_stages_total": 12, "stages": ["is_oos", "stability"], "n_results": 3, "n_checked": 5, )"
            R"("n_approved": 1, "n_skipped": 1, "batches": 2, "deaths": {"stability": 2, "is_oos": 1}, )"
            R"("note": "", "nota_rodada": "", "tier1_stats": {"tried": 600, "no_trades": 410, "low_pf": 20, )"
            R"("low_net": 10, "fora_banda": 3, "sem_vizinho": 2}, "diag_vivo": {"frase": "frase", )"
            R"("estado": "amber", "eta": "~45s"}, "cycle": {"candidatas": 5, "deaths": {"stability": 2, )"
            R"("is_oos": 1}, "approved": 1, "stage": "stability", "alive": 2}, "elapsed_s": 100.0, )"
            R"("rodada": {"n": 3, "fase": "robustez", "meta": 20, "candidatas": 5, "sorteadas": 600, )"
            R"("segundos": 59.5, "cortes": {"no_trades": 0, "low_pf": 0, "low_net": 0, "fora_banda": 0, )"
            R"("sem_vizinho": 0, "filtro": 0, "isoos": 0, "pendente_recusada": 0}, "etapas": ["is_oos", )"
            R"("stability"], "mortes": {}, "etapa_viva": null, "aprovadas": 0}, "stopping": false, "error": "", )"
            R"("criador": false, "espaco_total": 1e+30, "dest_collection_id": 0, "dest_collection_name": "banco"})");

  // Once survivors are banked the cycle counts the skipped instead of naming the stage.
  ciclo.skipped = 4;
  // alive is still 2 in the struct, yet it disappears from the text: a set skipped replaces both
  // stage and alive.
  ciclo.stage.reset();
  ev.cycle_changed(ciclo);
  EXPECT_EQ(quarnet::py::dumps(job.as_dict()["cycle"]),
            R"({"candidatas": 5, "deaths": {"stability": 2, "is_oos": 1}, "approved": 1, "skipped": 4})");
  // Without skipped the stage form returns, and an unset stage is written as null rather than left
  // out, so readers always find the key beside alive.
  ciclo.skipped.reset();
  ev.cycle_changed(ciclo);
  EXPECT_EQ(quarnet::py::dumps(job.as_dict()["cycle"]),
            R"({"candidatas": 5, "deaths": {"stability": 2, "is_oos": 1}, "approved": 1, "stage": null, "alive": 2})");
}

// The record keeps its state as enums; the dictionary writes their texts, and a status read as text
// from elsewhere parses back, an unknown one to Other, which counts as a live job.
TEST(JobStates, TextsBothWays) {
  // Each known status must survive the trip to text and back, and ended must agree whether asked
  // of the enum or of its text. Only pronto and erro end a job.
  struct Case {
    jb::JobStatus status;
    const char* text;
    bool ended;
  };
  const Case cases[] = {
      {jb::JobStatus::Pendente, "pendente", false}, {jb::JobStatus::Minerando, "minerando", false},
      {jb::JobStatus::Robustez, "robustez", false}, {jb::JobStatus::Pronto, "pronto", true},
      {jb::JobStatus::Erro, "erro", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(jb::job_status_text(c.status), c.text);
    EXPECT_EQ(jb::parse_job_status(c.text), c.status);
    EXPECT_EQ(jb::job_ended(c.status), c.ended);
    EXPECT_EQ(jb::job_ended(std::string_view(c.text)), c.ended);
  }
  // Other is one-way: unknown text parses to it, but its own text is empty, so the original word
  // is lost.
  EXPECT_EQ(jb::parse_job_status("rodando"), jb::JobStatus::Other);
  EXPECT_EQ(jb::job_status_text(jb::JobStatus::Other), "");
  EXPECT_FALSE(jb::job_ended(std::string_view("rodando")));
  EXPECT_EQ(jb::job_phase_text(jb::JobPhase::Pendente), "pendente");
  EXPECT_EQ(jb::job_phase_text(jb::JobPhase::Pronto), "pronto");

  jb::teste::FakeClock clock;
  jb::Job job("000000000010", 1, clock);
  // Status and phase are separate fields, so a failure changes the first without erasing the
  // second. alive follows the status: it is false here although the phase is still robustez.
  job.status = jb::JobStatus::Erro;
  job.phase = jb::JobPhase::Robustez;  // a failed job keeps the phase it failed in
  const Json d = job.as_dict();
  EXPECT_EQ(d["status"], "erro");
  EXPECT_EQ(d["phase"], "robustez");
  EXPECT_FALSE(job.alive());
}
