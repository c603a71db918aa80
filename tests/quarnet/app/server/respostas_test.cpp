// Answers held in memory for their clients, with real sockets: the owner's screens and devices
// keep their lists while other clients stall, read slowly or read a lot, and a client too slow to
// take its answer in time is closed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quarnet/app/app_fixture.hpp"
#include "quarnet/app/server/respostas_retidas.hpp"
#include "quarnet/app/server/resultados.hpp"
#include "quarnet/app/server/servidor.hpp"
#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "support/testing.hpp"

namespace quarnet::app::server {
namespace {

namespace gn = factory::genome;
using factory::bank::Databank;
using py::Json;
using teste::Conexao;
using teste::Recebida;
using teste::ServidorDeTeste;
using Relogio = std::chrono::steady_clock;

constexpr const char* kStatus[] = {"RESULTADO", "ROBUSTEZ", "APROVADO", "PULADO"};

class Respostas : public app::teste::ComPasta {
 protected:
  void SetUp() override {
    ComPasta::SetUp();
    banco_ = (dir / "databank.sqlite").string();
    i18n::definir_idioma("en");
  }
  Opcoes opcoes() const {
    Opcoes o{.database = banco_};
    // Devices come through a network listener of the test's own: a request with the cookie passes.
    o.porteiro = [](const Pedido& p) {
      if (p.cabecalho("Cookie") == "qn_sessao=ok") return Decisao{true, "", 403, ""};
      return Decisao{false, "remoto.erro.entrar", 401, ""};
    };
    return o;
  }
  // A factory of `n` strategies of each status of the results screen, each row about 2.6 KB.
  int64_t fabrica(int n) {
    Databank b(banco_);
    const int64_t f = b.create_run("f", "EURUSD", "H1");
    auto g = gn::make_genome(gn::make_compare(gn::make_indicator("RSI", {14}), "LT", gn::make_num(30)),
                             "long", 1.5, 2.0, 20);
    const int64_t sid =
        b.add_strategy(f, "h", gn::to_dict(*g), "APROVADO", Json{{"nota", std::string(2'000, 'x')}});
    auto& con = b.con();
    std::string colunas, valores;
    for (const Json& c : con.execute("PRAGMA table_info(strategies)").rows) {
      const std::string nome = c["name"].get<std::string>();
      if (nome == "id") continue;
      colunas += (colunas.empty() ? "" : ", ") + nome;
      valores += (valores.empty() ? "" : ", ") + (nome == "hash"     ? "s.hash || '-' || n.k"
                                                  : nome == "status" ? "CASE n.k % 4 WHEN 0 THEN 'RESULTADO' "
                                                                       "WHEN 1 THEN 'ROBUSTEZ' WHEN 2 THEN "
                                                                       "'APROVADO' ELSE 'PULADO' END"
                                                                     : "s." + nome);
    }
    con.execute(
        "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < ?) INSERT INTO "
        "strategies(" +
            colunas + ") SELECT " + valores + " FROM strategies s, n WHERE s.id = ?",
        {4 * n, sid});
    con.execute("DELETE FROM strategies WHERE id = ?", {sid});
    con.commit();
    return f;
  }
  std::string banco_;
};

// A socket to `porta` on 127.0.0.1 from `de`, its receive buffer small (set before it connects) so
// that an answer it does not read waits in the server.
int conectar(int porta, const char* de = nullptr, bool recepcao_pequena = true) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (recepcao_pequena) {
    int pequeno = 16384;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &pequeno, sizeof pequeno);
  }
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (de) {
    sockaddr_in b{};
    b.sin_family = AF_INET;
    ::inet_pton(AF_INET, de, &b.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&b), sizeof b);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether every socket of `fds` has something to read (an answer has begun on each), within 30 s.
bool todas_comecaram(const std::vector<int>& fds) {
  const auto ate = Relogio::now() + std::chrono::seconds(30);
  std::vector<pollfd> ps;
  for (int fd : fds) ps.push_back(pollfd{fd, POLLIN, 0});
  while (Relogio::now() < ate) {
    if (::poll(ps.data(), ps.size(), 100) < 0) return false;
    bool todas = true;
    for (const pollfd& p : ps) todas = todas && (p.revents & (POLLIN | POLLHUP)) != 0;
    if (todas) return true;
  }
  return false;
}

// Another local program: a child process with `n` connections (at most 128) that each send
// `pedido` and then take `por_s` bytes a second of the answer (0: none); it writes one byte once
// every answer has begun, then holds its connections until `soltar` is closed. Everything it uses
// is made before the fork: only system calls after it (the parent's other threads may hold the
// heap's lock).
struct OutroPrograma {
  pid_t pid = -1;
  int pronto = -1;  // read end: one byte once every answer has begun
  int soltar = -1;  // write end: closed to let the child go
  ~OutroPrograma() {
    if (soltar >= 0) ::close(soltar);
    if (pronto >= 0) ::close(pronto);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
};

std::unique_ptr<OutroPrograma> outro_programa(int porta, const std::string& pedido, int n, int por_s) {
  auto pr = std::make_unique<OutroPrograma>();
  int r[2], l[2];
  if (::pipe(r) != 0 || ::pipe(l) != 0) return pr;
  static char lixo[65536];
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(r[0]);
    ::close(l[1]);
    int fds[128];
    pollfd ps[129];
    const int k = n < 128 ? n : 128;
    for (int i = 0; i < k; ++i) {
      fds[i] = conectar(porta);
      if (fds[i] >= 0) (void)!::send(fds[i], pedido.data(), pedido.size(), MSG_NOSIGNAL);
      ps[i] = pollfd{fds[i], POLLIN, 0};
    }
    for (int vez = 0; vez < 300; ++vez) {  // at most 30 s
      int comecaram = 0;
      (void)::poll(ps, static_cast<nfds_t>(k), 100);
      for (int i = 0; i < k; ++i) comecaram += (ps[i].revents & (POLLIN | POLLHUP)) != 0 || ps[i].fd < 0;
      if (comecaram == k) break;
    }
    const char um = 1;
    (void)!::write(r[1], &um, 1);
    ps[k] = pollfd{l[0], POLLIN, 0};
    // Every 50 ms, a twentieth of a second's bytes from each connection.
    const std::size_t vez = static_cast<std::size_t>(por_s) / 20;
    for (;;) {
      if (::poll(ps + k, 1, 50) != 0) break;  // released (the parent closed its end)
      for (int i = 0; vez > 0 && i < k; ++i)
        if (fds[i] >= 0) (void)!::recv(fds[i], lixo, vez < sizeof lixo ? vez : sizeof lixo, MSG_DONTWAIT);
    }
    ::_exit(0);
  }
  ::close(r[1]);
  ::close(l[0]);
  pr->pid = pid;
  pr->pronto = r[0];
  pr->soltar = l[1];
  return pr;
}

// One list asked on a connection of its own (from `de`, with a device's session) and read whole as
// fast as it comes.
Recebida pedir_lista(int porta, const std::string& alvo, const char* de = "127.0.0.1", bool sessao = false) {
  std::vector<std::pair<std::string, std::string>> cab;
  if (sessao) cab.emplace_back("Cookie", "qn_sessao=ok");
  const int fd = conectar(porta, de, false);
  const std::string pedido = teste::pedido_http("GET", alvo, porta, cab);
  std::string buf;
  Recebida r;
  if (fd >= 0 &&
      ::send(fd, pedido.data(), pedido.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(pedido.size()))
    r = teste::ler_resposta_de(fd, buf);
  if (fd >= 0) ::close(fd);
  return r;
}

TEST_F(Respostas, AsListasDoDonoRespondemAoLadoDeQuemNaoLeOuLeDevagarOuLeMuito) {
  // The owner's ordinary load: six results screens loading their four lists together (each list
  // about 1.2 MB), and a device's screen its four, each list read whole and compared with the list
  // itself. Beside it, clients that ask for another factory's whole list (about 17 MB): clients of
  // another local program, or connections of one device, that never read it or read it at 64 KiB a
  // second, and readers of this program that read it whole over and over. None of the owner's
  // lists, nor of the readers', is refused.
  const int64_t f = fabrica(450);
  const int64_t grande = fabrica(1'600);
  const std::string base = "/api/runs/" + std::to_string(f) + "/strategies";
  const std::string da_grande = "/api/runs/" + std::to_string(grande) + "/strategies";
  std::map<std::string, std::string> esperadas;
  struct Caso {
    const char* nome;
    enum { nenhum, outro_programa, um_aparelho, leitores } quem;
    int n;
    int por_s;
  };
  const Caso casos[] = {
      {"no one else", Caso::nenhum, 0, 0},
      {"ninety clients of another program that never read", Caso::outro_programa, 90, 0},
      {"nine clients of another program reading 64 KiB a second", Caso::outro_programa, 9, 64 << 10},
      {"nine connections of one device that never read", Caso::um_aparelho, 9, 0},
      {"sixteen kept-alive readers of this program reading the whole list over and over", Caso::leitores, 16,
       0},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    ServidorDeTeste s(opcoes(), teste::sem_backup_diario);
    if (esperadas.empty())
      for (const char* st : kStatus)
        esperadas[st] = json_texto(test_lista_de_uma_vez(s.app(), f, st, "retdd"));
    // The devices' listener, beside the screens' one, on the same application.
    Ouvinte rede(s.app(), true);
    rede.vincular("127.0.0.1", 0);
    std::thread servindo([&] { rede.servir(); });
    ASSERT_TRUE(quarnet::testing::ate_que([&] { return rede.servindo(); }));
    const int pr = rede.porta();
    const std::string da_tela = teste::pedido_http("GET", da_grande, s.porta());
    const std::string do_aparelho = teste::pedido_http("GET", da_grande, pr, {{"Cookie", "qn_sessao=ok"}});

    std::unique_ptr<OutroPrograma> outro;
    std::vector<int> deste;
    std::atomic<bool> parar{false};
    std::atomic<int> lidas{0}, recusadas{0};
    std::vector<std::thread> leitores;
    if (c.quem == Caso::outro_programa) {
      outro = outro_programa(s.porta(), da_tela, c.n, c.por_s);
      char um;
      ASSERT_EQ(::read(outro->pronto, &um, 1), 1);
    } else if (c.quem == Caso::um_aparelho) {
      for (int i = 0; i < c.n; ++i) {
        const int fd = conectar(pr, "127.0.0.3");
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, do_aparelho.data(), do_aparelho.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(do_aparelho.size()));
        deste.push_back(fd);
      }
      ASSERT_TRUE(todas_comecaram(deste));
    } else if (c.quem == Caso::leitores) {
      for (int i = 0; i < c.n; ++i)
        leitores.emplace_back([&] {
          Conexao k(s.porta());
          while (!parar) {
            if (!k.enviar(da_tela)) break;
            const Recebida r = k.receber();
            (r.status == 200 && r.inteira ? lidas : recusadas) += 1;
            if (r.status != 200) break;
          }
        });
      ASSERT_TRUE(quarnet::testing::ate_que([&] { return lidas + recusadas >= c.n; }));
    }
    std::mutex m;
    std::vector<std::string> falhas;
    std::vector<std::thread> telas;
    for (int tela = 0; tela < 7; ++tela)
      for (const char* st : kStatus)
        telas.emplace_back([&, tela, st] {
          const std::string alvo = base + "?status=" + st;
          const Recebida r =
              tela < 6 ? pedir_lista(s.porta(), alvo) : pedir_lista(pr, alvo, "127.0.0.4", true);
          if (r.status == 200 && r.inteira && r.corpo == esperadas[st]) return;
          std::lock_guard<std::mutex> g(m);
          falhas.push_back(std::string(tela < 6 ? "a screen's " : "a device's ") + st +
                           " list: " + std::to_string(r.status) + " " + r.corpo.substr(0, 200));
        });
    for (auto& t : telas) t.join();
    parar = true;
    for (auto& t : leitores) t.join();
    EXPECT_TRUE(falhas.empty()) << falhas.size() << " of 28 lists lost, the first: " << falhas.front();
    EXPECT_EQ(recusadas.load(), 0) << "of the readers' " << lidas + recusadas << " asks";
    for (int fd : deste) ::close(fd);
    outro.reset();
    rede.parar();
    servindo.join();
  }
}

// A reader of the answer on `fd` that takes about `por_s` bytes a second (a twentieth of them every
// 50 ms), for ler_resposta.
auto leitura_no_ritmo(int fd, std::string& buf, std::size_t por_s) {
  return [fd, &buf, por_s, b = std::string(std::max<std::size_t>(1, por_s / 20), '\0')]() mutable {
    const ssize_t n = ::recv(fd, b.data(), b.size(), 0);
    if (n <= 0) return false;
    buf.append(b.data(), static_cast<std::size_t>(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
  };
}

TEST_F(Respostas, QuemLeDevagarDemaisEFechadoQuemLeNoRitmoLevaTudo) {
  // Once writes of an answer have waited a first second on its client, the client must take 256
  // KiB for every further second they wait: one that reads 64 KiB a second is closed before its
  // answer's end, whether the answer goes whole (the list asked with a range) or in pieces (about
  // 6 MB each); one that reads 2 MiB a second takes it whole. All four read at once.
  const int64_t f = fabrica(600);
  Prazos p;
  p.cabecalho_s = 1;
  p.taxa_de_leitura = 256 << 10;
  ServidorDeTeste s(opcoes(), teste::sem_backup_diario, p);
  const std::string alvo = "/api/runs/" + std::to_string(f) + "/strategies";
  const std::string esperada = json_texto(test_lista_de_uma_vez(s.app(), f, "", "retdd"));
  ASSERT_GT(esperada.size(), std::size_t{6} << 20);
  const struct {
    const char* nome;
    bool inteira;  // asked with a range: the answer goes whole
    std::size_t por_s;
    bool lida;
  } casos[] = {
      {"a whole answer read at 64 KiB/s", true, 64 << 10, false},
      {"a whole answer read at 2 MiB/s", true, 2 << 20, true},
      {"an answer in pieces read at 64 KiB/s", false, 64 << 10, false},
      {"an answer in pieces read at 2 MiB/s", false, 2 << 20, true},
  };
  std::vector<std::string> lidas(std::size(casos));
  std::vector<int> status(std::size(casos));
  std::vector<std::thread> leitores;
  for (std::size_t i = 0; i < std::size(casos); ++i)
    leitores.emplace_back([&, i] {
      // The slow reader's receive buffer is small, so that its answer waits in the server.
      const int fd = conectar(s.porta(), nullptr, !casos[i].lida);
      std::vector<std::pair<std::string, std::string>> cab;
      if (casos[i].inteira) cab.emplace_back("Range", "bytes=0-");
      const std::string pedido = teste::pedido_http("GET", alvo, s.porta(), cab);
      if (fd < 0 ||
          ::send(fd, pedido.data(), pedido.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(pedido.size()))
        return;
      std::string buf;
      const Recebida r = teste::ler_resposta(buf, leitura_no_ritmo(fd, buf, casos[i].por_s), false);
      status[i] = r.status;
      lidas[i] = r.inteira ? r.corpo : r.corpo + " (cut)";
      ::close(fd);
    });
  for (auto& t : leitores) t.join();
  for (std::size_t i = 0; i < std::size(casos); ++i) {
    SCOPED_TRACE(casos[i].nome);
    EXPECT_EQ(status[i], casos[i].inteira ? 206 : 200);
    if (casos[i].lida)
      EXPECT_TRUE(lidas[i] == esperada) << lidas[i].size() << " bytes read of " << esperada.size();
    else
      EXPECT_LT(lidas[i].size(), esperada.size() / 2) << "the slow reader was not closed";
  }
}

TEST_F(Respostas, UmaRecusaQueAindaAconteceEEmPalavras) {
  // An answer that cannot fit in its client's share of the budget (the whole list, about 17 MB, asked
  // with a range, against a budget of 32 MiB, half of it a program's) waits its moment for room and
  // is refused in words; a device's list, in its own share, is answered meanwhile.
  const int64_t f = fabrica(1'600);
  Prazos p;
  p.teto_das_respostas = std::size_t{32} << 20;
  p.espera_por_lugar_s = 0.3;
  ServidorDeTeste s(opcoes(), teste::sem_backup_diario, p);
  Ouvinte rede(s.app(), true);
  rede.ajustar(p);
  rede.vincular("127.0.0.1", 0);
  std::thread servindo([&] { rede.servir(); });
  ASSERT_TRUE(quarnet::testing::ate_que([&] { return rede.servindo(); }));
  const std::string base = "/api/runs/" + std::to_string(f) + "/strategies";
  const std::string do_aparelho = json_texto(test_lista_de_uma_vez(s.app(), f, "APROVADO", "retdd"));
  Conexao c(s.porta());
  ASSERT_TRUE(c.enviar(teste::pedido_http("GET", base, s.porta(), {{"Range", "bytes=0-"}})));
  const Recebida recusada = c.receber();
  EXPECT_EQ(recusada.status, 503) << recusada.corpo.substr(0, 200);
  if (recusada.status == 503) EXPECT_EQ(recusada.json()["detail"], i18n::t("app.erro.respostas_retidas"));
  const Recebida aparelho = pedir_lista(rede.porta(), base + "?status=APROVADO", "127.0.0.4", true);
  EXPECT_EQ(aparelho.status, 200);
  EXPECT_TRUE(aparelho.corpo == do_aparelho) << aparelho.corpo.substr(0, 200);
  rede.parar();
  servindo.join();
}

}  // namespace
}  // namespace quarnet::app::server
