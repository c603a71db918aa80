/*
 * Turns each callback from the mining engine into a short change of the job record that
 * `as_dict()` later copies. Structured payloads are converted to JSON before `Job::update` takes
 * the lock, so readers wait only for a move. Some events add to a counter and others replace a
 * value whole, so repeating an event is harmless only for the second kind. `fault` goes to the
 * error log and leaves the record alone.
 */
#include "quarnet/app/jobs/job_events.hpp"

#include "quarnet/app/jobs/runner.hpp"
#include "quarnet/erros/erros.hpp"
#include "quarnet/factory/mining/nota.hpp"
#include "quarnet/py/described.hpp"

namespace quarnet::app::jobs {

using py::Json;

std::string origem_do_job(const Job& job) {
  // The creator flag wins: a job with both flags set is logged as "criador". With only
  // `so_robustez` set and run 7, the result is "trabalho robustez (fabrica 7)".
  const char* kind = job.criador ? "criador" : job.so_robustez ? "robustez" : "mineracao";
  return std::string("trabalho ") + kind + " (fabrica " + std::to_string(job.run_id) + ")";
}

void JobEvents::resumed(int64_t batches_before) {
  job_.update([&](Job& j) { j.passo_inicial = batches_before; });
}

void JobEvents::mining_started() {
  job_.update([](Job& j) { j.status = JobStatus::Minerando; });
}

// Both arguments are amounts for this batch, not running totals. `publicar_acumulado` later reads
// `n_mined` against its own mark, so the sum must never be reset midway.
void JobEvents::batch_mined(int64_t drawn, int64_t survivors) {
  job_.update([&](Job& j) {
    j.batches += 1;
    j.n_mined += drawn;
    j.n_tier1 += survivors;
  });
}

void JobEvents::candidate_checked() {
  job_.update([](Job& j) { j.n_checked += 1; });
}

void JobEvents::candidate_died(const std::string&, const std::string&) {
  // The record shows the deaths when a round closes.
}

void JobEvents::strategy_banked(int64_t, factory::bank::StrategyStatus status) {
  job_.update([&](Job& j) {
    // Every status other than `Aprovado` counts as skipped.
    if (status == factory::bank::StrategyStatus::Aprovado)
      j.n_approved += 1;
    else
      j.n_skipped += 1;
  });
}

void JobEvents::round_closed(const factory::mining::DeathsByStage& deaths) {
  // The qualified name bypasses virtual dispatch, so a subclass's override of `deaths_counted`
  // does not run from here.
  JobEvents::deaths_counted(deaths);
}

void JobEvents::fault(const std::string& what, const std::exception_ptr& exc) {
  erros::anotar(origem_do_job(job_), what, exc);
}

void JobEvents::phase_changed(factory::mining::Phase phase) {
  // The engine's phases are the job's states of the same names.
  const std::string_view texto = factory::mining::phase_text(phase);
  // A text missing from the tables gives status `Other`, which still counts as alive, and phase
  // `Pendente`. "pronto" makes `alive()` false at once, before `run_guarded` sets `ended_at`.
  const JobStatus status = parse_job_status(texto);
  const JobPhase fase = py::parse_enum(JOB_PHASE_TEXTS, texto, JobPhase::Pendente);
  job_.update([&](Job& j) {
    j.status = status;
    j.phase = fase;
  });
}

void JobEvents::round_changed(const factory::mining::rodada::Round& rodada) {
  Json r = factory::mining::rodada::to_json(rodada);
  job_.update([&](Job& j) { j.rodada = std::move(r); });
}

void JobEvents::tier1_counted(const factory::mining::Tier1Cuts& stats) {
  Json t = factory::mining::to_json(stats);
  job_.update([&](Job& j) { j.tier1_stats = std::move(t); });
}

void JobEvents::diagnosed(const factory::medico::LiveVerdict& diag) {
  Json d = factory::medico::to_json(diag);
  job_.update([&](Job& j) { j.diag_vivo = std::move(d); });
}

void JobEvents::results_counted(int64_t n) {
  job_.update([&](Job& j) { j.n_results = n; });
}

void JobEvents::left_out(const factory::mining::ForaDeContexto& fora) {
  job_.update([&](Job& j) {
    // Merges by id: a repeated id takes the newer fields, and ids from earlier calls stay.
    for (const auto& [id, campos] : fora) j.fora_de_contexto[id] = campos;
  });
}

void JobEvents::candidates_queued(int64_t n) {
  // Feeds the same counter as `candidate_checked`, so a candidate reported through both counts
  // twice.
  job_.update([&](Job& j) { j.n_checked += n; });
}

void JobEvents::stages_chosen(const std::vector<std::string>& labels, int64_t total) {
  job_.update([&](Job& j) {
    j.stages = labels;
    j.n_stages = static_cast<int64_t>(labels.size());
    j.n_stages_total = total;
  });
}

void JobEvents::cycle_changed(const factory::mining::CycleProgress& cycle) {
  Json c = py::record_json(cycle);
  job_.update([&](Job& j) { j.cycle = std::move(c); });
}

void JobEvents::deaths_counted(const factory::mining::DeathsByStage& deaths) {
  Json d = factory::mining::to_json(deaths);
  job_.update([&](Job& j) { j.deaths = std::move(d); });
}

void JobEvents::noted(const factory::mining::JobNote& note) {
  Json n = factory::mining::to_json(note);
  job_.update([&](Job& j) { j.note_dados = std::move(n); });
}

void JobEvents::exhausted() {
  job_.update([](Job& j) { j.exhausted = true; });
}

void JobEvents::finishing() {
  job_.update([](Job& j) {
    j.cycle = Json::object();
    // Reading and rewriting the note under one lock keeps a reader from seeing the cycle cleared
    // but the old note still there.
    j.note_dados = factory::mining::sem_nota_de_etapas(j.note_dados);
  });
}

bool JobEvents::refined(const factory::mining::Survivor& pai,
                        const std::vector<factory::mining::Survivor>& filhas,
                        const std::function<bool(int64_t)>& trash) {
  // Called without the job's lock, since `mu` is not recursive and an `update` made while holding
  // it would deadlock.
  return a_lapidada_substitui_a_mae(pai, filhas, job_, trash);
}

}  // namespace quarnet::app::jobs
