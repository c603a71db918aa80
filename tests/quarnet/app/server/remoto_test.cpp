// Remote login, logout and the gate, through a real network listener on 127.0.0.2 in test mode.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "quarnet/app/server/remoto_de_teste.hpp"
#include "quarnet/app/server/servidor.hpp"
#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/remoto/cofre.hpp"
#include "quarnet/remoto/porta.hpp"
#include "quarnet/remoto/rede.hpp"
#include "support/testing.hpp"

namespace quarnet::app::server {
namespace {

namespace fs = std::filesystem;
namespace cofre = remoto::cofre;
using py::Json;
using teste::Recebida;

// Runs a network listener on a thread of its own for each test, so that a request crosses a real
// socket before it reaches the gate and the login. Each request opens a new connection, so the
// session token passed to `pedir` is the only thing that carries a login from one request to the
// next.
class RemotoPelaRede : public teste::ComRemoto {
 protected:
  void SetUp() override {
    ComRemoto::SetUp();
    rede_ = std::make_unique<Ouvinte>(*app_, true);
    // Port 0 lets the system pick a free one, so the number is known only after the bind and is
    // read back into `porta_` below.
    rede_->vincular("127.0.0.2", 0);
    // `servir` holds its thread until `parar`. The wait that follows keeps a test from connecting
    // before the listener serves.
    t_ = std::thread([this] { rede_->servir(); });
    while (!rede_->servindo()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    porta_ = rede_->porta();
    // Publishing only lists the address as active. The switch-off empties this list, which the
    // last test waits for.
    remoto::porta::_publicar({{"127.0.0.2", porta_}});
  }
  void TearDown() override {
    // The order matters: `parar` lets the thread leave `servir`, the join makes sure that it no
    // longer uses the listener, and the listener, built on `*app_`, goes before the base class
    // destroys the application.
    rede_->parar();
    t_.join();
    rede_.reset();
    remoto::porta::_publicar({});
    ComRemoto::TearDown();
  }
  Recebida pedir(const std::string& metodo, const std::string& alvo, const std::string& token = "",
                 const std::string& corpo = "") {
    std::vector<std::pair<std::string, std::string>> cab{{"Host", "127.0.0.2:" + std::to_string(porta_)}};
    // The session comes second, behind an unrelated cookie, so the server has to find it by name
    // among several.
    if (!token.empty()) cab.emplace_back("Cookie", "outro=1; qn_sessao=" + token);
    if (!corpo.empty()) cab.emplace_back("Content-Type", "application/json");
    teste::Conexao c(porta_, "127.0.0.2");
    c.enviar(teste::pedido_http(metodo, alvo, porta_, std::move(cab), corpo, true));
    return c.receber(metodo == "HEAD");
  }
  Recebida entrar(const Json& corpo) { return pedir("POST", "/remoto/entrar", "", corpo.dump()); }
  // Takes the token from between the 10 characters of "qn_sessao=" and the first ';': in
  // "qn_sessao=abc; HttpOnly" the ';' is at 13, so 3 characters are taken. Without a ';' the rest
  // of the header is taken; a missing header or another cookie gives an empty string.
  static std::string token_de(const Recebida& r) {
    const std::string c = r.cabecalho("set-cookie").value_or("");
    const auto fim = c.find(';');
    return c.rfind("qn_sessao=", 0) == 0 ? c.substr(10, fim - 10) : "";
  }
  void espera_erro(const Recebida& r, int status, const char* chave) {
    EXPECT_EQ(r.status, status) << r.corpo;
    EXPECT_EQ(r.json()["detail"], i18n::t(chave));
  }

  std::unique_ptr<Ouvinte> rede_;
  std::thread t_;
  int porta_ = 0;
};

TEST_F(RemotoPelaRede, LoginKeepsTheSessionAndLogoutEndsIt) {
  // Before access is switched on even the login page is refused, with 403 and not the 401 of a
  // missing session.
  espera_erro(pedir("GET", "/remoto/entrar"), 403, "remoto.erro.desligado");
  const auto senha = cofre::ligar(porta_, platform::system_clock());
  ASSERT_TRUE(senha);

  // Without a session a page redirects to the login, while an API path answers 401 with a message.
  const Recebida raiz = pedir("GET", "/");
  EXPECT_EQ(raiz.status, 303);
  EXPECT_EQ(raiz.cabecalho("location"), "/remoto/entrar");
  espera_erro(pedir("GET", "/api/health"), 401, "remoto.erro.entrar");
  espera_erro(entrar(Json{{"senha", "AAAA-AAAA-AAAA-AAAA-AAAA"}}), 401, "remoto.erro.senha");

  const Recebida ok = entrar(Json{{"senha", *senha}, {"aparelho", " iPhone "}});
  ASSERT_EQ(ok.status, 200) << ok.corpo;
  EXPECT_EQ(ok.json(), (Json{{"ok", true}}));
  const std::string token = token_de(ok);
  ASSERT_EQ(token.size(), 43u);
  EXPECT_EQ(ok.cabecalho("set-cookie"), "qn_sessao=" + token + "; HttpOnly; Max-Age=2592000; Path=/; SameSite=strict; Secure");
  // Exactly one notice: the wrong password tried above left none.
  const Json avisos = cofre::avisos_desde(0)["avisos"];
  ASSERT_EQ(avisos.size(), 1u);
  EXPECT_EQ(avisos[0]["tipo"], "conectou");
  // The name sent as " iPhone " is kept trimmed and in lower case.
  EXPECT_EQ(avisos[0]["aparelho"], "iphone");

  const Recebida eu = pedir("GET", "/api/remoto/eu", token);
  EXPECT_EQ(eu.status, 200);
  EXPECT_EQ(eu.json(), (Json{{"pela_rede", true}, {"ligado", true}}));
  EXPECT_EQ(pedir("GET", "/api/health", token).status, 200);

  const Recebida sair = pedir("POST", "/remoto/sair", token);
  EXPECT_EQ(sair.status, 200);
  EXPECT_EQ(sair.cabecalho("set-cookie").value_or("").rfind("qn_sessao=\"\"; expires=Thu, 01 Jan 1970", 0), 0u);
  // The old token is sent again on purpose: logout must end the session on the server, not just
  // clear the browser's cookie.
  espera_erro(pedir("GET", "/api/remoto/eu", token), 401, "remoto.erro.entrar");
}

TEST_F(RemotoPelaRede, PagesOpenWithoutASession) {
  cofre::ligar(porta_, platform::system_clock());
  for (const char* alvo : {"/remoto/entrar", "/remoto/par"}) {
    SCOPED_TRACE(alvo);
    const Recebida r = pedir("GET", alvo);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.cabecalho("content-type").value_or("").rfind("text/html", 0), 0u);
    EXPECT_EQ(r.corpo.rfind("<!doctype html>", 0), 0u);
    EXPECT_EQ(r.cabecalho("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(r.cabecalho("Cache-Control"), "no-store");
    EXPECT_EQ(r.cabecalho("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.cabecalho("X-Frame-Options"), "DENY");
    EXPECT_EQ(r.cabecalho("Content-Security-Policy"), "frame-ancestors 'none'");
  }
  // The gate lets the font through without a session too.
  EXPECT_EQ(pedir("GET", "/web/fonts/dmsans.woff2").status, 200);
}

TEST_F(RemotoPelaRede, PairingCodesAndANewPassword) {
  cofre::ligar(porta_, platform::system_clock());
  const std::string seis = cofre::criar_codigo("6", platform::system_clock());
  espera_erro(entrar(Json{{"qr", seis}}), 401, "remoto.erro.senha");  // wrong kind: not spent
  const Recebida por_codigo = entrar(Json{{"codigo", seis}, {"senha", "nada"}});  // the code alone counts
  ASSERT_EQ(por_codigo.status, 200) << por_codigo.corpo;
  espera_erro(entrar(Json{{"codigo", seis}}), 401, "remoto.erro.senha");  // spent

  const Recebida por_qr = entrar(Json{{"qr", cofre::criar_codigo("qr", platform::system_clock())}, {"aparelho", "android"}});
  ASSERT_EQ(por_qr.status, 200) << por_qr.corpo;
  const std::string token = token_de(por_qr);
  EXPECT_EQ(pedir("GET", "/api/health", token).status, 200);

  cofre::nova_senha(platform::system_clock());  // a replaced password ends the devices logged in
  espera_erro(pedir("GET", "/api/health", token), 401, "remoto.erro.entrar");
}

// Two limits are tested apart: the total of failures, which switches access off, and the failures
// of one address, which hold it.
TEST_F(RemotoPelaRede, FailuresHoldTheAddressAndSwitchOff) {
  cofre::ligar(porta_, platform::system_clock());
  for (int i = 0; i < 3; ++i) espera_erro(entrar(Json{{"qr", "nada"}}), 401, "remoto.erro.senha");
  espera_erro(entrar(Json{{"senha", 5}}), 400, "remoto.erro.senha");  // not counted
  // The failure that reaches the total switches remote access off.
  Json d = py::loads(quarnet::testing::read_text(dir / "remoto" / "remoto.json"));
  // With 19 on file, the next failure is the 20th. This address has only 3 counted so far, so that
  // 4th one meets the total before the address limit of five.
  d["erros_total"] = 19;
  quarnet::testing::write_text(dir / "remoto" / "remoto.json", d.dump());
  espera_erro(entrar(Json{{"qr", "nada"}}), 403, "remoto.erro.desligou");
  EXPECT_EQ(cofre::avisos_desde(0)["avisos"][0]["tipo"], "desligou");
  // The attempt that caused the switch-off got its own message; later ones get the ordinary one
  // for access being off.
  espera_erro(entrar(Json{{"qr", "nada"}}), 403, "remoto.erro.desligado");

  // Five failures of one address hold it. The switch-off closes the listeners on a thread of its own
  // (this test's listener is only published, so it is unpublished): access switched on again before
  // that close has run could be unpublished by it, so the test waits for it first.
  ASSERT_TRUE(quarnet::testing::ate_que([] { return remoto::porta::enderecos_ativos()->empty(); }))
      << "the switch-off never closed the listeners";
  cofre::ligar(porta_, platform::system_clock());
  remoto::porta::_publicar({{"127.0.0.2", porta_}});
  // Five plain 401s in a row show that the four earlier failures no longer count against the
  // address; the sixth attempt gets 429.
  for (int i = 0; i < 5; ++i) espera_erro(entrar(Json{{"qr", "nada"}}), 401, "remoto.erro.senha");
  espera_erro(entrar(Json{{"qr", "nada"}}), 429, "remoto.erro.espere");
}

}  // namespace
}  // namespace quarnet::app::server
