// The application's lifespan: the steps its start runs in order and those its stop runs, and the
// background work that a stop or an update waits for.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/logging.hpp"
#include "platform/system.hpp"
#include "quarnet/anuncio/checagem.hpp"
#include "quarnet/app/atualizar/pasta.hpp"
#include "quarnet/app/remedida/remedida.hpp"
#include "quarnet/app/atualizar/estado.hpp"
#include "quarnet/app/server/app.hpp"
#include "quarnet/app/server/conversao_central.hpp"
#include "quarnet/app/server/internos.hpp"
#include "quarnet/app/server/metricas.hpp"
#include "quarnet/app/server/servidor.hpp"
#include "quarnet/backup/backup.hpp"
#include "quarnet/erros/erros.hpp"
#include "quarnet/factory/bank/wal_alheio.hpp"
#include "quarnet/factory/data/esquema.hpp"
#include "quarnet/py/value.hpp"
#include "quarnet/remoto/vigia.hpp"
#include "quarnet/settings/settings.hpp"

namespace quarnet::app::server {

namespace {

// The daily backup's thread, which the start launches and the stop waits for. The task holds
// only the cancel flag: were it to hold Diario, whose future holds the task, neither would ever
// be freed.
struct Diario {
  std::shared_ptr<std::atomic<bool>> cancelar = std::make_shared<std::atomic<bool>>(false);
  std::future<void> feito;
};

void subida(Aplicacao& app, const std::shared_ptr<Diario>& diario,
            const std::shared_ptr<std::jthread>& fuso) {
  app.subida().push_back({"backup_diario", [diario, path = app.db_path()] {
                           std::packaged_task<void()> tarefa([cancelar = diario->cancelar, path] {
                             platform::set_thread_name("qn-backup-diario");
                             // Only a bank gets backups beside it (never a file of the user's own
                             // that the bank's path names).
                             if (!factory::bank::parece_banco(path)) return;
                             try {
                               backup::backup_diario(path, cancelar.get());
                             } catch (const std::exception&) {
                               erros::anotar("servidor", "backup diario falhou", std::current_exception());
                             }
                           });
                           diario->feito = tarefa.get_future();
                           std::thread(std::move(tarefa)).detach();
                         }});
  // The Central's one-time conversion into copies, after the daily backup has started; an error is
  // kept as the notice that the Central waits for a backup.
  app.subida().push_back({"central_em_copias", [a = &app] {
                           const Json r = converter_central_em_copias(a->db_path());
                           a->definir_central_espera(py::str_or_empty(py::member(r, "erro")));
                         }});
  // The updater asks whether background jobs run before it closes the program for an installer.
  app.subida().push_back({"atualizador", [a = &app] {
                           atualizar::na_abertura();
                           atualizar::registrar_trabalhos(
                               [a] { return trabalhos_rodando(*a)["algum"].get<bool>(); });
                         }});
  app.subida().push_back(
      {"checagem_de_versao", [a = &app] { anuncio::iniciar_checagem_de_versao(a->checagem()); }});
  // The network listeners follow the remote-access switch and the network from here on.
  app.subida().push_back({"vigia_remoto", [a = &app] {
                           remoto::vigia::iniciar(fabrica_da_rede(*a), a->remoto_de_teste());
                         }});
  // The broker time-zone start-up run: scheme cures, then the open terminals, on its own thread.
  app.subida().push_back({"fuso_na_subida", [fuso, a = &app] {
                           *fuso = factory::data::iniciar_fuso_na_subida(a->relogio(),
                                                                         a->tentativas_do_fuso(), {});
                         }});
  app.subida().push_back({"idioma_e_formato", [] {
                           try {
                             Json cfg = settings::load();
                             if (!cfg.is_object()) cfg = Json::object();
                             aplicar_ajustes(cfg);
                           } catch (const std::exception&) {
                             // The language and format in force stay.
                           }
                         }});
}

// Running jobs are asked to stop and joined before the bank's daily backup is waited for.
void descida(Aplicacao& app, const std::shared_ptr<Diario>& diario,
             const std::shared_ptr<std::jthread>& fuso) {
  // First stop step: the start-up run is stopped and joined, then every background scheme cure.
  app.descida().push_back({"fuso_na_subida", [fuso] {
                            *fuso = std::jthread();
                            factory::data::parar_curas();
                          }});
  app.descida().push_back({"checagem_de_versao", [] { anuncio::parar_checagem_de_versao(0); }});
  app.descida().push_back({"vigia_remoto", [] { remoto::vigia::parar(); }});
  app.descida().push_back({"atualizador", [] { atualizar::registrar_trabalhos({}); }});
  app.descida().push_back({"jobs", [runner = app.runner_compartilhado()] { runner->shutdown(); }});
  app.descida().push_back({"backup_diario", [diario] {
                            *diario->cancelar = true;
                            if (diario->feito.valid()) diario->feito.wait_for(std::chrono::seconds(10));
                          }});
  app.descida().push_back({"metricas", [fila = app.metricas()] { fila->encerrar(); }});
  app.descida().push_back({"remedidas", [servico = app.remedidas()] { servico->encerrar(); }});
  // Last, with every service's connections closed: the bank's log checkpointed into its file and
  // removed, so that the file alone holds every row.
  app.descida().push_back({"banco", [path = app.db_path()] {
                            if (!factory::bank::fechar_banco(path))
                              platform::log::get_logger("quarnet.bank")
                                  .warning("the write-ahead log of %s is still open at the end", {path});
                          }});
}

}  // namespace

// Lifespan. Later parts of the program insert their steps in these lists, in their places: start
// (daily backup, Central conversion, updater, release check, remote watcher, time-zone check,
// language and format) and stop (time-zone check, release check, watcher, daily backup, metrics
// queue, re-measure service).
void passos_de_vida(Aplicacao& app) {
  auto diario = std::make_shared<Diario>();
  // The broker time-zone start-up run, on its own thread.
  auto fuso = std::make_shared<std::jthread>();
  subida(app, diario, fuso);
  descida(app, diario, fuso);
}

Json trabalhos_rodando(const Aplicacao& app) {
  Json mineracao = Json::array();
  bool criador = false;
  for (const auto& job : app.runner().list()) {
    jobs::JobStatus status = jobs::JobStatus::Pendente;
    bool dele = false;
    job->update([&](const jobs::Job& j) {
      status = j.status;
      dele = j.criador;
    });
    if (jobs::job_ended(status)) continue;
    if (dele)
      criador = true;
    else
      mineracao.push_back(
          Json{{"run_id", job->run_id}, {"status", std::string(jobs::job_status_text(status))}});
  }
  const auto servico = app.remedidas();
  const bool robustez = servico && servico->vivo() != nullptr;
  const bool algum = !mineracao.empty() || robustez || criador;
  return Json{
      {"mineracao", std::move(mineracao)}, {"robustez", robustez}, {"criador", criador}, {"algum", algum}};
}

}  // namespace quarnet::app::server
