#include "quarnet/app/janela/servidor.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "quarnet/app/identidade.hpp"
#include "quarnet/app/janela/ajuda.hpp"
#include "quarnet/app/janela/portas.hpp"
#include "quarnet/app/server/runner_de_teste.hpp"
#include "quarnet/app/server/servidor_de_teste.hpp"

namespace quarnet::app::janela {
namespace {

namespace fs = std::filesystem;
using teste::ate;
using teste::porta_qualquer;

class ServidorTest : public teste::ComPasta {
 protected:
  std::string log() { return fs::exists(erros::caminho()) ? quarnet::testing::read_text(erros::caminho()) : ""; }
};

TEST_F(ServidorTest, ServeEPara) {
  const int p = porta_qualquer();
  Servidor s(p, fabrica());
  EXPECT_FALSE(s.vivo());
  // The port is held from construction, before the thread runs.
  EXPECT_FALSE(porta_livre(p));
  ASSERT_TRUE(s.segredo());
  EXPECT_EQ(identidade::ler_instancia().value()["porta"], p);
  s.iniciar();
  EXPECT_TRUE(s.vivo());
  ASSERT_TRUE(ate([&] { return s.pronto(); }));
  EXPECT_EQ(perguntar(base_url(p), "/api/versao").first, 200);
  // A deadline a loaded machine cannot miss: the stop ends on its own, long before it.
  const auto t0 = std::chrono::steady_clock::now();
  s.parar(60);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  EXPECT_FALSE(s.vivo());
  EXPECT_FALSE(s.forcado());
  EXPECT_FALSE(s.falha());
  EXPECT_TRUE(porta_livre(p));
  EXPECT_FALSE(fs::exists(identidade::caminho_da_instancia()));
}

TEST_F(ServidorTest, PortaPresaNaoPublicaNada) {
  const int p = porta_qualquer();
  const int fd = abrir_socket(p);
  EXPECT_THROW(Servidor(p, fabrica()), std::system_error);
  EXPECT_FALSE(fs::exists(identidade::caminho_da_instancia()));
  ::close(fd);
}

TEST_F(ServidorTest, ParadaAntesDoLaco) {
  // A stop asked before the thread starts, or while it builds: the loop is never entered.
  for (int quando = 0; quando < 2; ++quando) {
    SCOPED_TRACE(quando);
    const int p = porta_qualquer();
    Servidor s(p, fabrica());
    if (quando == 0) s.pedir_para_descer();
    s.iniciar();
    if (quando == 1) s.parar(5);
    ASSERT_TRUE(s.esperar_fim(5));
    EXPECT_FALSE(s.falha());
    EXPECT_TRUE(porta_livre(p));
    EXPECT_FALSE(fs::exists(identidade::caminho_da_instancia()));
  }
}

TEST_F(ServidorTest, FalhasDoServidorViramFalha) {
  struct Caso {
    const char* nome;
    bool fabrica_falha;
    std::string tipo;
  } casos[] = {
      {"a fabrica falha", true, "std::runtime_error"},
      // A failed start of the lifespan is a failure of the server, not a quiet stop.
      {"a subida falha", false, "std::logic_error"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    erros::_esquecer();
    fs::remove(erros::caminho());
    const int p = porta_qualquer();
    auto base = fabrica();
    Servidor s(p, [&]() -> std::unique_ptr<server::Aplicacao> {
      if (c.fabrica_falha) throw std::runtime_error("sem banco");
      auto app = base();
      app->subida().insert(app->subida().begin(), server::Passo{"quebra", [] { throw std::logic_error("quebrou"); }});
      return app;
    });
    EXPECT_FALSE(porta_livre(p));
    s.iniciar();
    ASSERT_TRUE(s.esperar_fim(5));
    EXPECT_FALSE(s.vivo());
    EXPECT_FALSE(s.pronto());
    EXPECT_TRUE(s.falha());
    EXPECT_TRUE(porta_livre(p));
    EXPECT_FALSE(fs::exists(identidade::caminho_da_instancia()));
    erros::arquivo()->fechar();
    EXPECT_NE(log().find("o servidor parou: " + c.tipo), std::string::npos) << log();
  }
}

TEST_F(ServidorTest, SemArquivoDaInstanciaAindaServe) {
  // The instance file's place is taken by a folder: nothing can be published.
  fs::create_directories(identidade::caminho_da_instancia());
  const int p = porta_qualquer();
  Servidor s(p, fabrica());
  EXPECT_FALSE(s.segredo());
  s.iniciar();
  ASSERT_TRUE(ate([&] { return s.pronto(); }));
  EXPECT_EQ(perguntar(base_url(p), "/api/versao").first, 200);
  s.parar(5);
  EXPECT_TRUE(fs::is_directory(identidade::caminho_da_instancia()));
  erros::arquivo()->fechar();
  EXPECT_NE(log().find("nao gravou o segredo da instancia"), std::string::npos);
}

TEST_F(ServidorTest, PararForcaQuemNaoDesce) {
  struct Caso {
    const char* nome;
    double descida_s;  // how long the lifespan's stop takes
    bool forcado;
    double minimo_s, maximo_s;
    double prazo_s = 0.3;  // the stop's deadline
  } casos[] = {
      // A quick stop gets a deadline a loaded machine cannot miss, and must not be forced.
      {"desce no prazo", 0.0, false, 0.0, 30.0, 30.0},
      // Forced, then over as soon as the step is: well before the 3 s a forced stop may wait.
      {"passa do prazo", 0.6, true, 0.3, 3.0},
      // Still running after the forced stop: parar returns anyway, 3 s after the deadline (the
      // step outlasts that by far, so a loaded machine cannot make the two meet).
      {"nem forcado desce", 6.0, true, 3.2, 5.0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const int p = porta_qualquer();
    auto base = fabrica();
    Servidor s(p, [&] {
      auto app = base();
      app->descida().push_back(server::Passo{"lenta", [d = c.descida_s] {
        std::this_thread::sleep_for(std::chrono::duration<double>(d));
      }});
      return app;
    });
    s.iniciar();
    ASSERT_TRUE(ate([&] { return s.pronto(); }));
    const auto t0 = std::chrono::steady_clock::now();
    s.parar(c.prazo_s);
    const double gasto = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(s.forcado(), c.forcado);
    EXPECT_GE(gasto, c.minimo_s);
    EXPECT_LT(gasto, c.maximo_s);
    EXPECT_TRUE(s.esperar_fim(5));
  }
}

TEST_F(ServidorTest, Trabalhos) {
  const int p = porta_qualquer();
  std::vector<Trabalho> jobs;
  std::optional<bool> remedida;
  std::vector<std::string> paradas;
  FonteDeTrabalhos fonte;
  fonte.jobs = [&] { return jobs; };
  fonte.remedida_viva = [&] { return remedida.value_or(false); };
  fonte.encerrar_remedidas = [&] { paradas.push_back("remedidas"); };
  auto job = [&](std::string status, int64_t run, bool criador = false) {
    const std::string nome = status + std::to_string(run);
    return Trabalho{status, criador, run, [&paradas, nome] { paradas.push_back(nome); }};
  };
  struct Caso {
    const char* nome;
    std::vector<Trabalho> jobs;
    std::optional<bool> remedida;
    const char* esperado;
    std::vector<std::string> paradas;
  } casos[] = {
      {"nada", {}, std::nullopt, R"({"mineracao":[],"criador":false,"robustez":false,"algum":false})", {"remedidas"}},
      {"pendente conta", {job("pendente", 4)}, std::nullopt,
       R"({"mineracao":[4],"criador":false,"robustez":false,"algum":true})", {"pendente4", "remedidas"}},
      {"pronto e erro nao contam", {job("pronto", 1), job("erro", 2)}, false,
       R"({"mineracao":[],"criador":false,"robustez":false,"algum":false})", {"remedidas"}},
      {"criador", {job("rodando", 7, true)}, false,
       R"({"mineracao":[],"criador":true,"robustez":false,"algum":true})", {"rodando7", "remedidas"}},
      {"mesma rodada duas vezes", {job("rodando", 3), job("pronto", 9), job("minerando", 3)}, false,
       R"({"mineracao":[3,3],"criador":false,"robustez":false,"algum":true})",
       {"rodando3", "minerando3", "remedidas"}},
      {"remedida viva", {}, true, R"({"mineracao":[],"criador":false,"robustez":true,"algum":true})",
       {"remedidas"}},
  };
  Servidor s(p, fabrica(), fonte);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    jobs = c.jobs;
    remedida = c.remedida;
    paradas.clear();
    py::Json r = s.trabalhos();
    EXPECT_EQ(r.dump(), c.esperado);
    r["algum"] = "mexido";
    EXPECT_EQ(s.trabalhos().dump(), c.esperado);
    s.parar_trabalhos();
    EXPECT_EQ(paradas, c.paradas);
  }
  // Without the application (its factory failed) there is nothing to report or stop.
  Servidor sem_app(porta_qualquer(), [] () -> std::unique_ptr<server::Aplicacao> { throw std::runtime_error("x"); },
                   fonte);
  jobs = {job("rodando", 1)};
  paradas.clear();
  EXPECT_EQ(sem_app.trabalhos()["algum"], false);
  sem_app.parar_trabalhos();
  EXPECT_TRUE(paradas.empty());
}

// Without a source of its own, the shell reports and stops the application's real jobs.
TEST_F(ServidorTest, TrabalhosDaAplicacao) {
  const int p = porta_qualquer();
  auto runner = std::make_shared<server::teste::RunnerQueEspera>((dir / "banco.db").string(), quarnet::platform::system_clock());
  Servidor s(p, [&] {
    server::Opcoes o;
    o.database = (dir / "banco.db").string();
    o.jobs = runner;
    return server::create_app(std::move(o));
  });
  jobs::StartArgs a;
  a.run_id = 8;
  const auto job = runner->start(a);
  ASSERT_TRUE(ate([&] { return s.trabalhos()["algum"] == true; }));
  EXPECT_EQ(s.trabalhos().dump(), R"({"mineracao":[8],"criador":false,"robustez":false,"algum":true})");
  s.parar_trabalhos();
  ASSERT_TRUE(ate([&] { return !job->alive(); }));
  EXPECT_EQ(s.trabalhos()["algum"], false);
}

}  // namespace
}  // namespace quarnet::app::janela
