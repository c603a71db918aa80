#include "quarnet/remoto/porteiro.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "quarnet/remoto/porta.hpp"
#include "quarnet/remoto/rede.hpp"
#include "remoto_fixture.hpp"

namespace quarnet::remoto::teste {
namespace {

using py::Json;
namespace c = cofre;
namespace p = porteiro;

TEST(Rede, LocalAndLoopbackAddresses) {
  struct Caso {
    const char* ip;
    bool local;
    bool local_em_teste;
    bool loopback;
  } casos[] = {
      {"10.1.2.3", true, true, false},
      {"172.16.0.1", true, true, false},
      {"172.31.255.255", true, true, false},
      {"172.32.0.1", false, false, false},
      {"192.168.1.20", true, true, false},
      {"169.254.9.9", true, true, false},
      {"8.8.8.8", false, false, false},
      {"fc00::1", true, true, false},
      {"fdff::1", true, true, false},
      {"fe80::1", true, true, false},
      {"fe80::1%12", true, true, false},
      {"fe80::1%eth0", true, true, false},
      {"fe80::1%", true, true, false},
      {"febf::1", true, true, false},
      {"fec0::1", false, false, false},
      {"2001:db8::1", false, false, false},
      {"::ffff:192.168.0.7", true, true, false},
      {"::ffff:127.0.0.1", false, true, true},
      {"::192.168.0.7", false, false, false},  // IPv4-compatible stays IPv6
      {"127.0.0.1", false, true, true},
      {"127.9.9.9", false, true, true},
      {"::1", false, false, true},
      {"010.0.0.1", false, false, false},
      {"10.0.0.1%1", false, false, false},  // a zone on IPv4 is unreadable
      {" 10.0.0.1", false, false, false},
      {"[fe80::1]", false, false, false},
      {"localhost", false, false, false},
      {"", false, false, false},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.ip);
    EXPECT_EQ(rede::endereco_e_local(k.ip, false), k.local);
    EXPECT_EQ(rede::endereco_e_local(k.ip, true), k.local_em_teste);
    EXPECT_EQ(rede::endereco_e_loopback(k.ip), k.loopback);
  }
}

TEST(Rede, TestModeFollowsTheEnvironmentOnlyInADevelopmentBuild) {
  quarnet::testing::VariavelTemporaria v("QUARNET_REMOTO_TESTE", "1");
  EXPECT_FALSE(rede::modo_teste());  // the test build is no development build
  struct Caso {
    const char* valor;
    const char* ip;
  } casos[] = {{"127.0.0.9", "127.0.0.9"}, {"127.000.0.9", "127.0.0.2"}, {"10.0.0.1", "127.0.0.2"},
               {"::1", "127.0.0.2"},       {"", "127.0.0.2"}};
  for (const auto& k : casos) {
    SCOPED_TRACE(k.valor);
    quarnet::testing::VariavelTemporaria ip("QUARNET_REMOTO_TESTE_IP", k.valor);
    EXPECT_EQ(rede::_ip_de_teste(), k.ip);
  }
  ::unsetenv("QUARNET_REMOTO_TESTE_IP");
  EXPECT_EQ(rede::_ip_de_teste(), "127.0.0.2");
}

TEST(Porteiro, HostsOfAListener) {
  EXPECT_EQ(p::_hosts_desta_porta({"192.168.1.20", 8770}), (std::set<std::string>{"192.168.1.20:8770"}));
  EXPECT_EQ(p::_hosts_desta_porta({"192.168.1.20", 80}), (std::set<std::string>{"192.168.1.20:80", "192.168.1.20"}));
  EXPECT_EQ(p::_hosts_desta_porta({"FE80::1", 8770}), (std::set<std::string>{"[fe80::1]:8770"}));
}

TEST(Porteiro, DeviceKinds) {
  struct Caso {
    Json dito;
    const char* kind;
  } casos[] = {{" iPhone ", "iphone"}, {"ANDROID", "android"}, {"linux", "linux"}, {"Windows Phone", "outro"},
               {"", "outro"},          {5, "outro"},           {Json(), "outro"},  {"outro", "outro"}};
  for (const auto& k : casos) {
    SCOPED_TRACE(k.dito.dump());
    EXPECT_EQ(p::aparelho(k.dito), k.kind);
  }
}

TEST(Porteiro, Cookies) {
  EXPECT_EQ(p::cookies_de("a=1; qn_sessao=abc ;b=\"x y\"; a=2"),
            (std::map<std::string, std::string>{{"a", "2"}, {"b", "x y"}, {"qn_sessao", "abc"}}));
  EXPECT_TRUE(p::cookies_de("").empty());
}

class Gate : public ComCofre {
 protected:
  void SetUp() override {
    ComCofre::SetUp();
    porta::_publicar({{"192.168.1.20", 8770}, {"fe80::1", 8770}, {"192.168.1.20", 80}});
  }
  void TearDown() override {
    porta::_publicar({});
    ComCofre::TearDown();
  }
  p::Pedido pedido(std::string caminho = "/api/health", std::vector<std::string> hosts = {"192.168.1.20:8770"}) {
    p::Pedido q;
    q.servidor = std::pair{std::string("192.168.1.20"), 8770};
    q.cliente_ip = "192.168.1.33";
    q.hosts = std::move(hosts);
    q.metodo = "GET";
    q.caminho = std::move(caminho);
    return q;
  }
};

TEST_F(Gate, Decisions) {
  const p::Decisao desligado{false, "remoto.erro.desligado", 403, ""};
  EXPECT_EQ(p::decidir(pedido(), relogio), desligado);
  c::ligar(8770, relogio);
  const std::string token = c::criar_sessao("pc", "192.168.1.33", relogio);
  const p::Decisao passa{true, "", 403, ""}, fora{false, "remoto.erro.fora_da_rede", 403, ""},
      site{false, "app.erro.outro_site", 403, ""}, entrar{false, "remoto.erro.entrar", 401, ""},
      redireciona{false, "", 403, "/remoto/entrar"};
  auto com = [&](std::function<void(p::Pedido&)> f) {
    p::Pedido q = pedido();
    f(q);
    return q;
  };
  struct Caso {
    const char* nome;
    p::Pedido q;
    p::Decisao d;
  } casos[] = {
      {"no session", pedido(), entrar},
      {"live session", com([&](p::Pedido& q) { q.cookies["qn_sessao"] = token; }), passa},
      {"unknown session", com([&](p::Pedido& q) { q.cookies["qn_sessao"] = "x"; }), entrar},
      {"GET of / redirects", pedido("/"), redireciona},
      {"get of / in lower case", com([](p::Pedido& q) { q.caminho = "/"; q.metodo = "get"; }), redireciona},
      {"HEAD of /", com([](p::Pedido& q) { q.caminho = "/"; q.metodo = "HEAD"; }), entrar},
      {"open login", pedido("/remoto/entrar"), passa},
      {"open pairing", pedido("/remoto/par"), passa},
      {"open font", pedido("/web/fonts/dmsans.woff2"), passa},
      {"trailing slash is not open", pedido("/remoto/entrar/"), entrar},
      {"listener not published", com([](p::Pedido& q) { q.servidor = std::pair{std::string("192.168.1.21"), 8770}; }), desligado},
      {"no listener", com([](p::Pedido& q) { q.servidor.reset(); }), desligado},
      {"no client", com([](p::Pedido& q) { q.cliente_ip.clear(); }), fora},
      {"public client", com([](p::Pedido& q) { q.cliente_ip = "8.8.8.8"; }), fora},
      {"loopback client", com([](p::Pedido& q) { q.cliente_ip = "127.0.0.1"; }), fora},
      {"loopback client in test mode", com([](p::Pedido& q) { q.cliente_ip = "127.0.0.1"; q.em_teste = true; }), entrar},
      {"open path from outside", com([](p::Pedido& q) { q.caminho = "/remoto/entrar"; q.cliente_ip = "8.8.8.8"; }), fora},
      {"host with blanks", pedido("/remoto/entrar", {" 192.168.1.20:8770 "}), passa},
      {"host without port", pedido("/remoto/entrar", {"192.168.1.20"}), site},
      {"host name", pedido("/remoto/entrar", {"pc.local:8770"}), site},
      {"other address", pedido("/remoto/entrar", {"192.168.1.21:8770"}), site},
      {"two equal hosts", pedido("/remoto/entrar", {"192.168.1.20:8770", "192.168.1.20:8770"}), site},
      {"no host", pedido("/remoto/entrar", {}), site},
      {"port 80 bare", com([](p::Pedido& q) { q.servidor = std::pair{std::string("192.168.1.20"), 80}; q.hosts = {"192.168.1.20"}; q.caminho = "/remoto/par"; }), passa},
      {"port 80 written", com([](p::Pedido& q) { q.servidor = std::pair{std::string("192.168.1.20"), 80}; q.hosts = {"192.168.1.20:80"}; q.caminho = "/remoto/par"; }), passa},
      {"IPv6 listener in upper case", com([](p::Pedido& q) { q.servidor = std::pair{std::string("fe80::1"), 8770}; q.hosts = {"[FE80::1]:8770"}; q.caminho = "/remoto/par"; q.cliente_ip = "fe80::9%3"; }), passa},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    EXPECT_EQ(p::decidir(k.q, relogio), k.d);
  }
  c::desligar(false, relogio);
  EXPECT_EQ(p::decidir(pedido("/remoto/entrar"), relogio), desligado);
}

TEST_F(Gate, ADisconnectRacingTheGateRevivesNothing) {
  c::ligar(8770, relogio);
  std::vector<std::string> tokens;
  for (int i = 0; i < 20; ++i) tokens.push_back(c::criar_sessao("pc", "", relogio));
  agora_us += 120 * 1'000'000LL;  // every vista is due for renewal
  std::atomic<bool> fim{false};
  std::thread gate([&] {
    while (!fim)
      for (const auto& t : tokens) {
        p::Pedido q = pedido();
        q.cookies["qn_sessao"] = t;
        p::decidir(q, relogio);
      }
  });
  for (const auto& t : tokens) c::desconectar_token(t, relogio);
  fim = true;
  gate.join();
  EXPECT_EQ(json("sessoes.json"), Json::object());
}

}  // namespace
}  // namespace quarnet::remoto::teste
