// Turns between connections while a crowd of clients asks for a slow route: the owner's kept-alive
// screen and a new connection, both on a fast route, are answered at once, whether the crowd keeps
// its connections alive or opens a new one for every request.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quarnet/app/server/servidor.hpp"
#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/app/server/tls_de_teste.hpp"
#include "quarnet/app/server/trabalhadores.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/remoto/certificado.hpp"
#include "support/testing.hpp"

namespace quarnet::app::server {
namespace {

using teste::Conexao;
using teste::ServidorDeTeste;
using Relogio = std::chrono::steady_clock;

class Turnos : public app::teste::ComPasta {
 protected:
  void SetUp() override {
    ComPasta::SetUp();
    const std::string banco = (dir / "banco" / "databank.sqlite").string();
    ::setenv("QUARNET_DB", banco.c_str(), 1);
    i18n::definir_idioma("en");
  }
  void TearDown() override {
    ::unsetenv("QUARNET_DB");
    ComPasta::TearDown();
  }
};

double ms_desde(Relogio::time_point t0) {
  return std::chrono::duration<double, std::milli>(Relogio::now() - t0).count();
}

void prazo_de_leitura(int fd, int s) {
  timeval guarda{s, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guarda, sizeof guarda);
}

// A client's connection, plain or over TLS.
class Cliente {
 public:
  virtual ~Cliente() = default;
  virtual bool enviar(const std::string& bytes) = 0;
  virtual int status() = 0;  // of the next answer read (0: none came)
};
template <class C>
class ClienteDe final : public Cliente {
 public:
  template <class... A>
  explicit ClienteDe(A&&... a) : c_(std::forward<A>(a)...) {}
  bool enviar(const std::string& bytes) override { return c_.enviar(bytes); }
  int status() override { return c_.receber().status; }
  C& c() { return c_; }

 private:
  C c_;
};
std::unique_ptr<Cliente> conectar(int porta, bool tls) {
  if (tls) return std::make_unique<ClienteDe<teste::ConexaoTls>>("127.0.0.1", porta);
  auto c = std::make_unique<ClienteDe<Conexao>>(porta);
  prazo_de_leitura(c->c().fd(), 10);
  return c;
}

// The application served on a loopback port, plain or over TLS.
class Servido {
 public:
  Servido(Opcoes o, bool tls) {
    if (!tls) {
      plano_ = std::make_unique<ServidorDeTeste>(std::move(o));
      porta_ = plano_->porta();
      return;
    }
    app_ = create_app(std::move(o));
    ouvinte_ = std::make_unique<Ouvinte>(*app_, false);
    const std::string chave = remoto::certificado::chave_pem();
    ouvinte_->usar_tls(remoto::certificado::certificado_pem("127.0.0.1", chave), chave);
    ouvinte_->vincular("127.0.0.1", 0);
    porta_ = ouvinte_->porta();
    servindo_ = std::thread([this] { ouvinte_->servir(); });
  }
  ~Servido() {
    if (!ouvinte_) return;
    ouvinte_->parar();
    servindo_.join();
  }
  int porta() const { return porta_; }

 private:
  std::unique_ptr<ServidorDeTeste> plano_;
  std::unique_ptr<Aplicacao> app_;
  std::unique_ptr<Ouvinte> ouvinte_;
  std::thread servindo_;
  int porta_ = 0;
};

// The wait below which nine in ten of `ms` fall.
double p90(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms.empty() ? 0 : ms[(ms.size() - 1) * 9 / 10];
}

TEST_F(Turnos, ATelaEUmaConexaoNovaPassamPelaMultidao) {
  // The slow route: every health check takes 400 ms of a worker (the stimulus), as a long
  // strategies list does. The crowd keeps at least as many of them going as one route may hold
  // before the probes start; the screen, a kept-alive connection answered before the crowd came,
  // and new connections then ask for the version in turn. Before the rotation took every request
  // in one turn, the screen waited behind the kept-alive crowd's next requests (1.4 s here) or
  // never came behind the reconnecting crowd's first ones, and a new connection behind those (0.4 s).
  constexpr auto kLenta = std::chrono::milliseconds(400);
  constexpr int kSondas = 20;
  const struct {
    const char* nome;
    int clientes;
    bool mantidos;  // each client keeps its connection (else opens one per request)
    bool tls;
  } casos[] = {
      {"256 kept-alive clients", 256, true, false},
      {"128 clients reconnecting for each request", 128, false, false},
      {"256 kept-alive clients over TLS", 256, true, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::mutex m;
    std::condition_variable cv;
    int em_curso = 0, mais = 0;  // health checks being answered, and the most at once
    Opcoes o;
    o.da_mesma_conta = [&](const Pedido& p) {
      if (p.caminho != "/api/health") return true;
      {
        std::lock_guard<std::mutex> g(m);
        mais = std::max(mais, ++em_curso);
      }
      cv.notify_all();
      std::this_thread::sleep_for(kLenta);
      std::lock_guard<std::mutex> g(m);
      --em_curso;
      return true;
    };
    Servido s(std::move(o), c.tls);
    const std::string versao = teste::pedido_http("GET", "/api/versao", s.porta());
    const auto tela = conectar(s.porta(), c.tls);
    ASSERT_TRUE(tela->enviar(versao));
    ASSERT_EQ(tela->status(), 200);

    std::atomic<bool> parar{false};
    std::atomic<int> respostas{0};
    std::vector<std::thread> multidao;
    for (int i = 0; i < c.clientes; ++i)
      multidao.emplace_back([&] {
        const std::string pedido = teste::pedido_http("GET", "/api/health", s.porta(),
                                                      {{"Connection", c.mantidos ? "keep-alive" : "close"}});
        std::unique_ptr<Cliente> k;
        const auto fim = Relogio::now() + std::chrono::seconds(60);  // a guard only
        while (!parar && Relogio::now() < fim) {
          if (!k) k = conectar(s.porta(), c.tls);
          if (!k->enviar(pedido) || k->status() != 200) break;
          ++respostas;
          if (!c.mantidos) k.reset();
        }
      });
    const int teto = transporte::Trabalhadores::teto_por_rota(TRABALHADORES);
    {
      std::unique_lock<std::mutex> g(m);
      ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return em_curso >= teto; }));
    }
    std::vector<double> da_tela, novas;
    int recusas = 0;
    for (int i = 0; i < kSondas; ++i) {
      auto t = Relogio::now();
      const bool tela_ok = tela->enviar(versao) && tela->status() == 200;
      da_tela.push_back(ms_desde(t));
      t = Relogio::now();
      const auto nova = conectar(s.porta(), c.tls);
      const bool nova_ok = nova->enviar(versao) && nova->status() == 200;
      novas.push_back(ms_desde(t));
      recusas += !tela_ok + !nova_ok;
      if (!tela_ok) break;  // the screen's connection is lost
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    parar = true;
    for (auto& t : multidao) t.join();
    EXPECT_EQ(recusas, 0);
    EXPECT_LT(p90(da_tela), 250) << "the screen's polls, ms: " << ::testing::PrintToString(da_tela);
    EXPECT_LT(p90(novas), 250) << "new connections, ms: " << ::testing::PrintToString(novas);
    EXPECT_GT(respostas.load(), c.clientes) << "the crowd itself was answered";
    std::lock_guard<std::mutex> g(m);
    EXPECT_LE(mais, teto) << "one route held more workers than it may";
  }
}

}  // namespace
}  // namespace quarnet::app::server
