#include "quarnet/app/jobs/job.hpp"

#include <cstdio>
#include <random>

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
#include "quarnet/py/number.hpp"

namespace quarnet::app::jobs {

namespace rodada = factory::mining::rodada;

using py::Json;

namespace {

Json string_list(const std::vector<std::string>& v) {
  Json out = Json::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}

}  // namespace

Job::Job(std::string id_, int64_t run_id_, const Clock& clock)
    : id(std::move(id_)), run_id(run_id_), clock_(clock) {}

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
  Json note, rodada_copy;
  notas::ForaDeContexto fora;
  std::string error_copy;
  Json d = Json::object();
  {
    std::lock_guard<std::mutex> lock(mu);
    d["id"] = id;
    d["run_id"] = run_id;
    d["status"] = status;
    d["phase"] = phase;
    d["continuous"] = continuous;
    d["target_results"] = target_results;
    d["n_mined"] = n_mined;
    d["n_tier1"] = n_tier1;
    d["n_stages"] = n_stages;
    d["n_stages_total"] = n_stages_total;
    d["stages"] = string_list(stages);
    d["n_results"] = n_results;
    d["n_checked"] = n_checked;
    d["n_approved"] = n_approved;
    d["n_skipped"] = n_skipped;
    d["batches"] = batches;
    d["deaths"] = deaths;
    d["note"] = nullptr;
    d["nota_rodada"] = nullptr;
    d["tier1_stats"] = tier1_stats;
    d["diag_vivo"] = diag_vivo;
    d["cycle"] = cycle;
    d["elapsed_s"] = py::round(elapsed_locked(), 1);
    d["rodada"] = nullptr;
    d["stopping"] = stopping();
    d["error"] = nullptr;
    d["criador"] = criador;
    d["espaco_total"] = espaco_total;
    d["dest_collection_id"] = dest_collection_id;
    d["dest_collection_name"] = dest_collection_name;
    note = note_dados;
    fora = fora_de_contexto;
    rodada_copy = rodada;
    error_copy = error;
  }
  d["note"] = notas::nota_combinada(note, fora);
  d["nota_rodada"] = notas::render_nota(note);
  d["rodada"] = rodada_copy.empty() ? Json::object() : rodada::rodada_publica(rodada_copy, clock_.now());
  d["error"] = i18n::texto_do_erro(error_copy);
  return d;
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
  } catch (const platform::BrokenPool&) {
    // Two worker deaths in a row end the job; the user reads why in their language (the log keeps
    // the library's own text through anotar_falha).
    return i18n::ErroDeTela("erro.pool_quebrado").congelar();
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
