// Job status and stop, and what the factory routes refuse while a factory mines.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "quarnet/app/jobs/runner.hpp"
#include "quarnet/app/server/com_runner.hpp"
#include "quarnet/app/server/pedido_direto.hpp"
#include "quarnet/app/server/runner_de_teste.hpp"
#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "support/test_clock.hpp"

namespace quarnet::app::server {
namespace {
using py::Json;
using teste::Recebida;
using teste::ServidorDeTeste;

using teste::RunnerQueEspera;

class Trabalhos : public teste::ComRunner<RunnerQueEspera> {
 protected:
  // The runner reads the test's clock.
  void SetUp() override {
    ComRunner::SetUp();
    runner_ = std::make_shared<RunnerQueEspera>(banco_, relogio_);
  }
  void TearDown() override {
    ComRunner::TearDown();
    runner_.reset();
  }
  std::string config_guardada(int64_t id) {
    factory::bank::Databank b(banco_);
    return b.get_run(id)["config_json"].get<std::string>();
  }
  // Starts a job on the factory and waits until the server shows it mining.
  std::shared_ptr<jobs::Job> minerando(ServidorDeTeste& s, int64_t run_id) {
    jobs::StartArgs a;
    a.run_id = run_id;
    auto job = runner_->start(a);
    while (s.get("/api/jobs/" + job->id).json()["phase"] != "minerando")
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return job;
  }
  quarnet::testing::TestClock relogio_;
};

TEST_F(Trabalhos, SemTrabalhoStatusEParadaDao404) {
  ServidorDeTeste s(opcoes());
  for (const auto& [metodo, alvo] : {std::pair{"GET", "/api/jobs/abc123"}, std::pair{"POST", "/api/jobs/abc123/stop"}}) {
    SCOPED_TRACE(alvo);
    Recebida r = s.pedir(metodo, alvo);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["detail"], i18n::t("erro.job"));
  }
}

TEST_F(Trabalhos, MinerandoRecusaMudancasEAParadaTermina) {
  int64_t id = 0;
  {
    factory::bank::Databank b(banco_);
    id = b.create_run("F", "EURUSD", "H1", Json{{"saved", {{"seed", 1}}}});
  }
  ServidorDeTeste s(opcoes());
  const auto job = minerando(s, id);

  const Json lista = s.get("/api/runs").json();
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(lista[0]["active_job"], job->id);
  EXPECT_EQ(lista[0]["mining_phase"], "minerando");
  EXPECT_EQ(lista[0]["n_mined_live"], 7);
  EXPECT_EQ(s.get("/api/runs/" + std::to_string(id)).json()["active_job"]["id"], job->id);

  const std::string base = "/api/runs/" + std::to_string(id);
  const std::string antes = config_guardada(id);
  const struct {
    std::string alvo;
    const char* corpo;
    int status;
    const char* chave;
  } casos[] = {
      {base + "/config", R"({"mudou": {"seed": 5}})", 409, "erro.config_minerando"},
      {base + "/config", R"({"seed": 5})", 409, "erro.config_minerando"},
      {base + "/ajuste", R"({"saved": {"date_to": "2024-01-01"}})", 409, "erro.config_minerando"},
      {base + "/arquivar", "{}", 409, "fabricas.arquivar.minerando"},
      {base + "/delete", "", 409, "erro.pare_a_mineracao"},
      {base + "/arquivar", R"({"arquivada": false})", 200, nullptr},
      {base + "/rename", R"({"name": "G"})", 200, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.alvo + " " + c.corpo);
    Recebida r = s.post_json(c.alvo, c.corpo);
    EXPECT_EQ(r.status, c.status) << r.corpo;
    if (c.chave) EXPECT_EQ(r.json()["detail"], i18n::t(c.chave));
    EXPECT_EQ(config_guardada(id), antes);
  }

  Recebida parar = s.post_json("/api/jobs/" + job->id + "/stop", "");
  EXPECT_EQ(parar.json(), (Json{{"stopping", true}}));
  Json estado;
  for (int i = 0; i < 30000; ++i) {
    estado = s.get("/api/jobs/" + job->id).json();
    if (estado["status"] == "pronto") break;
    EXPECT_EQ(estado["stopping"], true);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(estado["status"], "pronto");
  EXPECT_EQ(estado.size(), 30u);
  const double fim = estado["elapsed_s"].get<double>();
  relogio_.advance(120.0);
  EXPECT_EQ(s.get("/api/jobs/" + job->id).json()["elapsed_s"].get<double>(), fim);
  EXPECT_EQ(s.post_json("/api/jobs/" + job->id + "/stop", "").json(), (Json{{"stopping", true}}));
  EXPECT_EQ(s.get("/api/runs").json()[0]["active_job"], nullptr);
  EXPECT_EQ(s.post_json(base + "/config", R"({"mudou": {"seed": 5}})").status, 200);
}

// The list of running work over HTTP follows the real runner: a live mining job by factory and
// status, a live creator job as "criador", nothing once both have ended.
TEST_F(Trabalhos, ListaDeTrabalhosSegueORunner) {
  ServidorDeTeste s(opcoes());
  jobs::StartArgs a;
  a.run_id = 5;
  const auto job = runner_->start(a);
  auto criador = std::make_shared<jobs::Job>("criador01", 0, quarnet::platform::system_clock());
  criador->criador = true;
  criador->status = jobs::JobStatus::Minerando;
  runner_->adopt(criador, [criador] {
    while (!criador->stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    criador->update([](jobs::Job& j) { j.status = jobs::JobStatus::Pronto; });
  });
  while (s.get("/api/jobs/" + job->id).json()["status"] != "minerando")
    std::this_thread::sleep_for(std::chrono::milliseconds(2));

  EXPECT_EQ(s.get("/api/trabalhos").corpo,
            R"({"mineracao":[{"run_id":5,"status":"minerando"}],"robustez":false,"criador":true,"algum":true})");

  runner_->stop(job->id);
  criador->request_stop();
  while (job->alive() || criador->alive()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(s.get("/api/trabalhos").corpo, R"({"mineracao":[],"robustez":false,"criador":false,"algum":false})");
}

// The mining poll's summary: the factory's record exactly as its own route gives it (with the
// active job), and per list the count and id sum the lists' routes would show. The sum moves when
// a row leaves and another comes in, which leaves the count as it was.
TEST_F(Trabalhos, ResumoDaFabricaEmUmaResposta) {
  int64_t id = 0, outra = 0;
  {
    factory::bank::Databank b(banco_);
    id = b.create_run("F", "EURUSD", "H1", Json{{"saved", {{"seed", 1}}}});
    outra = b.create_run("G", "EURUSD", "H1");
    int64_t n = 0;
    const auto add = [&](int64_t run, const char* status) {
      return b.add_strategy(run, "h" + std::to_string(++n), Json{{"x", n}}, status, Json::object());
    };
    add(id, "RESULTADO");
    const int64_t arquivada = add(id, "RESULTADO");
    b.move_status(id, "RESULTADO", "ROBUSTEZ", Json::array({add(id, "RESULTADO")}));
    add(id, "APROVADO");
    add(id, "APROVADO");
    add(id, "PULADO");
    add(id, "REPROVADO");
    add(outra, "APROVADO");
    b.arquivar(Json::array({arquivada}));
    b.con().executescript(
        "INSERT INTO portfolios(id, run_id, name, created_at) VALUES (4, " + std::to_string(id) + ", 'P', 't');"
        "INSERT INTO collections(id, name, run_id, created_at) VALUES (7, 'C', " + std::to_string(id) +
        ", 't'), (8, '__master__', NULL, 't');");
    b.con().commit();
  }
  ServidorDeTeste s(opcoes());
  const auto job = minerando(s, id);
  const std::string base = "/api/runs/" + std::to_string(id);

  const Json r = s.get(base + "/resumo").json();
  // The job's clock runs between the two answers: its record is compared apart, by id.
  const auto sem_job = [](Json run) {
    run.erase("active_job");
    return run;
  };
  EXPECT_EQ(sem_job(r["run"]), sem_job(s.get(base).json()));
  EXPECT_EQ(r["run"]["active_job"]["id"], job->id);
  const struct {
    const char* lista;
    std::string rota;
  } listas[] = {
      {"RESULTADO", base + "/strategies?status=RESULTADO"}, {"ROBUSTEZ", base + "/strategies?status=ROBUSTEZ"},
      {"APROVADO", base + "/strategies?status=APROVADO"},   {"PULADO", base + "/strategies?status=PULADO"},
      {"arquivadas", base + "/arquivadas"},
  };
  for (const auto& l : listas) {
    SCOPED_TRACE(l.lista);
    const Json linhas = s.get(l.rota).json();
    int64_t soma = 0;
    for (const Json& x : linhas) soma += x["id"].get<int64_t>();
    EXPECT_EQ(r["listas"][l.lista], (Json{{"n", linhas.size()}, {"soma_ids", soma}}));
  }
  EXPECT_EQ(r["listas"]["portfolios"], (Json{{"n", 1}, {"soma_ids", 4}}));
  EXPECT_EQ(r["listas"]["colecoes"], (Json{{"n", 1}, {"soma_ids", 7}}));

  {
    factory::bank::Databank b(banco_);
    const Json primeira = b.list_strategies(id, "RESULTADO")[0];
    b.delete_strategy(primeira["id"].get<int64_t>());
    b.add_strategy(id, "h99", Json{{"x", 99}}, "RESULTADO", Json::object());
  }
  const Json depois = s.get(base + "/resumo").json()["listas"]["RESULTADO"];
  EXPECT_EQ(depois["n"], r["listas"]["RESULTADO"]["n"]);
  EXPECT_NE(depois["soma_ids"], r["listas"]["RESULTADO"]["soma_ids"]);

  // A factory that is gone is null in the answer, not a failure of the poll's tick.
  EXPECT_EQ(s.get("/api/runs/999/resumo").corpo, R"({"run":null,"listas":null})");

  runner_->stop(job->id);
  while (job->alive()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// A job's words as a device on the network reads them, wherever it reads the job (its status, the
// factory's record and summary): every path of this computer in them cut to the name it ends in, a
// home folder whose name holds a space included, while this computer's screen reads them whole. A
// web address in the words and the paths the factory's configuration holds as data stay as they are.
TEST_F(Trabalhos, UmAparelhoLeAsPalavrasDoTrabalhoSemOsCaminhosDesteComputador) {
  const std::filesystem::path casa = dir / "Maria Silva";
  std::filesystem::create_directories(casa);
  const char* antes = ::getenv("HOME");
  const std::string casa_antes = antes ? antes : "";
  ::setenv("HOME", casa.c_str(), 1);
  struct Volta {
    std::string h;
    bool tinha;
    ~Volta() { tinha ? ::setenv("HOME", h.c_str(), 1) : ::unsetenv("HOME"); }
  } volta{casa_antes, antes != nullptr};

  const std::string csv = (casa / "dados" / "EURUSD H1.csv").string();
  int64_t id = 0;
  {
    factory::bank::Databank b(banco_);
    id = b.create_run("F", "EURUSD", "H1", Json{{"saved", {{"csv_path", csv}}}});
  }
  Opcoes o = opcoes();
  o.da_mesma_conta = [](const Pedido&) { return true; };
  o.porteiro = [](const Pedido&) { return Decisao{true, "", 403, ""}; };
  auto app = create_app(std::move(o));
  const auto ler = [&](const std::string& alvo, bool do_aparelho) {
    const Resposta r = app->atender(teste::pedido_direto("GET", alvo, "", do_aparelho));
    EXPECT_EQ(r.status, 200) << r.corpo;
    return py::loads(r.corpo);
  };
  jobs::StartArgs a;
  a.run_id = id;
  const auto job = runner_->start(a);
  while (ler("/api/jobs/" + job->id, false)["phase"] != "minerando")
    std::this_thread::sleep_for(std::chrono::milliseconds(2));

  const std::string banco = casa.string() + "/.quarnet/databank.sqlite";
  const struct {
    const char* nome;
    std::string erro, no_aparelho;
  } casos[] = {
      {"the system's message, the file in quotes", "OSError: [Errno 28] No space left on device: '" + banco + "'",
       "OSError: [Errno 28] No space left on device: 'databank.sqlite'"},
      {"two files in brackets, the folder of one named with a slash",
       "filesystem error: cannot rename: Directory not empty [" + casa.string() + "/.quarnet/] [/tmp/qn/M1.csv]",
       "filesystem error: cannot rename: Directory not empty [.quarnet] [M1.csv]"},
      {"a file at the sentence's end, a web address kept", "Copy " + csv + " or open http://10.0.0.2:8770/remoto/par.",
       "Copy EURUSD H1.csv or open http://10.0.0.2:8770/remoto/par."},
      {"the bank past the file-size limit, the words opening with it",
       i18n::ErroDeTela("erro.limite_de_tamanho", Json{{"caminho", banco}, {"limite", "65536"}}, 503).congelar(),
       i18n::t("erro.limite_de_tamanho", Json{{"caminho", "databank.sqlite"}, {"limite", "65536"}})},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    job->update([&](jobs::Job& j) { j.error = c.erro; });
    const struct {
      std::string alvo;
      Json::json_pointer onde;
    } leituras[] = {
        {"/api/jobs/" + job->id, Json::json_pointer("/error")},
        {"/api/runs/" + std::to_string(id), Json::json_pointer("/active_job/error")},
        {"/api/runs/" + std::to_string(id) + "/resumo", Json::json_pointer("/run/active_job/error")},
    };
    for (const auto& l : leituras) {
      SCOPED_TRACE(l.alvo);
      EXPECT_EQ(ler(l.alvo, false)[l.onde], i18n::texto_do_erro(c.erro));
      const Json la = ler(l.alvo, true);
      EXPECT_EQ(la[l.onde], c.no_aparelho);
      EXPECT_EQ(la.dump().find(casa.string() + "/."), std::string::npos) << la.dump();
    }
  }
  // The price file the factory's form keeps is data its screen uses: the device reads it as it is.
  EXPECT_EQ(ler("/api/runs/" + std::to_string(id), true)["config_json"],
            ler("/api/runs/" + std::to_string(id), false)["config_json"]);
  EXPECT_NE(ler("/api/runs/" + std::to_string(id), true)["config_json"].get<std::string>().find(csv), std::string::npos);
  runner_->stop(job->id);
  while (job->alive()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace
}  // namespace quarnet::app::server
