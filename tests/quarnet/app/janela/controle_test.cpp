/*
 * Drives the window's controller and `abrir_janela` without a screen. A false motor hands out a
 * false window and plays a short session on the callbacks it was given, while the controller's
 * HTTP query, question, notice and painting are lambdas that record their calls. The tests follow
 * a window from the loading page through the wait for the server to the question asked at closing.
 * A controller with a null server stands for a window on a server owned by another process, which
 * it neither questions about jobs nor stops.
 */
#include "quarnet/app/janela/controle.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "quarnet/app/atualizar/registro.hpp"
#include "quarnet/app/janela/ajuda.hpp"
#include "quarnet/app/server/constantes.hpp"
#include "quarnet/app/janela/aparencia.hpp"

namespace quarnet::app::janela {
namespace {

namespace fs = std::filesystem;
namespace pj = platform::janela;

// Nothing needs to listen here: controllers built by the fixture get their answers from the false
// query.
constexpr const char* BASE = "http://127.0.0.1:8770";

// A window that records what is asked of it.
struct JanelaFalsa : pj::Janela {
  // Kept in call order, so a test can compare the whole history at once.
  std::vector<std::string> feito;
  // Zero means there is no native window yet, and the controller then does not paint the bar.
  std::uint64_t h = 0;
  void carregar(const std::string& url) override { feito.push_back("carregar " + url); }
  void destruir() override { feito.push_back("destruir"); }
  std::uint64_t hwnd() const override { return h; }
  void trazer_pra_frente() override { feito.push_back("trazer"); }
};

// The window module's stand-in: one window whose loop plays a short session.
struct MotorFalso : pj::Motor {
  bool navegador = true;
  std::vector<std::string> avisos;
  pj::Opcoes opcoes;
  pj::Eventos eventos;
  // Not the owner: the caller of `criar` holds the window, and this pointer is good only until
  // `rodar` returns.
  JanelaFalsa* janela = nullptr;
  bool criou = false;
  std::vector<std::string> sessao;  // what the loop saw
  bool tem_navegador() const override { return navegador; }
  std::unique_ptr<pj::Janela> criar(const pj::Opcoes& o, pj::Eventos e) override {
    opcoes = o;
    eventos = std::move(e);
    auto j = std::make_unique<JanelaFalsa>();
    // Taken before ownership moves to the caller.
    janela = j.get();
    criou = true;
    return j;
  }
  bool registrado = false;  // the updater could close this window
  void rodar(pj::Janela&) override {
    // Looked at from inside the loop, because the registration is gone again once `abrir_janela`
    // has returned.
    registrado = static_cast<bool>(atualizar::fechamento_registrado().fechar);
    // Exposed functions take their arguments as the text of a JSON array and answer with JSON
    // text. There is no handle yet, so this answers false, but the theme is kept for the first
    // painting.
    sessao.push_back("antes: " + eventos.expostas.at("definirTitulo")("[\"light\"]"));
    // The handle must exist before the callback that paints the bar, the same order in which a
    // real window appears.
    janela->h = 42;
    eventos.antes_de_mostrar();
    eventos.quando_abrir();
    sessao.push_back("depois: " + eventos.expostas.at("definirTitulo")("[\"dark\"]"));
    sessao.push_back("ruim: " + eventos.expostas.at("definirTitulo")("[\"Dark\"]"));
    sessao.push_back(std::string("fechar: ") + (eventos.ao_fechar() ? "sim" : "nao"));
    // Copied while the window is alive; the tests read it after `abrir_janela` has returned.
    feito = janela->feito;  // the window goes with the loop
    janela = nullptr;
  }
  std::vector<std::string> feito;
  void aviso(const std::string& texto, const std::string&) override { avisos.push_back(texto); }
  bool confirmar(const std::string&, const std::string&, std::uint64_t) override { return true; }
  // Leads to a first size of 1229x655: 90% of each side, cut down.
  std::optional<std::pair<int, int>> area_de_trabalho() override { return std::pair{1366, 728}; }
  std::vector<std::pair<int, std::uint32_t>> atributos;
  int atributo(std::uint64_t, int qual, std::uint32_t valor) override {
    atributos.emplace_back(qual, valor);
    return 0;
  }
  int redesenhos = 0;
  void redesenhar_moldura(std::uint64_t) override { ++redesenhos; }
};

class ControleTest : public teste::ComPasta {
 protected:
  // A controller whose query answers `jobs` for "/api/trabalhos" and `raiz` for "/".
  std::unique_ptr<Controle> controle(Servidor* s, std::optional<std::string> jobs, int raiz = 200) {
    // The lambdas hold `this`, so they write to the fixture's lists and read `resposta` at the
    // time of the call. A test can therefore change the answer between two closes of the same
    // controller.
    auto c = std::make_unique<Controle>(
        BASE, s, "en",
        [this, jobs, raiz](const std::string&, const std::string& caminho) -> std::pair<int, std::string> {
          // Noted before answering, so that a query which then fails is listed too.
          consultas.push_back(caminho);
          if (caminho == "/") {
            // A negative `raiz` plays a server that refuses the connection; other values are
            // returned as the HTTP status.
            if (raiz < 0) throw ErroDeTransporte("refused");
            return {raiz, ""};
          }
          // No jobs text means that the query fails, which is different from an empty answer.
          if (!jobs) throw ErroDeTransporte("refused");
          return {200, *jobs};
        },
        [this](const std::string& titulo, const std::string& texto, std::uint64_t dono) {
          perguntas.push_back(titulo + " | " + texto + " | " + std::to_string(dono));
          return resposta;
        },
        [this](const std::string& t) { avisos.push_back(t); }, py::Json("dark"),
        [this](std::uint64_t h, const std::string& tema, bool redesenhar) {
          pinturas.push_back(std::to_string(h) + " " + tema + (redesenhar ? " redesenha" : ""));
          return true;
        });
    // A plain pointer to the fixture's member, which lives longer than the controllers made in a
    // test body.
    c->janela = &janela;
    return c;
  }
  JanelaFalsa janela;
  std::vector<std::string> consultas, perguntas, avisos, pinturas;
  bool resposta = false;
};

// An empty text means that nothing needs asking. Values count by truthiness, so 1 and [3] are
// running jobs while [] and false are not, and unknown keys are ignored. One job gets its own
// sentence; several are listed in a fixed order, mining, robustness, creator, whatever the order
// of the keys.
TEST_F(ControleTest, MensagemDeFechar) {
  struct Caso {
    std::optional<std::string> jobs;
    std::string texto;
  } casos[] = {
      {std::nullopt, ""},
      {"{}", ""},
      {R"({"mineracao": [], "robustez": false, "criador": false})", ""},
      {R"({"algum": true})", ""},
      {R"({"mineracao": [{"run_id": 1, "status": "rodando"}]})",
       "A mining run is in progress and will be stopped. Close anyway?"},
      {R"({"criador": true, "robustez": true, "mineracao": []})",
       "In progress: a robustness test, the portfolio creator. Everything will be stopped. Close anyway?"},
      {R"({"criador": 1, "robustez": true, "mineracao": [3]})",
       "In progress: a mining run, a robustness test, the portfolio creator. Everything will be stopped. Close "
       "anyway?"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.jobs.value_or("null"));
    EXPECT_EQ(mensagem_de_fechar(c.jobs ? std::optional(py::loads(*c.jobs)) : std::nullopt, "en"), c.texto);
  }
}

TEST_F(ControleTest, AoFechar) {
  const int p = teste::porta_qualquer();
  std::vector<Trabalho> jobs;
  FonteDeTrabalhos fonte;
  // Reads the local list by reference at each call, so jobs can come and go while the server
  // object stays the same.
  fonte.jobs = [&] { return jobs; };
  // Never started: it serves only as the object asked in-process when the query fails.
  Servidor s(p, fabrica(), fonte);

  // A window on another process's server closes without asking anything.
  EXPECT_TRUE(controle(nullptr, R"({"mineracao": [1]})")->ao_fechar());
  // Not even the jobs are looked up, although the answer held a mining run.
  EXPECT_TRUE(consultas.empty());

  janela.h = 9;
  auto c = controle(&s, R"({"mineracao": [1]})");
  resposta = false;
  EXPECT_FALSE(c->ao_fechar());
  EXPECT_FALSE(c->ao_fechar());  // asked again at the next close
  ASSERT_EQ(perguntas.size(), 2u);
  // The handle 9 is passed on as the question's owner window.
  EXPECT_EQ(perguntas[0], "Close Vorlith Factory? | A mining run is in progress and will be stopped. Close anyway? | 9");
  resposta = true;
  EXPECT_TRUE(c->ao_fechar());

  // The query fails: the server object is asked in-process.
  perguntas.clear();
  auto sem_http = controle(&s, std::nullopt);
  jobs = {{"rodando", true, 0, {}}};
  EXPECT_TRUE(sem_http->ao_fechar());
  ASSERT_EQ(perguntas.size(), 1u);
  EXPECT_NE(perguntas[0].find("The portfolio creator is in progress"), std::string::npos);
  jobs.clear();
  perguntas.clear();
  // The in-process answer is trusted when it is empty too: no jobs, no question.
  EXPECT_TRUE(sem_http->ao_fechar());
  EXPECT_TRUE(perguntas.empty());

  // The updater closes without a question even while a mining job runs.
  resposta = false;
  // The answer is set to refuse, so the close allowed below proves that no question was asked.
  c->fechar_para_atualizar();
  EXPECT_EQ(janela.feito, std::vector<std::string>{"destruir"});
  EXPECT_TRUE(c->ao_fechar());
  EXPECT_TRUE(perguntas.empty());
}

TEST_F(ControleTest, Tema) {
  auto c = controle(nullptr, "{}");
  EXPECT_EQ(c->tema, "dark");
  EXPECT_FALSE(c->definir_titulo("light"));  // no window yet: kept for the first show
  EXPECT_TRUE(pinturas.empty());
  for (const py::Json& ruim : {py::Json("Dark"), py::Json(""), py::Json(5)}) {
    SCOPED_TRACE(ruim.dump());
    // A bad value is refused and the last good theme stays, here the "light" set before the window
    // existed.
    EXPECT_FALSE(c->definir_titulo(ruim));
    EXPECT_EQ(c->tema, "light");
  }
  janela.h = 77;
  c->antes_de_mostrar();
  EXPECT_EQ(pinturas, std::vector<std::string>{"77 light"});
  EXPECT_TRUE(c->definir_titulo("vorlith"));
  c->repintar_barra();  // the system's light/dark switch keeps the page's theme
  // Only a change of theme on a visible window asks for a redraw; the first painting and the
  // repainting do not.
  EXPECT_EQ(pinturas, (std::vector<std::string>{"77 light", "77 vorlith redesenha", "77 vorlith"}));
  // An unknown starting theme falls back to the default.
  Controle d(BASE, nullptr, "en", {}, {}, {}, py::Json("sepia"), {});
  EXPECT_EQ(d.tema, "vorlith");
}

TEST_F(ControleTest, QuandoAbrir) {
  const int p = teste::porta_qualquer();
  Servidor s(p, fabrica());
  {
    SCOPED_TRACE("responde");
    auto c = controle(&s, "{}", 200);
    // The front-end is loaded as soon as "/" answers 200; the wait looks at that answer, not at
    // the server object having been started.
    c->quando_abrir();
    EXPECT_EQ(janela.feito, std::vector<std::string>{std::string("carregar ") + BASE});
    EXPECT_FALSE(c->nao_subiu);
  }
  {
    SCOPED_TRACE("nunca responde");
    janela.feito.clear();
    auto c = controle(&s, "{}", -1);
    // Shortened so that the test does not sit through the full wait.
    c->espera_subida_s = 0.3;
    c->quando_abrir();
    EXPECT_EQ(janela.feito, std::vector<std::string>{"destruir"});
    EXPECT_TRUE(c->nao_subiu);
    // Set along with the failure, so that destroying the window does not bring up the closing
    // question.
    EXPECT_TRUE(c->sem_perguntar);
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_NE(avisos[0].find(erros::pasta()), std::string::npos);
    // The log is closed before its text is read back.
    erros::arquivo()->fechar();
    EXPECT_NE(quarnet::testing::read_text(erros::caminho()).find("o servidor nao respondeu a tempo"),
              std::string::npos);
  }
  {
    SCOPED_TRACE("o servidor morre");
    janela.feito.clear();
    // The factory throws, so the server dies while starting.
    Servidor morto(teste::porta_qualquer(),
                   []() -> std::unique_ptr<server::Aplicacao> { throw std::runtime_error("sem banco"); });
    morto.iniciar();
    // With 404 on "/" the front-end never counts as up, so only the server's death can end the
    // wait early.
    auto c = controle(&morto, "{}", 404);
    const auto t0 = std::chrono::steady_clock::now();
    c->quando_abrir();  // the full wait is 180 s; a dead server ends it at once
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
    EXPECT_EQ(janela.feito, std::vector<std::string>{"destruir"});
  }
}

TEST_F(ControleTest, AbrirJanela) {
  MotorFalso semnav;
  semnav.navegador = false;
  // Checked before any window is created: the reason is shown and the exit code is 1.
  EXPECT_EQ(abrir_janela(BASE, nullptr, "en", &semnav), 1);
  EXPECT_EQ(semnav.avisos, std::vector<std::string>{"The window could not open: WebKitGTK 4.1 is missing on this computer."});
  EXPECT_FALSE(semnav.criou);

  fs::create_directories(dir / "web");
  // A front-end of one page is enough for the server to have something to give at "/".
  quarnet::testing::write_text(dir / "web" / "index.html", "<!doctype html><title>x</title>");
  const int p = teste::porta_qualquer();
  const std::string base = base_url(p);
  Servidor s(p, [this] {
    server::Opcoes o;
    o.database = (dir / "banco.db").string();
    o.pasta_web = (dir / "web").string();
    return server::create_app(std::move(o));
  });
  s.iniciar();
  // The next part opens the address directly, without a loading page, so the server has to be up
  // already.
  ASSERT_TRUE(teste::ate([&] { return s.pronto(); }));

  // On another process's server: the front-end's address at once, no loading page.
  MotorFalso m;
  EXPECT_EQ(abrir_janela(base, nullptr, "en", &m), 0);
  EXPECT_EQ(m.opcoes.titulo, "Vorlith Factory");
  EXPECT_EQ(m.opcoes.url, base);
  EXPECT_EQ(m.opcoes.html, "");
  // Comes from the motor's 1366x728 area; the minimum below is a fixed size.
  EXPECT_EQ(std::pair(m.opcoes.largura, m.opcoes.altura), std::pair(1229, 655));
  EXPECT_EQ(std::pair(m.opcoes.largura_min, m.opcoes.altura_min), std::pair(1024, 640));
  EXPECT_EQ(m.opcoes.fundo, "#0a0e18");
  EXPECT_TRUE(m.opcoes.maximizada);
  EXPECT_EQ(m.opcoes.icone, (server::STATIC_DIR() / "marca" / "vorlith-factory.ico").string());
  EXPECT_FALSE(m.registrado);  // closing it does not stop the other process's server
  EXPECT_TRUE(fs::is_directory(dir / "janela"));
  EXPECT_EQ(m.opcoes.perfil, (dir / "janela").string());
  // Follows the steps of the false loop: no handle yet, a valid theme, a refused one, and a close
  // that asks nothing because the server is not ours.
  EXPECT_EQ(m.sessao, (std::vector<std::string>{"antes: false", "depois: true", "ruim: false", "fechar: sim"}));
  EXPECT_EQ(m.feito, std::vector<std::string>{});  // nothing to load: already on the front-end
  // One for the "dark" set on the visible window; the painting before the show and the refused
  // theme add none.
  EXPECT_EQ(m.redesenhos, 1);
  // The port is part of the comparison: the same host with another port is outside the
  // application.
  EXPECT_EQ(m.eventos.rota("http://127.0.0.1:1/"), "fora");
  EXPECT_FALSE(m.eventos.permissao("Camera", base));

  // With its own server: the loading page, then the front-end once the server answers.
  MotorFalso proprio;
  // The same server, now passed as the window's own, which turns on the loading page, the wait and
  // the updater's way to close the window.
  EXPECT_EQ(abrir_janela(base, &s, "pt", &proprio), 0);
  EXPECT_EQ(proprio.opcoes.html, pagina_de_espera("pt"));
  EXPECT_EQ(proprio.opcoes.url, "");
  EXPECT_EQ(proprio.feito, std::vector<std::string>{"carregar " + base});
  EXPECT_TRUE(proprio.registrado);
  EXPECT_FALSE(atualizar::fechamento_registrado().fechar);  // not past the window's life
  s.parar(5);
}

// A module that cannot be loaded gives a null pointer and a reason naming the file, not an
// exception, so the caller can tell the user what is missing.
TEST(ModuloDaJanela, FaltandoDizPorque) {
  std::string erro;
  EXPECT_EQ(pj::carregar_modulo("/nao/existe/libvorlith_janela_gtk.so", erro), nullptr);
  EXPECT_NE(erro.find("libvorlith_janela_gtk.so"), std::string::npos) << erro;
}

}  // namespace
}  // namespace quarnet::app::janela
