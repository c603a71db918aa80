// The portfolio creator's start route over real HTTP: the correlation limit taken from a filter,
// dropped and refused filters, a live creator answered with its id, the start's refusals as 400.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "quarnet/app/jobs/banco_do_criador.hpp"
#include "quarnet/app/jobs/runner.hpp"
#include "quarnet/app/server/com_runner.hpp"
#include "quarnet/app/server/metricas.hpp"
#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/i18n/i18n.hpp"

namespace quarnet::app::server {
namespace {
using py::Json;
using teste::ServidorDeTeste;

// Keeps what each creator worker received; with `segura` the worker waits for its stop request.
class RunnerQueGrava : public jobs::JobRunner {
 public:
  using JobRunner::JobRunner;
  // The shutdown has to happen in this destructor, while mu_, recebidos_ and the override still
  // exist. Left to the base class, a worker still running could reach members that have already
  // been destroyed.
  ~RunnerQueGrava() override { shutdown(); }
  // Atomic because the test's thread sets it while a worker thread may be reading it.
  std::atomic<bool> segura{false};
  // Returns a copy made under the lock, so the test can read it while workers go on adding.
  std::vector<jobs::CriadorTrabalho> recebidos() {
    std::lock_guard<std::mutex> g(mu_);
    return recebidos_;
  }

 protected:
  // The work is recorded before any of it is done, and the lock is let go before the job runs.
  // Held for the whole job, it would block recebidos() until the creator had ended.
  void work_criador(jobs::Job& job, const jobs::CriadorTrabalho& w) override {
    {
      std::lock_guard<std::mutex> g(mu_);
      recebidos_.push_back(w);
    }
    if (!segura) return JobRunner::work_criador(job, w);
    // The held job does no creating: it reports itself as mining, looks for a stop request every 2
    // ms and then ends as finished. A test that sets segura must therefore stop the job, or it
    // stays alive.
    run_guarded(job, [&] {
      job.update([](jobs::Job& j) { j.status = jobs::JobStatus::Minerando;
        j.phase = jobs::JobPhase::Minerando; });
      while (!job.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      job.update([](jobs::Job& j) { j.status = jobs::JobStatus::Pronto;
        j.phase = jobs::JobPhase::Pronto; });
    });
  }

 private:
  std::mutex mu_;
  std::vector<jobs::CriadorTrabalho> recebidos_;
};

class CriadorRota : public teste::ComRunner<RunnerQueGrava> {
 protected:
  // The base SetUp comes first because it sets banco_, which the source of test strategies needs.
  void SetUp() override {
    ComRunner::SetUp();
    fonte_ = std::make_unique<jobs::teste::BancoDoCriador>(banco_, dir.path());
  }
  // Polls the job until it has ended.
  Json ate_o_fim(ServidorDeTeste& s, const std::string& id) {
    // At most 30000 polls with 2 ms between them, so about a minute at the least before giving up.
    // Null then means the job did not end in time, and callers check for it before reading fields.
    for (int i = 0; i < 30000; ++i) {
      const Json d = s.get("/api/jobs/" + id).json();
      if (d["status"] == "pronto" || d["status"] == "erro") return d;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return nullptr;
  }
  std::unique_ptr<jobs::teste::BancoDoCriador> fonte_;
};

TEST_F(CriadorRota, StartsWithTheLimitTakenFromFiltersAndTheWarningsInItsNote) {
  const int64_t cid = fonte_->banco(3);
  const std::string c = std::to_string(cid);
  struct Caso {
    const char* nome;
    std::string corpo;
    // No value means that the worker is to receive no correlation limit at all, which is not the
    // same as a limit of 0.
    std::optional<double> max_corr;
    Json filtros;
    std::vector<std::pair<const char*, const char*>> avisos;  // (key, name)
  };
  // A filter on max_corr_par, in any case, is taken out of the list and becomes the limit. With
  // 0.2 first and the text "0.5" last, the limit is 0.5 and only the lucro filter stays. A
  // max_corr in the body beats the filter, and a value such as "abc" gives no limit, yet the
  // filter is still removed.
  const Caso casos[] = {
      {"only the bank", R"({"collection_id": )" + c + "}", std::nullopt, Json::array(), {}},
      {"capital correlation filter", R"({"collection_id": )" + c + R"(, "filters": [{"metric": "MAX_CORR_PAR", "value": 0.4}]})",
       0.4, Json::array(), {}},
      {"the body's limit wins",
       R"({"collection_id": )" + c + R"(, "max_corr": 0.3, "filters": [{"metric": "max_corr_par", "value": 0.4}]})", 0.3,
       Json::array(), {}},
      {"the last correlation filter",
       R"({"collection_id": )" + c +
           R"(, "filters": [{"metric": "max_corr_par", "value": 0.2}, {"metric": "lucro", "op": ">", "value": -1e9}, {"metric": "max_corr_par", "value": "0.5"}]})",
       0.5, Json::array({Json{{"metric", "lucro"}, {"op", ">"}, {"value", -1e9}}}), {}},
      {"a limit that is no number", R"({"collection_id": )" + c + R"(, "filters": [{"metric": "max_corr_par", "value": "abc"}]})",
       std::nullopt, Json::array(), {}},
      {"sealed and unknown metrics dropped with warnings",
       R"({"collection_id": )" + c + R"(, "filters": [{"metric": "oos2_pf", "value": 1}, {"metric": "nada", "value": 1}]})",
       std::nullopt, Json::array(),
       {{"job.filtro.selada", "oos2_pf"}, {"job.filtro.inexistente", "nada"}}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // A server's stop shuts its runner down for good, and a job started on a runner that is shut
    // down stops at its first stop point: each case's server gets a runner of its own.
    runner_ = std::make_shared<RunnerQueGrava>(banco_, quarnet::platform::system_clock());
    const std::size_t antes = runner_->recebidos().size();
    ServidorDeTeste s(opcoes(), teste::sem_backup_nem_conversao);
    const auto r = s.post_json("/api/master/criador/start", caso.corpo);
    ASSERT_EQ(r.status, 200) << r.corpo;
    const Json d = r.json();
    EXPECT_TRUE(d["criador"].get<bool>());
    if (caso.avisos.empty()) {
      EXPECT_FALSE(d.contains("avisos"));
    } else {
      // In the server's language.
      std::vector<std::string> textos;
      for (const auto& [chave, nome] : caso.avisos) textos.push_back(i18n::t(chave, {{"nome", nome}}));
      EXPECT_EQ(d["avisos"], Json(textos));
      // The warnings are the job's note from its first answer.
      EXPECT_EQ(d["note"], textos[0] + " \u00b7 " + textos[1]);
    }
    const Json fim = ate_o_fim(s, d["id"]);
    ASSERT_FALSE(fim.is_null());
    EXPECT_EQ(fim["status"], "pronto") << fim["error"];
    // The job has ended by now, so the record is complete. The runner is new in this case: antes
    // is 0 and exactly one creator must have been received.
    const auto recebidos = runner_->recebidos();
    ASSERT_EQ(recebidos.size(), antes + 1);
    const jobs::CriadorTrabalho& w = recebidos.back();
    EXPECT_EQ(w.collection_id, cid);
    // The bodies name none of these four, so the values seen are the route's defaults: sizes 2 to
    // 5, 100 kept portfolios and seed 0.
    EXPECT_EQ(w.kmin, 2);
    EXPECT_EQ(w.kmax, 5);
    EXPECT_EQ(w.teto_guardados, 100);
    EXPECT_EQ(w.seed, 0);
    EXPECT_EQ(w.max_corr, caso.max_corr);
    EXPECT_EQ(w.filters, caso.filtros);
    EXPECT_TRUE(static_cast<bool>(w.enfileirar));
  }
}

TEST_F(CriadorRota, RefusalsFileNoJob) {
  const int64_t cid = fonte_->banco(3);
  const std::string c = std::to_string(cid);
  struct Caso {
    const char* nome;
    std::string corpo;
    int status;
    Json detail;
  };
  ServidorDeTeste s(opcoes(), teste::sem_backup_nem_conversao);  // texts below in its language
  // A null detail means that only the status is compared. The refusals of meaning answer 400 and
  // those of shape or size 422: 300 filters against a limit of 256, and a metric name of 300
  // letters against 256. "kmin": 0 is refused with the default upper size 5 in its text.
  const Caso casos[] = {
      {"a filter the creator cannot measure", R"({"collection_id": )" + c + R"(, "filters": [{"metric": "plato", "value": 1}]})",
       400,
       Json{{"codigo", "filtros_sem_voto"},
            {"filtros", {"plato"}},
            {"mensagem", i18n::t("erro.filtros_sem_voto", {{"filtros", "plato"}})}}},
      {"kmin 0", R"({"collection_id": )" + c + R"(, "kmin": 0})", 400,
       i18n::t("erro.criador_tamanho", {{"minimo", 0}, {"maximo", 5}})},
      {"kmax 101", R"({"collection_id": )" + c + R"(, "kmax": 101})", 400,
       i18n::t("erro.criador_grande", {{"maximo", 100}})},
      {"a bank that does not exist answers 400", R"({"collection_id": 999})", 400, i18n::t("erro.banco_id", {{"id", 999}})},
      {"a body without the bank", R"({"kmin": 2})", 422, nullptr},
      {"filters beyond their count", R"({"collection_id": )" + c + R"(, "filters": [)" + [] {
         std::string f;
         for (int i = 0; i < 300; ++i) f += std::string(i ? ", " : "") + R"({"metric": "lucro", "op": ">", "value": 1})";
         return f;
       }() + "]}",
       422, i18n::t("erro.limite.entradas", {{"chave", "filters"}, {"max", 256}})},
      {"a filter's text beyond its length",
       R"({"collection_id": )" + c + R"(, "filters": [{"metric": ")" + std::string(300, 'm') + R"(", "value": 1}]})", 422,
       i18n::t("erro.limite.texto", {{"chave", "filters.metric"}, {"max", 256}})},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const auto r = s.post_json("/api/master/criador/start", caso.corpo);
    EXPECT_EQ(r.status, caso.status) << r.corpo;
    if (!caso.detail.is_null()) {
      EXPECT_EQ(r.json()["detail"], caso.detail);
    }
  }
  // Checked once after all the cases: no refusal may leave a job in the runner's list.
  EXPECT_TRUE(runner_->list().empty());
}

TEST_F(CriadorRota, ALiveCreatorIsAnsweredWithItsIdUntilItEnds) {
  const std::string corpo = R"({"collection_id": )" + std::to_string(fonte_->banco(3)) + "}";
  // Set before the first start, so that the first job is certain to be alive when the second
  // request arrives. A real creator could have ended by then, and the 409 would come and go with
  // timing.
  runner_->segura = true;
  ServidorDeTeste s(opcoes(), teste::sem_backup_nem_conversao);
  const auto r = s.post_json("/api/master/criador/start", corpo);
  ASSERT_EQ(r.status, 200) << r.corpo;
  const std::string id = r.json()["id"];
  const auto de_novo = s.post_json("/api/master/criador/start", corpo);
  EXPECT_EQ(de_novo.status, 409);
  EXPECT_EQ(de_novo.json()["detail"],
            (Json{{"codigo", "criador_ja_vivo"}, {"job_id", id}, {"mensagem", i18n::t("erro.criador_ja_vivo")}}));
  EXPECT_EQ(runner_->list().size(), 1u);
  ASSERT_EQ(s.post_json("/api/jobs/" + id + "/stop", "").status, 200);
  // The stop is only a request. Starting again before the job has really ended could still meet a
  // live creator and get the 409.
  ASSERT_FALSE(ate_o_fim(s, id).is_null());
  // Without this the third creator would also wait for a stop that nobody sends, and ate_o_fim
  // would run through its polls and return null.
  runner_->segura = false;
  const auto depois = s.post_json("/api/master/criador/start", corpo);
  EXPECT_EQ(depois.status, 200) << depois.corpo;
  ASSERT_FALSE(ate_o_fim(s, depois.json()["id"]).is_null());
}

TEST_F(CriadorRota, KeptPortfoliosGoToTheMetricsQueue) {
  const int64_t cid = fonte_->banco(4);
  ServidorDeTeste s(opcoes(), teste::sem_backup_nem_conversao);
  // With kmax 2 and the default kmin 2, only pairs are tried, which keeps the run short.
  const auto r = s.post_json("/api/master/criador/start", R"({"collection_id": )" + std::to_string(cid) + R"(, "kmax": 2})");
  ASSERT_EQ(r.status, 200) << r.corpo;
  const Json fim = ate_o_fim(s, r.json()["id"]);
  ASSERT_EQ(fim["status"], "pronto") << fim["error"];
  ASSERT_GT(fim["n_approved"].get<int64_t>(), 0);
  // The job's end does not mean that the metrics are ready, since the queue works after it.
  // Reading the bank without this wait could find portfolios whose state is not stored yet.
  ASSERT_TRUE(s.app().metricas()->aguardar(60.0));
  // Each kept portfolio was offered to the queue, which stored its metrics or its failure.
  factory::bank::Databank b(banco_);
  for (const int64_t pid : fonte_->portfolios_do_banco(fim["dest_collection_id"].get<int64_t>())) {
    SCOPED_TRACE(pid);
    const Json p = b.get_portfolio(pid);
    EXPECT_TRUE(p["metricas_estado"] == "ok" || p["metricas_estado"] == "erro") << p["metricas_estado"];
  }
}

}  // namespace
}  // namespace quarnet::app::server
