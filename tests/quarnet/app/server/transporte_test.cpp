// The transport under clients that flood, trickle, hold, pipeline or lie about lengths, with real
// sockets: every refusal it makes is the application's translated {"detail": ...}.
#include <fcntl.h>
#include <netinet/in.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quarnet/app/server/cota_de_corpos.hpp"
#include "quarnet/app/server/internos.hpp"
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
using teste::Recebida;
using teste::ServidorDeTeste;
using Relogio = std::chrono::steady_clock;

class Transporte : public app::teste::ComPasta {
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

double segundos_desde(Relogio::time_point t0) { return std::chrono::duration<double>(Relogio::now() - t0).count(); }

std::string host_de(int porta) { return "Host: 127.0.0.1:" + std::to_string(porta) + "\r\n"; }

TEST_F(Transporte, EnxurradaNaCabecaRecusadaSemCrescer) {
  // Heads far over the limits, still being sent while the answer comes: refused as soon as the
  // limit is seen, without the process growing with what the client sends.
  ServidorDeTeste s;
  ASSERT_EQ(s.get("/api/health").status, 200);
  const std::string h = host_de(s.porta());
  std::string mil_cabecalhos;
  for (int i = 0; i < 1000; ++i) mil_cabecalhos += "X-" + std::to_string(i) + ": v\r\n";
  const struct {
    const char* nome;
    std::string inicio;   // sent once
    std::string repetido; // then sent again and again (87 MiB in all)
    int status;
    const char* chave;
  } casos[] = {
      {"1,000,000 headers", "GET /api/health HTTP/1.1\r\n" + h, mil_cabecalhos, 431, "app.erro.cabecalhos_grandes"},
      {"one endless header line", "GET /api/health HTTP/1.1\r\n" + h + "X-A: ", std::string(8900, 'a'), 431,
       "app.erro.cabecalhos_grandes"},
      {"endless request line", "GET /", std::string(8900, 'a'), 414, "app.erro.endereco_longo"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::size_t antes = teste::memoria_residente();
    Conexao con(s.porta());
    ASSERT_TRUE(con.enviar(c.inicio));
    std::atomic<bool> parar{false};
    std::thread enxurrada([&] {
      for (std::size_t enviado = 0; !parar && enviado < (87u << 20); enviado += c.repetido.size())
        if (!con.enviar(c.repetido)) break;
    });
    const auto t0 = Relogio::now();
    const Recebida r = con.receber();
    parar = true;
    enxurrada.join();
    EXPECT_LT(segundos_desde(t0), 3.0);
    EXPECT_EQ(r.status, c.status);
    ASSERT_FALSE(r.corpo.empty());
    EXPECT_EQ(r.json()["detail"], i18n::t(c.chave));
    EXPECT_EQ(r.cabecalho("Connection"), "close");
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(teste::memoria_residente(), antes + (50u << 20));
#endif
  }
  EXPECT_EQ(s.get("/api/health").status, 200);
}

TEST_F(Transporte, CabecaLentaEConexaoOciosaSaoFechadas) {
  // A head that trickles in is cut at the head's deadline; a connection that sends nothing is
  // closed at the idle deadline; one that keeps asking stays open. The idle deadline is long beside
  // the head's and beside the pause between requests, so that a late close or a client paused on a
  // loaded machine cannot pass for the other deadline.
  Prazos p;
  p.cabecalho_s = 0.5;
  p.ocioso_s = 3.0;
  ServidorDeTeste s({}, {}, p);
  const std::string pedido = teste::pedido_http("GET", "/api/health", s.porta());
  const struct {
    const char* nome;
    bool responder_antes;    // one request answered before the client goes quiet
    bool gotejar;            // the client sends its head one byte every 100 ms
    bool pedir_sempre;       // a request every 300 ms
    double minimo_s, maximo_s;  // when the server closes (pedir_sempre: still open after maximo_s)
  } casos[] = {
      {"head trickling in", false, true, false, 0.4, 2.5},
      {"idle after one answer", true, false, false, 2.8, 10.0},
      {"idle from the start", false, false, false, 2.8, 10.0},
      {"asking again and again", true, false, true, 0.0, 4.0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Conexao con(s.porta());
    if (c.responder_antes) {
      ASSERT_TRUE(con.enviar(pedido));
      ASSERT_EQ(con.receber().status, 200);
    }
    const auto t0 = Relogio::now();
    if (c.pedir_sempre) {
      while (segundos_desde(t0) < c.maximo_s) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(con.enviar(pedido));
        ASSERT_EQ(con.receber().status, 200);
      }
      continue;
    }
    if (c.gotejar) {
      std::atomic<bool> fim{false};
      std::thread gota([&] {
        for (std::size_t i = 0; i < pedido.size() && !fim; ++i) {
          if (!con.enviar(pedido.substr(i, 1))) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      });
      EXPECT_TRUE(con.fechada(10000));
      fim = true;
      gota.join();
    } else {
      EXPECT_TRUE(con.fechada(10000));
    }
    const double gasto = segundos_desde(t0);
    EXPECT_GE(gasto, c.minimo_s);
    EXPECT_LE(gasto, c.maximo_s);
  }
}

TEST_F(Transporte, ConexoesLentasEOciosasNaoAtrasamPedidos) {
  // Hundreds of idle connections and dozens trickling their heads hold no thread: a new request
  // is answered at once.
  ServidorDeTeste s;
  std::vector<std::unique_ptr<Conexao>> abertas;
  for (int i = 0; i < 300; ++i) abertas.push_back(std::make_unique<Conexao>(s.porta()));
  for (int i = 0; i < 70; ++i) {
    abertas.push_back(std::make_unique<Conexao>(s.porta()));
    abertas.back()->enviar("GET /api/health HTTP/1.1\r\nX-A: ");
  }
  // Connections are taken in their order: once a later one is answered, all of them are held.
  ASSERT_EQ(s.get("/api/health").status, 200);
  // At once: not once the trickling heads reach their deadline (10 s) nor the idle ones theirs.
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Relogio::now();
    EXPECT_EQ(s.get("/api/versao").status, 200);
    EXPECT_LT(segundos_desde(t0), 5.0);
  }
}

TEST_F(Transporte, ConexoesQueFechamLogoNaoAtrasamODono) {
  // Sixteen clients connect and close at once, over and over, leaving thousands of closed sockets
  // in the kernel's table; the owner's requests meanwhile are answered, none held back.
  ServidorDeTeste s;
  std::atomic<bool> acabou{false};
  std::atomic<long> feitas{0};
  std::vector<std::thread> clientes;
  for (int t = 0; t < 16; ++t)
    clientes.emplace_back([&] {
      for (int i = 0; i < 500 && !acabou; ++i) {
        Conexao c(s.porta());
        if (c.ok()) ++feitas;
      }
    });
  double pior = 0;
  int respondidos = 0;
  // The owner asks while the flood goes on: once it has begun (a loaded machine may start the
  // clients late), and at least until a thousand connections have come and gone.
  const auto prazo = Relogio::now() + std::chrono::seconds(60);
  while (feitas < 16 && Relogio::now() < prazo) std::this_thread::yield();
  for (int i = 0; (i < 40 || feitas <= 1000) && feitas < 16 * 500 && Relogio::now() < prazo; ++i) {
    const auto t0 = Relogio::now();
    Conexao c(s.porta());
    timeval guarda{30, 0};  // a stalled server fails the request instead of hanging the test
    ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &guarda, sizeof guarda);
    c.enviar(teste::pedido_http("GET", "/api/versao", s.porta()));
    const int status = c.receber().status;
    EXPECT_EQ(status, 200);
    respondidos += status == 200;
    pior = std::max(pior, segundos_desde(t0));
  }
  acabou = true;
  for (auto& t : clientes) t.join();
  EXPECT_GT(respondidos, 0);
  EXPECT_GT(feitas.load(), 1000);
  EXPECT_LT(pior, 5.0) << feitas.load() << " connections closed at once";
  EXPECT_EQ(s.get("/api/versao").status, 200);
}

TEST_F(Transporte, SemDescritoresOAceitePausaEVolta) {
  // With the process out of descriptors, a connection waiting in the queue cannot be taken:
  // accepting pauses, the listener stays, and the waiting client is answered once descriptors are
  // free again, and a new one after it.
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime needs descriptors of its own (its check of an object's type opens a
  // pipe), so in a process out of them it reports every exception's type as invalid.
  GTEST_SKIP() << "a process out of descriptors leaves the sanitizers' runtime without its own";
#endif
  // No request comes before (a connection the server closes
  // late would give it a descriptor in the middle of the test), and no background work runs.
  ServidorDeTeste s({}, teste::sem_backup_nem_conversao);
  rlimit antes{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &antes), 0);
  // The client's socket is made first: in a full process it could not be.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  timeval guarda{30, 0};  // a listener that never comes back fails the test instead of hanging it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guarda, sizeof guarda);
  const int nulo = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(nulo, 0);
  rlimit baixo = antes;
  baixo.rlim_cur = std::min<rlim_t>(antes.rlim_cur, 4096);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &baixo), 0);
  std::vector<int> cheio;
  for (int d; (d = ::dup(nulo)) >= 0;) cheio.push_back(d);
  const int sem_descritor = errno;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(s.porta()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool conectou = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  const std::string pedido = teste::pedido_http("GET", "/api/versao", s.porta());
  const bool enviou = conectou && ::send(fd, pedido.data(), pedido.size(), MSG_NOSIGNAL) ==
                                      static_cast<ssize_t>(pedido.size());
  // Half a second out of descriptors: no answer can come meanwhile. A descriptor some other thread
  // lets go of in that time is taken too, so the process stays full.
  const auto ate = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < ate) {
    for (int d; (d = ::dup(nulo)) >= 0;) cheio.push_back(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  char c;
  const ssize_t cedo = ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
  const int erro_cedo = errno;
  for (int d : cheio) ::close(d);
  ::close(nulo);
  ::setrlimit(RLIMIT_NOFILE, &antes);
  EXPECT_EQ(sem_descritor, EMFILE);
  EXPECT_GT(cheio.size(), 0u);
  ASSERT_TRUE(conectou) << std::strerror(errno);
  ASSERT_TRUE(enviou);
  EXPECT_EQ(cedo, -1);
  EXPECT_EQ(erro_cedo, EAGAIN);
  std::string buf;
  const Recebida r = teste::ler_resposta_de(fd, buf);
  ::close(fd);
  EXPECT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(s.get("/api/versao").status, 200);
}

TEST_F(Transporte, UmClienteDeCadaVezOcupaPoucosTrabalhadores) {
  // Requests that come one after another are taken by the worker that went idle last: a client
  // asking in turn keeps two or three workers busy, not the whole pool in rotation (each worker
  // once used keeps its heap and its bank connections).
  Opcoes o;
  std::mutex m;
  std::set<std::thread::id> fios;
  o.da_mesma_conta = [&](const Pedido&) {
    std::lock_guard<std::mutex> g(m);
    fios.insert(std::this_thread::get_id());
    return true;
  };
  ServidorDeTeste s(std::move(o));
  for (int i = 0; i < 200; ++i) ASSERT_EQ(s.get("/api/health").status, 200) << i;
  std::lock_guard<std::mutex> g(m);
  EXPECT_GE(fios.size(), 1u);
  // A worker descheduled between sending its answer and going idle lets the next request wake
  // another one, so a loaded machine may see a few more; a pool in rotation uses every one of them.
  EXPECT_LE(fios.size(), static_cast<std::size_t>(TRABALHADORES / 2)) << "of " << TRABALHADORES << " workers";
}

TEST_F(Transporte, UmaConexaoNovaNaoEsperaAsQueSeguemPedindo) {
  // As many kept-alive clients as there are workers have each had an answer, then ask again for a
  // route that holds every request it takes until the test lets go: their next requests hold no
  // more workers than next requests may share, and a new connection's first request is answered
  // meanwhile, however long theirs take.
  std::mutex m;
  std::condition_variable cv;
  bool segurar = false, soltar = false;
  int primeiras = 0, segurados = 0;
  Opcoes o;
  o.da_mesma_conta = [&](const Pedido& p) {
    if (p.caminho != "/api/health") return true;
    std::unique_lock<std::mutex> g(m);
    if (!segurar) return true;
    ++segurados;
    cv.notify_all();
    cv.wait_for(g, std::chrono::seconds(60), [&] { return soltar; });  // a guard only
    return true;
  };
  ServidorDeTeste s(std::move(o));
  std::vector<int> status(TRABALHADORES, 0);
  std::vector<std::thread> clientes;
  for (int t = 0; t < TRABALHADORES; ++t)
    clientes.emplace_back([&, t] {
      Conexao c(s.porta());
      timeval guarda{60, 0};
      ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &guarda, sizeof guarda);
      const std::string pedido = teste::pedido_http("GET", "/api/health", s.porta());
      const bool primeira = c.enviar(pedido) && c.receber().status == 200;
      {
        std::unique_lock<std::mutex> g(m);
        ++primeiras;
        cv.notify_all();
        cv.wait_for(g, std::chrono::seconds(60), [&] { return segurar; });
      }
      if (primeira && c.enviar(pedido)) status[static_cast<std::size_t>(t)] = c.receber().status;
    });
  const int teto = transporte::Trabalhadores::teto_por_rota(TRABALHADORES);
  {
    std::unique_lock<std::mutex> g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return primeiras == TRABALHADORES; }));
    segurar = true;
    cv.notify_all();
    EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return segurados >= teto; }));
  }
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE("probe " + std::to_string(i));
    Conexao c(s.porta());
    timeval guarda{30, 0};  // the held requests wait a minute: a probe kept behind them fails
    ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &guarda, sizeof guarda);
    ASSERT_TRUE(c.enviar(teste::pedido_http("GET", "/api/versao", s.porta())));
    EXPECT_EQ(c.receber().status, 200) << "a new connection waited for the kept-alive clients' workers";
  }
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(segurados, teto) << "next requests held more workers than they may share";
    soltar = true;
  }
  cv.notify_all();
  for (auto& t : clientes) t.join();
  // Every held request, and every one queued behind them, is answered once let go.
  EXPECT_EQ(std::count(status.begin(), status.end(), 200), TRABALHADORES);
}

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

TEST_F(Transporte, ATelaEUmaConexaoNovaPassamPelaMultidao) {
  // The slow route: every health check takes 400 ms of a worker (the stimulus), as a long
  // strategies list does. The crowd keeps at least as many of them going as one route may hold, and
  // each of its clients has been answered, before the probes start; the screen, a kept-alive
  // connection answered before the crowd came, and new connections then ask for the version in
  // turn. Before the rotation took every request in one turn, the screen waited behind the
  // kept-alive crowd's next requests (1.4 s here) or never came behind the reconnecting crowd's first
  // ones, and a new connection behind those (0.4 s).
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
    // And every client has had an answer (over TLS, its handshake is done): the probes meet the
    // crowd at its pace, not the storm of its arrival, which on a loaded machine holds a new
    // connection's handshake for seconds whatever the rotation does.
    ASSERT_TRUE(quarnet::testing::ate_que([&] { return respostas >= c.clientes; }, 120.0));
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

TEST(Trabalhadores, UmaRotaDeixaLugarAsOutras) {
  // Requests of one route, first or next alike, never hold the last workers: a request of another
  // route (or a task of no connection) queued behind many of them is taken at once, theirs wait
  // their room, and at the end every task queued runs.
  constexpr int kN = 16;
  const int teto = transporte::Trabalhadores::teto_por_rota(kN);
  ASSERT_EQ(teto, 14);
  std::atomic<bool> devolver{false};
  transporte::Trabalhadores pool(kN, devolver);
  std::mutex m;
  std::condition_variable cv;
  bool soltar = false;
  int juntos = 0, mais_juntos = 0, feitos = 0;
  const auto lenta = [&] {
    std::unique_lock<std::mutex> g(m);
    mais_juntos = std::max(mais_juntos, ++juntos);
    cv.notify_all();
    cv.wait(g, [&] { return soltar; });
    --juntos;
    ++feitos;
    cv.notify_all();
  };
  for (int i = 0; i < 3 * kN; ++i)
    pool.enfileirar(lenta, i % 2 ? std::make_shared<transporte::Turno>() : nullptr, "GET",
                    "/api/runs/" + std::to_string(i) + "/strategies");
  {
    std::unique_lock<std::mutex> g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return juntos == teto; }));
  }
  std::atomic<int> outros{0};
  pool.enfileirar([&] { ++outros; });
  for (int i = 1; i < kN - teto; ++i)
    pool.enfileirar([&] { ++outros; }, std::make_shared<transporte::Turno>(), "GET", "/api/versao");
  const auto prazo = Relogio::now() + std::chrono::seconds(30);
  while (outros < kN - teto && Relogio::now() < prazo) std::this_thread::yield();
  EXPECT_EQ(outros, kN - teto) << "other routes waited behind the one that holds the workers";
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(mais_juntos, teto);
    soltar = true;
  }
  cv.notify_all();
  // Every task has run, each within its route's room, before the pool is ended: at its end the pool
  // runs whatever is still queued, room or not.
  {
    std::unique_lock<std::mutex> g(m);
    EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return feitos == 3 * kN; })) << feitos;
    EXPECT_EQ(mais_juntos, teto);
  }
  pool.desligar();
  EXPECT_EQ(feitos, 3 * kN);
}

TEST(Trabalhadores, AVezVemDoQueCadaConexaoJaTeveEDoQueOPedidoToma) {
  // One worker, held while requests queue, then let go: the order they are taken in. A connection
  // whose last request held the worker 300 ms ("heavy", on the slow route) and a new connection
  // on that route go after a connection that asked for little ("light", on the fast route) and a
  // new one there, although they queued first; but a slow request that has waited long enough goes
  // before a fast one that comes much later: no kind of request always goes first.
  std::atomic<bool> devolver{false};
  transporte::Trabalhadores pool(1, devolver);
  const auto rodar = [&](std::function<void()> fn, std::shared_ptr<transporte::Turno> t, const char* caminho) {
    std::promise<void> p;
    pool.enfileirar(
        [&] {
          fn();
          p.set_value();
        },
        std::move(t), "GET", caminho);
    p.get_future().wait();
  };
  const auto pesada = std::make_shared<transporte::Turno>(), leve = std::make_shared<transporte::Turno>();
  rodar([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }, pesada, "/lenta");
  rodar([] {}, leve, "/rapida");
  const struct {
    const char* nome;
    std::vector<std::pair<const char*, std::shared_ptr<transporte::Turno>>> fila;  // queued in this order
    int espera_ms;  // after the first one queued, before the others
    std::vector<std::string> ordem;
  } casos[] = {
      {"the heavy connection and the slow route queued first",
       {{"/lenta", pesada}, {"/lenta", nullptr}, {"/rapida", leve}, {"/rapida", nullptr}},
       0,
       {"/rapida", "/rapida", "/lenta", "/lenta"}},
      {"a slow request that waited a second",
       {{"/lenta", nullptr}, {"/rapida", nullptr}},
       1000,
       {"/lenta", "/rapida"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::promise<void> segura, soltar;
    std::shared_future<void> solto = soltar.get_future().share();
    pool.enfileirar([&] {
      segura.set_value();
      solto.wait();
    });
    segura.get_future().wait();
    std::mutex m;
    std::vector<std::string> ordem;
    std::promise<void> todos;
    for (std::size_t i = 0; i < c.fila.size(); ++i) {
      const std::string caminho = c.fila[i].first;
      pool.enfileirar(
          [&, caminho] {
            std::lock_guard<std::mutex> g(m);
            ordem.push_back(caminho);
            if (ordem.size() == c.fila.size()) todos.set_value();
          },
          c.fila[i].second, "GET", caminho);
      if (i == 0 && c.espera_ms) std::this_thread::sleep_for(std::chrono::milliseconds(c.espera_ms));
    }
    soltar.set_value();
    ASSERT_EQ(todos.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(ordem, c.ordem);
  }
}

TEST(Trabalhadores, ChaveDaRotaJuntaOsIds) {
  const struct {
    const char* metodo;
    std::string caminho;
    std::string chave;
  } casos[] = {
      {"GET", "/api/runs/12/strategies", "GET /api/runs/#/strategies"},
      {"GET", "/api/runs/7/strategies", "GET /api/runs/#/strategies"},
      {"POST", "/api/runs/12/mine", "POST /api/runs/#/mine"},
      {"GET", "/api/versao", "GET /api/versao"},
      {"GET", "/", "GET /"},
      {"GET", "/web/app.js", "GET /web/app.js"},
      {"GET", "/a/" + std::string(500, 'b'), "GET /a/" + std::string(89, 'b')},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.metodo) + " " + c.caminho.substr(0, 40));
    EXPECT_EQ(transporte::chave_da_rota(c.metodo, c.caminho), c.chave);
  }
}

TEST_F(Transporte, PedidosEmSequenciaRespondidosEmOrdem) {
  // Requests sent together on one connection are each answered, in the order sent.
  auto tabela = std::make_shared<Embutidas>();
  (*tabela)["/web/a.txt"] = {"primeiro", "text/plain"};
  (*tabela)["/web/b.txt"] = {"segundo", "text/plain"};
  Opcoes o;
  o.embutidas = tabela;
  ServidorDeTeste s(std::move(o));
  const int pt = s.porta();
  auto get = [&](const char* alvo) { return teste::pedido_http("GET", alvo, pt); };
  const std::string post = teste::pedido_http("POST", "/api/erros", pt, {{"Sec-Fetch-Site", "same-origin"}},
                                              R"({"mensagem":"x"})");
  const struct {
    const char* nome;
    std::vector<std::string> pedacos;  // written one after another, 20 ms apart
    std::vector<std::string> corpos;   // the answers' bodies, in order
  } casos[] = {
      {"three in one write", {get("/web/a.txt") + get("/web/b.txt") + get("/web/a.txt")},
       {"primeiro", "segundo", "primeiro"}},
      {"a body between", {get("/web/b.txt") + post + get("/web/a.txt")},
       {"segundo", R"({"ok":true,"gravado":true})", "primeiro"}},
      {"the second cut mid-head", {get("/web/a.txt") + get("/web/b.txt").substr(0, 20), get("/web/b.txt").substr(20)},
       {"primeiro", "segundo"}},
      {"HTTP/1.0 kept alive",
       {"GET /web/a.txt HTTP/1.0\r\n" + host_de(pt) + "Connection: keep-alive\r\n\r\n", get("/web/b.txt")},
       {"primeiro", "segundo"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Conexao con(pt);
    for (const auto& p : c.pedacos) {
      ASSERT_TRUE(con.enviar(p));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const auto& esperado : c.corpos) {
      const Recebida r = con.receber();
      EXPECT_EQ(r.corpo, esperado);
      EXPECT_NE(r.cabecalho("Connection"), "close");
    }
  }
}

TEST_F(Transporte, TamanhosNegativosOuGrandesDemais) {
  // A length that is not a byte count is refused at once (400); one over the route's cap is
  // answered 413 without the body being waited for; a chunked body over the cap is cut at it.
  ServidorDeTeste s;
  const std::string h = host_de(s.porta()) + "Sec-Fetch-Site: same-origin\r\nContent-Type: application/json\r\n";
  std::string pedacos;
  const std::string mega(1u << 20, 'a');
  for (int i = 0; i < 9; ++i) pedacos += "100000\r\n" + mega + "\r\n";
  const struct {
    const char* nome;
    std::string bytes;
    int status;
    const char* chave;  // the transport's own text, when it refuses
  } casos[] = {
      {"negative", "POST /api/runs HTTP/1.1\r\n" + h + "Content-Length: -1\r\n\r\n", 400, "app.erro.pedido_ilegivel"},
      {"signed", "POST /api/runs HTTP/1.1\r\n" + h + "Content-Length: +2\r\n\r\n{}", 400, "app.erro.pedido_ilegivel"},
      {"text", "POST /api/runs HTTP/1.1\r\n" + h + "Content-Length: dois\r\n\r\n{}", 400, "app.erro.pedido_ilegivel"},
      {"past 64 bits", "POST /api/runs HTTP/1.1\r\n" + h + "Content-Length: 99999999999999999999999\r\n\r\n", 400,
       "app.erro.pedido_ilegivel"},
      {"length and chunks", "POST /api/runs HTTP/1.1\r\n" + h + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n",
       400, "app.erro.pedido_ilegivel"},
      {"bad chunk size", "POST /api/runs HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400, nullptr},
      {"declared over 8 MiB, body never sent", "POST /api/runs HTTP/1.1\r\n" + h + "Content-Length: 9000000\r\n\r\n", 413,
       nullptr},
      {"declared 4 GiB on the error report", "POST /api/erros HTTP/1.1\r\n" + h + "Content-Length: 4294967296\r\n\r\n",
       413, nullptr},
      {"chunked past 8 MiB", "POST /api/runs HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\n\r\n" + pedacos, 413,
       nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Conexao con(s.porta());
    ASSERT_TRUE(con.enviar(c.bytes));
    const auto t0 = Relogio::now();
    const Recebida r = con.receber();
    EXPECT_LT(segundos_desde(t0), 2.0);  // never held waiting for a body
    EXPECT_EQ(r.status, c.status) << r.corpo;
    EXPECT_EQ(r.cabecalho("Connection"), "close");
    if (c.chave) EXPECT_EQ(r.json()["detail"], i18n::t(c.chave));
    EXPECT_TRUE(con.fechada(3000));
  }
}

TEST_F(Transporte, LimiteDeConexoesPorContaEAoTodo) {
  // Past the cap of one account the connection is answered 503 in the application's form; a
  // second account still gets in until the total cap.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another account";
  Prazos p;
  p.max_conexoes = 6;
  p.max_por_conta = 4;
  ServidorDeTeste s({}, {}, p);
  const std::string pedido = teste::pedido_http("GET", "/api/health", s.porta());
  std::vector<std::unique_ptr<Conexao>> minhas;
  for (int i = 0; i < 4; ++i) {
    minhas.push_back(std::make_unique<Conexao>(s.porta()));
    ASSERT_TRUE(minhas.back()->enviar(pedido));
    ASSERT_EQ(minhas.back()->receber().status, 200);
  }
  {
    Conexao demais(s.porta());
    const Recebida r = demais.receber();
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.json()["detail"], i18n::t("app.erro.conexoes_demais"));
  }
  // Another account: two connections fit (the application then refuses that account, 403); the
  // third passes the total cap. The connections are made by a thread that alone takes the other
  // account (Linux keeps credentials per thread, and the bare system call does not spread them to
  // every thread as the C library's does) and gives it back before it ends: a forked child of this
  // many-threaded process could meet a lock another thread held at the fork.
  std::string estados;
  std::thread outra_conta([&] {
    if (::syscall(SYS_setresgid, -1, 65534, -1) != 0 || ::syscall(SYS_setresuid, -1, 65534, -1) != 0) {
      estados = "cannot take another account";
      return;
    }
    {
      std::vector<std::unique_ptr<Conexao>> delas;
      for (int i = 0; i < 3; ++i) {
        delas.push_back(std::make_unique<Conexao>(s.porta()));
        delas.back()->enviar(pedido);
        estados += std::to_string(delas.back()->receber().status) + " ";
      }
    }
    // Back to this process's account (its saved one), the user's before the group's.
    if (::syscall(SYS_setresuid, -1, 0, -1) != 0 || ::syscall(SYS_setresgid, -1, 0, -1) != 0)
      estados += "and could not give it back";
  });
  outra_conta.join();
  EXPECT_EQ(estados, "403 403 503 ");
  // A connection given back makes room again.
  minhas.pop_back();
  // ... once the server has seen it close.
  int status = 0;
  const auto ate = Relogio::now() + std::chrono::seconds(60);
  while ((status = s.get("/api/health").status) != 200 && Relogio::now() < ate)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(status, 200);
}

TEST_F(Transporte, ParadaFechaQuemPassaDoPrazo) {
  // A request still being answered when the stop's wait ends loses its connection; the stop
  // does not wait for it. The request is held until the test lets it go (a minute at most).
  Opcoes o;
  std::atomic<bool> devagar{false}, em_curso{false};
  std::mutex m;
  std::condition_variable cv;
  bool soltar = false;
  o.da_mesma_conta = [&](const Pedido&) {
    if (devagar) {
      em_curso = true;
      std::unique_lock<std::mutex> g(m);
      cv.wait_for(g, std::chrono::seconds(60), [&] { return soltar; });  // a guard only
    }
    return true;
  };
  Prazos p;
  p.parada_s = 0.3;
  ServidorDeTeste s(std::move(o), {}, p);
  Conexao con(s.porta());
  devagar = true;
  ASSERT_TRUE(con.enviar(teste::pedido_http("GET", "/api/health", s.porta())));
  // The stop comes once the request is being answered (a slow machine may take a while to get there).
  for (int i = 0; i < 6000 && !em_curso; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(em_curso);
  s.servidor().parar();
  EXPECT_TRUE(con.fechada(30000)) << "the stop waited for the request";
  {
    std::lock_guard<std::mutex> g(m);
    soltar = true;
  }
  cv.notify_all();
  s.parar();
}

TEST_F(Transporte, ParadaNaoEsperaQuemMandaAosPoucos) {
  // A client that sends its request a byte at a time does not hold a stop for the stop's whole
  // wait: its request, still coming in a moment into the stop, is refused in words and the stop
  // ends then. So is one whose body is read only after the stop's wait for reading is over (its
  // head's checks held on a worker past it): that read is cut as well.
  const std::string corpo =
      "Sec-Fetch-Site: same-origin\r\nContent-Type: application/json\r\nContent-Length: 4000\r\n\r\n"
      R"({"mensagem": ")";
  const struct {
    const char* nome;
    std::string linha;  // the request line
    std::string resto;  // sent after the Host header; then its last byte again, every 50 ms
    bool checagem_retida;
  } casos[] = {
      {"head", "GET /api/health HTTP/1.1\r\n", "X-A: ", false},
      {"body", "POST /api/erros HTTP/1.1\r\n", corpo, false},
      {"body read after the wait for reading", "POST /api/erros HTTP/1.1\r\n", corpo, true},
  };
  // The stop's wait and the head's far longer than the bound below: a stop held by the client
  // would take the whole minute.
  Prazos p;
  p.parada_s = 60.0;
  p.cabecalho_s = 60.0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Opcoes o;
    Servidor* servidor = nullptr;
    if (c.checagem_retida) {
      // The head's checks come back only once the stop's wait for reading is over.
      o.da_mesma_conta = [&](const Pedido& q) {
        if (q.caminho == "/api/erros")
          EXPECT_TRUE(quarnet::testing::ate_que([&] { return servidor->ouvinte().leitura_da_parada_encerrada(); }));
        return true;
      };
    }
    ServidorDeTeste s(std::move(o), {}, p);
    servidor = &s.servidor();
    const std::string inicio = c.linha + host_de(s.porta()) + c.resto;
    Conexao con(s.porta());
    ASSERT_TRUE(con.enviar(inicio));
    std::atomic<bool> parar{false};
    std::thread gotas([&] {
      while (!parar && con.enviar(std::string(1, c.resto.back())))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    // The server is reading the request once a later connection is answered.
    EXPECT_EQ(s.get("/api/health").status, 200);
    const auto t0 = Relogio::now();
    s.parar();
    const double levou = segundos_desde(t0);
    parar = true;
    gotas.join();
    EXPECT_LT(levou, 20.0);
    const Recebida r = con.receber();
    EXPECT_EQ(r.status, 503) << r.corpo;
    if (r.status == 503) EXPECT_EQ(r.json()["detail"], i18n::t("app.erro.servidor_parando"));
  }
}

TEST_F(Transporte, ParadaRecusaEmPalavrasUmaConexaoNovaQueAindaNaoPediu) {
  // A new connection whose request has not come yet when the stop comes (it may be on its way) is
  // refused in words, as those still in the accept queue are, not closed without an answer; a
  // kept-alive connection waiting between requests just ends. The stop's wait is a minute: a stop
  // held by either connection would take it whole.
  Prazos p;
  p.parada_s = 60.0;
  ServidorDeTeste s({}, {}, p);
  Conexao nova(s.porta());
  Conexao usada(s.porta());
  ASSERT_TRUE(usada.enviar(teste::pedido_http("GET", "/api/health", s.porta())));
  ASSERT_EQ(usada.receber().status, 200);
  // Connections are taken in their order: once a later one is answered, the new one is waiting.
  ASSERT_EQ(s.get("/api/health").status, 200);
  const auto t0 = Relogio::now();
  s.parar();
  EXPECT_LT(segundos_desde(t0), 20.0);
  const Recebida r = nova.receber();
  EXPECT_EQ(r.status, 503) << r.corpo;
  if (r.status == 503) EXPECT_EQ(r.json()["detail"], i18n::t("app.erro.servidor_parando"));
  EXPECT_EQ(usada.receber().status, 0);
}

TEST_F(Transporte, ParadaRespondeCadaPedidoJaEnviadoEmConexaoNova) {
  // A stop that comes while new connections bring their requests answers each request already sent
  // whole, or refuses it in words: none is closed without an answer.
  for (int rodada = 0; rodada < 8; ++rodada) {
    SCOPED_TRACE(rodada);
    ServidorDeTeste s;
    constexpr int kClientes = 48;
    std::vector<std::unique_ptr<Conexao>> conexoes(kClientes);
    std::vector<char> enviado(kClientes, 0);
    std::atomic<int> prontos{0};
    std::atomic<bool> parou{false};
    std::vector<std::thread> clientes;
    for (int i = 0; i < kClientes; ++i)
      clientes.emplace_back([&, i] {
        conexoes[i] = std::make_unique<Conexao>(s.porta());
        const bool foi =
            conexoes[i]->ok() && conexoes[i]->enviar(teste::pedido_http("GET", "/api/health", s.porta()));
        enviado[i] = foi && !parou;  // sent whole before the stop was asked for
        ++prontos;
      });
    // The stop comes while the last of them connect and send.
    while (prontos < kClientes / 2) std::this_thread::yield();
    parou = true;
    s.servidor().parar();
    for (auto& t : clientes) t.join();
    std::vector<std::thread> leitores;
    std::vector<int> status(kClientes, -1);
    for (int i = 0; i < kClientes; ++i)
      if (enviado[i]) leitores.emplace_back([&, i] { status[i] = conexoes[i]->receber().status; });
    for (auto& t : leitores) t.join();
    s.parar();
    for (int i = 0; i < kClientes; ++i)
      if (enviado[i]) EXPECT_TRUE(status[i] == 200 || status[i] == 503) << i << ": " << status[i];
  }
}

TEST_F(Transporte, SoUmChunkedFinalDelimitaUmCorpo) {
  // A transfer coding the server does not read leaves the body's end unknown: answered 400 and
  // closed, so that the body is never read as a second request. A lone "chunked" (any case) is
  // read, and the request after it is answered in turn.
  ServidorDeTeste s;
  const int pt = s.porta();
  const std::string h = host_de(pt) + "Sec-Fetch-Site: same-origin\r\nContent-Type: application/json\r\n";
  const std::string corpo = R"({"mensagem":"x"})";
  // Chunks of the body, then what a lax reader would take for a second request.
  const std::string pedacos = "10\r\n" + corpo + "\r\n0\r\n\r\n";
  const std::string escondido = teste::pedido_http("GET", "/api/versao", pt);
  auto post = [&](const std::string& cabecalhos, const std::string& resto) {
    return "POST /api/erros HTTP/1.1\r\n" + h + cabecalhos + "\r\n" + resto + escondido;
  };
  const struct {
    const char* nome;
    std::string bytes;
    bool aceito;  // answered 200, then the request after it
  } casos[] = {
      {"chunked", post("Transfer-Encoding: chunked\r\n", pedacos), true},
      {"CHUNKED", post("Transfer-Encoding: CHUNKED\r\n", pedacos), true},
      {"xchunked", post("Transfer-Encoding: xchunked\r\n", pedacos), false},
      {"gzip", post("Transfer-Encoding: gzip\r\n", pedacos), false},
      {"identity", post("Transfer-Encoding: identity\r\n", corpo), false},
      {"empty", post("Transfer-Encoding: \r\n", corpo), false},
      {"chunked, gzip", post("Transfer-Encoding: chunked, gzip\r\n", pedacos), false},
      {"gzip, chunked (the gzip is not decoded)", post("Transfer-Encoding: gzip, chunked\r\n", pedacos), false},
      {"gzip then chunked in two headers", post("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", pedacos),
       false},
      {"chunked, chunked", post("Transfer-Encoding: chunked, chunked\r\n", pedacos), false},
      {"chunked with a parameter", post("Transfer-Encoding: chunked;q=1\r\n", pedacos), false},
      {"chunked then other bytes", post("Transfer-Encoding: chunked x\r\n", pedacos), false},
      {"chunked folded onto other bytes", post("Transfer-Encoding: chunked\r\n x\r\n", pedacos), false},
      {"chunked folded onto a coding", post("Transfer-Encoding: chunked\r\n\t,gzip\r\n", pedacos), false},
      {"chunked with blanks around", post("Transfer-Encoding:  chunked \r\n", pedacos), true},
      {"chunked twice", post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", pedacos), false},
      {"length then chunked", post("Content-Length: 16\r\nTransfer-Encoding: chunked\r\n", pedacos), false},
      {"chunked then length", post("Transfer-Encoding: chunked\r\nContent-Length: 16\r\n", pedacos), false},
      {"gzip with a length", post("Content-Length: 16\r\nTransfer-Encoding: gzip\r\n", corpo), false},
      {"two different lengths", post("Content-Length: 16\r\nContent-Length: 15\r\n", corpo), false},
      {"the same length twice", post("Content-Length: 16\r\nContent-Length: 16\r\n", corpo), true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Conexao con(pt);
    ASSERT_TRUE(con.enviar(c.bytes));
    const Recebida r = con.receber();
    if (c.aceito) {
      EXPECT_EQ(r.status, 200) << r.corpo;
      EXPECT_EQ(r.json()["ok"], true);
      EXPECT_EQ(con.receber().status, 200);
      continue;
    }
    EXPECT_EQ(r.status, 400) << r.corpo;
    EXPECT_EQ(r.json()["detail"], i18n::t("app.erro.pedido_ilegivel"));
    EXPECT_EQ(r.cabecalho("Connection"), "close");
    EXPECT_TRUE(con.fechada(5000));  // and nothing more: no answer to the hidden request
  }
}

TEST_F(Transporte, RecusaPelaCabecaSemLerOCorpo) {
  // A request refused on its head (another site, a foreign host, another account) is answered at
  // once, and its connection ends, while the client is still sending the body; the body does not
  // reach memory. An upload route given something other than a form answers the missing file at
  // once too.
  Opcoes o;
  o.da_mesma_conta = [](const Pedido& p) { return !p.cabecalho("X-Outra-Conta"); };
  ServidorDeTeste s(std::move(o));
  const int pt = s.porta();
  const std::string meio_giga = "Content-Length: 536870912\r\n";
  const std::string um_mega = "Content-Length: 1048576\r\n";
  const struct {
    const char* nome;
    std::string cabeca;
    int status;
    const char* chave;  // the refusal's text (nullptr: the handler's answer)
  } casos[] = {
      {"upload from another site",
       "POST /api/data/upload HTTP/1.1\r\n" + host_de(pt) + "Sec-Fetch-Site: cross-site\r\nContent-Type: text/plain\r\n" +
           meio_giga,
       403, "app.erro.outro_site"},
      {"JSON from another site",
       "POST /api/runs HTTP/1.1\r\n" + host_de(pt) + "Origin: http://mal.example\r\nContent-Type: application/json\r\n" +
           um_mega,
       403, "app.erro.outro_site"},
      {"form to a foreign host",
       "POST /api/assets/upload HTTP/1.1\r\nHost: mal.example\r\nContent-Type: multipart/form-data; boundary=x\r\n" +
           meio_giga,
       403, "app.erro.outro_site"},
      {"JSON from another account",
       "POST /api/runs HTTP/1.1\r\n" + host_de(pt) + "X-Outra-Conta: 1\r\nContent-Type: application/json\r\n" + um_mega,
       403, "app.erro.outra_conta"},
      {"text to the upload route",
       "POST /api/data/upload HTTP/1.1\r\n" + host_de(pt) + "Sec-Fetch-Site: same-origin\r\nContent-Type: text/plain\r\n" +
           meio_giga,
       422, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::size_t antes = teste::memoria_residente();
    Conexao con(pt);
    ASSERT_TRUE(con.enviar(c.cabeca + "\r\n"));
    std::atomic<bool> parar{false};
    std::thread corpo([&] {
      const std::string mega(1u << 20, 'a');
      for (int i = 0; i < 64 && !parar; ++i)
        if (!con.enviar(mega)) break;
    });
    const auto t0 = Relogio::now();
    const Recebida r = con.receber();
    parar = true;
    corpo.join();
    EXPECT_LT(segundos_desde(t0), 5.0);
    EXPECT_EQ(r.status, c.status) << r.corpo;
    if (c.chave) EXPECT_EQ(r.json()["detail"], i18n::t(c.chave));
    EXPECT_EQ(r.cabecalho("Connection"), "close");
    EXPECT_TRUE(con.fechada(5000));
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(teste::memoria_residente(), antes + (16u << 20));
#endif
  }
  EXPECT_EQ(s.get("/api/health").status, 200);
}

TEST_F(Transporte, CorposTemPrazoEUmaCotaParaTodos) {
  // Bodies held in memory share one budget, of which one program takes at most half: with its
  // share taken by bodies still coming, one more is refused (503) and its connection closed; a body
  // given back makes room again. A body that stops coming is closed at the head's deadline.
  ServidorDeTeste s;
  const int pt = s.porta();
  const std::string cabeca = "POST /api/runs HTTP/1.1\r\n" + host_de(pt) +
                             "Sec-Fetch-Site: same-origin\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                             "Content-Length: " + std::to_string(TETO_JSON) + "\r\n\r\n";
  // The server says "100 Continue" once the body's room is taken.
  auto continua = [](Conexao& c) { return c.receber().status; };
  std::vector<std::unique_ptr<Conexao>> lentas;
  for (std::size_t i = 0; i < (std::size_t{128} << 20) / TETO_JSON; ++i) {
    lentas.push_back(std::make_unique<Conexao>(pt));
    ASSERT_TRUE(lentas.back()->enviar(cabeca));
    ASSERT_EQ(continua(*lentas.back()), 100) << i;
  }
  {
    Conexao demais(pt);
    ASSERT_TRUE(demais.enviar(cabeca));
    const Recebida r = demais.receber();
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.json()["detail"], i18n::t("app.erro.conexoes_demais"));
    EXPECT_TRUE(demais.fechada(5000));
  }
  lentas.pop_back();
  // Its room comes back once the server sees the connection gone.
  int status = 0;
  for (const auto fim = Relogio::now() + std::chrono::seconds(20); Relogio::now() < fim && status != 100;) {
    Conexao outra(pt);
    ASSERT_TRUE(outra.enviar(cabeca));
    status = continua(outra);
  }
  EXPECT_EQ(status, 100);
  lentas.clear();

  Prazos p;
  p.cabecalho_s = 0.5;
  ServidorDeTeste curto({}, {}, p);
  Conexao parada(curto.porta());
  ASSERT_TRUE(parada.enviar(teste::pedido_http("POST", "/api/runs", curto.porta(),
                                               {{"Sec-Fetch-Site", "same-origin"}},
                                               std::string(1000, ' '))
                                .substr(0, 300)));
  const auto t0 = Relogio::now();
  EXPECT_TRUE(parada.fechada(5000));
  EXPECT_GE(segundos_desde(t0), 0.4);
}

TEST_F(Transporte, CorpoQueGotejaEFechadoPeloRitmo) {
  // A body that keeps sending a byte now and then, each within the head's deadline of the one
  // before, is closed once it falls behind the least rate: it cannot hold its room for ever. A
  // body that comes slowly but steadily, over longer than the deadline, is read whole.
  Prazos p;
  p.cabecalho_s = 1.0;
  ServidorDeTeste s({}, {}, p);
  const int pt = s.porta();
  const std::string cabeca = "POST /api/runs HTTP/1.1\r\n" + host_de(pt) +
                             "Sec-Fetch-Site: same-origin\r\nContent-Type: application/json\r\n";
  const struct {
    const char* nome;
    std::string inicio;
    std::string gota;  // sent every 0.4 s
  } casos[] = {
      {"declared length", cabeca + "Content-Length: 8388608\r\n\r\n", " "},
      {"chunked", cabeca + "Transfer-Encoding: chunked\r\n\r\n", "1\r\n \r\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Conexao con(pt);
    ASSERT_TRUE(con.enviar(c.inicio));
    std::atomic<bool> parar{false};
    std::thread gotas([&] {
      while (!parar && con.enviar(c.gota)) std::this_thread::sleep_for(std::chrono::milliseconds(400));
    });
    const auto t0 = Relogio::now();
    const bool fechou = con.fechada(8000);
    parar = true;
    gotas.join();
    EXPECT_TRUE(fechou);
    EXPECT_GE(segundos_desde(t0), 0.9);
  }
  // 200 kB in pieces of 40 kB every 0.2 s: over the deadline in all, well over the rate.
  const std::string corpo = R"({"name": ")" + std::string(200'000, 'a') + R"("})";
  Conexao con(pt);
  ASSERT_TRUE(con.enviar(cabeca + "Content-Length: " + std::to_string(corpo.size()) + "\r\n\r\n"));
  for (std::size_t i = 0; i < corpo.size(); i += 40'000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(con.enviar(corpo.substr(i, 40'000)));
  }
  const Recebida r = con.receber();
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.status, 503);
}

// Connections from a child process (another local program) that each declare a large body and
// wait for leave to send it; the child reports how many got leave, then holds them until `soltar`
// is closed. Only system calls after the fork: the parent's other threads may hold the heap's lock.
struct Programa {
  pid_t pid = -1;
  int resultado = -1;  // read end: one byte, the count of "100 Continue"
  int soltar = -1;     // write end: closed to let the child go
};

Programa programa_com_corpos(int porta, const std::string& cabeca, int n) {
  int r[2], l[2];
  if (::pipe(r) != 0 || ::pipe(l) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(r[0]);
    ::close(l[1]);
    int fds[64];
    unsigned char aceitos = 0;
    for (int i = 0; i < n && i < 64; ++i) {
      fds[i] = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(porta));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fds[i], reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) continue;
      if (::send(fds[i], cabeca.data(), cabeca.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(cabeca.size())) continue;
      char b[512];
      const ssize_t k = ::recv(fds[i], b, sizeof b, 0);
      if (k >= 12 && std::memcmp(b + 9, "100", 3) == 0) ++aceitos;
    }
    (void)!::write(r[1], &aceitos, 1);
    char x;
    (void)!::read(l[0], &x, 1);
    ::_exit(0);
  }
  ::close(r[1]);
  ::close(l[0]);
  return {pid, r[0], l[1]};
}

TEST_F(Transporte, UmProgramaSoTomaSuaParteEAsTelasGuardamUmaReserva) {
  // Large bodies that wait to be sent hold room in the bodies' budget. One program takes at most
  // its share (more are refused 503); four programs together take no more than the large bodies'
  // part, and the owner's screens still post their small bodies meanwhile, while a large body of
  // theirs waits for room like any other.
  ServidorDeTeste s;
  const int pt = s.porta();
  const std::string cabeca = "POST /api/runs HTTP/1.1\r\n" + host_de(pt) +
                             "Sec-Fetch-Site: same-origin\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                             "Content-Length: " + std::to_string(TETO_JSON) + "\r\n\r\n";
  std::vector<Programa> programas;
  for (int i = 0; i < 4; ++i) programas.push_back(programa_com_corpos(pt, cabeca, 20));
  std::vector<int> aceitos;
  for (const auto& pr : programas) {
    ASSERT_GT(pr.pid, 0);
    unsigned char n = 0;
    ASSERT_EQ(::read(pr.resultado, &n, 1), 1);
    aceitos.push_back(n);
  }
  int total = 0;
  for (int n : aceitos) {
    EXPECT_LE(n, static_cast<int>((std::size_t{128} << 20) / TETO_JSON));  // half of 256 MiB each
    total += n;
  }
  EXPECT_EQ(total, static_cast<int>((std::size_t{224} << 20) / TETO_JSON));  // 256 MiB less the reserve
  for (int i = 0; i < 5; ++i) {
    const Recebida r = s.pedir("POST", "/api/erros", {{"Sec-Fetch-Site", "same-origin"}, {"Content-Type", "application/json"}},
                               R"({"mensagem":"x"})");
    EXPECT_EQ(r.status, 200) << r.corpo;
  }
  {
    Conexao grande(pt);
    ASSERT_TRUE(grande.enviar(cabeca));
    EXPECT_EQ(grande.receber().status, 503);
  }
  // A later child holds a copy of an earlier one's end: every end is closed before any wait.
  for (auto& pr : programas) {
    ::close(pr.soltar);
    ::close(pr.resultado);
  }
  for (auto& pr : programas) {
    int st = 0;
    ::waitpid(pr.pid, &st, 0);
  }
}

// Another local program that keeps bodies coming: a child process opens a connection per head in
// `cabecas` (each declaring its body and waiting for leave to send it) and reports how many got
// leave; then it sends every body it was let send at 80 KiB/s (just above the least rate) until
// `soltar` is closed, and reports how many of them the server had not closed by then. A body's
// pieces are counted from its leave: a turn that comes late (a loaded machine holding the child
// back) sends those it missed, so the bodies keep their rate however the turns fall. Everything it
// uses is made before the fork: only system calls after it.
struct ProgramaQueGoteja {
  pid_t pid = -1;
  int resultado = -1;  // read end: two bytes (the count let send, the count still open at the end)
  int soltar = -1;     // write end: closed to let the child go
};

ProgramaQueGoteja programa_que_goteja(int porta, const std::vector<std::string>& cabecas) {
  constexpr std::size_t kMax = 250;
  if (cabecas.size() > kMax) return {};
  int r[2], l[2];
  if (::pipe(r) != 0 || ::pipe(l) != 0) return {};
  static char pedaco[8192];
  std::memset(pedaco, ' ', sizeof pedaco);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(r[0]);
    ::close(l[1]);
    int fds[kMax];
    long long desde[kMax];  // each body's leave, in ms of the monotonic clock
    long long enviados[kMax];  // and the pieces sent on it
    std::size_t n = 0;
    auto agora_ms = [] {
      timespec t{};
      ::clock_gettime(CLOCK_MONOTONIC, &t);
      return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
    };
    // 8 KiB on each body let send for every 100 ms since its leave (the first at once), while the
    // others are opened.
    auto gotejar = [&] {
      const long long agora = agora_ms();
      for (std::size_t i = 0; i < n; ++i)
        while (enviados[i] <= (agora - desde[i]) / 100 &&
               ::send(fds[i], pedaco, sizeof pedaco, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(sizeof pedaco))
          ++enviados[i];
    };
    for (const auto& cabeca : cabecas) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(porta));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      char b[512];
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          ::send(fd, cabeca.data(), cabeca.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(cabeca.size())) {
        pollfd pf{fd, POLLIN, 0};
        for (int vez = 0; vez < 600 && ::poll(&pf, 1, 20) == 0; ++vez) gotejar();
        const ssize_t k = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
        if (k >= 12 && std::memcmp(b + 9, "100", 3) == 0) {
          fds[n] = fd;
          desde[n] = agora_ms();
          enviados[n++] = 0;
          gotejar();
          continue;
        }
      }
      ::close(fd);
    }
    const unsigned char aceitos = static_cast<unsigned char>(n);
    (void)!::write(r[1], &aceitos, 1);
    // Until the parent lets go.
    for (;;) {
      pollfd pf{l[0], POLLIN, 0};
      if (::poll(&pf, 1, 20) != 0) break;
      gotejar();
    }
    // Still open: nothing to read (no answer, no close) on it.
    unsigned char abertos = 0;
    for (std::size_t i = 0; i < n; ++i) {
      pollfd pf{fds[i], POLLIN, 0};
      if (::poll(&pf, 1, 0) == 0) ++abertos;
    }
    (void)!::write(r[1], &abertos, 1);
    ::_exit(0);
  }
  ::close(r[1]);
  ::close(l[0]);
  return {pid, r[0], l[1]};
}

TEST_F(Transporte, OutroProgramaQueSegueNoRitmoNaoTiraAVezDasTelas) {
  // Another program of the owner's account holds every body it may, small and large, and keeps
  // them coming at just above the least rate, past the first wait: it holds half of the budget
  // and no more, and the owner's screens (this process) still post while it holds it.
  Prazos p;
  p.cabecalho_s = 1.5;
  ServidorDeTeste s({}, {}, p);
  const int pt = s.porta();
  ASSERT_TRUE(quarnet::testing::ate_que([] { return transporte::cota_de_corpos().em_uso() == 0; }));
  auto cabeca = [&](std::size_t n) {
    return "POST /api/runs HTTP/1.1\r\n" + host_de(pt) +
           "Sec-Fetch-Site: same-origin\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
           "Content-Length: " + std::to_string(n) + "\r\n\r\n";
  };
  const struct {
    const char* nome;
    int grandes;  // bodies of 8 MiB, first
    int pequenos;  // then bodies of 1 MiB
    int cabem;    // how many of them fit in one program's half of the budget
  } casos[] = {
      {"small bodies alone", 0, 136, 128},
      {"large and small bodies", 8, 128, 72},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::vector<std::string> cabecas(static_cast<std::size_t>(c.grandes), cabeca(TETO_JSON));
    cabecas.resize(cabecas.size() + static_cast<std::size_t>(c.pequenos), cabeca(std::size_t{1} << 20));
    const ProgramaQueGoteja pr = programa_que_goteja(pt, cabecas);
    ASSERT_GT(pr.pid, 0);
    unsigned char aceitos = 0;
    ASSERT_EQ(::read(pr.resultado, &aceitos, 1), 1);
    EXPECT_EQ(aceitos, c.cabem);
    // The screens' small posts, for three seconds: past the first wait, where the other program's
    // bodies are held by their rate alone.
    int respondidos = 0, tentados = 0;
    for (const auto fim = Relogio::now() + std::chrono::seconds(3); Relogio::now() < fim; ++tentados) {
      const Recebida r = s.pedir("POST", "/api/erros",
                                 {{"Sec-Fetch-Site", "same-origin"}, {"Content-Type", "application/json"}},
                                 R"({"mensagem":"x"})");
      if (r.status == 200) ++respondidos;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(respondidos, tentados);
    ::close(pr.soltar);
    unsigned char abertos = 0;
    EXPECT_EQ(::read(pr.resultado, &abertos, 1), 1);
    EXPECT_EQ(abertos, aceitos) << "the other program's bodies kept their rate";
    ::close(pr.resultado);
    int st = 0;
    ::waitpid(pr.pid, &st, 0);
    // Its room comes back once the server sees its connections gone.
    EXPECT_TRUE(quarnet::testing::ate_que([] { return transporte::cota_de_corpos().em_uso() == 0; }));
  }
}

TEST_F(Transporte, AReservaDasTelasNaoVaiAQuemMaisTem) {
  // The last part of the bodies' budget, which large bodies leave to small ones, goes to a
  // program that holds less than another: the program that holds the most takes none of it.
  transporte::CotaDeCorpos cota;
  auto posse = [](const char* programa) {
    transporte::Posse p;
    p.programa = programa;
    return p;
  };
  constexpr std::size_t MiB = std::size_t{1} << 20;
  transporte::Posse a = posse("pid:1"), b = posse("pid:2");
  ASSERT_TRUE(cota.crescer(a, 120 * MiB));
  ASSERT_TRUE(cota.crescer(b, 104 * MiB));  // the large bodies' part is full
  transporte::Posse mais = posse("pid:2");
  EXPECT_FALSE(cota.crescer(mais, 2 * MiB)) << "a large body never takes the reserve";
  const struct {
    const char* programa;
    bool cabe;
  } casos[] = {
      {"pid:1", false},  // holds the most
      {"pid:2", true},
      {"pid:3", true},  // the screens
  };
  std::vector<transporte::Posse> pequenas;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.programa);
    transporte::Posse p = posse(c.programa);
    EXPECT_EQ(cota.crescer(p, 16 * 1024), c.cabe);
    pequenas.push_back(p);
  }
  for (auto& p : pequenas) cota.devolver(p);
  // Once the first no longer holds the most, it may.
  cota.devolver(a);
  ASSERT_TRUE(cota.crescer(a, 100 * MiB));
  transporte::Posse c = posse("pid:3");
  ASSERT_TRUE(cota.crescer(c, 20 * MiB));
  transporte::Posse d = posse("pid:1");
  EXPECT_TRUE(cota.crescer(d, 16 * 1024));
}

// A network listener on loopback with small caps for connections without a session (4 in all, 2
// from one address), whose gate lets a request with the cookie "qn_sessao=ok" through and refuses
// any other with 401; no address is known when it starts nor once it ends.
class RedeComPorteiro {
 public:
  RedeComPorteiro() {
    esquecer_enderecos();
    Opcoes o;
    o.porteiro = [](const Pedido& p) {
      if (p.cabecalho("Cookie") == "qn_sessao=ok") return Decisao{true, "", 403, ""};
      return Decisao{false, "remoto.erro.entrar", 401, ""};
    };
    app_ = create_app(std::move(o));
    rede_ = std::make_unique<Ouvinte>(*app_, true);
    Prazos p;
    p.max_anonimas = 4;
    p.max_anonimas_por_endereco = 2;
    rede_->ajustar(p);
    rede_->vincular("127.0.0.1", 0);
    servindo_ = std::thread([this] { rede_->servir(); });
    EXPECT_TRUE(quarnet::testing::ate_que([this] { return rede_->servindo(); }));
  }
  ~RedeComPorteiro() {
    rede_->parar();
    servindo_.join();
    esquecer_enderecos();
  }
  int porta() const { return rede_->porta(); }

 private:
  std::unique_ptr<Aplicacao> app_;
  std::unique_ptr<Ouvinte> rede_;
  std::thread servindo_;
};

TEST_F(Transporte, NaRedeAsConexoesSemSessaoCedemAsMaisVelhas) {
  // On a network listener, connections that have not passed the gate with a session are held a
  // few at a time, by address and in all: a new one closes the oldest of its address, or the oldest
  // of all. A connection that has logged in no longer counts among them.
  const RedeComPorteiro rede;
  const int porta = rede.porta();
  struct Aparelho {
    int fd = -1;
    std::string buf;
    ~Aparelho() { ::close(fd); }
  };
  auto pedir_em = [&](Aparelho& a, bool sessao) {
    std::vector<std::pair<std::string, std::string>> cab;
    if (sessao) cab.emplace_back("Cookie", "qn_sessao=ok");
    const std::string pedido = teste::pedido_http("GET", "/api/health", porta, cab);
    if (::send(a.fd, pedido.data(), pedido.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(pedido.size())) return 0;
    return teste::ler_resposta_de(a.fd, a.buf).status;
  };
  // A connection from `de` that asks once (with or without the session) and stays open; the status.
  auto abrir = [&](const char* de, bool sessao, Aparelho& a) {
    a.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{10, 0};
    ::setsockopt(a.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in b{};
    b.sin_family = AF_INET;
    ::inet_pton(AF_INET, de, &b.sin_addr);
    ::bind(a.fd, reinterpret_cast<sockaddr*>(&b), sizeof b);
    sockaddr_in alvo{};
    alvo.sin_family = AF_INET;
    alvo.sin_port = htons(static_cast<uint16_t>(porta));
    ::inet_pton(AF_INET, "127.0.0.1", &alvo.sin_addr);
    if (::connect(a.fd, reinterpret_cast<sockaddr*>(&alvo), sizeof alvo) != 0) return 0;
    return pedir_em(a, sessao);
  };
  auto fechada = [](Aparelho& a) {
    char c;
    const ssize_t n = ::recv(a.fd, &c, 1, 0);  // waits up to the 10 s given to the socket
    return n == 0 || (n < 0 && errno == ECONNRESET);
  };
  Aparelho a1, a2, a3, logado, b1, b2, c1;
  ASSERT_EQ(abrir("127.0.0.3", false, a1), 401);
  ASSERT_EQ(abrir("127.0.0.3", false, a2), 401);
  ASSERT_EQ(abrir("127.0.0.3", false, a3), 401);
  EXPECT_TRUE(fechada(a1)) << "the oldest of the address gives way";
  ASSERT_EQ(abrir("127.0.0.3", true, logado), 200);
  ASSERT_EQ(abrir("127.0.0.4", false, b1), 401);
  ASSERT_EQ(abrir("127.0.0.4", false, b2), 401);
  ASSERT_EQ(abrir("127.0.0.5", false, c1), 401);
  EXPECT_TRUE(fechada(a2)) << "the oldest of all gives way";
  EXPECT_EQ(pedir_em(a3, false), 401) << "a younger one stays";
  EXPECT_EQ(pedir_em(logado, true), 200) << "one that has logged in stays";
}

TEST_F(Transporte, NaRedeUmEnderecoQueJaEntrouTemOsMesmosTetosSemSessao) {
  // Addresses whose devices have logged in hold their connections without a session apart from the
  // crowd's, but a few at a time all the same: by address (a new one closes the oldest of its
  // address) and in all (the oldest of the address that holds the most gives way). A connection
  // that had passed the gate counts among them again once a request of it is refused there.
  const RedeComPorteiro rede;
  const int porta = rede.porta();
  // A connection from `de` that asks once, with the session or without it (refused: it stays among
  // those without one), and stays open.
  const auto abrir = [&](const char* de, bool sessao = false) {
    auto c = std::make_unique<Conexao>(porta, "127.0.0.1", de);
    std::vector<std::pair<std::string, std::string>> cab;
    if (sessao) cab.emplace_back("Cookie", "qn_sessao=ok");
    c->enviar(teste::pedido_http("GET", "/api/health", porta, cab));
    EXPECT_EQ(c->receber().status, sessao ? 200 : 401);
    return c;
  };
  // Three devices log in: their addresses are known from then on.
  for (const char* de : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) abrir(de, true);
  auto a1 = abrir("127.0.0.3"), a2 = abrir("127.0.0.3"), a3 = abrir("127.0.0.3");
  EXPECT_TRUE(a1->fechada(5000)) << "the oldest of the address gives way";
  auto b1 = abrir("127.0.0.4"), b2 = abrir("127.0.0.4"), c1 = abrir("127.0.0.5");
  EXPECT_TRUE(a2->fechada(5000)) << "in all, the oldest of an address holding the most gives way";
  // One that passed the gate, then is refused there, counts among its address's again: the next
  // one of that address closes the older one beside it.
  auto logado = abrir("127.0.0.5", true);
  logado->enviar(teste::pedido_http("GET", "/api/health", porta));
  EXPECT_EQ(logado->receber().status, 401);
  EXPECT_TRUE(b1->fechada(5000));
  auto c2 = abrir("127.0.0.5");
  EXPECT_TRUE(c1->fechada(5000));
  for (auto* ficam : {&a3, &b2, &logado, &c2}) EXPECT_FALSE((*ficam)->fechada(100));
}

TEST_F(Transporte, UmAparelhoSoTomaUmOitavoDosCorpos) {
  // Over the network each device (address) holds at most an eighth of the bodies' budget; another
  // device still finds room.
  Opcoes o;
  o.porteiro = [](const Pedido&) { return Decisao{true, "", 403, ""}; };
  auto app = create_app(std::move(o));
  Ouvinte rede(*app, true);
  rede.vincular("127.0.0.1", 0);
  std::thread t([&] { rede.servir(); });
  EXPECT_TRUE(quarnet::testing::ate_que([&] { return rede.servindo(); }));
  const int porta = rede.porta();
  const std::string cabeca = "POST /api/runs HTTP/1.1\r\n" + host_de(porta) +
                             "Sec-Fetch-Site: same-origin\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                             "Content-Length: " + std::to_string(TETO_JSON) + "\r\n\r\n";
  std::vector<std::unique_ptr<Conexao>> abertas;
  // The status of the first answer to a large body announced from `de` (the connection stays open).
  auto anunciar = [&](const char* de) {
    abertas.push_back(std::make_unique<Conexao>(porta, "127.0.0.1", de));
    Conexao& c = *abertas.back();
    prazo_de_leitura(c.fd(), 10);
    return c.ok() && c.enviar(cabeca) ? c.receber().status : 0;
  };
  const int por_aparelho = static_cast<int>((std::size_t{32} << 20) / TETO_JSON);
  for (int i = 0; i < por_aparelho; ++i) EXPECT_EQ(anunciar("127.0.0.3"), 100) << i;
  EXPECT_EQ(anunciar("127.0.0.3"), 503);
  EXPECT_EQ(anunciar("127.0.0.4"), 100);
  abertas.clear();
  rede.parar();
  t.join();
}

TEST_F(Transporte, UmCorpoAtendidoDevolveSuaParteAntesDeARespostaSerLevada) {
  // A body's room in the budget comes back once its handler is done with it, not once its client
  // has taken the answer: a device whose four answers to 7 MiB bodies still wait for it (each 422
  // quotes its body whole) has room for its next large body.
  const RedeComPorteiro rede;
  const int porta = rede.porta();
  const auto cabeca = [&](std::size_t tamanho, const char* mais) {
    return "POST /api/runs HTTP/1.1\r\n" + host_de(porta) +
           "Cookie: qn_sessao=ok\r\nSec-Fetch-Site: same-origin\r\nContent-Type: application/json\r\n" + mais +
           "Content-Length: " + std::to_string(tamanho) + "\r\n\r\n";
  };
  const std::string corpo = R"({"x": ")" + std::string(7u << 20, 'a') + R"("})";  // no name
  std::vector<std::unique_ptr<Conexao>> sem_ler;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    sem_ler.push_back(std::make_unique<Conexao>(porta, "127.0.0.1", "127.0.0.3"));
    Conexao& c = *sem_ler.back();
    prazo_de_leitura(c.fd(), 10);
    ASSERT_TRUE(c.enviar(cabeca(corpo.size(), "") + corpo));
    // Only the status line is read: the rest of the answer waits on the program for its client.
    char linha[12];
    ASSERT_EQ(::recv(c.fd(), linha, sizeof linha, MSG_WAITALL), 12);
    ASSERT_EQ(std::string(linha, sizeof linha), "HTTP/1.1 422");
  }
  Conexao seguinte(porta, "127.0.0.1", "127.0.0.3");
  prazo_de_leitura(seguinte.fd(), 10);
  ASSERT_TRUE(seguinte.enviar(cabeca(TETO_JSON, "Expect: 100-continue\r\n")));
  EXPECT_EQ(seguinte.receber().status, 100) << "the next body finds its room";
}

TEST_F(Transporte, ParadaRespondeOQueJaFoiLido) {
  // Requests a connection has already read when the stop comes are all answered, the last one
  // saying the connection closes; the connection ends there, at the end of an answer.
  const struct {
    const char* nome;
    std::size_t enchimento;  // bytes of padding in each request
    bool todos_lidos;        // all 64 fit in the server's first read
  } casos[] = {
      {"all read before the stop", 0, true},
      {"more than the server read", 2000, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Opcoes o;
    std::atomic<int> vistos{0};
    std::atomic<bool> soltar{false};
    o.da_mesma_conta = [&](const Pedido&) {
      // The first request is held until the stop has come.
      if (vistos.fetch_add(1) == 0)
        for (int i = 0; i < 3000 && !soltar; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return true;
    };
    ServidorDeTeste s(std::move(o));
    std::string pedidos;
    std::vector<std::pair<std::string, std::string>> enchimento;
    if (c.enchimento) enchimento.emplace_back("X-Enchimento", std::string(c.enchimento, 'x'));
    for (int i = 0; i < 64; ++i) pedidos += teste::pedido_http("GET", "/api/health", s.porta(), enchimento);
    ASSERT_TRUE(!c.todos_lidos || pedidos.size() < 4096);  // one read of the server takes them all
    Conexao con(s.porta());
    ASSERT_TRUE(con.enviar(pedidos));
    for (int i = 0; i < 3000 && vistos == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(vistos.load(), 0);
    s.servidor().parar();
    // The stop is posted to the listener: it has begun once the listening socket is closed, and only
    // then is the first request let go, so the stop finds the connection holding what it has read.
    for (int i = 0; i < 12000 && Conexao(s.porta()).ok(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(Conexao(s.porta()).ok());
    soltar = true;
    int respondidos = 0;
    bool fechou_no_fim = false;
    for (;;) {
      const Recebida r = con.receber();
      if (r.status == 0) break;
      ++respondidos;
      ASSERT_EQ(r.status, 200) << respondidos;
      ASSERT_EQ(r.json()["ok"], true);
      if (r.cabecalho("Connection") == "close") {
        fechou_no_fim = true;
        break;
      }
    }
    EXPECT_TRUE(fechou_no_fim);
    EXPECT_TRUE(con.fechada(5000));
    if (c.todos_lidos) EXPECT_EQ(respondidos, 64);
    EXPECT_GE(respondidos, 1);
    EXPECT_LE(respondidos, 64);
  }
}

}  // namespace
}  // namespace quarnet::app::server
