// The portfolio creator's job: its start (checks, filing in one hold of the runner's lock) and its
// worker, which runs the engine's creator (factory/criador) with the job record as its sink.
#include <stdexcept>

#include "quarnet/app/jobs/runner.hpp"
#include "quarnet/app/notas/diagnosticos.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/combinador/filtros.hpp"
#include "quarnet/factory/criador/creator.hpp"
#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::app::jobs {

namespace bank = factory::bank;
namespace cb = factory::combinador;
namespace cr = factory::criador;
using py::Json;

namespace {

// The job record as the creator's event sink: each event becomes the record's change, made under
// the job's lock; a kept portfolio then reaches the runner's hook.
class CriadorEvents : public cr::CreatorEvents {
 public:
  CriadorEvents(Job& job, JobRunner& runner) : job_(job), runner_(runner) {}
  void started() override {
    job_.update([](Job& j) {
      j.status = JobStatus::Minerando;
      j.phase = JobPhase::Minerando;
    });
  }
  void stopped_while_preparing() override {
    job_.update([](Job& j) {
      j.note_dados = Json{{"tipo", "criador_parado"}};
      j.status = JobStatus::Pronto;
      j.phase = JobPhase::Pronto;
    });
  }
  void space_counted(const Json& espaco) override {
    job_.update([&](Job& j) { j.espaco_total = espaco; });
  }
  void destination_made(int64_t collection_id, const std::string& name) override {
    job_.update([&](Job& j) {
      j.dest_collection_id = collection_id;
      j.dest_collection_name = name;
      j.stages = {"correlacao", "diario", "mescla", "filtros"};
      j.n_stages = 4;
      j.n_stages_total = 4;
    });
  }
  void tested(int64_t n) override {
    job_.update([&](Job& j) { j.n_mined = n; });
  }
  void deaths_counted(const Json& deaths) override {
    job_.update([&](Job& j) { j.deaths = deaths; });
  }
  void panel_changed(const cr::CreatorPanel& p) override {
    Json vivo = py::record_json(p);
    job_.update([&](Job& j) { j.diag_vivo = std::move(vivo); });
  }
  void approved(int64_t n) override {
    job_.update([&](Job& j) { j.n_approved = n; });
  }
  void kept(int64_t portfolio_id) override { runner_.criador_guardou(job_, portfolio_id); }
  void exhausted() override {
    job_.update([](Job& j) { j.exhausted = true; });
  }
  void destination_dropped() override {
    job_.update([](Job& j) {
      j.dest_collection_id = 0;
      j.dest_collection_name.clear();
    });
  }
  void destination_renamed(const std::string& name) override {
    job_.update([&](Job& j) { j.dest_collection_name = name; });
  }
  void finished(const Json& note) override {
    job_.update([&](Job& j) {
      j.note_dados = note;
      j.status = JobStatus::Pronto;
      j.phase = JobPhase::Pronto;
    });
  }

 private:
  Job& job_;
  JobRunner& runner_;
};

}  // namespace

std::shared_ptr<Job> JobRunner::start_criador(const CriadorArgs& a) {
  // 1. Sizes; the cap of a portfolio's members bounds the largest size.
  if (a.kmin < 1 || a.kmax < a.kmin)
    throw i18n::ErroDeTela("erro.criador_tamanho", {{"minimo", a.kmin}, {"maximo", a.kmax}});
  if (a.kmax > bank::MAX_MEMBROS) throw i18n::ErroDeTela("erro.criador_grande", {{"maximo", bank::MAX_MEMBROS}});
  // 2. Filters the creator cannot judge.
  const Json sem_voto = cb::filtros_sem_voto(a.filters);
  if (!sem_voto.empty()) {
    std::string nomes;
    for (const auto& nome : cb::nomes_dos_filtros(sem_voto)) nomes += (nomes.empty() ? "" : ", ") + nome;
    throw i18n::ErroDeTela("erro.criador_filtro_sem_voto", {{"metricas", nomes}});
  }
  // 3. The source bank, over a connection of its own.
  {
    bank::Databank b(db_path_);
    const Json col = b.get_collection(a.collection_id);
    if (col.is_null()) throw i18n::ErroDeTela("erro.banco_id", {{"id", a.collection_id}}, 404);
    const Json& n_strategies = py::member(col, "n_strategies");
    const int64_t n_eas = py::truthy(n_strategies) ? py::int_or_raise(n_strategies) : 0;
    if (n_eas < a.kmin) {
      const Json& nome = py::member(col, "name");
      throw i18n::ErroDeTela("erro.criador_banco_pequeno." + i18n::sufixo_plural(n_eas),
                             {{"banco", nome.is_null() ? Json("") : nome}, {"n", n_eas}, {"minimo", a.kmin}});
    }
  }
  // 4. The record and the worker's arguments.
  auto job = std::make_shared<Job>(new_job_id(), 0, clock_);
  job->criador = true;
  job->continuous = false;
  job->started_at = clock_.now();
  CriadorTrabalho w;
  w.collection_id = a.collection_id;
  w.kmin = a.kmin;
  w.kmax = a.kmax;
  if (a.filters.is_array()) w.filters = a.filters;
  w.max_corr = a.max_corr;
  w.teto_guardados = a.teto_guardados.value_or(0) != 0 ? *a.teto_guardados : 100;
  w.seed = a.seed.value_or(0);
  w.enfileirar = a.enfileirar;
  // The route's note is in place before the worker can write its own.
  if (!a.nota_inicial.is_null()) job->note_dados = a.nota_inicial;
  // 5. One creator at a time: the look-up and the filing in one hold of the lock.
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& entry : jobs_)
      if (entry.second->criador && entry.second->alive()) throw i18n::ErroDeTela("erro.criador_ja_vivo");
    arquivar_locked(job);
  }
  if (a.sync) {
    work_criador(*job, w);
    return job;
  }
  run_on_thread(job, [this, job, w = std::move(w)] { work_criador(*job, w); });
  return job;
}

void JobRunner::work_criador(Job& job, const CriadorTrabalho& a) {
  run_guarded(job, [&] {
    cr::CreatorPlan plan;
    static_cast<cr::CreatorRequest&>(plan) = a;
    plan.db_path = db_path_;
    plan.threads = stage_threads();
    CriadorEvents events(job, *this);
    const auto poucos = cr::run_creator(plan, events, clock_, job.stop_token());
    if (!poucos) return;
    std::string fora;
    for (std::size_t i = 0; i < poucos->puladas.size() && i < 10; ++i)
      fora += (i ? "; " : "") + notas::pulada_frase(poucos->puladas[i]);
    if (fora.empty()) fora = i18n::t("job.criador.nenhuma_pulada");
    throw std::runtime_error(
        i18n::tn("job.criador.poucas_elegiveis", poucos->n, {{"precisa", i18n::n(a.kmin)}, {"fora", fora}}));
  });
}

}  // namespace quarnet::app::jobs
