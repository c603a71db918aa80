#include "quarnet/app/jobs/job.hpp"

#include <cstdio>
#include <new>
#include <random>
#include <system_error>
#include <tuple>

#include "platform/logging.hpp"
#include "platform/process_pool.hpp"
#include "quarnet/app/jobs/job_events.hpp"
#include "quarnet/backup/backup.hpp"
#include "quarnet/erros/erros.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/bank/wal_alheio.hpp"
#include "quarnet/factory/mining/fixed_batch.hpp"
#include "quarnet/factory/mining/rodada.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/described.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"

namespace quarnet::app::jobs {

namespace rodada = factory::mining::rodada;

using py::Json;

namespace {

// A copy of the record, with what its dictionary reads beside it.
struct Vista : JobState {
  explicit Vista(const JobState& s) : JobState(s) {}
  bool stopping = false;
  double elapsed = 0.0;
  double agora = 0.0;
};

// The dictionary the screens read, in its order.
constexpr auto json_members(const Vista*) {
  return std::tuple{
      py::member("id", &JobState::id),
      py::member("run_id", &JobState::run_id),
      py::member("status", &JobState::status),
      py::member("phase", &JobState::phase),
      py::member("continuous", &JobState::continuous),
      py::member("target_results", &JobState::target_results),
      py::member("n_mined", &JobState::n_mined),
      py::member("n_tier1", &JobState::n_tier1),
      py::member("n_stages", &JobState::n_stages),
      py::member("n_stages_total", &JobState::n_stages_total),
      py::member("stages", &JobState::stages),
      py::member("n_results", &JobState::n_results),
      py::member("n_checked", &JobState::n_checked),
      py::member("n_approved", &JobState::n_approved),
      py::member("n_skipped", &JobState::n_skipped),
      py::member("batches", &JobState::batches),
      py::member("deaths", &JobState::deaths),
      py::computed("note", [](const Vista& v) { return notas::nota_combinada(v.note_dados, v.fora_de_contexto); }),
      py::computed("nota_rodada", [](const Vista& v) { return notas::render_nota(v.note_dados); }),
      py::member("tier1_stats", &JobState::tier1_stats),
      py::member("diag_vivo", &JobState::diag_vivo),
      py::member("cycle", &JobState::cycle),
      py::computed("elapsed_s", [](const Vista& v) { return py::round(v.elapsed, 1); }),
      py::computed("rodada",
                   [](const Vista& v) {
                     return v.rodada.empty() ? Json::object() : rodada::rodada_publica(v.rodada, v.agora);
                   }),
      py::member("stopping", &Vista::stopping),
      py::computed("error", [](const Vista& v) { return i18n::texto_do_erro(v.error); }),
      py::member("criador", &JobState::criador),
      py::member("espaco_total", &JobState::espaco_total),
      py::member("dest_collection_id", &JobState::dest_collection_id),
      py::member("dest_collection_name", &JobState::dest_collection_name),
  };
}

}  // namespace

Job::Job(std::string id_, int64_t run_id_, const Clock& clock)
    : JobState(std::move(id_), run_id_), clock_(clock) {}

std::string Job::nota() const {
  Json note;
  notas::ForaDeContexto fora;
  {
    std::lock_guard<std::mutex> lock(mu);
    note = note_dados;
    fora = fora_de_contexto;
  }
  return notas::nota_combinada(note, fora);
}

double Job::elapsed_locked() const {
  if (started_at == 0.0) return 0.0;
  const double end = ended_at != 0.0 ? ended_at : clock_.now();
  return std::max(0.0, end - started_at);
}

double Job::elapsed_s() const {
  std::lock_guard<std::mutex> lock(mu);
  return elapsed_locked();
}

bool Job::alive() const {
  std::lock_guard<std::mutex> lock(mu);
  return !job_ended(status);
}

Json Job::as_dict() const {
  // Copy under the lock; render the note, the round and the error outside it.
  Vista v = [&] {
    std::lock_guard<std::mutex> lock(mu);
    Vista copia(*this);
    copia.stopping = stopping();
    copia.elapsed = elapsed_locked();
    return copia;
  }();
  v.agora = clock_.now();
  return py::record_json(v);
}

std::string new_job_id() {
  std::random_device rd;
  const uint64_t bits = (static_cast<uint64_t>(rd()) << 32 | static_cast<uint64_t>(rd())) & 0xFFFFFFFFFFFFull;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%012llx", static_cast<unsigned long long>(bits));
  return buf;
}

std::string erro_do_job(const std::exception_ptr& exc) {
  try {
    std::rethrow_exception(exc);
  } catch (const i18n::ErroDeTela& e) {
    return e.congelar();
  } catch (const platform::PoolStartError& e) {
    // No memory, process or thread to spare for the mining's workers: the same shortage, in words.
    if (e.short_of_resources()) return i18n::ErroDeTela("erro.trabalho_sem_memoria").congelar();
    return platform::log::short_type_name(exc) + ": " + e.what();
  } catch (const platform::BrokenPool&) {
    // Two worker deaths in a row end the job; the user reads why in their language (the log keeps
    // the library's own text through anotar_falha).
    return i18n::ErroDeTela("erro.pool_quebrado").congelar();
  } catch (const std::bad_alloc&) {
    // Memory ran out somewhere in the job (on its thread or on one that worked for it): said in the
    // user's words; the error log keeps where (anotar_falha).
    return i18n::ErroDeTela("erro.trabalho_sem_memoria").congelar();
  } catch (const py::MemoryError&) {
    return i18n::ErroDeTela("erro.trabalho_sem_memoria").congelar();
  } catch (const std::system_error& e) {
    // A thread the system would not give: short of memory for its stack, as far as the user can act.
    if (e.code() == std::errc::resource_unavailable_try_again)
      return i18n::ErroDeTela("erro.trabalho_sem_memoria").congelar();
    return platform::log::short_type_name(exc) + ": " + e.what();
  } catch (const sqlite::DatabaseError& e) {
    // A write refused because the bank file was replaced under the program.
    if (factory::bank::banco_substituido(e.path()))
      return i18n::ErroDeTela("erro.banco_substituido", Json{{"arquivo", e.path()}}, 503).congelar();
    // A full disk or a damaged bank: said in words, as the bank's routes say it.
    if (const auto erro = backup::erro_de_disco_ou_banco(e, e.path()); erro && erro->chave() != "erro.backup_somente_leitura")
      return erro->congelar();
    return platform::log::short_type_name(exc) + ": " + e.what();
  } catch (const std::exception& e) {
    return platform::log::short_type_name(exc) + ": " + e.what();
  } catch (...) {
    return platform::log::short_type_name(exc) + ": ";
  }
}

void anotar_falha(const Job& job, const std::exception_ptr& exc) {
  if (job.stopping()) return;
  erros::anotar_falha_de_trabalho(origem_do_job(job), exc);
}

void publicar_acumulado(factory::bank::Databank& bank, Job& job) {
  const int64_t mined = job.n_mined;  // the worker is the only writer
  int64_t published = job.n_mined_pub;
  const std::optional<int64_t> session =
      job.session_id != 0 ? std::optional<int64_t>(job.session_id) : std::nullopt;
  factory::mining::publish_mined(bank, job.run_id, session, mined, published);
  job.update([&](Job& j) { j.n_mined_pub = published; });
}

}  // namespace quarnet::app::jobs
