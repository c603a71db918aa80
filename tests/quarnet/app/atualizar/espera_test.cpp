// The elevation wait on a fake installer process and a test clock: every ending and the give-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "../app_fixture.hpp"
#include "quarnet/app/atualizar/espera.hpp"
#include "quarnet/app/atualizar/estado.hpp"
#include "quarnet/app/atualizar/pasta.hpp"
#include "quarnet/app/atualizar/registro.hpp"
#include "support/test_clock.hpp"

namespace quarnet::app::atualizar {
namespace {

namespace fs = std::filesystem;

// A process that ends at `fim` on the clock's monotonic time with `codigo`; `ao_testar` runs at each
// test.
struct Falso : platform::ProcessoDoInstalador {
  explicit Falso(const platform::Clock* relogio, double fim, std::optional<int> codigo)
      : relogio(relogio), fim(fim), codigo(codigo) {}
  bool terminou() override {
    if (ao_testar) ao_testar();
    return relogio->monotonic() >= fim;
  }
  std::optional<int> codigo_de_saida() override { return relogio->monotonic() >= fim ? codigo : std::nullopt; }
  void fechar() override { fechado = true; }
  const platform::Clock* relogio;
  double fim;
  std::optional<int> codigo;
  bool fechado = false;
  std::function<void()> ao_testar;
};

// A test clock whose sleeps move it by the time slept and then run what `acordar` says.
class RelogioDaEspera : public quarnet::testing::TestClock {
 public:
  RelogioDaEspera() : TestClock(1000.0, Sleeps::Advance) { advance(1000.0); }
  void sleep(double seconds) const override {
    TestClock::sleep(seconds);
    if (acordar) acordar();
  }
  std::function<void()> acordar;
};

class Espera_ : public teste::ComPasta {
 protected:
  void SetUp() override {
    ComPasta::SetUp();
    esquecer();
    relogio.acordar = [this] {
      for (auto it = eventos.begin(); it != eventos.end() && it->first <= agora();) {
        it->second();
        it = eventos.erase(it);
      }
    };
    fs::create_directories(pasta());
    sinal = (fs::path(pasta()) / "sinal-0000000000000000.txt").string();
  }
  void TearDown() override {
    esquecer();
    ComPasta::TearDown();
  }
  void criar_sinal() { quarnet::testing::write_text(sinal, ""); }
  // An attempt as the installation start leaves it.
  std::shared_ptr<Espera> tentativa() {
    quarnet::testing::write_text(fs::path(pasta()) / INSTALANDO, "{}");
    std::shared_ptr<Espera> e;
    D().mudar([&](Campos& c) {
      ++c.tentativa;
      e = std::make_shared<Espera>(c.tentativa, nullptr, relogio);
      c.estado = Estado::AguardandoPermissao;
      c.fase = Fase::Instalar;
      c.versao = "9.0.0";
      c.aguardando_desde = agora();
      c.espera = e;
    });
    return e;
  }
  double agora() const { return relogio.monotonic(); }

  RelogioDaEspera relogio;
  std::multimap<double, std::function<void()>> eventos;
  std::string sinal;
};

TEST_F(Espera_, DesfechoDaEspera) {
  // The signal already there: at once, before any sleep.
  criar_sinal();
  EXPECT_EQ(esperar_o_instalador(nullptr, sinal, PRAZO_PERMISSAO_S, PASSO_S, nullptr, relogio), FimDaEspera::Sinal);
  EXPECT_EQ(agora(), 1000.0);
  // The give-up is tested first.
  std::atomic<bool> desistiu{true};
  EXPECT_EQ(esperar_o_instalador(nullptr, sinal, PRAZO_PERMISSAO_S, PASSO_S, &desistiu, relogio), FimDaEspera::Desistiu);
  fs::remove(sinal);
  // The process ended without a signal.
  auto p = std::make_shared<Falso>(&relogio, agora() + 3, 0);
  EXPECT_EQ(esperar_o_instalador(p, sinal, PRAZO_PERMISSAO_S, PASSO_S, nullptr, relogio), FimDaEspera::Terminou);
  // The signal made between the file test and the process test.
  p = std::make_shared<Falso>(&relogio, agora(), 0);
  p->ao_testar = [&] { criar_sinal(); };
  EXPECT_EQ(esperar_o_instalador(p, sinal, PRAZO_PERMISSAO_S, PASSO_S, nullptr, relogio), FimDaEspera::Sinal);
  fs::remove(sinal);
  // Without a process the time limit ends the wait; with one it never does.
  const double antes = agora();
  EXPECT_EQ(esperar_o_instalador(nullptr, sinal, PRAZO_PERMISSAO_S, PASSO_S, nullptr, relogio), FimDaEspera::Prazo);
  EXPECT_GE(agora() - antes, PRAZO_PERMISSAO_S);
  EXPECT_LT(agora() - antes, PRAZO_PERMISSAO_S + PASSO_S + 1e-9);
  desistiu = false;
  p = std::make_shared<Falso>(&relogio, 1e12, std::nullopt);
  eventos.emplace(agora() + 5000, [&] { desistiu = true; });
  EXPECT_EQ(esperar_o_instalador(p, sinal, PRAZO_PERMISSAO_S, PASSO_S, &desistiu, relogio), FimDaEspera::Desistiu);
}

TEST_F(Espera_, FinaisDaTentativa) {
  const struct Caso {
    const char* nome;
    bool com_processo;
    double fim;                 // seconds after the start when the process ends
    std::optional<int> codigo;  // its exit code
    double sinal_em;            // < 0: never
    bool ocupado;
    bool com_fechamento;
    const char* estado;
    const char* erro;
    bool fechou;
  } casos[] = {
      {"recusou (2)", true, 2, 2, -1, false, true, "cancelada", "", false},
      {"saiu com 0 sem sinal", true, 2, 0, -1, false, true, "erro", "nao_terminou", false},
      {"saiu sem codigo", true, 2, std::nullopt, -1, false, true, "cancelada", "", false},
      {"sem processo, sem sinal", false, 0, std::nullopt, -1, false, true, "cancelada", "", false},
      {"sinal com trabalho rodando", true, 5, 0, 1, true, true, "erro", "trabalhando", false},
      {"sinal, app ainda aberto depois", true, 5, 0, 1, false, true, "erro", "nao_terminou", true},
      {"sinal sem quem feche", true, 5, 0, 1, false, false, "erro", "nao_terminou", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    bool fechou = false;
    registrar_fechamento(c.com_fechamento ? Fechar([&] { fechou = true; }) : Fechar());
    registrar_trabalhos([&] { return c.ocupado; });
    auto e = tentativa();
    platform::Processo p;
    std::shared_ptr<Falso> falso;
    if (c.com_processo) p = falso = std::make_shared<Falso>(&relogio, agora() + c.fim, c.codigo);
    if (c.sinal_em >= 0) eventos.emplace(agora() + c.sinal_em, [&] { criar_sinal(); });
    esperar(e, p, sinal);
    const Campos f = D().campos();
    EXPECT_EQ(texto(f.estado), c.estado);
    EXPECT_EQ(f.erro, c.erro);
    EXPECT_EQ(texto(f.fase), "");
    EXPECT_FALSE(f.aguardando_desde);
    EXPECT_FALSE(f.espera);
    EXPECT_EQ(fechou, c.fechou);
    EXPECT_FALSE(fs::exists(sinal));
    EXPECT_FALSE(fs::exists(fs::path(pasta()) / INSTALANDO));
    if (falso) EXPECT_TRUE(falso->fechado);
    eventos.clear();
  }
}

TEST_F(Espera_, DesistirENovaTentativa) {
  // Nothing waits: nothing changes, the record stays.
  quarnet::testing::write_text(fs::path(pasta()) / INSTALANDO, "{}");
  desistir();
  EXPECT_TRUE(fs::exists(fs::path(pasta()) / INSTALANDO));
  EXPECT_EQ(D().campos().tentativa, 0);

  // Given up while the installer runs: the old wait holds on until the process ends, and its end
  // leaves the newer attempt alone.
  auto velha = tentativa();
  auto p = std::make_shared<Falso>(&relogio, agora() + 50, std::nullopt);
  bool nova_criada = false;
  std::shared_ptr<Espera> nova;
  eventos.emplace(agora() + 2, [&] {
    desistir();
    EXPECT_EQ(texto(D().campos().estado), "parado");
    nova = tentativa();
    nova_criada = true;
  });
  esperar(velha, p, sinal);
  EXPECT_TRUE(nova_criada);
  EXPECT_GE(agora(), 1050.0);  // held until the installer ended
  const Campos f = D().campos();
  EXPECT_EQ(texto(f.estado), "aguardando_permissao");
  EXPECT_EQ(f.tentativa, nova->tentativa);
  EXPECT_EQ(f.espera, nova);
  EXPECT_TRUE(fs::exists(fs::path(pasta()) / INSTALANDO));

  // A signal after the give-up closes nothing.
  bool fechou = false;
  registrar_fechamento([&] { fechou = true; });
  desistir();
  criar_sinal();
  esperar(nova, nullptr, sinal);
  EXPECT_FALSE(fechou);
  EXPECT_EQ(texto(D().campos().estado), "parado");
}

}  // namespace
}  // namespace quarnet::app::atualizar
