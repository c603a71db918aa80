// The origin guard, the peer-account check, the Central guard, the no-cache marking, the route
// guards and the checks on what network clients send.
#include "quarnet/app/server/guardas.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/sockets.hpp"
#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/settings/settings.hpp"

namespace quarnet::app::server {
namespace {

namespace fs = std::filesystem;
using py::Json;
using teste::Recebida;
using teste::ServidorDeTeste;

// Each test gets its own folder from the base fixture, and the two environment variables point the
// server code at it. Tests then take one of two routes: hand a built Pedido straight to atender,
// or start a real listener when sockets and kernel tables matter.
class Guardas : public app::teste::ComPasta {
 protected:
  void SetUp() override {
    ComPasta::SetUp();
    // Only the path is chosen here; no databank file is made. Tests that need rows in it open this
    // path with SQLite themselves before building the app.
    banco_ = (dir / "databank.sqlite").string();
    ::setenv("QUARNET_DB", banco_.c_str(), 1);
    dados_ = dir / "dados";
    fs::create_directories(dados_);
    ::setenv("QUARNET_DATA", dados_.c_str(), 1);
    // Expected messages are looked up with i18n::t in the same process, so the language is pinned
    // before any of them is compared.
    i18n::definir_idioma("pt");
  }
  // The variables belong to the whole process, so they are cleared here to keep the next test from
  // inheriting this test's paths.
  void TearDown() override {
    ::unsetenv("QUARNET_DB");
    ::unsetenv("QUARNET_DATA");
    ComPasta::TearDown();
  }
  // Answers yes for every peer. Requests from local() have no real connection behind port 50000,
  // so a lookup in the kernel's socket table could not vouch for them; this lets the other guards
  // be tested alone.
  static Opcoes mesma_conta() {
    Opcoes o;
    o.da_mesma_conta = [](const Pedido&) { return true; };
    return o;
  }
  // Builds a request in memory as if it came over loopback to port 8770. No Host header is added,
  // so a case that leaves it out really tests a missing Host, and one that wants to pass must
  // supply a Host that fits.
  static Pedido local(std::string metodo, std::vector<std::pair<std::string, std::string>> cab) {
    Pedido p;
    p.metodo = std::move(metodo);
    p.caminho = "/api/health";
    p.cabecalhos = std::move(cab);
    p.cliente_ip = "127.0.0.1";
    p.cliente_porta = 50000;
    p.servidor_ip = "127.0.0.1";
    p.servidor_porta = 8770;
    return p;
  }
  // Writes a runs table with one plain run (3) and two rows marked as hub: the given id and 90.
  // The id must differ from 3 and 90, or the primary key makes the insert fail. With 7, the test
  // can tell whether the guard picks one Central or treats every marked row as one.
  void central_em(int64_t id) {
    sqlite3* db = nullptr;
    // A failed ASSERT in a helper leaves only the helper, not the test that called it; the failure
    // is still recorded.
    ASSERT_EQ(sqlite3_open(banco_.c_str(), &db), SQLITE_OK);
    const std::string sql = "CREATE TABLE runs (id INTEGER PRIMARY KEY, hub INTEGER DEFAULT 0);"
                            "INSERT INTO runs (id, hub) VALUES (3, 0), (" + std::to_string(id) + ", 1), (90, 1);";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  std::string banco_;
  fs::path dados_;
};

// The status shows how far a request went. 403 means a guard refused it; 200 means GET reached the
// health route; 405 means a POST or OPTIONS got past the guard and was turned down by the router,
// as the route has no such method. So 405 counts as a pass for the origin guard.
TEST_F(Guardas, OrigemNoOuvinteLocal) {
  auto app = create_app(mesma_conta());
  // Matches the server address and port that local() fills in. Cases that vary Origin or
  // Sec-Fetch-Site use it so that the Host check cannot be what refuses them.
  const std::string h = "127.0.0.1:8770";
  const struct {
    const char* nome;
    Pedido p;
    int status;  // 501 when it reaches the route (GET /api/health answers 200)
  } casos[] = {
      {"host em maiusculas", local("GET", {{"Host", "LOCALHOST:8770"}}), 200},
      {"host com seis digitos", local("GET", {{"Host", "127.0.0.1:123456"}}), 403},
      {"host 127.0.0.2", local("GET", {{"Host", "127.0.0.2"}}), 403},
      {"host de um dominio", local("GET", {{"Host", "evil.example"}}), 403},
      {"host [::1]", local("GET", {{"Host", "[::1]:8770"}}), 200},
      {"host ::1 por extenso", local("GET", {{"Host", "[0:0:0:0:0:0:0:1]:8770"}}), 403},
      {"host ::1 com zeros", local("GET", {{"Host", "[0::1]"}}), 403},
      {"host 127.0.0.1 em IPv6", local("GET", {{"Host", "[::ffff:127.0.0.1]:8770"}}), 403},
      {"host 127.0.0.1 abreviado", local("GET", {{"Host", "127.1:8770"}}), 403},
      {"sem host", local("GET", {}), 403},
      {"dois hosts", local("GET", {{"Host", h}, {"Host", h}}), 403},
      {"GET com origin de outro site", local("GET", {{"Host", h}, {"Origin", "http://evil.example"}}), 200},
      {"POST com origin de outro site", local("POST", {{"Host", h}, {"Origin", "http://evil.example"}}), 403},
      {"post em minusculas julgado", local("post", {{"Host", h}, {"Origin", "http://evil.example"}}), 403},
      {"POST sem origin nem sec-fetch-site", local("POST", {{"Host", h}}), 405},
      {"same-origin com caixa e brancos", local("POST", {{"Host", h}, {"Sec-Fetch-Site", " Same-Origin "}}), 405},
      {"sec-fetch-site none", local("POST", {{"Host", h}, {"Sec-Fetch-Site", "none"}}), 405},
      {"sec-fetch-site same-site", local("POST", {{"Host", h}, {"Sec-Fetch-Site", "same-site"}}), 403},
      {"sec-fetch-site cross-site", local("POST", {{"Host", h}, {"Sec-Fetch-Site", "cross-site"}}), 403},
      {"same-origin mas origin com outro nome", local("POST", {{"Host", h}, {"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://localhost:8770"}}), 403},
      {"origin null", local("POST", {{"Host", h}, {"Origin", "null"}}), 403},
      {"origin ftp", local("POST", {{"Host", h}, {"Origin", "ftp://127.0.0.1:8770"}}), 403},
      {"origin com colchete aberto", local("POST", {{"Host", h}, {"Origin", "http://[::1:8770"}}), 403},
      {"duas origins", local("POST", {{"Host", h}, {"Origin", "http://" + h}, {"Origin", "http://" + h}}), 403},
      {"origin igual ao host", local("POST", {{"Host", h}, {"Origin", "http://" + h}}), 405},
      {"OPTIONS nunca julgado", local("OPTIONS", {{"Host", h}, {"Origin", "http://evil.example"}}), 405},
  };
  // One app answers all the cases, so the cases also rely on a refusal leaving nothing behind that
  // changes the next answer.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(app->atender(c.p).status, c.status);
  }
  // A peer with no known address is refused even though its Host is right: absence is not read as
  // local.
  Pedido sem_cliente = local("GET", {{"Host", h}});
  sem_cliente.cliente_ip.clear();
  EXPECT_EQ(app->atender(sem_cliente).status, 403);
  // The IPv4-mapped form is accepted as a peer address, while the same form in a Host header is
  // refused in the table above. The two are judged by different rules.
  Pedido mapeado = local("GET", {{"Host", h}});
  mapeado.cliente_ip = "::ffff:127.0.0.1";
  EXPECT_EQ(app->atender(mapeado).status, 200);
  // The Host is a correct loopback name, so this refusal comes from the peer address alone. The
  // message is also checked, because other guards answer 403 as well.
  Pedido de_fora = local("GET", {{"Host", h}});
  de_fora.cliente_ip = "192.168.0.9";
  const Resposta r = app->atender(de_fora);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(py::loads(r.corpo)["detail"], i18n::t("app.erro.outro_site"));
  // A refused request gets no no-cache headers, even for "/".
  Pedido raiz = local("GET", {{"Host", "evil.example"}});
  raiz.caminho = "/";
  EXPECT_FALSE(app->atender(raiz).cabecalho("Cache-Control"));
}

// Shows that the two checks are not opposites, so neither can be replaced by negating the other.
// With no headers both are false; with Sec-Fetch-Site same-origin and a foreign Origin both are
// true. Two equal headers do not count as one: a doubled same-origin makes the request foreign and
// not same-origin.
TEST_F(Guardas, TestesDeOrigemDiferemComoEsperado) {
  const struct {
    const char* nome;
    std::vector<std::pair<std::string, std::string>> cab;
    bool de_outro_site;
    bool mesma;
  } casos[] = {
      {"nada", {}, false, false},
      {"sec-fetch-site none", {{"Sec-Fetch-Site", "none"}}, false, false},
      {"same-origin e origin de outro host", {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://evil.example"}}, true, true},
      {"same-site", {{"Sec-Fetch-Site", "same-site"}}, true, false},
      {"duas origins", {{"Origin", "http://a"}, {"Origin", "http://a"}}, true, false},
      {"origin null", {{"Origin", "null"}}, true, false},
      {"dois same-origin", {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Site", "same-origin"}}, true, false},
      {"origin igual", {{"Origin", "http://127.0.0.1:8770"}}, false, true},
      {"origin sem porta contra host com porta 80", {{"Origin", "http://127.0.0.1"}, {"Host", "127.0.0.1:80"}}, true, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Pedido p = local("POST", c.cab);
    if (!p.cabecalho("Host")) p.cabecalhos.emplace_back("Host", "127.0.0.1:8770");
    EXPECT_EQ(cabecalhos_de_outro_site(p), c.de_outro_site);
    EXPECT_EQ(mesma_origem(p), c.mesma);
  }
}

// With the account check forced to no, two GET routes still answer. The exemption depends on the
// method too: GET /api/versao gives 200 but POST on the same path gives 403. The 404 for the proof
// route comes from its handler, which shows the guard let it through.
TEST_F(Guardas, OutraContaSoAlcancaVersaoEProva) {
  Opcoes o;
  o.da_mesma_conta = [](const Pedido&) { return false; };
  ServidorDeTeste s(std::move(o));
  const struct {
    const char* metodo;
    const char* alvo;
    int status;
  } casos[] = {
      {"GET", "/api/versao", 200},
      {"GET", "/api/instancia/prova?nonce=00", 404},  // reaches the route: no instance published
      {"GET", "/api/health", 403},
      {"GET", "/api/trabalhos", 403},
      {"POST", "/api/versao", 403},
      {"GET", "/api/settings", 403},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.metodo) + " " + c.alvo);
    Recebida r = s.pedir(c.metodo, c.alvo);
    EXPECT_EQ(r.status, c.status);
    // The text separates this refusal from the origin guard's, which has the same status.
    if (c.status == 403) {
      EXPECT_EQ(r.json()["detail"], i18n::t("app.erro.outra_conta"));
    }
  }
}

TEST_F(Guardas, TabelaDeSocketsDoKernelConheceEstaConta) {
  // With the real check: a connection made by this process belongs to this account.
  ServidorDeTeste s;
  EXPECT_EQ(s.get("/api/health").status, 200);
  // The kernel's table answers for both ends of a live connection, and nothing for a made-up one.
  teste::Conexao c(s.porta());
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.enviar(teste::pedido_http("GET", "/api/health", s.porta())));
  ASSERT_EQ(c.receber().status, 200);
  // Both lookups give an empty result here: ports 1 and 2 name a pair that is not connected, and
  // "nada" is no IP address. This function does not tell the two apart; find_tcp_socket_owner
  // does, through its state.
  EXPECT_FALSE(platform::tcp_socket_owner("127.0.0.1", 1, "127.0.0.1", 2));
  EXPECT_FALSE(platform::tcp_socket_owner("nada", 1, "127.0.0.1", 2));
}

// The client's end of a loopback connection to `porta`, with both ends' addresses.
struct Ponta {
  int fd = -1;
  // Stays 0 when the connection failed, so callers test this rather than fd.
  int porta_local = 0;
};

// The caller owns the returned descriptor and closes it when the case calls for that. On a failed
// connect the early return leaves porta_local at 0.
Ponta conectar(int porta) {
  Ponta p;
  p.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(p.fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return p;
  // The address variable is reused: it held the server's end for connect, and getsockname
  // overwrites it with the client's end, whose port the kernel picked.
  socklen_t n = sizeof(a);
  ::getsockname(p.fd, reinterpret_cast<sockaddr*>(&a), &n);
  p.porta_local = ntohs(a.sin_port);
  return p;
}

TEST_F(Guardas, SocketFechadoPeloDonoNaoTemDono) {
  // Once its process has closed it, a client socket lingers in the kernel's table with uid 0 and
  // no inode; reading that as root would let any account's write pass as the owner's.
  ServidorDeTeste s;
  const struct {
    const char* nome;
    bool fechar;
  } casos[] = {{"aberto", false}, {"fechado pelo cliente", true}};
  // The open socket is the control case: it proves that the lookup can find this process's
  // account, so an empty answer for the closed one means something.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Ponta p = conectar(s.porta());
    ASSERT_GT(p.porta_local, 0);
    // The close must come before the lookup; the state it leaves in the kernel's table is what
    // this case asks about.
    if (c.fechar) ::close(p.fd);
    // The client's end goes first, then the server's. Both ends live in this process, so swapping
    // them would ask about the server's accepted socket instead.
    const auto dono = platform::tcp_socket_owner("127.0.0.1", p.porta_local, "127.0.0.1", s.porta());
    if (c.fechar) {
      // The streamed value is evaluated only if the expectation fails, which is when dono holds a
      // value, so the dereference is not reached on an empty one.
      EXPECT_FALSE(dono) << *dono;
    } else {
      ASSERT_TRUE(dono);
      EXPECT_EQ(*dono, platform::current_uid());
      ::close(p.fd);
    }
  }
}

TEST_F(Guardas, TabelaDoKernelDizOQueSabeDeCadaSocket) {
  // One exact question: a live socket has its account, one closed by its process has none, one
  // never made is not there, and an address that is no IP cannot be asked about.
  using platform::SocketOwnerState;
  ServidorDeTeste s;
  // Both connections are made before the table is built, because their local ports are part of the
  // cases. One stays open until the loop is over, so that its entry is still owned when it is
  // looked up.
  Ponta viva = conectar(s.porta());
  Ponta fechada = conectar(s.porta());
  ASSERT_GT(viva.porta_local, 0);
  ASSERT_GT(fechada.porta_local, 0);
  ::close(fechada.fd);
  // A closed socket lingers without its process (orphaned), unless the kernel has already let it go.
  const struct {
    const char* nome;
    std::string ip;
    // The client's port. The case that was never opened uses 1, or 2 if the server itself listens
    // on 1, so that its two ends stay different.
    int porta;
    // A list, since a closed socket has two valid answers depending on when the kernel drops it.
    // The other cases allow exactly one.
    std::vector<SocketOwnerState> estados;
  } casos[] = {
      {"aberto", "127.0.0.1", viva.porta_local, {SocketOwnerState::owned}},
      {"fechado pelo cliente", "127.0.0.1", fechada.porta_local, {SocketOwnerState::orphaned, SocketOwnerState::gone}},
      {"nunca aberto", "127.0.0.1", s.porta() == 1 ? 2 : 1, {SocketOwnerState::gone}},
      {"endereco que nao e IP", "nada", viva.porta_local, {SocketOwnerState::unknown}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const auto r = platform::find_tcp_socket_owner(c.ip, c.porta, "127.0.0.1", s.porta());
    // The state is printed as a number because a scoped enum has no stream output of its own.
    EXPECT_NE(std::find(c.estados.begin(), c.estados.end(), r.state), c.estados.end()) << static_cast<int>(r.state);
    // The uid is compared only for an owned socket; in the other states there is no account to
    // expect.
    if (r.state == SocketOwnerState::owned) {
      EXPECT_EQ(r.uid, platform::current_uid());
    }
  }
  ::close(viva.fd);
}

TEST_F(Guardas, EscritaDeOutraContaQueFechaOSocketERecusada) {
  // A second account sends a write and closes its socket at once: nothing is applied, whether the
  // server looks at the socket before or after it was closed.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another account";
  // Built with default options, so the real account check runs against the kernel's table, unlike
  // the tests that use mesma_conta().
  ServidorDeTeste s;
  // The request text is built before the fork. The server's threads are running, so the child
  // should do little more than system calls; it only sends bytes that already exist.
  const std::string pedido =
      teste::pedido_http("POST", "/api/runs", s.porta(), {{"Content-Type", "application/json"}}, R"({"name": "intrusa"})");
  // Whether the server looks before or after the close is a matter of timing, so the attempt is
  // repeated to give both orders a chance.
  for (int rodada = 0; rodada < 20; ++rodada) {
    const pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
      // The group is dropped first, because once the uid is no longer root the process may not
      // change its group. Each stage has its own exit code, 2 for the account, 3 for the
      // connection and 4 for a short send, so a failing wait shows where the child stopped. _exit
      // also keeps the child from running the parent's exit handlers and test code.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      Ponta p = conectar(s.porta());
      if (p.porta_local == 0) ::_exit(3);
      // MSG_NOSIGNAL turns a connection already closed by the server into an error return instead
      // of a SIGPIPE that would kill the child.
      const ssize_t n = ::send(p.fd, pedido.data(), pedido.size(), MSG_NOSIGNAL);
      ::close(p.fd);
      ::_exit(n == static_cast<ssize_t>(pedido.size()) ? 0 : 4);
    }
    int st = 0;
    // Waiting for each child in turn means that its socket is closed before the next round starts.
    ASSERT_EQ(::waitpid(filho, &st, 0), filho);
    ASSERT_TRUE(WIFEXITED(st));
    ASSERT_EQ(WEXITSTATUS(st), 0);
  }
  // Once the server has stopped, every request it took has been read and answered.
  EXPECT_EQ(s.get("/api/health").status, 200);
  s.parar();
  // The second server reads the same databank, since QUARNET_DB has not changed, so a run stored
  // by the first one would show up in this list.
  ServidorDeTeste depois;
  const Json runs = depois.get("/api/runs").json();
  for (const auto& r : runs) EXPECT_NE(r.value("name", ""), "intrusa");
}

// The id is read as a number, not as text: 007 is 7 and gets the Central's 404, while 70 and 8
// pass. What is not a valid id, such as 7x or a twenty-digit number, is left to the route, which
// answers 422. Run 90 is marked as hub too but passes, so just one row, here the lower id, is the
// Central.
TEST_F(Guardas, CentralNaoEFabrica) {
  central_em(7);
  auto app = create_app(mesma_conta());
  const struct {
    const char* caminho;
    const char* metodo;
    int status;
  } casos[] = {
      {"/api/runs/7", "GET", 404},     {"/api/runs/7/mine", "POST", 404}, {"/api/runs/007", "GET", 404},
      {"/api/runs/70/arquivadas", "GET", 200}, {"/api/runs/8/arquivadas", "GET", 200}, {"/api/runs", "GET", 200},
      {"/api/runs/", "GET", 307},      {"/api/runs/7x", "GET", 422},      {"/api/runs/90/arquivadas", "GET", 200},
      {"/api/runs/99999999999999999999", "GET", 422},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.metodo) + " " + c.caminho);
    Pedido p = local(c.metodo, {{"Host", "127.0.0.1:8770"}});
    p.caminho = c.caminho;
    // A query is attached to every case to show that the decision rests on the path alone.
    p.query = "x=1";
    const Resposta r = app->atender(p);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 404) {
      EXPECT_EQ(py::loads(r.corpo)["detail"], i18n::t("erro.fabrica"));
    }
  }
}

// This runs table has no hub column, so looking for the Central finds none. The guard must then
// let requests through: run 7, refused in the test above, gives 200 here.
TEST_F(Guardas, SemCentralOuSemColunaTudoPassa) {
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(banco_.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE runs (id INTEGER PRIMARY KEY);INSERT INTO runs VALUES (7);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  auto app = create_app(mesma_conta());
  Pedido p = local("GET", {{"Host", "127.0.0.1:8770"}});
  p.caminho = "/api/runs/7/arquivadas";
  EXPECT_EQ(app->atender(p).status, 200);
}

TEST_F(Guardas, SemCacheParaARaizEWeb) {
  // A small table stands in for the embedded pages, so the test depends on one known file.
  auto tabela = std::make_shared<Embutidas>();
  (*tabela)["/web/index.html"] = {"<html></html>", "text/html; charset=utf-8"};
  Opcoes o = mesma_conta();
  o.embutidas = tabela;
  auto app = create_app(std::move(o));
  // The marking goes by path: exactly "/" or anything under "/web/". "/web" without the slash and
  // "/webx" stay unmarked. "/web/nada.js" is not in the table and is still marked, so the headers
  // do not depend on the file being found.
  const struct {
    const char* caminho;
    bool marcado;
  } casos[] = {{"/", true},          {"/web/index.html", true}, {"/web/nada.js", true}, {"/web", false},
               {"/webx", false},     {"/api/health", false}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caminho);
    Pedido p = local("GET", {{"Host", "127.0.0.1:8770"}});
    p.caminho = c.caminho;
    const Resposta r = app->atender(p);
    EXPECT_EQ(r.cabecalho("Cache-Control").has_value(), c.marcado);
    if (c.marcado) {
      EXPECT_EQ(r.cabecalho("Cache-Control"), "no-cache, no-store, must-revalidate");
      EXPECT_EQ(r.cabecalho("Pragma"), "no-cache");
      EXPECT_EQ(r.cabecalho("Expires"), "0");
    }
  }
  // The login page carries its own header, which the marking leaves alone.
  Pedido p = local("GET", {{"Host", "127.0.0.1:8770"}});
  p.caminho = "/remoto/entrar";
  const Resposta r = app->atender(p);
  EXPECT_EQ(r.cabecalho("Cache-Control"), "no-store");
  EXPECT_FALSE(r.cabecalho("Pragma"));
}

// The client connects over loopback, yet its requests are treated as coming from the network: the
// listener they arrive on decides, not the address. The cases also show the order of checks:
// foreign origin first, then the gate, then the route guard, then validation and the handler.
TEST_F(Guardas, OuvinteDeRedeCarimbaEPassaPeloPorteiro) {
  Opcoes o = mesma_conta();
  o.porteiro = [](const Pedido& p) {
    Decisao d;
    if (p.caminho == "/") d.redirecionar = "/remoto/entrar";
    else if (p.cabecalho("Cookie") == "qn_sessao=ok") d.passa = true;
    else d = Decisao{false, "remoto.erro.entrar", 401, ""};
    return d;
  };
  auto app = create_app(std::move(o));
  Ouvinte rede(*app, true);
  // Port 0 lets the system choose a free port, so the real number has to be read back from the
  // listener before clients can connect.
  rede.vincular("127.0.0.1", 0);
  // servir holds its thread until parar is called, so it runs on a thread of its own, and the test
  // waits for servindo before sending anything.
  std::thread t([&] { rede.servir(); });
  while (!rede.servindo()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int porta = rede.porta();
  auto pedir = [&](const std::string& metodo, const std::string& alvo,
                   std::vector<std::pair<std::string, std::string>> cab) {
    teste::Conexao c(porta);
    c.enviar(teste::pedido_http(metodo, alvo, porta, std::move(cab)));
    return c.receber(metodo == "HEAD");
  };
  const std::pair<std::string, std::string> sessao{"Cookie", "qn_sessao=ok"};
  const struct {
    const char* metodo;
    const char* alvo;
    bool com_sessao;
    int status;
    // The key of the expected message; empty means the body is not checked. It matters for the 403
    // cases, where the status alone would not tell which check refused.
    const char* chave;
  } casos[] = {
      {"GET", "/", false, 303, ""},
      {"GET", "/api/health", false, 401, "remoto.erro.entrar"},
      {"GET", "/api/health", true, 200, ""},
      {"GET", "/api/instancia/prova", true, 403, "remoto.erro.so_no_computador"},
      {"GET", "/api/remoto/avisos?desde=x", true, 403, "remoto.erro.so_no_computador"},  // guard before validation
      {"GET", "/api/mt5/terminals", true, 403, "remoto.erro.so_no_computador"},
      {"POST", "/api/mt5/ler_contas", true, 403, "remoto.erro.so_no_computador"},
      // No route guard: the handler's terminal check refuses, no terminal being saved.
      {"GET", "/api/mt5/status", true, 403, "remoto.erro.mt5_sem_terminal"},
      {"GET", "/api/update/status", true, 200, ""},
      {"POST", "/api/update/baixar", true, 403, "atualizar.remoto"},
      {"GET", "/api/erros/relatorio", true, 403, "remoto.erro.so_no_computador"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.metodo) + " " + c.alvo);
    std::vector<std::pair<std::string, std::string>> cab;
    if (c.com_sessao) cab.push_back(sessao);
    Recebida r = pedir(c.metodo, c.alvo, cab);
    EXPECT_EQ(r.status, c.status);
    if (*c.chave) {
      EXPECT_EQ(r.json()["detail"], i18n::t(c.chave));
    }
  }
  EXPECT_EQ(pedir("GET", "/", {}).cabecalho("location"), "/remoto/entrar");
  // A changing request that shows another site is refused before the gate.
  Recebida fora = pedir("POST", "/api/runs", {sessao, {"Origin", "http://evil.example"}});
  EXPECT_EQ(fora.status, 403);
  EXPECT_EQ(fora.json()["detail"], i18n::t("app.erro.outro_site"));
  // The listener is stopped before the join, or the join would wait for a servir that never
  // returns.
  rede.parar();
  t.join();
}

// No gate is set in the options, and that alone closes the network side. The flag is set by hand
// because no listener is involved here. The message differs from the one a foreign address gets on
// the local listener.
TEST_F(Guardas, SemAcessoRemotoTodoPedidoDeRedeERecusado) {
  auto app = create_app(mesma_conta());
  Pedido p = local("GET", {{"Host", "192.168.0.2:8770"}});
  p.pela_rede = true;
  p.cliente_ip = "192.168.0.5";
  const Resposta r = app->atender(p);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(py::loads(r.corpo)["detail"], i18n::t("remoto.erro.desligado"));
}

TEST_F(Guardas, InstalacaoEmCursoRecusaTrabalhoNovo) {
  Opcoes o = mesma_conta();
  o.instalando_agora = [] { return true; };
  auto app = create_app(std::move(o));
  // Run 3 is never created in this test, yet the answer is 409: the installation check comes
  // before the run is looked up.
  for (const char* alvo : {"/api/runs/3/mine", "/api/remedidas", "/api/master/criador/start"}) {
    SCOPED_TRACE(alvo);
    Pedido p = local("POST", {{"Host", "127.0.0.1:8770"}, {"Content-Type", "application/json"}});
    p.caminho = alvo;
    p.corpo = "{}";  // invalid for criador: the guard still answers first
    const Resposta r = app->atender(p);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(py::loads(r.corpo)["detail"], i18n::t("atualizar.erro.instalando"));
  }
  // Reading stays available during an installation; only the routes that start work are held back.
  Pedido leitura = local("GET", {{"Host", "127.0.0.1:8770"}});
  leitura.caminho = "/api/runs";
  EXPECT_EQ(app->atender(leitura).status, 200);
}

// A path from the network must end up inside the data folder once ".." and links are resolved. The
// files need not exist: a.csv is accepted without being created. The folder itself and an empty
// path are accepted. Windows device names are refused on every platform, whatever their case or
// extension, such as con.txt and COM1.csv.
TEST_F(Guardas, CaminhosDeClientesDaRede) {
  fs::create_directories(dados_ / "sub");
  fs::create_directories(dir / "dados2");
  // The link lies inside the data folder but leads to its sibling, so a comparison of the written
  // path alone would accept what is behind it.
  fs::create_symlink(dir / "dados2", dados_ / "link");
  Pedido rede = local("POST", {});
  rede.pela_rede = true;
  const struct {
    std::string caminho;
    bool aceito;
  } casos[] = {
      {"", true},
      {(dados_ / "a.csv").string(), true},
      {(dados_ / "sub" / "b.csv").string(), true},
      {dados_.string(), true},
      {(dados_ / ".." / "fora.csv").string(), false},
      {(dir / "dados2" / "x.csv").string(), false},  // a sibling whose name starts with the folder's
      {(dados_ / "link" / "x.csv").string(), false},  // a link inside that points outside
      {(dados_ / "NUL").string(), false},
      {(dados_ / "con.txt").string(), false},
      {(dados_ / "COM1.csv").string(), false},
      {(dados_ / "a").string() + std::string(1, '\0') + "b", false},
      {"/etc/passwd", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caminho);
    if (c.aceito) {
      EXPECT_NO_THROW(caminho_pela_rede(rede, c.caminho));
    } else {
      EXPECT_THROW(caminho_pela_rede(rede, c.caminho), i18n::ErroDeTela);
    }
    EXPECT_NO_THROW(caminho_pela_rede(local("POST", {}), c.caminho));  // this computer: anything
  }
}

TEST_F(Guardas, TerminalEAjustesDeClientesDaRede) {
  Pedido rede = local("POST", {});
  rede.pela_rede = true;
  // This has to run before settings::save below, since it tests the state where no terminal is
  // saved.
  EXPECT_THROW(terminal_pela_rede(rede, ""), i18n::ErroDeTela);  // nothing saved
  // A request from this computer gets its own path back, even though nothing is saved yet.
  EXPECT_EQ(terminal_pela_rede(local("POST", {}), "C:\\x\\terminal64.exe"), "C:\\x\\terminal64.exe");
  settings::save(Json{{"mt5_terminal_path", "C:\\MT5\\terminal64.exe"}});
  const struct {
    const char* dado;
    bool aceito;
  } terminais[] = {{"", true}, {"c:/mt5/TERMINAL64.EXE", true}, {"  C:\\MT5\\terminal64.exe ", true},
                   {"C:\\Outro\\terminal64.exe", false}};
  for (const auto& c : terminais) {
    SCOPED_TRACE(c.dado);
    if (c.aceito) {
      // The result is the saved spelling, not the client's. "c:/mt5/TERMINAL64.EXE" matches
      // despite its case and slashes, and an empty value falls back to the saved terminal, so the
      // text a client typed is not passed on.
      EXPECT_EQ(terminal_pela_rede(rede, c.dado), "C:\\MT5\\terminal64.exe");
    } else {
      EXPECT_THROW(terminal_pela_rede(rede, c.dado), i18n::ErroDeTela);
    }
  }
  // Read from the settings rather than written here, so that the case with spaces around it is
  // equal to the current value after trimming.
  const std::string url = settings::load()["analytics_url"].get<std::string>();
  // A network client may send back a terminal path or analytics address that is already in force,
  // but not a new one. One unknown key refuses the whole patch, even beside a valid language, and
  // a number or null in place of text is refused instead of being converted.
  const struct {
    Json patch;
    bool aceito;
  } patches[] = {
      {Json{{"language", "en"}}, true},
      {Json{{"language", "en"}, {"estranha", 1}}, false},
      {Json{{"mt5_terminal_path", "C:\\MT5\\terminal64.exe"}}, true},
      {Json{{"mt5_terminal_path", "C:\\Outro\\terminal64.exe"}}, false},
      {Json{{"mt5_terminal_path", 3}}, false},
      {Json{{"analytics_url", " " + url + " "}}, true},
      {Json{{"analytics_url", "https://evil.example"}}, false},
      {Json{{"analytics_url", nullptr}}, false},
      // The release service and its keys never change from the network, not even to their value.
      {Json{{"versao_servico", settings::load()["versao_servico"]}}, false},
      {Json{{"versao_chaves", settings::load()["versao_chaves"]}}, false},
  };
  for (const auto& c : patches) {
    SCOPED_TRACE(py::dumps(c.patch));
    if (c.aceito) {
      EXPECT_NO_THROW(ajustes_pela_rede(rede, c.patch));
    } else {
      EXPECT_THROW(ajustes_pela_rede(rede, c.patch), i18n::ErroDeTela);
    }
    // The same patches pass from this computer, including the ones with a wrong type: this check
    // concerns network clients and does not validate settings in general.
    EXPECT_NO_THROW(ajustes_pela_rede(local("PUT", {}), c.patch));
  }
}

TEST_F(Guardas, ArquivoDoClienteSoArquivoRegular) {
  const fs::path arquivo = dados_ / "a.csv";
  quarnet::testing::write_text(arquivo, "x");
  // The function returns an open descriptor rather than a path, and the caller has to close it.
  const int fd = abrir_arquivo_do_cliente(arquivo.string());
  EXPECT_GE(fd, 0);
  ::close(fd);
  const fs::path fifo = dados_ / "fila";
  // Nobody writes to this FIFO. A plain blocking open for reading would wait for a writer, so a
  // change that opens it that way makes the test hang rather than fail.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A folder, a FIFO, a missing file and a device all give the same error, so the answer does not
  // tell the client which of them is there.
  for (const fs::path& p : {dados_, fifo, dados_ / "nada.csv", fs::path("/dev/zero")}) {
    SCOPED_TRACE(p.string());
    // The exception is caught by hand because its key and status are checked too; EXPECT_THROW
    // would confirm only its type.
    try {
      abrir_arquivo_do_cliente(p.string());
      ADD_FAILURE() << "opened";
    } catch (const i18n::ErroDeTela& e) {
      EXPECT_EQ(e.chave(), "erro.arquivo");
      EXPECT_EQ(e.status(), 400);
    }
  }
}

}  // namespace
}  // namespace quarnet::app::server
