// The listener set with listeners of our own making: what opens, what stops and when, what is
// published, what failed and what is logged.
#include "quarnet/remoto/porta.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/sockets.hpp"
#include "platform/system.hpp"
#include "quarnet/remoto/log_remoto.hpp"
#include "support/porta_ocupada.hpp"

namespace quarnet::remoto::porta {
namespace {

using Clock = std::chrono::steady_clock;
// These tests time the real waits of the listener set.
const platform::Clock& relogio = platform::system_clock();

// How a fake listener behaves.
struct Jeito {
  double demora_s = 0;          // before it serves (cut short by a stop)
  bool falha_ao_subir = false;  // its run throws at once
  bool surdo_a_sair = false;    // ignores the polite stop
  bool surdo_a_forca = false;   // ignores the forced stop too (until the test lets it go)
};

// What happened to every fake listener, in order: "rodar ip:port <thread name>", "sair ip:port"...
struct Diario {
  std::mutex m;
  std::vector<std::string> eventos;
  std::map<std::string, Jeito> jeitos;  // by "ip:port"; absent: a quick, obedient listener
  std::atomic<bool> soltar{false};      // lets listeners deaf to every stop go
  std::atomic<int> fins{0};             // runs that have ended
  void anotar(std::string e) {
    std::lock_guard<std::mutex> g(m);
    eventos.push_back(std::move(e));
  }
  std::vector<std::string> tirar() {
    std::lock_guard<std::mutex> g(m);
    return std::exchange(eventos, {});
  }
};

class Falsa final : public Escuta {
 public:
  // The diary is shared: an abandoned listener may outlive the test's fixture for a moment.
  Falsa(std::shared_ptr<Diario> d, std::string nome, Jeito j)
      : dp_(std::move(d)), nome_(std::move(nome)), j_(j) {}
  void rodar() override {
    d_.anotar("rodar " + nome_ + " " + platform::thread_name());
    if (j_.falha_ao_subir) throw std::runtime_error("bind");
    const auto serve =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(j_.demora_s));
    while (Clock::now() < serve && !sair_ && !forcar_ && !d_.soltar)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (Clock::now() < serve) {  // stopped before it served
      ++d_.fins;
      return;
    }
    iniciado_ = true;
    while (!(sair_ && !j_.surdo_a_sair) && !(forcar_ && !j_.surdo_a_forca) && !d_.soltar)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    iniciado_ = false;
    ++d_.fins;
  }
  bool iniciado() const override { return iniciado_; }
  void sair() override {
    d_.anotar("sair " + nome_);
    sair_ = true;
  }
  void forcar() override {
    d_.anotar("forcar " + nome_);
    forcar_ = true;
  }

 private:
  std::shared_ptr<Diario> dp_;
  Diario& d_ = *dp_;
  std::string nome_;
  Jeito j_;
  std::atomic<bool> iniciado_{false}, sair_{false}, forcar_{false};
};

// A port below the system's ephemeral range and free on every address these tests use. Tests that
// run beside these ones connect from the same loopback addresses, and their clients take local
// ports from the ephemeral range: one of them could hold a port picked there on one address for a
// moment, and a listener that is to open again would find it taken.
int porta_fora_do_intervalo_efemero() {
  int inicio = 32768;
  if (std::ifstream f("/proc/sys/net/ipv4/ip_local_port_range"); f) f >> inicio;
  std::mt19937 g(std::random_device{}());
  std::uniform_int_distribution<int> portas(std::max(1025, inicio - 12000), std::max(1025, inicio - 1));
  for (int tentativa = 0; tentativa < 200; ++tentativa) {
    const int p = portas(g);
    bool livre = true;
    for (const char* ip : {"127.0.0.9", "127.0.0.10", "127.0.0.11", "127.0.0.12", "::1"})
      livre = livre && porta_livre(ip, p);
    if (livre) return p;
  }
  return platform::free_loopback_port();
}

class Porta : public ::testing::Test {
 protected:
  void SetUp() override {
    p_ = porta_fora_do_intervalo_efemero();
    ASSERT_GT(p_, 0);
    fabrica_ = [this](const std::string& ip, int porta) -> std::unique_ptr<Escuta> {
      const std::string nome = ip + ":" + std::to_string(porta);
      Jeito j;
      {
        std::lock_guard<std::mutex> g(d_.m);
        if (auto it = d_.jeitos.find(nome); it != d_.jeitos.end()) j = it->second;
      }
      return std::make_unique<Falsa>(dp_, nome, j);
    };
  }
  void TearDown() override {
    d_.soltar = true;
    fechar(relogio);
  }
  std::vector<Chave> abrir_(const std::vector<std::string>& ips, double espera_s = ESPERA_ABRIR_S,
                            const std::function<bool()>& ainda = {}) {
    return abrir(fabrica_, ips, p_, espera_s, ainda, relogio);
  }
  std::string n(const std::string& ip, int porta = 0) const {
    return ip + ":" + std::to_string(porta ? porta : p_);
  }
  // The events of one kind ("rodar", "sair"...) since the last look, names only.
  static std::vector<std::string> so(const std::vector<std::string>& eventos, const std::string& tipo) {
    std::vector<std::string> r;
    for (const auto& e : eventos)
      if (e.rfind(tipo + " ", 0) == 0)
        r.push_back(e.substr(tipo.size() + 1, e.find(' ', tipo.size() + 1) - tipo.size() - 1));
    return r;
  }

  std::shared_ptr<Diario> dp_ = std::make_shared<Diario>();
  Diario& d_ = *dp_;
  Fabrica fabrica_;
  int p_ = 0;
};

TEST(PortaCaminho, RemoteAccessPaths) {
  const std::pair<const char*, bool> casos[] = {
      {"/remoto/entrar", true}, {"//REMOTO/par", true}, {"remoto/sair", true},         {"/Remoto/", true},
      {"/remoto", false},       {"/remotos/x", false},  {"/api/remoto/avisos", false}, {"", false},
  };
  for (const auto& [caminho, esperado] : casos) {
    SCOPED_TRACE(caminho);
    EXPECT_EQ(e_do_acesso_remoto(caminho), esperado);
  }
}

TEST_F(Porta, OpensEachAddressOnceOnItsOwnThreadAndKeepsTheCallersOrder) {
  int perguntas = 0;
  const auto r =
      abrir_({"127.0.0.9", "127.0.0.10", "127.0.0.9"}, ESPERA_ABRIR_S, [&] { return ++perguntas > 0; });
  // Keys compare as text: .10 before .9.
  EXPECT_EQ(r, (std::vector<Chave>{{"127.0.0.10", p_}, {"127.0.0.9", p_}}));
  EXPECT_EQ(*ordem(), (std::vector<std::string>{"127.0.0.9", "127.0.0.10"}));
  EXPECT_EQ(*enderecos_ativos(), (Enderecos{{"127.0.0.10", p_}, {"127.0.0.9", p_}}));
  EXPECT_TRUE(falhas()->empty());
  const auto eventos = d_.tirar();
  ASSERT_EQ(so(eventos, "rodar").size(), 2u);
  for (const auto& e : eventos) {
    SCOPED_TRACE(e);
    const std::string nome = e.substr(6, e.find(' ', 6) - 6);
    EXPECT_EQ(e, "rodar " + nome + " qn-remoto-" + nome);
  }

  // The same call again opens and stops nothing, and still asks.
  EXPECT_EQ(abrir_({"127.0.0.9", "127.0.0.10"}, ESPERA_ABRIR_S, [&] { return ++perguntas > 0; }), r);
  EXPECT_EQ(perguntas, 2);
  EXPECT_TRUE(d_.tirar().empty());

  // An empty list closes everything without asking.
  EXPECT_TRUE(abrir_({}, ESPERA_ABRIR_S, [&] { return ++perguntas > 0; }).empty());
  EXPECT_EQ(perguntas, 2);
  EXPECT_EQ(so(d_.tirar(), "sair").size(), 2u);
  EXPECT_TRUE(enderecos_ativos()->empty());
  EXPECT_TRUE(ordem()->empty());
}

TEST_F(Porta, ANoFromTheCallbackClosesEverything) {
  ASSERT_EQ(abrir_({"127.0.0.9"}).size(), 1u);
  d_.tirar();
  const std::function<bool()> respostas[] = {[] { return false; },
                                             []() -> bool { throw std::runtime_error("x"); }};
  for (const auto& resposta : respostas) {
    ASSERT_EQ(abrir_({"127.0.0.9"}).size(), 1u);
    d_.tirar();
    EXPECT_TRUE(abrir_({"127.0.0.11", "127.0.0.9"}, ESPERA_ABRIR_S, resposta).empty());
    EXPECT_EQ(so(d_.tirar(), "rodar"), std::vector<std::string>{});
    EXPECT_TRUE(enderecos_ativos()->empty());
    EXPECT_TRUE(falhas()->empty());
    EXPECT_EQ(*ordem(), (std::vector<std::string>{"127.0.0.11", "127.0.0.9"}));
  }
}

TEST_F(Porta, AGuardedCloseKeepsTheListenersOnANo) {
  const struct {
    const char* nome;
    std::function<bool()> resposta;
    bool fecha;
  } casos[] = {
      {"no", [] { return false; }, false},
      {"yes", [] { return true; }, true},
      {"a throw", []() -> bool { throw std::runtime_error("x"); }, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    ASSERT_EQ(abrir_({"127.0.0.9", "127.0.0.10"}).size(), 2u);
    d_.tirar();
    EXPECT_EQ(fechar(c.resposta, relogio), c.fecha);
    EXPECT_EQ(so(d_.tirar(), "sair").size(), c.fecha ? 2u : 0u);
    EXPECT_EQ(enderecos_ativos()->size(), c.fecha ? 0u : 2u);
    EXPECT_EQ(ordem()->size(), c.fecha ? 0u : 2u);
  }
}

TEST_F(Porta, ANewPortStopsTheOldOnesFirst) {
  ASSERT_EQ(abrir_({"127.0.0.9", "127.0.0.10"}).size(), 2u);
  d_.tirar();
  const int outra = platform::free_loopback_port();
  ASSERT_NE(outra, p_);
  EXPECT_EQ(abrir(fabrica_, {"127.0.0.9"}, outra, ESPERA_ABRIR_S, {}, relogio), (std::vector<Chave>{{"127.0.0.9", outra}}));
  const auto eventos = d_.tirar();
  ASSERT_EQ(eventos.size(), 3u);
  EXPECT_EQ(so(eventos, "sair").size(), 2u);
  EXPECT_EQ(eventos.back().rfind("rodar " + n("127.0.0.9", outra), 0), 0u);
}

TEST_F(Porta, TakenAddressesFailQuietlyAfterTheFirstWarningAndAreRetried) {
  quarnet::remoto::teste::LogRemoto log;
  auto ocupante = std::make_unique<::testing::PortaOcupada>("127.0.0.12", p_);
  ASSERT_TRUE(ocupante->ok());
  const std::string aviso = "WARNING remoto: a porta da rede nao abriu em 127.0.0.12:" + std::to_string(p_) +
                            " (ocupada, ou o endereco mudou)";
  EXPECT_EQ(abrir_({"127.0.0.12", "127.0.0.9"}), (std::vector<Chave>{{"127.0.0.9", p_}}));
  EXPECT_EQ(*falhas(), (Enderecos{{"127.0.0.12", p_}}));
  EXPECT_EQ(log.tirar(), std::vector<std::string>{aviso});
  EXPECT_EQ(so(d_.tirar(), "rodar"), std::vector<std::string>{n("127.0.0.9")});

  abrir_({"127.0.0.12", "127.0.0.9"});  // retried, not warned again
  EXPECT_EQ(*falhas(), (Enderecos{{"127.0.0.12", p_}}));
  EXPECT_TRUE(log.tirar().empty());

  ocupante.reset();
  EXPECT_EQ(abrir_({"127.0.0.12", "127.0.0.9"}).size(), 2u);
  EXPECT_TRUE(falhas()->empty());
  EXPECT_EQ(log.tirar(), std::vector<std::string>{"INFO remoto: a porta da rede abriu em 127.0.0.12:" +
                                                  std::to_string(p_)});

  // Failing, then no longer wanted: dropped without a word.
  ::testing::PortaOcupada de_novo("127.0.0.13", p_);
  abrir_({"127.0.0.13"});
  EXPECT_EQ(log.tirar().size(), 1u);
  abrir_({"127.0.0.9"});
  EXPECT_TRUE(falhas()->empty());
  EXPECT_TRUE(log.tirar().empty());
}

TEST_F(Porta, BindTestByFamilyAndText) {
  ::testing::PortaOcupada ocupante("127.0.0.12", p_);
  struct Caso {
    std::string ip;
    int porta;
    bool livre;
  };
  const Caso casos[] = {
      {"127.0.0.9", p_, true},     {"::1", p_, true},        {"127.0.0.12", p_, false},
      {"8.8.8.8", p_, false},      {"localhost", p_, false}, {"127.0.0.09", p_, false},
      {"fe80::1%lo", p_, false},   {"", p_, false},          {"127.0.0.9", -1, false},
      {"127.0.0.9", 65536, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ip + " " + std::to_string(c.porta));
    EXPECT_EQ(porta_livre(c.ip, c.porta), c.livre);
  }
  // Entries that are no address become failures; nothing is thrown.
  EXPECT_EQ(abrir_({"nome.local", "::1"}), (std::vector<Chave>{{"::1", p_}}));
  EXPECT_EQ(*falhas(), (Enderecos{{"nome.local", p_}}));
}

TEST_F(Porta, ListenersThatMissTheStartOrDieAreStoppedAndOpenedAgain) {
  // Two listeners that would serve only after a minute, one whose start fails, one quick: the
  // deadline (2 s, which the quick one meets on a loaded machine too) runs once for them all.
  constexpr double kEspera = 2.0;
  {
    std::lock_guard<std::mutex> g(d_.m);
    d_.jeitos[n("127.0.0.9")].demora_s = 60;
    d_.jeitos[n("127.0.0.12")].demora_s = 60;
    d_.jeitos[n("127.0.0.10")].falha_ao_subir = true;
  }
  const auto t0 = Clock::now();
  EXPECT_EQ(abrir_({"127.0.0.9", "127.0.0.10", "127.0.0.11", "127.0.0.12"}, kEspera),
            (std::vector<Chave>{{"127.0.0.11", p_}}));
  // One deadline for all (a deadline for each late one would make two), and the failed start is
  // not waited for.
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 2 * kEspera);
  EXPECT_EQ(*falhas(), (Enderecos{{"127.0.0.10", p_}, {"127.0.0.12", p_}, {"127.0.0.9", p_}}));
  EXPECT_EQ(*enderecos_ativos(), (Enderecos{{"127.0.0.11", p_}}));
  d_.tirar();

  // Retried at the next call, which waits long enough.
  {
    std::lock_guard<std::mutex> g(d_.m);
    d_.jeitos.clear();
  }
  EXPECT_EQ(abrir_({"127.0.0.9", "127.0.0.10", "127.0.0.11", "127.0.0.12"}).size(), 4u);
  auto reabertos = so(d_.tirar(), "rodar");
  std::sort(reabertos.begin(), reabertos.end());
  EXPECT_EQ(reabertos, (std::vector<std::string>{n("127.0.0.10"), n("127.0.0.12"), n("127.0.0.9")}));
  EXPECT_TRUE(falhas()->empty());
}

TEST_F(Porta, ADeadListenerStaysPublishedUntilTheNextCallReopensIt) {
  ASSERT_EQ(abrir_({"127.0.0.9"}).size(), 1u);
  d_.tirar();
  // Its run ends behind the set's back.
  const int fins = d_.fins;
  d_.soltar = true;
  const auto ate = Clock::now() + std::chrono::seconds(60);
  while (d_.fins == fins && Clock::now() < ate) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(d_.fins, fins + 1);
  d_.soltar = false;
  EXPECT_EQ(*enderecos_ativos(), (Enderecos{{"127.0.0.9", p_}}));  // not refreshed between calls
  EXPECT_EQ(abrir_({"127.0.0.9"}).size(), 1u);
  EXPECT_EQ(so(d_.tirar(), "rodar"), std::vector<std::string>{n("127.0.0.9")});
  EXPECT_EQ(*enderecos_ativos(), (Enderecos{{"127.0.0.9", p_}}));
}

TEST_F(Porta, StopsComeInBatchesThenByForceThenTheRestIsAbandoned) {
  {
    std::lock_guard<std::mutex> g(d_.m);
    d_.jeitos[n("127.0.0.9")].surdo_a_sair = true;
    d_.jeitos[n("127.0.0.10")].surdo_a_sair = true;
    d_.jeitos[n("127.0.0.11")] = Jeito{.surdo_a_sair = true, .surdo_a_forca = true};
  }
  ASSERT_EQ(abrir_({"127.0.0.9", "127.0.0.10", "127.0.0.11", "127.0.0.14"}).size(), 4u);
  d_.tirar();
  const auto t0 = Clock::now();
  fechar(relogio);
  const double levou = std::chrono::duration<double>(Clock::now() - t0).count();
  // 5 s for the whole batch, then 2 s for the forced ones: not 7 s per listener (three of them
  // ignore the polite stop, so a wait for each would take at least 15 s).
  EXPECT_GE(levou, ESPERA_PARAR_S + ESPERA_FORCA_S - 0.1);
  EXPECT_LT(levou, 2 * ESPERA_PARAR_S + ESPERA_FORCA_S);
  const auto eventos = d_.tirar();
  EXPECT_EQ(so(eventos, "sair").size(), 4u);
  auto forcados = so(eventos, "forcar");
  std::sort(forcados.begin(), forcados.end());
  EXPECT_EQ(forcados, (std::vector<std::string>{n("127.0.0.10"), n("127.0.0.11"), n("127.0.0.9")}));
  EXPECT_TRUE(enderecos_ativos()->empty());
  EXPECT_TRUE(falhas()->empty());
  EXPECT_TRUE(ordem()->empty());

  // Nothing open: returns at once.
  const auto t1 = Clock::now();
  fechar(relogio);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - t1).count(), 0.1);
}

}  // namespace
}  // namespace quarnet::remoto::porta
