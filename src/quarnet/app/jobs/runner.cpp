#include "quarnet/app/jobs/runner.hpp"

#include <cstdio>
#include <set>
#include <utility>

#include "platform/logging.hpp"
#include "platform/memory.hpp"
#include "quarnet/factory/combinador/filtros.hpp"
#include "quarnet/factory/medidas/filtros.hpp"
#include "quarnet/i18n/frases.hpp"

namespace quarnet::app::jobs {

JobRunner::JobRunner(std::string db_path, const Clock& clock) : db_path_(std::move(db_path)), clock_(clock) {
  // The creator judges filters by the result filters' full alias table.
  factory::combinador::usar_aliases(factory::medidas::filter_metrics());
}

JobRunner::~JobRunner() { shutdown(); }

std::shared_ptr<Job> JobRunner::start(const StartArgs& a) {
  const bool two_phase = a.so_robustez || a.target_results > 0;
  auto job = std::make_shared<Job>(new_job_id(), a.run_id, clock_);
  job->continuous = a.continuous && !a.so_robustez;
  job->target_results = std::max<int64_t>(a.target_results, 0);
  job->session_id = a.session_id;
  job->so_robustez = a.so_robustez;
  job->robustez_ids = a.robustez_ids;
  if (a.so_robustez) {
    job->status = JobStatus::Robustez;
    job->phase = JobPhase::Robustez;
  }
  if (a.window && !(a.window->first.empty() && a.window->second.empty())) job->window = *a.window;
  job->started_at = clock_.now();

  WorkerArgs w{a.csv_path,    a.seed,    a.funnel_cfg,          a.only,      a.max_batches,
               a.constraints, a.filters, a.return_freed_memory, a.bank_write};
  auto body = [this, job, w = std::move(w), two_phase] {
    if (two_phase) {
      WorkerArgs v = w;
      v.max_batches = 0;  // the two-phase worker never sees the batch limit
      work_two_phase(*job, v);
    } else {
      work(*job, w);
    }
  };
  if (a.sync) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      arquivar_locked(job);
    }
    body();
    return job;
  }
  adopt(job, body);
  return job;
}

void JobRunner::adopt(std::shared_ptr<Job> job, std::function<void()> body) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    arquivar_locked(job);
  }
  run_on_thread(job, std::move(body));
}

void JobRunner::arquivar_locked(std::shared_ptr<Job> job) {
  jobs_.emplace_back(job->id, std::move(job));
  std::size_t acabados = 0;
  for (const auto& entry : jobs_) acabados += !entry.second->alive();
  if (acabados <= ACABADOS_GUARDADOS) return;
  // Newest first, the newest job of each factory (and of the creator) is kept whatever its state,
  // so that a screen that asks again for a factory's last job still finds it.
  std::set<int64_t> fabricas;
  bool criador = false;
  std::vector<bool> ultima(jobs_.size(), false);
  for (std::size_t i = jobs_.size(); i-- > 0;) {
    const Job& j = *jobs_[i].second;
    ultima[i] = j.criador ? !std::exchange(criador, true) : fabricas.insert(j.run_id).second;
  }
  // The oldest ended jobs go first.
  std::vector<bool> fica(jobs_.size(), true);
  for (std::size_t i = 0; i < jobs_.size() && acabados > ACABADOS_GUARDADOS; ++i) {
    if (ultima[i] || jobs_[i].second->alive()) continue;
    fica[i] = false;
    --acabados;
  }
  std::vector<std::pair<std::string, std::shared_ptr<Job>>> guardados;
  guardados.reserve(jobs_.size());
  for (std::size_t i = 0; i < jobs_.size(); ++i)
    if (fica[i]) guardados.push_back(std::move(jobs_[i]));
  jobs_.swap(guardados);
}

void JobRunner::run_on_thread(const std::shared_ptr<Job>& job, std::function<void()> body) {
  try {
    std::lock_guard<std::mutex> lock(threads_lock_);
    if (shut_) job->request_stop();  // a job started during shutdown ends at its first stop point
    // The threads whose jobs have returned are joined now (at once: their bodies are done).
    std::erase_if(threads_, [](Linha& l) {
      if (!l.acabou->load()) return false;
      l.thread.join();
      return true;
    });
    auto acabou = std::make_shared<std::atomic<bool>>(false);
    threads_.reserve(threads_.size() + 1);  // no thread is left unjoined by a failed growth
    threads_.push_back(Linha{std::thread([body = std::move(body), acabou] {
                               body();
                               acabou->store(true);
                             }),
                             acabou});
  } catch (const std::exception&) {
    // No thread (or no memory for one) to run it: the job is filed ended, so that its factory is
    // not left busy, and the caller is told in words.
    const i18n::ErroDeTela recusa("erro.trabalho_sem_memoria", py::Json::object(), 503);
    const double end = clock_.now();
    job->update([&](Job& j) {
      j.status = JobStatus::Erro;
      j.error = recusa.congelar();
      j.ended_at = end;
    });
    throw recusa;
  }
}

std::shared_ptr<Job> JobRunner::get(const std::string& job_id) const {
  std::lock_guard<std::mutex> lock(lock_);
  for (const auto& [id, job] : jobs_)
    if (id == job_id) return job;
  return nullptr;
}

bool JobRunner::stop(const std::string& job_id) const {
  auto job = get(job_id);
  if (!job) return false;
  job->request_stop();
  return true;
}

std::vector<std::shared_ptr<Job>> JobRunner::list() const {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<std::shared_ptr<Job>> out;
  out.reserve(jobs_.size());
  for (const auto& entry : jobs_) out.push_back(entry.second);
  return out;
}

std::shared_ptr<Job> JobRunner::active_for_run(int64_t run_id) const {
  for (const auto& job : list())
    if (job->run_id == run_id && job->alive()) return job;
  return nullptr;
}

std::shared_ptr<Job> JobRunner::criador_vivo() const {
  for (const auto& job : list())
    if (job->criador && job->alive()) return job;
  return nullptr;
}

void JobRunner::shutdown() {
  for (const auto& job : list()) job->request_stop();
  std::vector<Linha> threads;
  {
    std::lock_guard<std::mutex> lock(threads_lock_);
    shut_ = true;
    threads.swap(threads_);
  }
  for (auto& t : threads)
    if (t.thread.joinable()) t.thread.join();
}

void JobRunner::run_guarded(Job& job, const std::function<void()>& body) {
  // What unwinds from a failed allocation anywhere in the job finds room, so that the failure
  // reaches the frame below and ends the job instead of the program.
  platform::keep_memory_reserve();
  try {
    body();
  } catch (const std::exception&) {
    const auto exc = std::current_exception();
    const std::string stored = erro_do_job(exc);
    job.update([&](Job& j) {
      j.status = JobStatus::Erro;
      j.error = stored;
    });
    anotar_falha(job, exc);
    if (const auto info = platform::log::describe(exc)) std::fprintf(stderr, "%s\n", info->trace.c_str());
    // What unwound gave its memory back: the reserve a failure may have spent is kept again.
    platform::keep_memory_reserve();
  }
  const double end = clock_.now();
  job.update([&](Job& j) { j.ended_at = end; });
}

}  // namespace quarnet::app::jobs
