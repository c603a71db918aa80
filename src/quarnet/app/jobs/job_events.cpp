#include "quarnet/app/jobs/job_events.hpp"

#include "quarnet/app/erros.hpp"

namespace quarnet::app::jobs {

using py::Json;

std::string origem_do_job(const Job& job) {
  const char* kind = job.criador ? "criador" : job.so_robustez ? "robustez" : "mineracao";
  return std::string("trabalho ") + kind + " (fabrica " + std::to_string(job.run_id) + ")";
}

void JobEvents::resumed(int64_t batches_before) {
  job_.update([&](Job& j) { j.passo_inicial = batches_before; });
}

void JobEvents::mining_started() {
  job_.update([](Job& j) { j.status = "minerando"; });
}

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

void JobEvents::strategy_banked(int64_t, const std::string& status) {
  job_.update([&](Job& j) {
    if (status == "APROVADO")
      j.n_approved += 1;
    else
      j.n_skipped += 1;
  });
}

void JobEvents::round_closed(const Json& deaths) {
  job_.update([&](Job& j) { j.deaths = deaths; });
}

void JobEvents::fault(const std::string& what, const std::exception_ptr& exc) {
  erros::anotar(origem_do_job(job_), what, exc);
}

}  // namespace quarnet::app::jobs
