// Mining start through real HTTP (with a runner whose jobs wait for their stop), and its assembly.
#include "quarnet/app/server/mineracao.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "quarnet/app/jobs/runner.hpp"
#include "quarnet/app/server/com_runner.hpp"
#include "quarnet/app/server/pedido_direto.hpp"
#include "quarnet/app/server/runner_de_teste.hpp"
#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/catalog/blocks.hpp"
#include "quarnet/factory/data/instrument.hpp"
#include "quarnet/factory/studio/axes.hpp"
#include "quarnet/py/value.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "support/testing.hpp"

namespace quarnet::app::server {
namespace {
using py::Json;
using teste::Recebida;
using teste::ServidorDeTeste;
Json J(const char* texto) { return py::loads(texto); }

using teste::RunnerQueEspera;

class Mineracao : public teste::ComRunner<RunnerQueEspera> {
 protected:
  void SetUp() override {
    ComRunner::SetUp();
    std::filesystem::create_directories(dir / "dados");
    ::setenv("QUARNET_DATA", (dir / "dados").c_str(), 1);
    csv_ = (dir / "dados" / "EURUSD_H1.csv").string();
    quarnet::testing::write_text(csv_, "time,open,high,low,close\n");
    factory::bank::Databank b(banco_);
    run_id_ = b.create_run("F", "EURUSD", "H1");
  }
  void TearDown() override {
    ::unsetenv("QUARNET_DATA");
    ComRunner::TearDown();
  }
  std::string alvo() const { return "/api/runs/" + std::to_string(run_id_) + "/mine"; }
  Json corpo(Json builder = Json::object()) const {
    return Json{{"csv_path", csv_}, {"symbol", "EURUSD"}, {"timeframe", "H1"}, {"date_from", "2020-01-01"},
                {"date_to", "2021-01-01"}, {"seed", 3}, {"target_results", 5}, {"builder", builder}};
  }
  // Stops every job and waits until each has ended: a route that refuses a mining factory (the
  // quick adjust's 409) must not meet the job a case just started.
  void parar_os_trabalhos() {
    for (const auto& j : runner_->list()) runner_->stop(j->id);
    for (const auto& j : runner_->list())
      while (j->alive()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A mining session started on `corpo_` and stopped at once, and a result "h1" of it in the bank:
  // its id.
  int64_t resultado_de_uma_sessao(ServidorDeTeste& s, const Json& corpo_) {
    const Recebida primeira = s.post_json(alvo(), corpo_.dump());
    EXPECT_EQ(primeira.status, 200) << primeira.corpo;
    const auto job0 = runner_->get(primeira.json()["id"].get<std::string>());
    runner_->stop(job0->id);
    while (job0->alive()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return factory::bank::Databank(banco_).add_strategy(run_id_, "h1", Json{{"x", 1}}, "RESULTADO", Json::object());
  }
  // A configuration refused with `status` in the words `detalhe` at save, and at start when
  // `no_inicio`: nothing stored, no job started.
  void recusada(ServidorDeTeste& s, const Json& corpo_, int status, const std::string& detalhe,
                bool no_inicio) {
    const std::string antes = run()["config_json"].get<std::string>();
    const Recebida guardar = s.post_json("/api/runs/" + std::to_string(run_id_) + "/config", corpo_.dump());
    EXPECT_EQ(guardar.status, status) << guardar.corpo;
    EXPECT_EQ(guardar.json()["detail"], detalhe);
    if (no_inicio) {
      const Recebida iniciar = s.post_json(alvo(), corpo_.dump());
      EXPECT_EQ(iniciar.status, status) << iniciar.corpo;
      EXPECT_EQ(iniciar.json()["detail"], detalhe);
    }
    EXPECT_EQ(run()["config_json"], antes);
    EXPECT_EQ(runner_->list().size(), 0u);
  }
  // The same with `topo`'s members laid over it.
  Json corpo(Json builder, const Json& topo) const {
    Json c = corpo(std::move(builder));
    for (const auto& [k, v] : topo.items()) c[k] = v;
    return c;
  }
  Json run() {
    factory::bank::Databank b(banco_);
    return b.get_run(run_id_);
  }
  std::string csv_;
  int64_t run_id_ = 0;
};

// The same start repeated fast, from this computer and from a device, each stopped at once: every
// start opens a session holding the factory's whole form (here over 100 KB), and the factory keeps
// a bounded history of them, the newest whole, however many starts came (the earlier starts of a
// long run are laid in the bank at once, the last few made through the route).
TEST_F(Mineracao, InicioRepetidoDePertoEDeUmAparelhoGuardaSessoesComTeto) {
  Opcoes o = opcoes();
  o.da_mesma_conta = [](const Pedido&) { return true; };
  o.porteiro = [](const Pedido&) { return Decisao{true, "", 403, ""}; };
  auto app = create_app(std::move(o));
  Json builder = Json::object();
  for (int i = 0; i < 14; ++i) builder["t" + std::to_string(i)] = std::string(8000, 'a' + i);
  for (const bool do_aparelho : {false, true}) {
    SCOPED_TRACE(do_aparelho ? "from a device" : "from this computer");
    int64_t fabrica = 0;
    {
      factory::bank::Databank b(banco_);
      fabrica = b.create_run(do_aparelho ? "A" : "C", "EURUSD", "H1");
      const std::string forma = Json{{"symbol", "EURUSD"}, {"saved", corpo(builder)}}.dump();
      b.con().execute(
          "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < ?) INSERT INTO "
          "run_sessions(run_id, config_json, symbol, timeframe, n_mined, created_at) SELECT ?, ?, 'EURUSD', 'H1', 5, 'x' "
          "FROM n",
          {factory::bank::SESSOES_POR_FABRICA, fabrica, forma});
      b.con().commit();
    }
    const Pedido p = teste::pedido_direto("POST", "/api/runs/" + std::to_string(fabrica) + "/mine",
                                          corpo(builder).dump(), do_aparelho);
    for (int i = 0; i < 4; ++i) {
      const Resposta r = app->atender(p);
      ASSERT_EQ(r.status, 200) << r.corpo.substr(0, 300);
      const auto job = runner_->get(py::loads(r.corpo)["id"].get<std::string>());
      runner_->stop(job->id);
      while (job->alive()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    factory::bank::Databank b(banco_);
    const auto sessoes = b.list_sessoes(fabrica);
    EXPECT_EQ(sessoes.size(), static_cast<std::size_t>(factory::bank::SESSOES_POR_FABRICA));
    EXPECT_EQ(py::loads(sessoes[0]["config_json"].get<std::string>())["saved"]["builder"]["t0"], builder["t0"]);
    const int64_t bytes =
        b.con().execute("SELECT SUM(LENGTH(config_json)) FROM run_sessions WHERE run_id = ?", {fabrica}).scalar();
    EXPECT_LT(bytes, 120'000 + factory::bank::SESSOES_POR_FABRICA * 1'000);
    const int64_t minerados =
        b.con().execute("SELECT SUM(n_mined) FROM run_sessions WHERE run_id = ?", {fabrica}).scalar();
    EXPECT_EQ(minerados, 5 * factory::bank::SESSOES_POR_FABRICA);  // every genome of a folded session kept
  }
}

TEST_F(Mineracao, InicioGuardaConfiguracaoSessaoEAvisos) {
  ServidorDeTeste s(opcoes());
  Recebida r = s.post_json(alvo(), corpo(J(R"({"lot": 0.02, "condicoes_range": [1, 99]})")).dump());
  ASSERT_EQ(r.status, 200) << r.corpo;
  const Json d = r.json();
  const auto job = runner_->get(d["id"].get<std::string>());
  ASSERT_TRUE(job);
  EXPECT_EQ(job->run_id, run_id_);
  EXPECT_GT(job->session_id, 0);
  EXPECT_EQ(job->target_results, 5);
  ASSERT_TRUE(d.contains("avisos"));
  EXPECT_EQ(d["avisos"][0], i18n::t("job.condicoes.teto", Json{{"pedido", 99}, {"teto", factory::catalog::Catalog::load(
                                                                                          factory::catalog::default_catalog_path())
                                                                                          .max_conditions}}));
  EXPECT_EQ(job->as_dict()["note"].get<std::string>().empty(), false);
  EXPECT_FALSE(d.contains("aviso_contexto"));  // no strategies yet

  const Json cfg = py::loads(run()["config_json"].get<std::string>());
  EXPECT_EQ(cfg["csv_path"], csv_);
  EXPECT_EQ(cfg["saved"]["seed"], 3);
  EXPECT_EQ(cfg["saved"]["builder"]["lot"], 0.02);
  EXPECT_EQ(cfg["exec"]["lot_size"], 0.02);
  EXPECT_EQ(cfg["exec"]["tick_size"], factory::data::auto_detect("EURUSD").tick_size());  // symbol only: auto-detected
  {
    factory::bank::Databank b(banco_);
    EXPECT_EQ(b.sessao_atual(run_id_)["id"], job->session_id);
  }
  // A second start while the first job lives changes nothing.
  const std::string antes = run()["config_json"].get<std::string>();
  Recebida outra = s.post_json(alvo(), corpo(J(R"({"lot": 0.5})")).dump());
  EXPECT_EQ(outra.status, 409);
  EXPECT_EQ(outra.json()["detail"], i18n::t("erro.ja_minerando"));
  EXPECT_EQ(run()["config_json"], antes);
  runner_->stop(job->id);
}

TEST_F(Mineracao, DoisIniciosAoMesmoTempoUmSo) {
  ServidorDeTeste s(opcoes());
  for (int rodada = 0; rodada < 5; ++rodada) {
    SCOPED_TRACE(rodada);
    int st[2] = {0, 0};
    std::thread a([&] { st[0] = s.post_json(alvo(), corpo().dump()).status; });
    std::thread b([&] { st[1] = s.post_json(alvo(), corpo().dump()).status; });
    a.join();
    b.join();
    EXPECT_EQ(std::min(st[0], st[1]), 200);
    EXPECT_EQ(std::max(st[0], st[1]), 409);
    const auto job = runner_->active_for_run(run_id_);
    ASSERT_TRUE(job);
    runner_->stop(job->id);
    while (job->alive()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST_F(Mineracao, RecusasAntesDoTrabalho) {
  ServidorDeTeste s(opcoes());
  const std::string sem_arquivo = (dir / "dados" / "nada.csv").string();
  const std::string pasta = (dir / "dados").string();
  const struct {
    std::string alvo;
    Json corpo;
    int status;
    std::string detalhe;
    bool guardou;  // the configuration was stored
  } casos[] = {
      {"/api/runs/999/mine", corpo(), 404, i18n::t("erro.fabrica"), false},
      {alvo(), Json{{"csv_path", sem_arquivo}}, 400, i18n::t("erro.dados_do_ativo", Json{{"ativo", sem_arquivo}, {"tf", ""}}),
       false},
      {alvo(), Json{{"symbol", "EURUSD"}}, 400, i18n::t("erro.dados_do_ativo", Json{{"ativo", "EURUSD"}, {"tf", ""}}), false},
      // A path that exists but is no regular file is refused at once as well.
      {alvo(), Json{{"csv_path", pasta}}, 400, i18n::t("erro.dados_do_ativo", Json{{"ativo", pasta}, {"tf", ""}}), false},
      {alvo(), Json{{"csv_path", "/dev/null"}}, 400,
       i18n::t("erro.dados_do_ativo", Json{{"ativo", "/dev/null"}, {"tf", ""}}), false},
      {alvo(), [&] { Json c = corpo(); c["preset"] = "nao_existe"; return c; }(), 400, i18n::t("erro.preset_desconhecido", Json{{"preset", "nao_existe"}}),
       false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.corpo.dump());
    const std::string antes = run()["config_json"].get<std::string>();
    Recebida r = s.post_json(c.alvo, c.corpo.dump());
    EXPECT_EQ(r.status, c.status) << r.corpo;
    EXPECT_EQ(r.json()["detail"], c.detalhe);
    EXPECT_EQ(run()["config_json"] != antes, c.guardou);
    factory::bank::Databank b(banco_);
    EXPECT_TRUE(b.sessao_atual(run_id_).is_null());
    EXPECT_EQ(runner_->list().size(), 0u);
  }
}

// The start stores its request as the factory's configuration only once nothing of it is to be
// refused: a builder, a text or a symbol past the configuration's bounds, or an unknown preset beside
// them, is refused in words, and neither the configuration nor the list of factories changes.
TEST_F(Mineracao, InicioRecusadoNaoGuardaNadaDoPedido) {
  ServidorDeTeste s(opcoes());
  Json chaves = Json::object();
  for (int i = 0; i < 5000; ++i) chaves["k" + std::to_string(i)] = i;
  const auto com = [&](const char* k, Json v) {
    Json c = corpo();
    c[k] = std::move(v);
    return c;
  };
  const struct {
    const char* nome;
    Json corpo;
    int status;
    std::string detalhe;
  } casos[] = {
      {"unknown preset, huge builder", [&] { Json c = com("builder", chaves); c["preset"] = "zz"; return c; }(), 422,
       i18n::t("erro.limite.entradas", Json{{"chave", "builder"}, {"max", 1024}})},
      {"huge builder", com("builder", chaves), 422,
       i18n::t("erro.limite.entradas", Json{{"chave", "builder"}, {"max", 1024}})},
      {"long text in the builder", com("builder", Json{{"nota", std::string(9000, 'x')}}), 422,
       i18n::t("erro.limite.texto", Json{{"chave", "builder.nota"}, {"max", 8192}})},
      {"long idea", com("ideia_custom", std::string(9000, 'x')), 422,
       i18n::t("erro.limite.texto", Json{{"chave", "ideia_custom"}, {"max", 8192}})},
      {"long symbol", com("symbol", std::string(65, 'S')), 422,
       i18n::t("erro.limite.texto", Json{{"chave", "symbol"}, {"max", 64}})},
      {"unknown preset", com("preset", "zz"), 400, i18n::t("erro.preset_desconhecido", Json{{"preset", "zz"}})},
  };
  const std::size_t lista = s.get("/api/runs").corpo.size();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const Json antes = run();
    Recebida r = s.post_json(alvo(), c.corpo.dump());
    EXPECT_EQ(r.status, c.status) << r.corpo.substr(0, 300);
    EXPECT_EQ(r.json()["detail"], c.detalhe);
    EXPECT_EQ(run(), antes);
    EXPECT_EQ(s.get("/api/runs").corpo.size(), lista);
    EXPECT_EQ(runner_->list().size(), 0u);
  }
}

// Absurd numbers are refused at save and at start alike, with 422 and a text naming the field;
// nothing is stored and no job starts. Values at the bounds pass.
TEST_F(Mineracao, NumerosForaDaFaixaRecusadosAoGuardarEAoIniciar) {
  ServidorDeTeste s(opcoes());
  const auto campo = [](const char* nome, double min, double max) {
    return i18n::t("erro.campo_fora_da_faixa", Json{{"campo", nome}, {"min", min}, {"max", max}});
  };
  const auto portao = [](const char* etapa, const char* nome, double min, double max) {
    return i18n::t("erro.portao_fora_da_faixa", Json{{"etapa", etapa}, {"campo", nome}, {"min", min}, {"max", max}});
  };
  const auto checks = [](const char* etapa, const char* nome, Json valor) {
    return Json{{"checks", Json::array({Json{{"key", etapa}, {"params", Json{{nome, valor}}}}})}};
  };
  const double SEMENTE = 4294967295.0;
  const struct {
    const char* nome;
    Json topo;     // members laid over the body
    Json builder;  // the body's builder
    std::string detalhe;  // "" when accepted
  } casos[] = {
      {"seed -1", Json{{"seed", -1}}, Json::object(), campo("seed", 0, SEMENTE)},
      {"seed 2^63-1", Json{{"seed", INT64_MAX}}, Json::object(), campo("seed", 0, SEMENTE)},
      {"target negative", Json{{"target_results", -3}}, Json::object(), campo("target_results", 0, 1000000)},
      {"sl_range texts", Json::object(), Json{{"sl_range", Json::array({"a", "b"})}}, campo("sl_range", 0, 1000000)},
      {"sl_range one", Json::object(), Json{{"sl_range", Json::array({10})}}, campo("sl_range", 0, 1000000)},
      {"mc_hist_rodadas 1e9", Json::object(), checks("mc_jitter", "mc_hist_rodadas", 1e9),
       portao("mc_jitter", "mc_hist_rodadas", 1, 1000)},
      {"mc_simulations 1e9", Json::object(), checks("mc_shuffle", "mc_simulations", 1e9),
       portao("mc_shuffle", "mc_simulations", 1, 10000)},
      {"mc_simulations 0", Json::object(), checks("mc_shuffle", "mc_simulations", 0),
       portao("mc_shuffle", "mc_simulations", 1, 10000)},
      {"pct over 100", Json::object(), checks("stability", "stab_survival_pct", 101),
       portao("stability", "stab_survival_pct", 0, 100)},
      {"gate text", Json::object(), checks("is_oos", "min_pf_is", "x"), portao("is_oos", "min_pf_is", 0, 1000)},
      {"at the bounds", Json{{"seed", SEMENTE}, {"target_results", 0}}, checks("mc_jitter", "mc_hist_rodadas", 1000),
       ""},
  };
  const std::string salvar = "/api/runs/" + std::to_string(run_id_) + "/config";
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const Json corpo_ = corpo(c.builder, c.topo);
    if (c.detalhe.empty()) {
      const Recebida guardar = s.post_json(salvar, corpo_.dump());
      EXPECT_EQ(guardar.status, 200) << guardar.corpo;
      continue;
    }
    recusada(s, corpo_, 422, c.detalhe, true);
  }
}

// A whole-number member of the configuration sent as a decimal or a truth value is refused in words
// naming it and the value (400), at save, at the quick adjust and at start alike, rather than cut
// to another count than the one stored; nothing is stored and no job starts. A whole number, also
// as a text or with ".0", passes. The top-level members are judged at the start as sent, before the
// request's model would read a truth value as 0 or 1.
TEST_F(Mineracao, InteirosComDecimalOuVerdadeRecusadosEmPalavras) {
  ServidorDeTeste s(opcoes());
  const auto campo = [](const char* nome, const char* valor) {
    return i18n::t("erro.campo_inteiro", Json{{"campo", nome}, {"valor", valor}});
  };
  const auto portao = [](const char* etapa, const char* nome, const char* valor) {
    return i18n::t("erro.portao_inteiro", Json{{"etapa", etapa}, {"campo", nome}, {"valor", valor}});
  };
  const auto checks = [](const char* etapa, const char* nome, Json valor) {
    return Json{{"checks", Json::array({Json{{"key", etapa}, {"params", Json{{nome, valor}}}}})}};
  };
  const struct {
    const char* nome;
    Json topo;     // members laid over the body
    Json builder;  // the body's builder
    std::string detalhe;  // "" when accepted
    bool no_inicio;       // refused in these words at start too
  } casos[] = {
      {"seed 2.5", Json{{"seed", 2.5}}, Json::object(), campo("seed", "2.5"), true},
      {"target_results true", Json{{"target_results", true}}, Json::object(), campo("target_results", "true"), true},
      {"is_pct 60.5", Json{{"is_pct", 60.5}}, Json::object(), campo("is_pct", "60.5"), true},
      {"session_start 8.5", Json::object(), Json{{"session_start", 8.5}}, campo("session_start", "8.5"), true},
      {"swap_3x_day true", Json::object(), Json{{"swap_3x_day", true}}, campo("swap_3x_day", "true"), true},
      {"max_hold_days \"10.5\"", Json::object(), Json{{"max_hold_days", "10.5"}}, campo("max_hold_days", "\"10.5\""),
       true},
      {"bars_range 48.5", Json::object(), Json{{"bars_range", Json::array({48.5, 120})}}, campo("bars_range", "48.5"),
       true},
      {"regime period 14.5", Json::object(), Json{{"regime", Json{{"trend", true}, {"trend_period", 14.5}}}},
       campo("regime.trend_period", "14.5"), true},
      {"refinar_top true", Json::object(), Json{{"refinar_top", true}}, campo("refinar_top", "true"), true},
      {"mc_simulations 2.5", Json::object(), checks("mc_shuffle", "mc_simulations", 2.5),
       portao("mc_shuffle", "mc_simulations", "2.5"), true},
      {"mc_simulations true", Json::object(), checks("mc_shuffle", "mc_simulations", true),
       portao("mc_shuffle", "mc_simulations", "true"), true},
      {"min_trades 30.5", Json::object(), checks("is_oos", "min_trades", 30.5), portao("is_oos", "min_trades", "30.5"),
       true},
      {"wf_matrix_runs true", Json::object(), checks("walk_forward", "wf_matrix_runs", true),
       portao("walk_forward", "wf_matrix_runs", "true"), true},
      {"whole numbers", Json{{"seed", 4.0}}, [&] {
         Json b = checks("mc_shuffle", "mc_simulations", 250.0);
         b["checks"][0]["params"]["mc_ruin_pct"] = 10.5;  // a real gate keeps its decimals
         b["session_start"] = "8";
         b["bars_range"] = Json::array({48, 120.0});
         return b;
       }(), "", true},
  };
  const std::string salvar = "/api/runs/" + std::to_string(run_id_) + "/config";
  const std::string ajustar = "/api/runs/" + std::to_string(run_id_) + "/ajuste";
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const Json corpo_ = corpo(c.builder, c.topo);
    if (c.detalhe.empty()) {
      const Recebida guardar = s.post_json(salvar, corpo_.dump());
      EXPECT_EQ(guardar.status, 200) << guardar.corpo;
      const Recebida iniciar = s.post_json(alvo(), corpo_.dump());
      EXPECT_EQ(iniciar.status, 200) << iniciar.corpo;
      parar_os_trabalhos();
      continue;
    }
    recusada(s, corpo_, 400, c.detalhe, c.no_inicio);
  }
  // The quick adjust's members of whole numbers, the base criteria among them.
  const struct {
    const char* nome;
    Json corpo;
    std::string detalhe;
  } ajustes[] = {
      {"target_results 10.5", Json{{"saved", Json{{"target_results", 10.5}}}}, campo("target_results", "10.5")},
      {"is_pct true", Json{{"saved", Json{{"is_pct", true}}}}, campo("is_pct", "true")},
      {"min_trades 30.5", Json{{"builder", Json{{"criterios_base", Json{{"min_trades", 30.5}}}}}},
       portao("is_oos", "min_trades", "30.5")},
  };
  for (const auto& a : ajustes) {
    SCOPED_TRACE(a.nome);
    const std::string antes = run()["config_json"].get<std::string>();
    const Recebida r = s.post_json(ajustar, a.corpo.dump());
    EXPECT_EQ(r.status, 400) << r.corpo;
    EXPECT_EQ(r.json()["detail"], a.detalhe);
    EXPECT_EQ(run()["config_json"], antes);
  }
}

// One value meets one answer on every road: a whole-number member of the configuration sent to the
// save, to the quick adjust and to the start (the start sent by several clients at once) gets the
// same status and the same words there, and the answer names the member it judged in the body that
// road was sent; nothing is stored, no session opened and no job started. A whole number too large
// is said out of range, in the range's words (in those of a 64-bit count where the member has none
// of its own). The seed is not among what the quick adjust changes: it is answered as refused and
// left as it was. A valid value passes all three.
TEST_F(Mineracao, UmValorTemUmaSoRespostaAoGuardarAjustarEIniciar) {
  ServidorDeTeste s(opcoes());
  const auto trades = [](double min, double max) {
    return i18n::t("erro.portao_fora_da_faixa",
                   Json{{"etapa", "is_oos"}, {"campo", "min_trades"}, {"min", min}, {"max", max}});
  };
  const auto inteiro = [](const char* campo, const char* valor) {
    return i18n::t("erro.campo_inteiro", Json{{"campo", campo}, {"valor", valor}});
  };
  const Json de_64{{"min", INT64_MIN}, {"max", INT64_MAX}};
  const auto checks = [](Json min_trades) {
    return Json{
        {"checks",
         Json::array({Json{{"key", "is_oos"}, {"on", true}, {"params", Json{{"min_trades", min_trades}}}}})}};
  };
  const auto criterio = [](Json v) {
    return Json{{"builder", Json{{"criterios_base", Json{{"min_trades", v}}}}}};
  };
  const auto topo = [](const char* k, Json v) { return Json{{"saved", Json{{k, v}}}}; };
  const Json no_criterio = J(R"(["builder", "criterios_base", "min_trades"])");
  const Json no_portao = J(R"(["builder", "checks", 0, "params", "min_trades"])");
  const struct {
    const char* nome;
    Json topo, builder;  // the body of the save and the start: members laid over it, its builder
    Json ajuste;         // the quick adjust's body; null: the adjust does not change the member
    int status;          // 200: taken everywhere
    std::string detalhe;
    Json campo, campo_no_ajuste;
  } casos[] = {
      {"min_trades -1", Json::object(), checks(-1), criterio(-1), 422, trades(0, 100000), no_portao,
       no_criterio},
      {"min_trades 1000000", Json::object(), checks(1000000), criterio(1000000), 422, trades(0, 100000),
       no_portao, no_criterio},
      {"min_trades 1e20", Json::object(), checks(1e20), criterio(1e20), 422, trades(0, 100000), no_portao,
       no_criterio},
      {"target_results 1e20", Json{{"target_results", 1e20}}, checks(30), topo("target_results", 1e20), 422,
       i18n::t("erro.campo_fora_da_faixa",
               Json{{"campo", "target_results"}, {"min", 0.0}, {"max", 1000000.0}}),
       J(R"(["target_results"])"), J(R"(["saved", "target_results"])")},
      {"is_pct 1e20", Json{{"is_pct", 1e20}}, checks(30), topo("is_pct", 1e20), 422,
       i18n::t("erro.campo_fora_da_faixa",
               Json{{"campo", "is_pct"}, {"min", de_64["min"]}, {"max", de_64["max"]}}),
       J(R"(["is_pct"])"), J(R"(["saved", "is_pct"])")},
      {"is_pct 60.5", Json{{"is_pct", 60.5}}, checks(30), topo("is_pct", 60.5), 400,
       inteiro("is_pct", "60.5"), J(R"(["is_pct"])"), J(R"(["saved", "is_pct"])")},
      {"seed 1.5", Json{{"seed", 1.5}}, checks(30), nullptr, 400, inteiro("seed", "1.5"), J(R"(["seed"])"),
       nullptr},
      {"target_results true", Json{{"target_results", true}}, checks(30), topo("target_results", true), 400,
       inteiro("target_results", "true"), J(R"(["target_results"])"), J(R"(["saved", "target_results"])")},
      {"min_trades 50, is_pct 70", Json{{"is_pct", 70}}, checks(50),
       Json{{"saved", Json{{"is_pct", 70}}}, {"builder", Json{{"criterios_base", Json{{"min_trades", 50}}}}}},
       200, "", nullptr, nullptr},
  };
  const std::string salvar = "/api/runs/" + std::to_string(run_id_) + "/config";
  const std::string ajustar = "/api/runs/" + std::to_string(run_id_) + "/ajuste";
  const auto sessoes = [&] { return factory::bank::Databank(banco_).list_sessoes(run_id_).size(); };
  const auto mesma = [](const Recebida& r, int status, const std::string& detalhe, const Json& campo) {
    EXPECT_EQ(r.status, status) << r.corpo;
    EXPECT_EQ(r.json()["detail"], detalhe);
    EXPECT_EQ(py::member(r.json(), "campo"), campo);
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // A factory saved with its in-sample check, into which the quick adjust writes the criteria.
    factory::bank::Databank(banco_).set_run_config(run_id_, Json{{"saved", corpo(checks(30))}});
    const std::string antes = run()["config_json"].get<std::string>();
    const std::size_t sessoes_antes = sessoes();
    const Json corpo_ = corpo(c.builder, c.topo);
    if (c.status == 200) {
      EXPECT_EQ(s.post_json(salvar, corpo_.dump()).status, 200);
      const Recebida a = s.post_json(ajustar, c.ajuste.dump());
      EXPECT_EQ(a.status, 200) << a.corpo;
      EXPECT_EQ(a.json()["recusadas"], Json::array());
      const Json saved = py::loads(run()["config_json"].get<std::string>())["saved"];
      EXPECT_EQ(saved["is_pct"], 70);
      EXPECT_EQ(saved["builder"]["checks"][0]["params"]["min_trades"], 50);
      const Recebida i = s.post_json(alvo(), corpo_.dump());
      EXPECT_EQ(i.status, 200) << i.corpo;
      parar_os_trabalhos();
      continue;
    }
    mesma(s.post_json(salvar, corpo_.dump()), c.status, c.detalhe, c.campo);
    if (c.ajuste.is_null()) {
      const Recebida a = s.post_json(ajustar, topo("seed", 1.5).dump());
      EXPECT_EQ(a.status, 200) << a.corpo;
      EXPECT_EQ(a.json()["recusadas"], Json::array({"seed"}));
    } else {
      mesma(s.post_json(ajustar, c.ajuste.dump()), c.status, c.detalhe, c.campo_no_ajuste);
    }
    EXPECT_EQ(run()["config_json"], antes);
    Recebida inicios[4];
    std::vector<std::thread> clientes;
    for (auto& r : inicios) clientes.emplace_back([&] { r = s.post_json(alvo(), corpo_.dump()); });
    for (auto& t : clientes) t.join();
    for (const auto& r : inicios) mesma(r, c.status, c.detalhe, c.campo);
    EXPECT_EQ(run()["config_json"], antes);
    EXPECT_EQ(sessoes(), sessoes_antes);
    EXPECT_EQ(runner_->list().size(), 0u);
  }
}

// A decimal an earlier build stored in a whole-number member is said when mining starts, in the
// words a save meets: the screen sends the configuration it read back, and a robustness-only start
// (which takes today's stored checks, whatever its request holds) is refused the same way.
TEST_F(Mineracao, UmDecimalGuardadoAntesEDitoAoIniciar) {
  ServidorDeTeste s(opcoes());
  const Json checks = Json::array({Json{{"key", "mc_shuffle"}, {"on", true}, {"params", Json{{"mc_simulations", 2.5}}}}});
  const std::string detalhe =
      i18n::t("erro.portao_inteiro", Json{{"etapa", "mc_shuffle"}, {"campo", "mc_simulations"}, {"valor", "2.5"}});
  // A session to be born in and a result of it, mined before the decimal was stored.
  const int64_t sid = resultado_de_uma_sessao(s, corpo());
  {
    factory::bank::Databank b(banco_);
    Json cfg = py::loads(b.get_run(run_id_)["config_json"].get<std::string>());
    cfg["saved"]["builder"]["checks"] = checks;
    b.set_run_config(run_id_, Json{{"saved", cfg["saved"]}});
  }
  const std::size_t jobs = runner_->list().size();
  const Json saved = py::loads(s.get("/api/runs/" + std::to_string(run_id_)).json()["config_json"].get<std::string>())["saved"];
  ASSERT_EQ(saved["builder"]["checks"], checks);
  Json robustez = corpo();
  robustez["so_robustez"] = true;
  robustez["robustez_ids"] = Json::array({sid});
  robustez["continuous"] = false;
  for (const auto& [nome, pedido] : {std::pair{"mining", saved}, std::pair{"robustness only", robustez}}) {
    SCOPED_TRACE(nome);
    const Recebida r = s.post_json(alvo(), pedido.dump());
    EXPECT_EQ(r.status, 400) << r.corpo;
    EXPECT_EQ(r.json()["detail"], detalhe);
    EXPECT_EQ(runner_->list().size(), jobs);
  }
}

TEST_F(Mineracao, SoRobustezNaoGravaNadaEContaElegiveis) {
  ServidorDeTeste s(opcoes());
  const int64_t sid = resultado_de_uma_sessao(s, corpo(J(R"({"checks": [{"key": "stability", "on": true}]})")));
  factory::bank::Databank(banco_).add_strategy(run_id_, "h2", Json{{"x", 2}}, "APROVADO", Json::object());
  const std::string antes = run()["config_json"].get<std::string>();
  const struct {
    Json ids;
    int status;
    std::string detalhe;
  } casos[] = {
      {Json::array({sid + 1}), 400, i18n::t("res.robustez.nenhuma_elegivel")},
      {Json::array({sid}), 200, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ids.dump());
    Json pedido = corpo();
    pedido["so_robustez"] = true;
    pedido["robustez_ids"] = c.ids;
    pedido["continuous"] = false;
    pedido["seed"] = 99;
    Recebida r = s.post_json(alvo(), pedido.dump());
    EXPECT_EQ(r.status, c.status) << r.corpo;
    EXPECT_EQ(run()["config_json"], antes);  // nothing stored
    if (c.status != 200) {
      EXPECT_EQ(r.json()["detail"], c.detalhe);
      continue;
    }
    EXPECT_EQ(r.json()["n_elegiveis"], 1);
    const auto job = runner_->get(r.json()["id"].get<std::string>());
    EXPECT_TRUE(job->so_robustez);
    EXPECT_EQ(job->session_id, 0);
    EXPECT_FALSE(job->continuous);
    EXPECT_EQ(job->robustez_ids, (std::vector<int64_t>{sid}));
    runner_->stop(job->id);
  }
  factory::bank::Databank b(banco_);
  EXPECT_EQ(b.list_sessoes(run_id_).size(), 1u);
}

TEST(MontarMineracao, BlocosFunilERefino) {
  quarnet::testing::TempDir dados;
  ::setenv("QUARNET_DATA", dados.path().c_str(), 1);
  const struct {
    const char* builder;
    std::vector<std::string> only;
    std::vector<std::string> enabled;
    int64_t refinar_top;
  } casos[] = {
      {R"({"blocks": [12, "rsi", "BB_POS"], "refinar_top": "-3"})", {"12", "rsi"}, {}, 0},
      {R"({"refinar_top": "x", "sl_range": [3, 1]})", {}, {}, 0},
      {R"({"refinar_top": "4", "sl_range": [1, 2.5], "checks": [{"key": "stability", "on": true}]})", {}, {}, 4},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.builder);
    auto v = validar<MineIn>(Json{{"symbol", "EURUSD"}, {"timeframe", "H1"}, {"wf_mode", "quick"},
                                  {"builder", py::loads(c.builder)}});
    ASSERT_TRUE(v.ok());
    const auto m = montar_mineracao(*v.valor, nullptr);
    if (!c.only.empty()) EXPECT_EQ(m.only, c.only);
    EXPECT_EQ(m.funil->refinar_top, c.refinar_top);
    EXPECT_EQ(m.funil->stop_faixa, factory::studio::faixa_do_stop(py::member(py::loads(c.builder), "sl_range")));
    EXPECT_EQ(m.funil->gates.wf_mode, "quick");
    EXPECT_EQ(m.restricoes["base_tf"], "H1");
    EXPECT_EQ(m.funil->enabled, c.enabled);  // a pipeline given leaves the flat selection empty
  }
  ::unsetenv("QUARNET_DATA");
}

}  // namespace
}  // namespace quarnet::app::server
