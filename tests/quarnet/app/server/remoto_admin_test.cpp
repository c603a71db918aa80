// Remote-access administration on this computer: the state, switching on and off, the password,
// the pairing codes, the devices and the notices, through the loopback server in test mode (its
// network listener on 127.0.0.2).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

#include "platform/files.hpp"
#include "quarnet/app/server/manipuladores.hpp"
#include "quarnet/app/server/remoto_de_teste.hpp"
#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/app/server/tls_de_teste.hpp"
#include "quarnet/remoto/certificado.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/remoto/cofre.hpp"
#include "quarnet/remoto/porta.hpp"
#include "quarnet/remoto/rede.hpp"
#include "support/porta_ocupada.hpp"

namespace quarnet::app::server {
namespace {

namespace fs = std::filesystem;
namespace cofre = remoto::cofre;
using py::Json;
using teste::Recebida;

TEST(RemotoAdmin, OpenListenersInDisplayOrder) {
  const struct {
    const char* nome;
    std::set<std::pair<std::string, int>> abertos;
    std::vector<std::string> ordem;
    std::vector<std::pair<std::string, int>> esperado;
  } casos[] = {
      {"nothing open", {}, {"10.0.0.2"}, {}},
      {"the order of the last opening, not the text's",
       {{"10.0.0.10", 8770}, {"10.0.0.9", 8770}, {"192.168.1.4", 8770}},
       {"192.168.1.4", "10.0.0.9", "10.0.0.10"},
       {{"192.168.1.4", 8770}, {"10.0.0.9", 8770}, {"10.0.0.10", 8770}}},
      {"addresses missing from the order come last, by text then port",
       {{"10.0.0.9", 8771}, {"10.0.0.10", 8770}, {"10.0.0.9", 8770}, {"172.16.0.1", 8770}},
       {"172.16.0.1"},
       {{"172.16.0.1", 8770}, {"10.0.0.10", 8770}, {"10.0.0.9", 8770}, {"10.0.0.9", 8771}}},
      {"no order at all", {{"10.0.0.9", 1}, {"10.0.0.10", 1}}, {}, {{"10.0.0.10", 1}, {"10.0.0.9", 1}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(escutando_em_ordem(c.abertos, c.ordem), c.esperado);
  }
}

TEST(RemotoAdmin, ReasonWithoutAPortFirstRuleWins) {
  const struct {
    bool ligado, aberto, falhas, leitura_ok, interfaces;
    std::optional<std::string> esperado;
  } casos[] = {
      {false, false, true, false, true, std::nullopt},
      {true, true, true, false, false, std::nullopt},
      {true, false, true, false, true, "porta_ocupada"},
      {true, false, false, false, true, "rede_nao_lida"},
      {true, false, false, true, true, "abrindo"},
      {true, false, false, true, false, "sem_rede"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(::testing::Message() << "ligado " << c.ligado << " aberto " << c.aberto << " falhas " << c.falhas
                                      << " leitura " << c.leitura_ok << " interfaces " << c.interfaces);
    EXPECT_EQ(motivo_sem_porta(c.ligado, c.aberto, c.falhas, c.leitura_ok, c.interfaces), c.esperado);
  }
}

TEST(RemotoAdmin, LinksAreHttpsWithIpv6InBrackets) {
  EXPECT_EQ(endereco_https("192.168.0.9", 8770), "https://192.168.0.9:8770");
  EXPECT_EQ(endereco_https("fd00::5", 8770), "https://[fd00::5]:8770");
}


constexpr const char* kIp = "127.0.0.2";

// This computer's server on a loopback port (its own application), remote access in test mode (its
// listener on kIp).
class AdminRemoto : public teste::ComRemoto {
 protected:
  void SetUp() override {
    ComRemoto::SetUp();
    criar(opcoes());
  }
  // The server under test, from `o` with the disk below.
  void criar(Opcoes o) {
    o.escrita = [this](int fd, const void* p, std::size_t n) -> ssize_t {
      if (const int e = recusa_.load()) {
        errno = e;
        return -1;
      }
      return ::write(fd, p, n);
    };
    s_ = std::make_unique<teste::ServidorDeTeste>(std::move(o));
    porta_ = s_->porta();
  }
  void TearDown() override {
    remoto::porta::fechar(platform::system_clock());
    s_.reset();
    ComRemoto::TearDown();
  }
  Recebida post(const std::string& alvo) { return s_->pedir("POST", alvo); }
  Json estado() {
    const Recebida r = s_->get("/api/remoto");
    EXPECT_EQ(r.status, 200) << r.corpo;
    return r.json();
  }
  void espera_erro(const Recebida& r, int status, const char* chave) {
    EXPECT_EQ(r.status, status) << r.corpo;
    EXPECT_EQ(r.json()["detail"], i18n::t(chave));
  }
  // A device's request through the network listener (with the session `token`, when given).
  Recebida pela_rede(const std::string& metodo, const std::string& alvo, const std::string& corpo = "",
                     const std::string& token = "") {
    teste::ConexaoTls c(kIp, porta_, "127.0.0.3");
    if (!c.ok()) return {};
    std::string bruto = metodo + " " + alvo + " HTTP/1.1\r\nHost: " + kIp + ":" + std::to_string(porta_) +
                        "\r\nConnection: close\r\n";
    if (!token.empty()) bruto += "Cookie: qn_sessao=" + token + "\r\n";
    if (!corpo.empty()) bruto += "Content-Type: application/json\r\nContent-Length: " + std::to_string(corpo.size()) + "\r\n";
    c.enviar(bruto + "\r\n" + corpo);
    return c.receber();
  }
  std::string url() const { return std::string("https://") + kIp + ":" + std::to_string(porta_); }

  // The errno every write of the server's store fails with (0: writes go through).
  std::atomic<int> recusa_{0};
  std::unique_ptr<teste::ServidorDeTeste> s_;
  int porta_ = 0;
};

TEST_F(AdminRemoto, SwitchOnOpensATlsListenerAndAgainKeepsSessionsAndPassword) {
  const Json antes = estado();
  EXPECT_EQ(antes, (Json{{"ligado", false}, {"porta", 0}, {"escutando", Json::array()}, {"motivo_sem_porta", nullptr},
                         {"tem_senha", false}, {"desligado_por_erros", false}, {"desligado_so_na_memoria", false},
                         {"aparelhos", Json::array()}, {"certificado", nullptr}}));

  const Recebida r = post("/api/remoto/ligar");
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.cabecalho("cache-control"), "no-store");
  const Json ligado = r.json();
  EXPECT_TRUE(std::regex_match(ligado["senha"].get<std::string>(),
                               std::regex("([0-9A-HJKMNP-TV-Z]{4}-){4}[0-9A-HJKMNP-TV-Z]{4}")))
      << ligado["senha"];
  EXPECT_TRUE(cofre::confere_senha(ligado["senha"], platform::system_clock()));
  EXPECT_EQ(ligado["ligado"], true);
  EXPECT_EQ(ligado["porta"], porta_);
  EXPECT_EQ(ligado["escutando"], (Json::array({Json{{"ip", kIp}, {"url", url()}}})));
  EXPECT_EQ(ligado["motivo_sem_porta"], nullptr);
  EXPECT_EQ(ligado["tem_senha"], true);
  ASSERT_TRUE(ligado["certificado"].is_string());
  EXPECT_EQ(ligado["certificado"], remoto::certificado::impressao().value_or(""));
  // The listener speaks TLS with a certificate under that very key.
  // Under a heavy load a connection made at once was seen refused now and then (the listener
  // published as open while its socket did not take it yet): the connection is tried again for a
  // while, and the handshake itself must succeed.
  auto tls = std::make_unique<teste::ConexaoTls>(kIp, porta_);
  for (int i = 0; i < 200 && !tls->conectou(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tls = std::make_unique<teste::ConexaoTls>(kIp, porta_);
  }
  ASSERT_TRUE(tls->ok()) << tls->motivo();
  const auto cert = tls->certificado();
  ASSERT_TRUE(cert);
  const std::string chave = remoto::certificado::chave_pem();
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(chave.data(), static_cast<int>(chave.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> k(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                                        EVP_PKEY_free);
  ASSERT_TRUE(k);
  EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(cert.get()), k.get()), 1);

  // Already on: the sessions and the password stay, the failure counts start again.
  const std::string token = cofre::criar_sessao(Json("iphone"), Json("127.0.0.3"), platform::system_clock());
  for (int i = 0; i < 3; ++i) cofre::registrar_erro("127.0.0.4", platform::system_clock());
  const Recebida de_novo = post("/api/remoto/ligar");
  ASSERT_EQ(de_novo.status, 200) << de_novo.corpo;
  EXPECT_EQ(de_novo.json()["senha"], nullptr);
  EXPECT_EQ(de_novo.json()["aparelhos"].size(), 1u);
  EXPECT_TRUE(cofre::confere_senha(ligado["senha"], platform::system_clock()));
  EXPECT_EQ(cofre::config(platform::system_clock())["erros_total"], 0);
  EXPECT_TRUE(cofre::sessao(Json(token), platform::system_clock()).has_value());
}

TEST_F(AdminRemoto, SwitchOnWithThePortTakenEverywhereRollsBack) {
  ::testing::PortaOcupada ocupada(kIp, porta_);
  ASSERT_TRUE(ocupada.ok());
  espera_erro(post("/api/remoto/ligar"), 409, "remoto.erro.porta");
  Json e = estado();
  EXPECT_EQ(e["ligado"], false);
  EXPECT_EQ(e["tem_senha"], false);  // the password made for the attempt is gone
  EXPECT_EQ(e["escutando"], Json::array());
  // A password that was there before stays.
  const std::string senha = cofre::nova_senha(platform::system_clock());
  espera_erro(post("/api/remoto/ligar"), 409, "remoto.erro.porta");
  e = estado();
  EXPECT_EQ(e["ligado"], false);
  EXPECT_EQ(e["tem_senha"], true);
  EXPECT_TRUE(cofre::confere_senha(Json(senha), platform::system_clock()));
}

TEST_F(AdminRemoto, WhyNoListenerIsOpenWhileAccessIsOn) {
  cofre::ligar(Json(porta_), platform::system_clock());  // on, nothing opened yet, an interface to listen on
  Json e = estado();
  EXPECT_EQ(e["escutando"], Json::array());
  EXPECT_EQ(e["motivo_sem_porta"], "abrindo");
  ::testing::PortaOcupada ocupada(kIp, porta_);
  ASSERT_TRUE(ocupada.ok());
  ASSERT_TRUE(remoto::porta::abrir(fabrica_da_rede(s_->app()), {kIp}, porta_, remoto::porta::ESPERA_ABRIR_S, {},
                                   platform::system_clock())
                  .empty());
  e = estado();
  EXPECT_EQ(e["ligado"], true);
  EXPECT_EQ(e["motivo_sem_porta"], "porta_ocupada");
  // A QR needs an open listener; a six-digit code does not.
  espera_erro(post("/api/remoto/qr"), 409, "remoto.erro.desligado");
  const Recebida c = post("/api/remoto/codigo");
  ASSERT_EQ(c.status, 200) << c.corpo;
  EXPECT_TRUE(std::regex_match(c.json()["codigo"].get<std::string>(), std::regex("[0-9]{6}")));
  EXPECT_EQ(c.json()["vence_s"], 300);
}

TEST_F(AdminRemoto, PairingCodesWhileLive) {
  espera_erro(post("/api/remoto/qr"), 409, "remoto.erro.desligado");
  espera_erro(post("/api/remoto/codigo"), 409, "remoto.erro.desligado");
  ASSERT_EQ(post("/api/remoto/ligar").status, 200);

  const Recebida q1 = post("/api/remoto/qr"), q2 = post("/api/remoto/qr");
  ASSERT_EQ(q1.status, 200) << q1.corpo;
  EXPECT_EQ(q1.cabecalho("cache-control"), "no-store");
  const Json a = q1.json(), b = q2.json();
  EXPECT_EQ(a["endereco"], url());
  EXPECT_EQ(a["vence_s"], 300);
  std::smatch m;
  const std::string link = a["url_par"];
  ASSERT_TRUE(std::regex_match(link, m, std::regex(url() + R"(/remoto/par#c=([A-Za-z0-9_-]{22}))"))) << link;
  EXPECT_EQ(a["svg"].get<std::string>().rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
  EXPECT_NE(a["url_par"], b["url_par"]);
  // Both links log in, through the listener, until used.
  const std::string c2 = b["url_par"].get<std::string>().substr(link.find("#c=") + 3);
  for (const std::string& codigo : {std::string(m[1]), c2}) {
    SCOPED_TRACE(codigo);
    const Recebida r = pela_rede("POST", "/remoto/entrar", Json{{"qr", codigo}}.dump());
    EXPECT_EQ(r.status, 200) << r.corpo;
    EXPECT_EQ(r.cabecalho("set-cookie").value_or("").find("; Secure"), r.cabecalho("set-cookie").value_or("").size() - 8);
  }
  // Of two six-digit codes only the second logs in.
  const std::string seis1 = post("/api/remoto/codigo").json()["codigo"], seis2 = post("/api/remoto/codigo").json()["codigo"];
  EXPECT_EQ(pela_rede("POST", "/remoto/entrar", Json{{"codigo", seis1}}.dump()).status, 401);
  EXPECT_EQ(pela_rede("POST", "/remoto/entrar", Json{{"codigo", seis2}}.dump()).status, 200);
}

TEST_F(AdminRemoto, SwitchOffClosesTheListenersEvenWhenTheFileCannotBeWritten) {
  ASSERT_EQ(post("/api/remoto/ligar").status, 200);
  recusa_ = EACCES;
  espera_erro(post("/api/remoto/desligar"), 500, "remoto.erro.gravar");
  recusa_ = 0;
  const Json e = estado();
  EXPECT_EQ(e["ligado"], false);
  EXPECT_EQ(e["desligado_so_na_memoria"], true);
  EXPECT_EQ(e["escutando"], Json::array());
  EXPECT_FALSE(teste::ConexaoTls(kIp, porta_).conectou());
  // A written switch-off answers the state.
  const Recebida ok = post("/api/remoto/desligar");
  ASSERT_EQ(ok.status, 200) << ok.corpo;
  EXPECT_EQ(ok.json()["desligado_so_na_memoria"], false);
}

TEST_F(AdminRemoto, PasswordDevicesAndNotices) {
  ASSERT_EQ(post("/api/remoto/ligar").status, 200);
  cofre::criar_sessao(Json("ipad"), Json("127.0.0.3"), platform::system_clock());
  const Recebida s = post("/api/remoto/senha");
  ASSERT_EQ(s.status, 200) << s.corpo;
  EXPECT_EQ(s.json().size(), 1u);
  EXPECT_TRUE(cofre::confere_senha(s.json()["senha"], platform::system_clock()));
  EXPECT_EQ(estado()["aparelhos"], Json::array());  // a new password ends every device's session

  cofre::criar_sessao(Json("ipad"), Json("127.0.0.3"), platform::system_clock());
  cofre::criar_sessao(Json("android"), Json("127.0.0.4"), platform::system_clock());
  Json e = estado();
  ASSERT_EQ(e["aparelhos"].size(), 2u);
  const Json todos = e["aparelhos"];
  const Recebida nada = post("/api/remoto/aparelhos/naoexiste/desconectar");
  ASSERT_EQ(nada.status, 200);
  EXPECT_EQ(nada.json()["aparelhos"], todos);
  const std::string id = todos[0]["id"];
  EXPECT_EQ(id.size(), 12u);
  const Json um = post("/api/remoto/aparelhos/" + id + "/desconectar").json();
  ASSERT_EQ(um["aparelhos"].size(), 1u);
  EXPECT_EQ(um["aparelhos"][0], todos[1]);
  EXPECT_EQ(post("/api/remoto/aparelhos/desconectar_todos").json()["aparelhos"], Json::array());

  cofre::criar_sessao(Json("mac"), Json("127.0.0.5"), platform::system_clock());
  const std::string outro = estado()["aparelhos"][0]["id"];
  recusa_ = ENOSPC;
  for (const std::string alvo : {"/api/remoto/aparelhos/" + outro + "/desconectar", std::string("/api/remoto/senha"),
                                 std::string("/api/remoto/aparelhos/desconectar_todos")}) {
    SCOPED_TRACE(alvo);
    espera_erro(post(alvo), 500, "remoto.erro.gravar");
  }
  recusa_ = 0;

  cofre::avisar("conectou", "iphone", platform::system_clock());
  cofre::avisar("desligou", "", platform::system_clock());
  const Json tudo = s_->get("/api/remoto/avisos").json();
  ASSERT_EQ(tudo["avisos"].size(), 2u);
  EXPECT_EQ(tudo["avisos"][0]["tipo"], "conectou");
  EXPECT_EQ(tudo["avisos"][1]["aparelho"], "");
  const std::string ultimo = std::to_string(tudo["ultimo"].get<std::int64_t>());
  EXPECT_EQ(s_->get("/api/remoto/avisos?desde=" + ultimo).json(), (Json{{"avisos", Json::array()}, {"ultimo", tudo["ultimo"]}}));
}

TEST_F(AdminRemoto, SwitchOnAndStateFollowTheInterfaceReading) {
  // The real interface reading: this test's server is not in test mode.
  {
    Opcoes o = opcoes();
    o.remoto_de_teste = false;
    s_.reset();
    criar(std::move(o));
  }
  const auto antes = remoto::rede::rodar();
  const struct {
    const char* nome;
    std::string saida;  // what the system's query printed
    const char* erro;   // the switch-on's refusal
    const char* motivo; // the state's reason while access is on with nothing open
  } casos[] = {
      {"nothing read", "", "remoto.erro.rede_nao_lida", "rede_nao_lida"},
      {"not a list", "5", "remoto.erro.rede_nao_lida", "rede_nao_lida"},
      {"no address to listen on", R"([{"alias":"eth0","ip":"8.8.8.8","cat":"Private","gw":true}])", "remoto.erro.sem_rede",
       "sem_rede"},
      // An address that is not this computer's: the bind test fails, access goes off again.
      {"an address that does not open", R"([{"alias":"eth0","ip":"10.255.255.77","cat":"Private","gw":true}])",
       "remoto.erro.porta", "abrindo"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    remoto::rede::rodar() = [&] { return c.saida; };
    remoto::rede::_esquecer();
    espera_erro(post("/api/remoto/ligar"), 409, c.erro);
    Json e = estado();
    EXPECT_EQ(e["ligado"], false);
    EXPECT_EQ(e["tem_senha"], false);
    EXPECT_EQ(e["motivo_sem_porta"], nullptr);
    cofre::ligar(Json(porta_), platform::system_clock());  // on, as the settings file may say after a restart
    remoto::porta::fechar(platform::system_clock());
    remoto::rede::_esquecer();
    EXPECT_EQ(estado()["motivo_sem_porta"], c.motivo);
    cofre::desligar(false, platform::system_clock());
    cofre::apagar_senha(platform::system_clock());
  }
  remoto::rede::rodar() = antes;
  remoto::rede::_esquecer();
}

// Whether the server has ended the connection on `fd` within `ms` (an end or a reset to read).
bool terminada(int fd, int ms) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, ms) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

TEST_F(AdminRemoto, ADeviceThatLeftHasItsAddressTreatedLikeAnyOther) {
  // A device that has logged in keeps a new connection of its own through a crowd of connections
  // that never did (300 that finish their handshake and ask nothing, from eight other addresses);
  // once it logs out, or every device is disconnected, or the password changes, its address is like
  // any other: the crowd turns its new connection over.
  ASSERT_EQ(post("/api/remoto/ligar").status, 200);
  const auto multidao = [&] {
    std::vector<std::unique_ptr<teste::ConexaoTls>> m;
    for (int i = 0; i < 300; ++i) {
      const std::string de = "127.0.0." + std::to_string(20 + i % 8);
      m.push_back(std::make_unique<teste::ConexaoTls>(kIp, porta_, de.c_str()));
    }
    return m;
  };
  std::string token;
  const struct {
    const char* nome;
    std::function<void()> acabar;
  } casos[] = {
      {"a logout", [&] { EXPECT_EQ(pela_rede("POST", "/remoto/sair", "", token).status, 200); }},
      {"every device disconnected", [&] { EXPECT_EQ(post("/api/remoto/aparelhos/desconectar_todos").status, 200); }},
      {"a new password", [&] { EXPECT_EQ(post("/api/remoto/senha").status, 200); }},
  };
  // Its address known: a new connection of its own outlasts the crowd.
  token = cofre::criar_sessao(Json("android"), Json("127.0.0.3"), platform::system_clock());
  ASSERT_EQ(pela_rede("GET", "/api/health", "", token).status, 200);
  {
    teste::ConexaoTls sua(kIp, porta_, "127.0.0.3");
    ASSERT_TRUE(sua.ok()) << sua.motivo();
    const auto m = multidao();
    EXPECT_FALSE(terminada(sua.fd(), 300)) << "the device's connection gave way to the crowd";
    sua.enviar("GET /api/health HTTP/1.1\r\nHost: " + std::string(kIp) + ":" + std::to_string(porta_) +
               "\r\nCookie: qn_sessao=" + token + "\r\n\r\n");
    EXPECT_EQ(sua.receber().status, 200);
  }
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    if (token.empty()) token = cofre::criar_sessao(Json("android"), Json("127.0.0.3"), platform::system_clock());
    ASSERT_EQ(pela_rede("GET", "/api/health", "", token).status, 200);
    c.acabar();
    token.clear();
    teste::ConexaoTls depois(kIp, porta_, "127.0.0.3");
    ASSERT_TRUE(depois.ok()) << depois.motivo();
    const auto m = multidao();
    EXPECT_TRUE(terminada(depois.fd(), 5000)) << "the address kept its place beside the crowd";
  }
}

}  // namespace
}  // namespace quarnet::app::server
