// The GTK window module in a real X server (Xvfb): the test re-runs its own binary under xvfb-run
// for the part that needs a display.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/janela.hpp"
#include "platform/system.hpp"
#include "quarnet/app/janela/politica.hpp"
#include "quarnet/app/janela/portas.hpp"

namespace quarnet::app::janela {
namespace {

namespace pj = platform::janela;

TEST(JanelaGtk, SobXvfb) {
  const std::string exe = (platform::executable_dir() / "quarnet_janela_tests").string();
#if defined(__SANITIZE_ADDRESS__)
  // GTK and WebKit are not built with the sanitizer; their threads still running at exit make
  // LeakSanitizer's final scan crash. Memory errors are still reported; the leak scan is off.
  const std::string ambiente = "ASAN_OPTIONS=detect_leaks=0 ";
#else
  const std::string ambiente;
#endif
  const std::string cmd = ambiente + "QN_SOB_XVFB=1 xvfb-run -a '" + exe +
                          "' --gtest_also_run_disabled_tests --gtest_filter='JanelaGtk.DISABLED_NaTela' 2>&1";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string saida;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) saida.append(buf, n);
  const int st = ::pclose(p);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << saida;
  EXPECT_NE(saida.find("[  PASSED  ] 1 test"), std::string::npos) << saida;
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

}  // namespace
}  // namespace quarnet::app::janela
