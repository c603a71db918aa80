// The GTK window module in a real X server (Xvfb): the test re-runs its own binary under xvfb-run
// for the part that needs a display.
#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/janela.hpp"
#include "platform/system.hpp"
#include "quarnet/app/janela/ajuda.hpp"
#include "quarnet/app/janela/controle.hpp"
#include "quarnet/app/janela/politica.hpp"
#include "quarnet/app/janela/portas.hpp"

namespace quarnet::app::janela {
namespace {

namespace pj = platform::janela;
namespace fs = std::filesystem;

// The command that runs the tests matching `filtro` of this binary under a display of its own. The
// window-mode program always takes port 8770, which another program of a shared machine may hold:
// where the system allows it, the run gets a network of its own (a private loopback).
std::string sob_xvfb(const std::string& filtro) {
  const std::string exe = (platform::executable_dir() / "quarnet_janela_tests").string();
#if defined(__SANITIZE_ADDRESS__)
  // GTK and WebKit are not built with the sanitizer; their threads still running at exit make
  // LeakSanitizer's final scan crash. Memory errors are still reported; the leak scan is off.
  const std::string ambiente = "ASAN_OPTIONS=detect_leaks=0 ";
#else
  const std::string ambiente;
#endif
  const bool rede_propria = std::system("unshare -rn ip link set lo up >/dev/null 2>&1") == 0;
  const std::string rede = rede_propria ? "unshare -rn sh -c 'ip link set lo up && exec \"$@\"' sh " : "";
  // No session bus here: GTK's accessibility bridge would start one itself (libdbus forks from a
  // process whose other threads are running, and under the sanitizer the child can hang before its
  // exec, the window never shown). A desktop session has its bus; this display has none to offer.
  return ambiente + "QN_SOB_XVFB=1 NO_AT_BRIDGE=1 " + rede + "xvfb-run -a '" + exe +
         "' --gtest_also_run_disabled_tests --gtest_filter='" + filtro + "' 2>&1";
}

TEST(JanelaGtk, SobXvfb) {
  std::FILE* p = ::popen(sob_xvfb("JanelaGtk*.DISABLED_*").c_str(), "r");
  ASSERT_TRUE(p);
  std::string saida;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) saida.append(buf, n);
  const int st = ::pclose(p);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << saida;
  EXPECT_NE(saida.find("[  PASSED  ] 3 tests"), std::string::npos) << saida;
}

TEST(JanelaGtk, DISABLED_NaTela) {
  if (!std::getenv("QN_SOB_XVFB")) GTEST_SKIP() << "runs inside xvfb-run only";
  std::string erro;
  pj::Motor* motor =
      pj::carregar_modulo((platform::executable_dir() / "libvorlith_janela_gtk.so").string(), erro);
  ASSERT_TRUE(motor) << erro;
  ASSERT_TRUE(motor->tem_navegador());
  ASSERT_TRUE(motor->area_de_trabalho());

  // The test page: waits for the bridge, sets the theme, reports the answer, then tries to leave.
  std::mutex m;
  std::vector<std::string> recebido;
  httplib::Server srv;
  const int porta = srv.bind_to_any_port("127.0.0.1");
  const std::string base = base_url(porta);
  // Another port of the same host is another origin (the engine refuses well-known ports itself).
  const std::string fora = base_url(porta == 65535 ? porta - 1 : porta + 1) + "/fora";
  srv.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<!doctype html><script>window.addEventListener('pywebviewready',function(){"
        "window.pywebview.api.definirTitulo('light').then(function(r){"
        "return fetch('/resultado?r='+r);}).then(function(){location.href='" + fora + "';});});"
        "</script><p>teste</p>",
        "text/html");
  });
  srv.Get("/resultado", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> g(m);
    recebido.push_back(req.get_param_value("r"));
    res.set_content("ok", "text/plain");
  });
  std::thread t([&] { srv.listen_after_bind(); });

  pj::Opcoes o;
  o.titulo = "Vorlith Factory";
  o.url = base;
  o.largura = 800;
  o.altura = 600;
  o.fundo = "#0a0e18";
  o.base = base;
  o.perfil = ::testing::TempDir() + "janela-perfil";
  pj::Eventos ev;
  std::vector<std::string> chamadas, abertos;
  int fechamentos = 0;
  pj::Janela* janela = nullptr;
  ev.expostas["definirTitulo"] = [&](const std::string& args) {
    std::lock_guard<std::mutex> g(m);
    chamadas.push_back(args);
    return std::string("true");
  };
  ev.rota = [&](const std::string& url) { return rota_do_link(url, base); };
  ev.abrir_fora = [&](const std::string& url) {
    abertos.push_back(url);
    janela->destruir();
    return true;
  };
  ev.ao_fechar = [&] {
    ++fechamentos;
    return true;
  };
  std::atomic<bool> fim{false};
  auto j = motor->criar(o, ev);
  janela = j.get();
  std::thread vigia([&] {
    for (int i = 0; i < 300 && !fim; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!fim) janela->destruir();
  });
  motor->rodar(*j);
  fim = true;
  vigia.join();
  srv.stop();
  t.join();
  EXPECT_EQ(chamadas, std::vector<std::string>{"[\"light\"]"});
  EXPECT_EQ(recebido, std::vector<std::string>{"true"});
  EXPECT_EQ(abertos, std::vector<std::string>{fora});
  EXPECT_EQ(fechamentos, 1);
}

// The program itself, twice, as a user would start it: the second launch brings the first copy's
// window forward and ends with 0 at once, without a server or window of its own.
TEST(JanelaGtk, DISABLED_SegundaAbertura) {
  if (!std::getenv("QN_SOB_XVFB")) GTEST_SKIP() << "runs inside xvfb-run only";
  quarnet::testing::TempDir dir;
  fs::create_directories(dir / "rt");
  fs::create_directories(dir / "casa");
  fs::permissions(dir / "rt", fs::perms::owner_all);
  const std::string exe = (platform::executable_dir() / "vorlith").string();
  // Everything the program keeps goes to the test's folder: its bank's default place is in the
  // home folder, which another run of this test on the same machine may hold.
  const quarnet::testing::AmbienteDoFilho ambiente({
      {"HOME", (dir / "casa").string()},
      {"QUARNET_DB", (dir / "dados" / "databank.sqlite").string()},
      {"QUARNET_SETTINGS", (dir / "dados" / "settings.json").string()},
      {"XDG_STATE_HOME", (dir / "estado").string()},
      {"XDG_RUNTIME_DIR", (dir / "rt").string()},
  });
  // The window test before this one leaves the browser's threads running in this process: the
  // child only opens, dups and execs.
  auto lancar = [&](const std::string& nome) {
    const std::string saida = (dir / nome).string();
    char* const argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execve(exe.c_str(), argv, ambiente.envp());
      ::_exit(127);
    }
    return pid;
  };
  // The first copy runs once its own server has published the instance file and its window
  // listens for later launches.
  const pid_t primeira = lancar("primeira.txt");
  const fs::path instancia = dir / "dados" / "instancia.json";
  const fs::path campainha = dir / "rt" / "Vorlith.Factory.Janela.sock";
  int st = 0;
  bool saiu = false;
  const bool subiu = teste::ate(
      [&] {
        if (!saiu && ::waitpid(primeira, &st, WNOHANG) == primeira) saiu = true;
        if (saiu) return true;
        std::error_code ec;
        if (!fs::exists(campainha, ec) || !fs::exists(instancia, ec)) return false;
        const auto j = py::loads(quarnet::testing::read_text(instancia));
        return j.value("pid", 0) == primeira;
      },
      60);
  ASSERT_FALSE(saiu) << "the first copy ended (status " << st << "): " << quarnet::testing::read_text(dir / "primeira.txt");
  ASSERT_TRUE(subiu) << quarnet::testing::read_text(dir / "primeira.txt");

  const auto t0 = std::chrono::steady_clock::now();
  const pid_t segunda = lancar("segunda.txt");
  ::waitpid(segunda, &st, 0);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << quarnet::testing::read_text(dir / "segunda.txt");
  // Answered at once, not after the 30 s wait for a window (a loaded machine may take seconds to
  // start a program at all).
  EXPECT_LT(s, 20.0);
  EXPECT_EQ(::waitpid(primeira, &st, WNOHANG), 0);  // the first copy goes on
  EXPECT_EQ(py::loads(quarnet::testing::read_text(instancia)).value("pid", 0), primeira);
  ::kill(primeira, SIGKILL);
  ::waitpid(primeira, &st, 0);
}

// The window module with answers of our own to its questions; everything else is the real module's.
struct MotorComRespostas : pj::Motor {
  explicit MotorComRespostas(pj::Motor& r) : real(r) {}
  pj::Motor& real;
  std::mutex m;
  std::vector<std::string> perguntas;
  std::vector<bool> respostas;  // taken in order; yes once they run out
  std::atomic<pj::Janela*> janela{nullptr};
  bool tem_navegador() const override { return real.tem_navegador(); }
  std::unique_ptr<pj::Janela> criar(const pj::Opcoes& o, pj::Eventos e) override {
    auto j = real.criar(o, std::move(e));
    janela = j.get();
    return j;
  }
  void rodar(pj::Janela& j) override { real.rodar(j); }
  void aviso(const std::string& texto, const std::string& titulo) override {
    std::lock_guard<std::mutex> g(m);
    perguntas.push_back("aviso: " + texto + " | " + titulo);
  }
  bool confirmar(const std::string& titulo, const std::string& texto, std::uint64_t dono) override {
    std::lock_guard<std::mutex> g(m);
    perguntas.push_back(titulo + " | " + texto + (dono ? " | dono" : " | sem dono"));
    const std::size_t i = perguntas.size() - 1;
    return i < respostas.size() ? respostas[i] : true;
  }
  std::optional<std::pair<int, int>> area_de_trabalho() override { return real.area_de_trabalho(); }
  int atributo(std::uint64_t h, int q, std::uint32_t v) override { return real.atributo(h, q, v); }
  void redesenhar_moldura(std::uint64_t h) override { real.redesenhar_moldura(h); }
  std::size_t n_perguntas() {
    std::lock_guard<std::mutex> g(m);
    return perguntas.size();
  }
};

class JanelaGtkComPasta : public teste::ComPasta {};

// Closing the real window while a mining job runs asks first; No keeps the window, Yes closes it.
TEST_F(JanelaGtkComPasta, DISABLED_FecharComTrabalhoPergunta) {
  if (!std::getenv("QN_SOB_XVFB")) GTEST_SKIP() << "runs inside xvfb-run only";
  std::string erro;
  pj::Motor* real = pj::carregar_modulo((platform::executable_dir() / "libvorlith_janela_gtk.so").string(), erro);
  ASSERT_TRUE(real) << erro;
  // The front-end stand-in: a page, and a mining job that runs.
  std::atomic<int> paginas{0};
  httplib::Server srv;
  const int porta = srv.bind_to_any_port("127.0.0.1");
  const std::string base = base_url(porta);
  srv.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    ++paginas;
    res.set_content("<!doctype html><p>front-end</p>", "text/html");
  });
  const std::string trabalhos =
      R"({"mineracao": [{"run_id": 3, "status": "minerando"}], "robustez": false, "criador": false, "algum": true})";
  srv.Get("/api/trabalhos", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(trabalhos, "application/json");
  });
  std::thread t([&] { srv.listen_after_bind(); });
  // The window's own server (its thread's life is what the window waits on).
  Servidor s(teste::porta_qualquer(), fabrica());
  s.iniciar();

  MotorComRespostas motor(*real);
  motor.respostas = {false, true};
  std::atomic<bool> fechou{false}, aberta_depois_do_nao{false};
  std::thread usuario([&] {
    ASSERT_TRUE(teste::ate([&] { return paginas > 0 && motor.janela.load(); }, 60));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    motor.janela.load()->destruir();
    ASSERT_TRUE(teste::ate([&] { return motor.n_perguntas() == 1; }, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    aberta_depois_do_nao = !fechou;
    motor.janela.load()->destruir();
  });
  const int codigo = abrir_janela(base, &s, "en", &motor);
  fechou = true;
  usuario.join();
  s.parar(5);
  srv.stop();
  t.join();
  EXPECT_EQ(codigo, 0);
  EXPECT_TRUE(aberta_depois_do_nao);
  const std::string pergunta = i18n::t("janela.fechar.titulo", py::Json::object(), "en") + " | " +
                               mensagem_de_fechar(py::loads(trabalhos), "en") + " | dono";
  EXPECT_EQ(motor.perguntas, (std::vector<std::string>{pergunta, pergunta}));
}

}  // namespace
}  // namespace quarnet::app::janela
