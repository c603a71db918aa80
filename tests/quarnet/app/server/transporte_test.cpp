// The transport under clients that flood, trickle, hold, pipeline or lie about lengths, with real
// sockets: every refusal it makes is the application's translated {"detail": ...}.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/i18n/i18n.hpp"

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
  // closed at the idle deadline; one that keeps asking stays open.
  Prazos p;
  p.cabecalho_s = 0.5;
  p.ocioso_s = 1.0;
  ServidorDeTeste s({}, {}, p);
  const std::string pedido = teste::pedido_http("GET", "/api/health", s.porta());
  const struct {
    const char* nome;
    bool responder_antes;    // one request answered before the client goes quiet
    bool gotejar;            // the client sends its head one byte every 100 ms
    bool pedir_sempre;       // a request every 300 ms
    double minimo_s, maximo_s;  // when the server closes (pedir_sempre: still open after maximo_s)
  } casos[] = {
      {"head trickling in", false, true, false, 0.4, 1.5},
      {"idle after one answer", true, false, false, 0.8, 2.5},
      {"idle from the start", false, false, false, 0.8, 2.5},
      {"asking again and again", true, false, true, 0.0, 2.0},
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
      EXPECT_TRUE(con.fechada(3000));
      fim = true;
      gota.join();
    } else {
      EXPECT_TRUE(con.fechada(3000));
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
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Relogio::now();
    EXPECT_EQ(s.get("/api/versao").status, 200);
    EXPECT_LT(segundos_desde(t0), 0.5);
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
  for (int i = 0; i < 40 && feitas < 16 * 500; ++i) {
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
  // third passes the total cap.
  int canal[2];
  ASSERT_EQ(::pipe(canal), 0);
  const pid_t filho = ::fork();
  ASSERT_GE(filho, 0);
  if (filho == 0) {
    ::close(canal[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    std::vector<std::unique_ptr<Conexao>> delas;
    std::string estados;
    for (int i = 0; i < 3; ++i) {
      delas.push_back(std::make_unique<Conexao>(s.porta()));
      delas.back()->enviar(pedido);
      estados += std::to_string(delas.back()->receber().status) + " ";
    }
    const ssize_t n = ::write(canal[1], estados.data(), estados.size());
    ::_exit(n > 0 ? 0 : 3);
  }
  ::close(canal[1]);
  char b[64] = {};
  const ssize_t n = ::read(canal[0], b, sizeof(b) - 1);
  ::close(canal[0]);
  int st = 0;
  ASSERT_EQ(::waitpid(filho, &st, 0), filho);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(b), "403 403 503 ");
  // A connection given back makes room again.
  minhas.pop_back();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(s.get("/api/health").status, 200);
}

TEST_F(Transporte, ParadaFechaQuemPassaDoPrazo) {
  // A request still being answered when the stop's wait ends loses its connection; the stop
  // does not wait for it.
  Opcoes o;
  std::atomic<bool> devagar{false}, em_curso{false};
  o.da_mesma_conta = [&](const Pedido&) {
    if (devagar) {
      em_curso = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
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
  for (int i = 0; i < 500 && !em_curso; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(em_curso);
  const auto t0 = Relogio::now();
  s.servidor().parar();
  EXPECT_TRUE(con.fechada(3000));
  EXPECT_LT(segundos_desde(t0), 1.0);
  s.parar();
}

}  // namespace
}  // namespace quarnet::app::server
