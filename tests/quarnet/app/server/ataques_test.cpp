// Attacks on remote access, against the real program: a test-only copy of `vorlith --servidor` whose
// remote access runs in test mode, switched on through its routes (its network listener on
// 127.0.0.2), and libcurl clients that trust its certificate and play several devices from other
// loopback addresses.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <barrier>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sockets.hpp"
#include "platform/system.hpp"
#include "quarnet/app/app_fixture.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/base64.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/sqlite/connection.hpp"
#include "support/handshakes_pendurados.hpp"
#include "support/parar_processo.hpp"
#include "support/testing.hpp"
#include "quarnet/app/server/tls_de_teste.hpp"

extern char** environ;

namespace quarnet::app::server {
namespace {

namespace fs = std::filesystem;
using py::Json;
using quarnet::testing::HandshakesPendurados;

constexpr const char* kIp = "127.0.0.2";

struct Resposta {
  CURLcode erro = CURLE_OK;
  long status = 0;
  std::string corpo;
  std::vector<std::string> cabecalhos;  // "name: value", as received
  // Seconds from the start until the connection, the TLS handshake and the answer's first byte
  // (0: that step was not reached).
  double conectou_s = 0, apertou_s = 0, respondeu_s = 0;
  Json json() const {
    try {
      return py::loads(corpo);
    } catch (const std::exception&) {
      return Json();
    }
  }
  std::string cookie() const {  // the session token set by this answer, or ""
    for (const auto& c : cabecalhos)
      if (c.rfind("set-cookie: qn_sessao=", 0) == 0 || c.rfind("Set-Cookie: qn_sessao=", 0) == 0) {
        const auto i = c.find('=') + 1;
        return c.substr(i, c.find(';') - i);
      }
    return "";
  }
};

struct Pedido {
  std::string url;
  std::string metodo = "GET";
  std::string corpo;
  std::vector<std::string> cabecalhos;
  std::string de;           // the client's own address
  std::string cookie;       // the session token
  std::vector<std::size_t> pedacos;  // a chunked body of these sizes (instead of `corpo`)
  bool tls11 = false;       // offer TLS 1.1 only
  // The longest the whole request may take: a guard only, for a request certain to be answered (a
  // sanitizer's program on a machine short of memory may be held many seconds); tests that judge how
  // soon an answer comes set their own.
  long prazo_s = 60;
};

std::size_t juntar(char* p, std::size_t t, std::size_t n, void* u) {
  static_cast<std::string*>(u)->append(p, t * n);
  return t * n;
}
std::size_t cabecalho(char* p, std::size_t t, std::size_t n, void* u) {
  std::string l(p, t * n);
  while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
  if (!l.empty()) static_cast<std::vector<std::string>*>(u)->push_back(l);
  return t * n;
}
struct Pedacos {
  std::vector<std::size_t> tamanhos;
  std::size_t i = 0;
};
std::size_t dar_pedaco(char* p, std::size_t t, std::size_t n, void* u) {
  auto* e = static_cast<Pedacos*>(u);
  if (e->i >= e->tamanhos.size()) return 0;
  const std::size_t k = e->tamanhos[e->i];
  if (k > t * n) return CURL_READFUNC_ABORT;
  std::memset(p, 'x', k);
  ++e->i;
  return k;  // each call is one chunk
}

// The program under attack, with the certificate its listener showed at the first switch-on.
class Ataque : public app::teste::ComPasta {
 public:
  void SetUp() override {
    ComPasta::SetUp();
    i18n::definir_idioma("en");
    escrever("settings.json", R"({"language": "en", "guia_visto": true})");
    fs::create_directories(dir / "dados");
    iniciar();
  }
  void TearDown() override {
    parar();
    ComPasta::TearDown();
  }

  // A port free on 127.0.0.1 and on kIp.
  static int livre_nos_dois() {
    for (int i = 0; i < 50; ++i) {
      const int p = platform::free_loopback_port();
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(p));
      ::inet_pton(AF_INET, kIp, &a.sin_addr);
      const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
      ::close(fd);
      if (ok) return p;
    }
    return 0;
  }

  // Starts the program on a port free on both addresses. Another test's program may take that port
  // between the check and the start: ours then ends, and it is started again on another.
  void iniciar() {
    for (int vez = 0; vez < 3; ++vez) {
      porta_ = livre_nos_dois();
      ASSERT_GT(porta_, 0);
      if (lancar()) return;
    }
    FAIL() << "the program did not start: " << quarnet::testing::read_text(dir / "saida.txt");
  }

  // Whether the program at porta_ is the one this test started: its instance record names it.
  bool e_o_nosso() const {
    try {
      const Json j = py::loads(quarnet::testing::read_text(dir / "instancia.json"));
      return j.value("pid", 0) == pid_ && j.value("porta", 0) == porta_;
    } catch (const std::exception&) {
      return false;
    }
  }

  // Spawns the program on porta_; true once it answers there, false when it ended first.
  bool lancar() {
    const std::string exe = (platform::executable_dir() / programa_).string();
    const quarnet::testing::AmbienteDoFilho amb({
        {"HOME", dir.path().string()},
        {"XDG_STATE_HOME", dir.path().string()},
        {"QUARNET_SETTINGS", settings_},
        {"QUARNET_DB", (dir / "databank.sqlite").string()},
        {"QUARNET_DATA", (dir / "dados").string()},
        {"QUARNET_REMOTO_TESTE", "1"},
        {"QUARNET_REMOTO_TESTE_IP", kIp},
        {"QUARNET_WEB_EMBUTIDO", "1"},
    });
    const std::string p = std::to_string(porta_);
    std::vector<std::string> args{exe, "--servidor", "--porta", p};
    // Under a descriptor limit: the shell sets it (soft and hard) and becomes the program.
    if (limite_ > 0)
      args.insert(args.begin(), {"/bin/sh", "-c", "ulimit -n " + std::to_string(limite_) + " && exec \"$0\" \"$@\""});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string saida = (dir / "saida.txt").string();
    posix_spawn_file_actions_addopen(&fa, 1, saida.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    const int erro = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), amb.envp());
    posix_spawn_file_actions_destroy(&fa);
    if (erro != 0) {
      ADD_FAILURE() << "cannot start " << exe << ": " << std::strerror(erro);
      pid_ = 0;
      return true;
    }
    // A guard only (a program that ends is seen at once): a sanitizer's build on a loaded machine may
    // take many seconds to answer.
    const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < fim) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = 0;
        return false;
      }
      if (e_o_nosso() && local("GET", "/api/health").status == 200) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the program did not answer: " << quarnet::testing::read_text(dir / "saida.txt");
    return true;
  }
  void parar() {
    if (pid_ <= 0) return;
    quarnet::testing::parar_processo(pid_);
    pid_ = 0;
  }

  std::string base_local() const { return "http://127.0.0.1:" + std::to_string(porta_); }
  std::string base_rede() const { return std::string("https://") + kIp + ":" + std::to_string(porta_); }

  Resposta pedir(const Pedido& p) {
    Resposta r;
    CURL* c = curl_easy_init();
    curl_slist* cab = nullptr;
    for (const auto& h : p.cabecalhos) cab = curl_slist_append(cab, h.c_str());
    if (!p.cookie.empty()) cab = curl_slist_append(cab, ("Cookie: qn_sessao=" + p.cookie).c_str());
    Pedacos pedacos{p.pedacos};
    curl_easy_setopt(c, CURLOPT_URL, p.url.c_str());
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, p.metodo.c_str());
    if (!p.pedacos.empty()) {
      curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(c, CURLOPT_READFUNCTION, dar_pedaco);
      curl_easy_setopt(c, CURLOPT_READDATA, &pedacos);
      cab = curl_slist_append(cab, "Transfer-Encoding: chunked");
      cab = curl_slist_append(cab, "Expect:");
    } else if (!p.corpo.empty()) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, p.corpo.c_str());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(p.corpo.size()));
      cab = curl_slist_append(cab, "Expect:");
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, cab);
    if (!p.de.empty()) curl_easy_setopt(c, CURLOPT_INTERFACE, ("host!" + p.de).c_str());
    // Trust exactly the certificate the listener showed, its address checked against its name.
    if (!pem_.empty()) {
      curl_blob b{pem_.data(), pem_.size(), CURL_BLOB_COPY};
      curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &b);
    }
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    if (p.tls11) {
      curl_easy_setopt(c, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_1 | CURL_SSLVERSION_MAX_TLSv1_1);
      curl_easy_setopt(c, CURLOPT_SSL_CIPHER_LIST, "DEFAULT:@SECLEVEL=0");
    }
    curl_easy_setopt(c, CURLOPT_TIMEOUT, p.prazo_s);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, juntar);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.corpo);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, cabecalho);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.cabecalhos);
    r.erro = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME, &r.conectou_s);
    curl_easy_getinfo(c, CURLINFO_APPCONNECT_TIME, &r.apertou_s);
    curl_easy_getinfo(c, CURLINFO_STARTTRANSFER_TIME, &r.respondeu_s);
    curl_slist_free_all(cab);
    curl_easy_cleanup(c);
    return r;
  }
  // Exact bytes through a TLS connection from `de`; the answer's status, 0 when none came.
  // With `todos`, every caller connects and finishes its handshake first, then all send at once.
  long bruto(const std::string& de, const std::string& bytes, std::barrier<>* todos = nullptr) {
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, (base_rede() + "/").c_str());
    curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(c, CURLOPT_INTERFACE, ("host!" + de).c_str());
    curl_blob b{pem_.data(), pem_.size(), CURL_BLOB_COPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &b);
    std::string resposta;
    const bool ok = curl_easy_perform(c) == CURLE_OK;
    if (todos) todos->arrive_and_wait();
    if (ok) {
      std::size_t n = 0;
      curl_easy_send(c, bytes.data(), bytes.size(), &n);
      const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      char buf[4096];
      while (resposta.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < fim) {
        std::size_t lido = 0;
        const CURLcode e = curl_easy_recv(c, buf, sizeof buf, &lido);
        if (e == CURLE_AGAIN) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          continue;
        }
        if (e != CURLE_OK || lido == 0) break;
        resposta.append(buf, lido);
      }
    }
    curl_easy_cleanup(c);
    return resposta.size() > 12 ? std::atol(resposta.c_str() + 9) : 0;
  }
  Resposta local(const std::string& metodo, const std::string& alvo) {
    return pedir(Pedido{base_local() + alvo, metodo});
  }
  Resposta rede(const std::string& metodo, const std::string& alvo, const std::string& de,
                const std::string& cookie = "", const std::string& corpo = "") {
    Pedido p{base_rede() + alvo, metodo};
    p.de = de;
    p.cookie = cookie;
    p.corpo = corpo;
    if (!corpo.empty()) p.cabecalhos.push_back("Content-Type: application/json");
    return pedir(p);
  }
  Resposta entrar(const std::string& de, const Json& corpo) { return rede("POST", "/remoto/entrar", de, "", corpo.dump()); }
  // The health route, asked by the device logged in from 127.0.0.3 with `token`.
  Pedido saude_do_aparelho(const std::string& token) const {
    Pedido q{base_rede() + "/api/health"};
    q.de = "127.0.0.3";
    q.cookie = token;
    q.prazo_s = 10;
    return q;
  }

  std::string sessao(const std::string& de) {
    const Resposta r = entrar(de, Json{{"senha", senha_}, {"aparelho", "android"}});
    EXPECT_EQ(r.status, 200) << r.corpo;
    return r.cookie();
  }

  // Switches access on through the route and takes the certificate the listener shows, once its key
  // is checked against the fingerprint the settings screen shows (the user's own check).
  void ligar() {
    const Resposta r = local("POST", "/api/remoto/ligar");
    ASSERT_EQ(r.status, 200) << r.corpo;
    const Json e = r.json();
    if (e["senha"].is_string()) senha_ = e["senha"];
    ASSERT_EQ(e["escutando"], Json::array({Json{{"ip", kIp}, {"url", base_rede()}}}));
    pem_.clear();
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, (base_rede() + "/remoto/entrar").c_str());
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(c, CURLOPT_CERTINFO, 1L);
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    ASSERT_EQ(curl_easy_perform(c), CURLE_OK);
    curl_certinfo* ci = nullptr;
    curl_easy_getinfo(c, CURLINFO_CERTINFO, &ci);
    ASSERT_TRUE(ci && ci->num_of_certs == 1);
    for (curl_slist* s = ci->certinfo[0]; s; s = s->next)
      if (std::string(s->data).rfind("Cert:", 0) == 0) pem_ = s->data + 5;
    curl_easy_cleanup(c);
    ASSERT_FALSE(pem_.empty());
    // The pinned key is the one whose fingerprint the state shows.
    std::string b64 = py::urlsafe_b64encode(hex_em_bytes(e["certificado"]));
    for (char& ch : b64) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
    const std::string pin = "sha256//" + b64;
    CURL* d = curl_easy_init();
    curl_easy_setopt(d, CURLOPT_URL, (base_rede() + "/remoto/entrar").c_str());
    curl_blob b{pem_.data(), pem_.size(), CURL_BLOB_COPY};
    curl_easy_setopt(d, CURLOPT_CAINFO_BLOB, &b);
    curl_easy_setopt(d, CURLOPT_PINNEDPUBLICKEY, pin.c_str());
    curl_easy_setopt(d, CURLOPT_NOBODY, 1L);
    EXPECT_EQ(curl_easy_perform(d), CURLE_OK) << "the certificate's key is not the one the screen shows";
    curl_easy_cleanup(d);
  }
  static std::string hex_em_bytes(const Json& impressao) {
    std::string out;
    const std::string h = impressao.is_string() ? impressao.get<std::string>() : "";
    for (std::size_t i = 0; i + 1 < h.size(); i += 3) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
  }
  void espera(const Resposta& r, long status, const char* chave) {
    EXPECT_EQ(r.status, status) << r.corpo;
    if (chave) EXPECT_EQ(r.json()["detail"], i18n::t(chave)) << r.corpo;
  }
  // Whether the network listener has closed (a guard of 30 s: its stop may take up to 7 s).
  bool rede_fechada() {
    const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < fim) {
      const Resposta r = pedir(Pedido{base_rede() + "/remoto/entrar"});
      if (r.erro == CURLE_COULDNT_CONNECT) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  fs::path pasta() const { return dir.path(); }

  // Connections waiting in the kernel's accept queue of the network listener (for a listening
  // socket the receive queue of the kernel's table is that count); -1 when it cannot be read.
  long fila_de_aceite() const {
    std::ifstream f("/proc/net/tcp");
    char alvo[32];
    std::snprintf(alvo, sizeof alvo, "0200007F:%04X", porta_);
    std::string l;
    std::getline(f, l);
    while (std::getline(f, l)) {
      std::istringstream in(l);
      std::string sl, local, remoto, estado, filas;
      if (!(in >> sl >> local >> remoto >> estado >> filas) || estado != "0A" || local != alvo) continue;
      return std::strtol(filas.c_str() + filas.find(':') + 1, nullptr, 16);
    }
    return -1;
  }

  // How many of `fds` (connections of the test) the program still holds open: those it closed, or
  // reset, read as hung up.
  static long abertas_do_outro_lado(const std::vector<int>& fds) {
    std::vector<pollfd> ps;
    for (int fd : fds) ps.push_back(pollfd{fd, POLLIN | POLLRDHUP, 0});
    if (::poll(ps.data(), ps.size(), 0) < 0) return -1;
    long n = 0;
    for (const pollfd& p : ps) n += (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
    return n;
  }

  // The program's private resident memory now (RssAnon, in KiB), -1 when it cannot be read.
  long memoria_kb() const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
    for (std::string l; std::getline(f, l);)
      if (l.rfind("RssAnon:", 0) == 0) return std::atol(l.c_str() + 8);
    return -1;
  }

  // Descriptors held by the program now (its /proc entry), -1 when they cannot be read.
  long descritores() const {
    std::error_code ec;
    long n = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid_) + "/fd", ec), fim; !ec && it != fim; it.increment(ec)) ++n;
    return ec ? -1 : n;
  }

  // Waits until the program holds no more descriptors than `antes` (and a few): it has let go of a
  // crowd the test closed. A sanitizer's build on a busy machine takes many seconds over thousands of
  // them, and a device that asks meanwhile finds the program's room still taken. A guard only.
  void soltou_a_multidao(long antes) {
    EXPECT_TRUE(quarnet::testing::ate_que([&] { return descritores() <= antes + 16; }, 180.0))
        << "the program still holds " << descritores() << " descriptors, " << antes << " before the crowd";
  }
  // Once the crowd has gone, the device logged in with `token` is answered.
  void responde_depois_da_multidao(const std::string& token) {
    const Resposta r = pedir(saude_do_aparelho(token));
    EXPECT_EQ(r.status, 200) << "after the crowd: " << curl_easy_strerror(r.erro);
  }

  std::string programa_ = "vorlith_de_fonte";
  int limite_ = 0;  // the program's descriptor limit (0: the test's own)
  pid_t pid_ = 0;
  int porta_ = 0;
  std::string pem_;
  std::string senha_;
};

TEST_F(Ataque, WrongPasswordsHoldTheAddressThenSwitchAccessOff) {
  ligar();
  const Json errada{{"senha", "AAAA-AAAA-AAAA-AAAA-AAAA"}};
  for (int i = 0; i < 5; ++i) espera(entrar("127.0.0.3", errada), 401, "remoto.erro.senha");
  // Held: even the right password waits.
  espera(entrar("127.0.0.3", Json{{"senha", senha_}}), 429, "remoto.erro.espere");
  // Twenty failures in all, from four addresses, switch access off.
  for (const char* ip : {"127.0.0.4", "127.0.0.5"})
    for (int i = 0; i < 5; ++i) espera(entrar(ip, errada), 401, "remoto.erro.senha");
  for (int i = 0; i < 4; ++i) espera(entrar("127.0.0.6", errada), 401, "remoto.erro.senha");
  espera(entrar("127.0.0.6", errada), 403, "remoto.erro.desligou");
  const Json avisos = local("GET", "/api/remoto/avisos").json()["avisos"];
  ASSERT_FALSE(avisos.empty());
  EXPECT_EQ(avisos.back()["tipo"], "desligou");
  EXPECT_TRUE(rede_fechada());
  const Json e = local("GET", "/api/remoto").json();
  EXPECT_EQ(e["ligado"], false);
  EXPECT_EQ(e["desligado_por_erros"], true);
}

TEST_F(Ataque, SixtyFourParallelLoginsFromOneAddressTryOne) {
  ligar();
  constexpr int kN = 64;
  const std::string corpo = Json{{"senha", "AAAA-AAAA-AAAA-AAAA-AAAA"}}.dump();
  const std::string bruto_pedido = "POST /remoto/entrar HTTP/1.1\r\nHost: " + std::string(kIp) + ":" + std::to_string(porta_) +
                            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(corpo.size()) +
                            "\r\nConnection: close\r\n\r\n" + corpo;
  // One burst from `ip`: how many logins were tried (401) and how many refused (429).
  const auto rajada = [&](const std::string& ip) {
    std::barrier<> todos(kN);
    std::vector<long> status(kN, 0);
    std::vector<std::thread> ts;
    for (int i = 0; i < kN; ++i)
      ts.emplace_back([&, i] { status[i] = bruto(ip, bruto_pedido, &todos); });
    for (auto& t : ts) t.join();
    std::pair<int, int> r{0, 0};
    for (long st : status) {
      if (st == 401) ++r.first;
      if (st == 429) ++r.second;
    }
    return r;
  };
  // Every login that meets another in course from its address is refused. A client thread that the
  // machine leaves waiting until the first login has ended is tried after it, as a login in a row
  // would be, so a burst is repeated from a fresh address (three at most) until one lands whole.
  bool uma_so = false;
  for (const char* ip : {"127.0.0.7", "127.0.0.8", "127.0.0.9"}) {
    SCOPED_TRACE(ip);
    const auto [tentadas, recusadas] = rajada(ip);
    EXPECT_EQ(tentadas + recusadas, kN);
    EXPECT_GE(tentadas, 1);
    EXPECT_LE(tentadas, 5) << "a burst never gets past the address's hold";
    if (tentadas == 1 && recusadas == kN - 1) {
      uma_so = true;
      break;
    }
  }
  EXPECT_TRUE(uma_so) << "no burst of parallel logins was tried exactly once";
}

TEST_F(Ataque, ReplayedAndMadeUpCookiesAreRefused) {
  ligar();
  const struct {
    const char* nome;
    std::function<void(Ataque&, const std::string& token)> antes;
  } casos[] = {
      {"after logout", [](Ataque& a, const std::string& t) { EXPECT_EQ(a.rede("POST", "/remoto/sair", "127.0.0.3", t).status, 200); }},
      {"after a disconnect",
       [](Ataque& a, const std::string&) {
         const Json e = a.local("GET", "/api/remoto").json();
         ASSERT_EQ(e["aparelhos"].size(), 1u);
         const std::string id = e["aparelhos"][0]["id"];
         EXPECT_EQ(a.local("POST", "/api/remoto/aparelhos/" + id + "/desconectar").status, 200);
       }},
      {"after a new password",
       [](Ataque& a, const std::string&) {
         const Resposta r = a.local("POST", "/api/remoto/senha");
         ASSERT_EQ(r.status, 200);
         a.senha_ = r.json()["senha"];
       }},
      {"after off and on",
       [](Ataque& a, const std::string&) {
         const std::string antes = a.pem_;
         EXPECT_EQ(a.local("POST", "/api/remoto/desligar").status, 200);
         a.ligar();
         EXPECT_EQ(a.pem_, antes) << "a device that accepted the certificate would be warned again";
       }},
      {"created 31 days ago",
       [](Ataque& a, const std::string&) {
         const fs::path f = a.pasta() / "remoto" / "sessoes.json";
         Json s = py::loads(quarnet::testing::read_text(f));
         ASSERT_EQ(s.size(), 1u);
         const auto antes = std::chrono::system_clock::now() - std::chrono::hours(24 * 31);
         const std::time_t t = std::chrono::system_clock::to_time_t(antes);
         std::tm tm{};
         ::gmtime_r(&t, &tm);
         char buf[40];
         std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
         for (auto& [k, v] : s.items()) v["criada"] = buf;
         quarnet::testing::write_text(f, s.dump());
       }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string token = sessao("127.0.0.3");
    ASSERT_EQ(token.size(), 43u);
    EXPECT_EQ(rede("GET", "/api/health", "127.0.0.3", token).status, 200);
    c.antes(*this, token);
    espera(rede("GET", "/api/health", "127.0.0.3", token), 401, "remoto.erro.entrar");
    local("POST", "/api/remoto/aparelhos/desconectar_todos");
  }
  espera(rede("GET", "/api/health", "127.0.0.3", std::string(43, 'A')), 401, "remoto.erro.entrar");
}

TEST_F(Ataque, CrossSiteRequestsAreRefusedBeforeTheGate) {
  ligar();
  const std::string token = sessao("127.0.0.3");
  const std::string corpo = Json{{"senha", "AAAA-AAAA-AAAA-AAAA-AAAA"}}.dump();
  const std::vector<std::string> cabecalhos[] = {
      {"Origin: https://evil.example"},
      {"Sec-Fetch-Site: cross-site"},
      {"Origin: null"},
  };
  for (const auto& cab : cabecalhos) {
    SCOPED_TRACE(cab[0]);
    for (int i = 0; i < 3; ++i) {  // wrong passwords that never reach the count
      Pedido p{base_rede() + "/remoto/entrar", "POST", corpo, cab};
      p.cabecalhos.push_back("Content-Type: application/json");
      p.de = "127.0.0.4";
      espera(pedir(p), 403, "app.erro.outro_site");
    }
    Pedido sair{base_rede() + "/remoto/sair", "POST", "", cab};
    sair.de = "127.0.0.3";
    sair.cookie = token;
    espera(pedir(sair), 403, "app.erro.outro_site");
  }
  EXPECT_EQ(rede("GET", "/api/health", "127.0.0.3", token).status, 200);  // the session lives on
  // Nine refused attempts counted nothing: five more wrong ones are tried.
  for (int i = 0; i < 5; ++i) espera(entrar("127.0.0.4", Json{{"senha", "x"}}), 401, "remoto.erro.senha");
}

TEST_F(Ataque, ForeignHostsAreRefusedOnBothSides) {
  ligar();
  const std::string token = sessao("127.0.0.3");
  const std::string p = std::to_string(porta_);
  const std::vector<std::string> hosts[] = {
      {"Host: evil.example:" + p}, {"Host: localhost:" + p}, {"Host: 127.0.0.2"}, {"Host: 127.0.0.1:" + p}, {"Host:"},
  };
  for (const auto& h : hosts) {
    SCOPED_TRACE(h[0] + (h.size() > 1 ? " twice" : ""));
    Pedido q{base_rede() + "/api/health", "GET", "", h};
    q.de = "127.0.0.3";
    q.cookie = token;
    espera(pedir(q), 403, "app.erro.outro_site");
  }
  // Two Host lines, each of them right on its own (sent as raw bytes: an HTTP client keeps one).
  const std::string dois = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.2:" + p + "\r\nHost: 127.0.0.2:" + p +
                           "\r\nCookie: qn_sessao=" + token + "\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(bruto("127.0.0.3", dois), 403);
  EXPECT_EQ(bruto("127.0.0.3", "GET /api/health HTTP/1.1\r\nHost: 127.0.0.2:" + p + "\r\nCookie: qn_sessao=" + token +
                                   "\r\nConnection: close\r\n\r\n"),
            200);
  Pedido local_com_dominio{base_local() + "/api/health", "GET", "", {"Host: evil.example:" + p}};
  espera(pedir(local_com_dominio), 403, "app.erro.outro_site");
}

TEST_F(Ataque, OversizedBodiesAreRefusedUncounted) {
  ligar();
  const std::string senha_errada = Json{{"senha", "AAAA-AAAA-AAAA-AAAA-AAAA"}}.dump();
  auto preenchido = [&](std::size_t n) {  // a wrong password padded with blanks to n bytes
    return senha_errada + std::string(n - senha_errada.size(), ' ');
  };
  const struct {
    const char* nome;
    std::string caminho;
    std::string corpo;
    std::vector<std::size_t> pedacos;
  } casos[] = {
      {"declared 2049", "/remoto/entrar", preenchido(2049), {}},
      {"chunks 1000 + 1000 + 100", "/remoto/entrar", "", {1000, 1000, 100}},
      {"declared 2049, path spelled otherwise", "//REMOTO/entrar", preenchido(2049), {}},
  };
  for (int vez = 0; vez < 2; ++vez)
    for (const auto& c : casos) {
      SCOPED_TRACE(c.nome);
      Pedido q{base_rede() + c.caminho, "POST", c.corpo, {"Content-Type: application/json"}};
      q.pedacos = c.pedacos;
      q.de = "127.0.0.4";
      const Resposta r = pedir(q);
      EXPECT_EQ(r.status, 413) << r.corpo;
    }
  // Exactly 2048 bytes reach the check; six oversized posts counted nothing, so five are tried.
  for (int i = 0; i < 5; ++i) {
    Pedido q{base_rede() + "/remoto/entrar", "POST", preenchido(2048), {"Content-Type: application/json"}};
    q.de = "127.0.0.4";
    espera(pedir(q), 401, "remoto.erro.senha");
  }
  // Elsewhere the program's own cap holds for a device too.
  const std::string token = sessao("127.0.0.3");
  Pedido grande{base_rede() + "/api/settings", "PUT", std::string(9 * 1024 * 1024, ' '), {"Content-Type: application/json"}};
  grande.de = "127.0.0.3";
  grande.cookie = token;
  EXPECT_EQ(pedir(grande).status, 413);
}

TEST_F(Ataque, BodiesWaitForTheGate) {
  // A device without a session is answered on the head alone: the bodies it announces are never
  // waited for (only the head is sent here), whatever their kind or size.
  ligar();
  const std::string h = "Host: 127.0.0.2:" + std::to_string(porta_) + "\r\n";
  const struct {
    const char* nome;
    std::string cabeca;
  } casos[] = {
      {"512 MiB of text to the upload route",
       "POST /api/data/upload HTTP/1.1\r\n" + h + "Content-Type: text/plain\r\nContent-Length: 536870912\r\n\r\n"},
      {"a 512 MiB form", "POST /api/assets/upload HTTP/1.1\r\n" + h +
                              "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: 536870912\r\n\r\n"},
      {"1 MiB of settings", "PUT /api/settings HTTP/1.1\r\n" + h +
                                "Content-Type: application/json\r\nContent-Length: 1048576\r\n\r\n"},
      {"chunks", "POST /api/runs HTTP/1.1\r\n" + h +
                     "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(bruto("127.0.0.3", c.cabeca), 401);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  }
}

TEST_F(Ataque, OnlyTls12OrLaterAndNoWebSocket) {
  ligar();
  const Resposta claro = pedir(Pedido{std::string("http://") + kIp + ":" + std::to_string(porta_) + "/remoto/entrar"});
  EXPECT_EQ(claro.status, 0) << claro.corpo;
  EXPECT_NE(claro.erro, CURLE_OK);
  Pedido antigo{base_rede() + "/remoto/entrar"};
  antigo.tls11 = true;
  const Resposta velho = pedir(antigo);
  EXPECT_EQ(velho.erro, CURLE_SSL_CONNECT_ERROR) << curl_easy_strerror(velho.erro);
  EXPECT_EQ(velho.status, 0);
  EXPECT_EQ(pedir(Pedido{base_rede() + "/remoto/entrar"}).status, 200);  // the same client on TLS 1.2+

  const std::string token = sessao("127.0.0.3");
  Pedido ws{base_rede() + "/api/health", "GET", "",
            {"Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Version: 13",
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="}};
  ws.de = "127.0.0.3";
  ws.cookie = token;
  const Resposta r = pedir(ws);
  EXPECT_NE(r.status, 101);
  EXPECT_GE(r.status, 400);
}

TEST_F(Ataque, ADeviceCannotAdministerOrUpdate) {
  ligar();
  const std::string token = sessao("127.0.0.3");
  const struct {
    const char* metodo;
    const char* alvo;
    const char* chave;
  } casos[] = {
      {"GET", "/api/remoto", "remoto.erro.so_no_computador"},
      {"POST", "/api/remoto/ligar", "remoto.erro.so_no_computador"},
      {"POST", "/api/remoto/desligar", "remoto.erro.so_no_computador"},
      {"POST", "/api/remoto/senha", "remoto.erro.so_no_computador"},
      {"POST", "/api/remoto/qr", "remoto.erro.so_no_computador"},
      {"POST", "/api/remoto/codigo", "remoto.erro.so_no_computador"},
      {"POST", "/api/remoto/aparelhos/x/desconectar", "remoto.erro.so_no_computador"},
      {"POST", "/api/remoto/aparelhos/desconectar_todos", "remoto.erro.so_no_computador"},
      {"GET", "/api/remoto/avisos", "remoto.erro.so_no_computador"},
      {"POST", "/api/update/verificar", "atualizar.remoto"},
      {"POST", "/api/update/baixar", "atualizar.remoto"},
      {"POST", "/api/update/instalar", "atualizar.remoto"},
      {"POST", "/api/update/cancelar", "atualizar.remoto"},
      {"POST", "/api/update/desistir", "atualizar.remoto"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.metodo) + " " + c.alvo);
    espera(rede(c.metodo, c.alvo, "127.0.0.3", token), 403, c.chave);
  }
  EXPECT_EQ(local("GET", "/api/remoto").json()["ligado"], true);  // nothing changed
  EXPECT_EQ(rede("GET", "/api/health", "127.0.0.3", token).status, 200);
}

TEST_F(Ataque, ADeviceCannotPlantASettingsBomb) {
  // 100,000 asset colours (2 MB) from a logged-in device: refused, and the screens' settings stay
  // quick to read from both sides.
  ligar();
  const std::string token = sessao("127.0.0.3");
  std::string bomba = "{\"asset_colors\": {";
  for (int i = 0; i < 100000; ++i) bomba += (i ? ",\"SYMBOL" : "\"SYMBOL") + std::to_string(i) + "\":1";
  bomba += "}}";
  const Resposta r = rede("PUT", "/api/settings", "127.0.0.3", token, bomba);
  EXPECT_EQ(r.status, 422) << r.corpo.substr(0, 300);
  EXPECT_NE(r.json()["detail"].get<std::string>().find("asset_colors"), std::string::npos) << r.corpo;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(rede("GET", "/api/settings", "127.0.0.3", token).json()["asset_colors"], Json::object());
  EXPECT_EQ(local("GET", "/api/settings").json()["asset_colors"], Json::object());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// Settings near their bounds (about 700 KB as the screens read them): colours for 4,096
// instruments, a grid, terminal names, sections and other keys at their sizes.
std::string ajustes_grandes() {
  Json d{{"language", "en"}, {"guia_visto", true}};
  for (int i = 0; i < 4096; ++i) {
    char k[32];
    std::snprintf(k, sizeof k, "SYM%05d_ABCDEFGHIJKL", i);
    d["asset_colors"][k] = "#a0b0c0 some colour name here";
  }
  for (int i = 0; i < 63; ++i) d["zz_extra_" + std::to_string(100 + i)] = std::string(4000, 'x');
  for (int i = 0; i < 1050; ++i) d["grade_colunas"]["c" + std::to_string(1000 + i)] = std::string(110, 'y');
  for (int i = 0; i < 250; ++i) d["mt5_apelidos"]["T" + std::to_string(100 + i) + std::string(100, 'k')] = std::string(120, 'v');
  for (const char* secao : {"mining", "memory", "appearance"})
    for (int i = 0; i < 90; ++i) d[secao]["m" + std::to_string(100 + i)] = std::string(150, 'z');
  return d.dump();
}

// The program's private resident memory (its heaps and buffers, not the pages of mapped files), in
// MB; -1 when it cannot be read.
double memoria_privada_mb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(f, l);)
    if (l.rfind("RssAnon:", 0) == 0) return std::atof(l.c_str() + 8) / 1024.0;
  return -1;
}

// The two sides the memory tests load the program from: its own machine and a logged-in device.
constexpr struct {
  const char* nome;
  bool aparelho;
} kDosDoisLados[] = {{"loopback clients", false}, {"a logged-in device's connections over TLS", true}};

// The program's private memory once it is within 50 MB of `repouso`, or after 10 s, whichever
// comes first; a program gone meanwhile fails the test rather than reading as no memory.
double de_volta_em_10s(pid_t pid, double repouso) {
  double agora = -1;
  quarnet::testing::ate_que([&] { return (agora = memoria_privada_mb(pid)) >= 0 && agora <= repouso + 50; },
                            10.0);
  EXPECT_GE(agora, 0) << "the program is gone";
  return agora;
}

TEST_F(Ataque, MemoryComesBackWithinTenSecondsAfterABurstOfLargeSettingsAnswers) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: what is given back is not measured";
#endif
  // 64 kept-alive clients each read the large settings 10 times (gzip taken, as a browser asks):
  // a few hundred answers, each made on a worker of its own, whose heaps kept what they freed.
  parar();
  escrever("settings.json", ajustes_grandes());
  iniciar();
  ligar();
  const std::string token = sessao("127.0.0.3");
  for (const auto& c : kDosDoisLados) {
    SCOPED_TRACE(c.nome);
    const std::string url = (c.aparelho ? base_rede() : base_local()) + "/api/settings";
    // Each client one connection, kept alive from one request to the next; the number answered 200.
    const auto cliente = [&] {
      int ok = 0;
      CURL* h = curl_easy_init();
      std::string corpo;
      curl_easy_setopt(h, CURLOPT_URL, url.c_str());
      curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
      curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, juntar);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &corpo);
      if (c.aparelho) {
        curl_easy_setopt(h, CURLOPT_INTERFACE, "host!127.0.0.3");
        curl_blob b{pem_.data(), pem_.size(), CURL_BLOB_COPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &b);
        curl_easy_setopt(h, CURLOPT_COOKIE, ("qn_sessao=" + token).c_str());
      }
      for (int i = 0; i < 10; ++i) {
        corpo.clear();
        long st = 0;
        if (curl_easy_perform(h) == CURLE_OK && curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &st) == CURLE_OK &&
            st == 200 && corpo.size() > 500'000)
          ++ok;
      }
      curl_easy_cleanup(h);
      return ok;
    };
    ASSERT_EQ(cliente(), 10);  // what a first read builds once is in the rest
    const double repouso = memoria_privada_mb(pid_);
    ASSERT_GT(repouso, 0);
    std::atomic<int> ok{0};
    std::vector<std::thread> ts;
    for (int k = 0; k < 64; ++k) ts.emplace_back([&] { ok += cliente(); });
    for (auto& t : ts) t.join();
    EXPECT_EQ(ok.load(), 640);
    EXPECT_LE(de_volta_em_10s(pid_, repouso), repouso + 50) << "at rest " << repouso << " MB";
  }
}

// A small receive buffer on a client's socket (set before it connects), so that the server's
// answer waits in the server.
int recepcao_pequena(void*, curl_socket_t fd, curlsocktype) {
  int pequeno = 16384;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &pequeno, sizeof pequeno);
  return CURL_SOCKOPT_OK;
}

TEST_F(Ataque, MemoryComesBackWithinTenSecondsOnceClientsThatNeverReadALargeListGoAway) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: what is given back is not measured";
#endif
  // 64 clients ask for a list of 5,000 strategies (megabytes) and read none of it: the server
  // holds a window of pieces for each; once they go away, what held those pieces is given back.
  parar();
  int64_t fabrica = 0;
  {
    factory::bank::Databank b((dir / "databank.sqlite").string());
    fabrica = b.create_run("f", "EURUSD", "H1");
    for (int i = 0; i < 5000; ++i) {
      namespace gn = factory::genome;
      auto regra = gn::make_compare(gn::make_indicator("RSI", {2 + i % 97}), "LT", gn::make_num(10 + i / 97));
      auto g = gn::make_genome(std::move(regra), "long", 1.5, 2.0, 20);
      b.add_strategy(fabrica, "h" + std::to_string(i), gn::to_dict(*g), "APROVADO",
                     Json{{"pf", 1.3}, {"net", 1000.0 + i}, {"dd", 20.0}, {"retdd", 5.0}, {"win", 0.5},
                          {"trades", 120}, {"sharpe", 1.1}, {"net_money", 900.5}});
    }
  }
  iniciar();
  ligar();
  const std::string token = sessao("127.0.0.3");
  const std::string alvo = "/api/runs/" + std::to_string(fabrica) + "/strategies";
  for (const auto& c : kDosDoisLados) {
    SCOPED_TRACE(c.nome);
    const Resposta lida = c.aparelho ? rede("GET", alvo, "127.0.0.3", token) : local("GET", alvo);
    ASSERT_EQ(lida.status, 200);
    // A reader's whole answer first: what it builds once is in the rest.
    ASSERT_GT(lida.corpo.size(), 4'000'000u);
    const double repouso = memoria_privada_mb(pid_);
    ASSERT_GT(repouso, 0);
    std::vector<CURL*> hs;
    std::vector<int> fds;
    for (int k = 0; k < 64; ++k) {
      CURL* h = curl_easy_init();
      hs.push_back(h);
      curl_easy_setopt(h, CURLOPT_URL, ((c.aparelho ? base_rede() : base_local()) + "/").c_str());
      curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
      curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, recepcao_pequena);
      if (c.aparelho) {
        curl_easy_setopt(h, CURLOPT_INTERFACE, "host!127.0.0.3");
        curl_blob b{pem_.data(), pem_.size(), CURL_BLOB_COPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &b);
      }
      ASSERT_EQ(curl_easy_perform(h), CURLE_OK);
      const std::string host = (c.aparelho ? kIp : "127.0.0.1") + std::string(":") + std::to_string(porta_);
      const std::string cookie = c.aparelho ? "Cookie: qn_sessao=" + token + "\r\n" : std::string();
      const std::string pedido = "GET " + alvo + " HTTP/1.1\r\nHost: " + host + "\r\n" + cookie + "\r\n";
      std::size_t n = 0;
      ASSERT_EQ(curl_easy_send(h, pedido.data(), pedido.size(), &n), CURLE_OK);
      ASSERT_EQ(n, pedido.size());
      curl_socket_t fd = CURL_SOCKET_BAD;
      curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &fd);
      fds.push_back(fd);
    }
    // Every client's answer has begun to come (its socket has bytes to read), and none is read.
    const auto ate = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (bool todas = false; !todas && std::chrono::steady_clock::now() < ate;) {
      std::vector<pollfd> ps;
      for (int fd : fds) ps.push_back(pollfd{fd, POLLIN, 0});
      ASSERT_GE(::poll(ps.data(), ps.size(), 100), 0);
      todas = std::all_of(ps.begin(), ps.end(), [](const pollfd& p) { return (p.revents & POLLIN) != 0; });
    }
    for (CURL* h : hs) curl_easy_cleanup(h);
    EXPECT_LE(de_volta_em_10s(pid_, repouso), repouso + 50) << "at rest " << repouso << " MB";
  }
}

TEST_F(Ataque, HealthTellsADeviceNoLocalPath) {
  ligar();
  const Json aqui = local("GET", "/api/health").json();
  ASSERT_TRUE(aqui["db"].is_string());
  EXPECT_EQ(aqui["db"], (pasta() / "databank.sqlite").string());
  EXPECT_EQ(aqui["home"], pasta().string());
  const Resposta r = rede("GET", "/api/health", "127.0.0.3", sessao("127.0.0.3"));
  ASSERT_EQ(r.status, 200) << r.corpo;
  const Json la = r.json();
  EXPECT_EQ(la["db"], "");
  EXPECT_EQ(la["home"], "");
  EXPECT_EQ(la["ok"], true);
  EXPECT_EQ(la["version"], aqui["version"]);
  EXPECT_EQ(r.corpo.find(pasta().string()), std::string::npos) << r.corpo;
}

// `n` hourly bars in the terminal's export layout.
std::string barras_exportadas(int n) {
  std::string out = "<DATE>\t<TIME>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>\t<TICKVOL>\n";
  for (int i = 0; i < n; ++i) {
    const std::time_t t = 1704153600 + 3600 * static_cast<std::time_t>(i);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char quando[32];
    std::strftime(quando, sizeof quando, "%Y.%m.%d\t%H:%M:%S", &tm);
    const double p = 1.1 + 0.0001 * (i % 37);
    char linha[160];
    std::snprintf(linha, sizeof linha, "%s\t%.5f\t%.5f\t%.5f\t%.5f\t%d\n", quando, p, p + 0.0005, p - 0.0005,
                  p + 0.0001, 100 + i);
    out += linha;
  }
  return out;
}

// Writes the disk or the program's limits refuse are said in words on this computer, naming the file;
// a device on the network reads the same words with no path of this computer in them, only the
// file's name: the bank with no number left (507), and the bank, the settings and an imported price
// file past the file-size limit the program runs under (503). A refused save leaves the settings file
// as it was, a refused import no asset behind.
TEST_F(Ataque, RefusedWritesTellADeviceNoLocalPath) {
  parar();
  int64_t fabrica = 0;
  {
    factory::bank::Databank b((dir / "databank.sqlite").string());
    fabrica = b.create_run("f", "EURUSD", "H1");
  }
  sqlite::Connection((dir / "databank.sqlite").string())
      .executescript("INSERT OR REPLACE INTO given_ids VALUES('runs', 9223372036854775807);");
  iniciar();
  ligar();
  const std::string token = sessao("127.0.0.3");
  // From now on no file of the program grows past 64 KiB (ulimit -f).
  constexpr rlim_t kLimite = 64 * 1024;
  const rlimit limite{kLimite, kLimite};
  ASSERT_EQ(::prlimit(pid_, RLIMIT_FSIZE, &limite, nullptr), 0) << std::strerror(errno);

  std::string configuracao = R"({"builder": {)";
  for (int k = 0; k < 12; ++k)
    configuracao += (k ? ", " : "") + std::string(R"("t)") + std::to_string(k) + R"(": ")" + std::string(8000, 'a') + "\"";
  configuracao += "}}";
  Json cores = Json::object();
  for (int i = 0; i < 4000; ++i) cores["ATIVO" + std::to_string(10000 + i)] = "#12ab34";
  const std::string ajustes = (dir / "settings.json").string();
  const std::string ajustes_antes = quarnet::testing::read_text(ajustes);
  quarnet::testing::write_text(dir / "dados" / "grande.csv", barras_exportadas(3000));
  const std::string importacao =
      Json{{"path", (dir / "dados" / "grande.csv").string()}, {"symbol", "EURUSD"}, {"broker", "Acme"}}.dump();
  const fs::path ativo = factory::data::asset_dir("EURUSD", "Acme", dir / "dados");
  const std::string ate_o_limite = std::to_string(kLimite);
  const auto palavras_de = [](const Resposta& r) {
    const Json j = r.json();
    return j.is_object() && j.contains("detail") && j["detail"].is_string() ? j["detail"].get<std::string>() : r.corpo;
  };

  const struct {
    const char* nome;
    std::string metodo, alvo, corpo;
    long status;
    std::string chave;
    Json valores;  // the words' values as a device reads them
  } casos[] = {
      {"a new factory in a bank with no number left", "POST", "/api/runs",
       R"({"name": "nova", "symbol": "", "timeframe": ""})", 507, "erro.ids_esgotados",
       Json{{"arquivo", "databank.sqlite"}}},
      {"a factory's configuration past the limit", "POST", "/api/runs/" + std::to_string(fabrica) + "/config",
       configuracao, 503, "erro.limite_de_tamanho", Json{{"caminho", "databank.sqlite"}, {"limite", ate_o_limite}}},
      {"the settings past the limit", "PUT", "/api/settings", Json{{"asset_colors", cores}}.dump(), 503,
       "erro.limite_de_tamanho", Json{{"caminho", "settings.json"}, {"limite", ate_o_limite}}},
      {"an imported price file past the limit", "POST", "/api/assets/import-csv", importacao, 503,
       "erro.limite_de_tamanho", Json{{"caminho", "M1.csv"}, {"limite", ate_o_limite}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Pedido aqui{base_local() + c.alvo, c.metodo};
    aqui.corpo = c.corpo;
    aqui.cabecalhos.push_back("Content-Type: application/json");
    const Resposta daqui = pedir(aqui);
    EXPECT_EQ(daqui.status, c.status) << daqui.corpo;
    const std::string palavras = palavras_de(daqui);
    EXPECT_NE(palavras.find(pasta().string()), std::string::npos) << "this computer's screen names the file: " << palavras;

    const Resposta la = rede(c.metodo, c.alvo, "127.0.0.3", token, c.corpo);
    EXPECT_EQ(la.status, c.status) << la.corpo;
    EXPECT_EQ(palavras_de(la), i18n::t(c.chave, c.valores));
    EXPECT_EQ(la.corpo.find(pasta().string()), std::string::npos) << la.corpo;
  }
  EXPECT_EQ(quarnet::testing::read_text(ajustes), ajustes_antes);
  EXPECT_FALSE(fs::exists(ativo)) << "a refused import left " << ativo;
  EXPECT_EQ(local("GET", "/api/health").status, 200);
}

// An upload past the file-size limit the program runs under (ulimit -f) is refused in words that say
// what to do (503), naming the file it was coming into: on this computer by its path, on a device by
// its name alone. Nothing of it reaches the staging folder, and a file staged before under the name
// it cleans to stays as it was; the program goes on.
TEST_F(Ataque, AnUploadPastTheFileSizeLimitIsRefusedInWordsAndStagesNothing) {
  ligar();
  const std::string token = sessao("127.0.0.3");
  constexpr rlim_t kLimite = 64 * 1024;
  const rlimit limite{kLimite, kLimite};
  ASSERT_EQ(::prlimit(pid_, RLIMIT_FSIZE, &limite, nullptr), 0) << std::strerror(errno);
  const fs::path entrada = dir / "dados" / "_entrada";
  fs::create_directories(entrada);
  quarnet::testing::write_text(entrada / "precos.csv", "staged before\n");
  const std::string precos(3 * kLimite, 'p');
  const std::string molde =
      i18n::t("erro.limite_de_tamanho", Json{{"caminho", "\x01"}, {"limite", std::to_string(kLimite)}});
  const fs::path temporaria = fs::temp_directory_path();

  const struct {
    const char* nome;
    bool do_aparelho;
    std::string arquivo;
  } casos[] = {
      {"from this computer", false, "precos.csv"},
      {"from a device on the network", true, "C:\\dados\\precos$.csv"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Pedido q{(c.do_aparelho ? base_rede() : base_local()) + "/api/assets/upload", "POST"};
    if (c.do_aparelho) {
      q.de = "127.0.0.3";
      q.cookie = token;
    }
    q.cabecalhos.push_back("Content-Type: multipart/form-data; boundary=qnlimite");
    q.corpo = "--qnlimite\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + c.arquivo +
              "\"\r\nContent-Type: text/csv\r\n\r\n" + precos + "\r\n--qnlimite--\r\n";
    const Resposta r = pedir(q);
    EXPECT_EQ(r.status, 503) << r.corpo;
    EXPECT_EQ(quarnet::testing::read_text(entrada / "precos.csv"), "staged before\n");
    std::vector<std::string> na_entrada;
    for (const auto& e : fs::directory_iterator(entrada)) na_entrada.push_back(e.path().filename().string());
    EXPECT_EQ(na_entrada, std::vector<std::string>{"precos.csv"});
    EXPECT_EQ(r.corpo.find(pasta().string()), std::string::npos) << r.corpo;
    const Json j = r.json();
    const std::string palavras =
        j.is_object() && j["detail"].is_string() ? j["detail"].get<std::string>() : r.corpo;
    const auto dito = quarnet::testing::no_lugar_da_marca(palavras, molde);
    if (!dito) {
      ADD_FAILURE() << "not the words of the file-size limit: " << palavras;
      continue;
    }
    const fs::path arquivo = c.do_aparelho ? temporaria / *dito : fs::path(*dito);
    EXPECT_EQ(arquivo.parent_path(), temporaria) << *dito;
    EXPECT_TRUE(arquivo.filename().string().starts_with("qn-upload-")) << *dito;
    // The file it was coming into goes with the request.
    EXPECT_TRUE(quarnet::testing::ate_que([&] { return !fs::exists(arquivo); })) << arquivo;
    if (c.do_aparelho) EXPECT_EQ(r.corpo.find(temporaria.string() + "/"), std::string::npos) << r.corpo;
  }
  EXPECT_EQ(local("GET", "/api/health").status, 200);
}

// Words made without knowing who reads them name this computer's files on its own screen, and reach
// a device on the network with only the files' names: a mining job that ended because the bank has
// no number left for a strategy, the notice of a bank file with a second name, and an upload the
// system refused, in the system's own message.
TEST_F(Ataque, WordsMadeForAnyReaderTellADeviceNoLocalPath) {
  parar();
  const fs::path banco = dir / "databank.sqlite";
  int64_t fabrica = 0;
  {
    factory::bank::Databank b(banco.string());
    fabrica = b.create_run("f", "EURUSD", "H1");
  }
  sqlite::Connection(banco.string())
      .executescript("INSERT OR REPLACE INTO given_ids VALUES('strategies', 9223372036854775807);");
  fs::create_hard_link(banco, dir / "outro-nome.sqlite");
  // A folder where the upload's file would go.
  const fs::path entrada = dir / "dados" / "_entrada";
  fs::create_directories(entrada / "precos.csv" / "dentro");
  iniciar();
  ligar();
  const std::string token = sessao("127.0.0.3");

  const std::string csv = fs::weakly_canonical(quarnet::testing::fixture("../../data/sample/EURUSD_H1.csv")).string();
  Pedido inicio{base_local() + "/api/runs/" + std::to_string(fabrica) + "/mine", "POST"};
  inicio.corpo = Json{{"csv_path", csv},     {"symbol", "EURUSD"},   {"timeframe", "H1"}, {"seed", 3},
                      {"target_results", 5}, {"continuous", false}, {"builder", Json::object()}}
                     .dump();
  inicio.cabecalhos.push_back("Content-Type: application/json");
  const Resposta iniciado = pedir(inicio);
  ASSERT_EQ(iniciado.status, 200) << iniciado.corpo;
  const std::string job = "/api/jobs/" + iniciado.json()["id"].get<std::string>();
  // A guard only: the job ends at the first strategy it would bank.
  const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (local("GET", job).json()["status"] == "pendente" || local("GET", job).json()["status"] == "minerando") {
    ASSERT_LT(std::chrono::steady_clock::now(), fim) << local("GET", job).corpo;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  const auto pedido = [&](const std::string& metodo, const std::string& alvo, bool do_aparelho) {
    Pedido q{(do_aparelho ? base_rede() : base_local()) + alvo, metodo};
    if (do_aparelho) {
      q.de = "127.0.0.3";
      q.cookie = token;
    }
    return q;
  };
  const auto ler = [&](const std::string& alvo) {
    return [&, alvo](bool do_aparelho) { return pedir(pedido("GET", alvo, do_aparelho)); };
  };
  const auto enviar = [&](bool do_aparelho) {
    Pedido q = pedido("POST", "/api/assets/upload", do_aparelho);
    q.cabecalhos.push_back("Content-Type: multipart/form-data; boundary=qnlimite");
    q.corpo = "--qnlimite\r\nContent-Disposition: form-data; name=\"file\"; filename=\"precos.csv\"\r\n"
              "Content-Type: text/csv\r\n\r\ntime,open,high,low,close\r\n--qnlimite--\r\n";
    return pedir(q);
  };
  // The spool's name is new at every upload.
  const auto sem_nome_do_spool = [](const std::string& palavras) {
    return std::regex_replace(palavras, std::regex("~qn-upload-[A-Za-z0-9]+"), "~qn-upload-");
  };
  const struct {
    const char* nome;
    std::function<Resposta(bool)> fazer;
    long status;
    std::string membro;
    std::function<std::string(const std::string&)> na_rede;  // a device's words, from this computer's
  } casos[] = {
      {"a job ended with no number left", ler(job), 200, "error",
       [](const std::string&) { return i18n::t("erro.ids_esgotados", Json{{"arquivo", "databank.sqlite"}}); }},
      {"the bank file with a second name", ler("/api/health"), 200, "banco_com_links",
       [](const std::string&) {
         return i18n::t("aviso.banco_com_links", Json{{"banco", "databank.sqlite"}, {"n", 2}});
       }},
      {"an upload the system refused", enviar, 400, "detail",
       [&](const std::string& daqui) {
         std::string palavras = sem_nome_do_spool(daqui);
         const std::string pasta_da_entrada = entrada.string() + "/";
         for (auto i = palavras.find(pasta_da_entrada); i != std::string::npos; i = palavras.find(pasta_da_entrada, i))
           palavras.erase(i, pasta_da_entrada.size());
         return palavras;
       }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const Resposta daqui = c.fazer(false);
    ASSERT_EQ(daqui.status, c.status) << daqui.corpo;
    const std::string palavras = daqui.json()[c.membro].get<std::string>();
    EXPECT_NE(palavras.find(pasta().string()), std::string::npos) << "this computer's screen names the file: " << palavras;

    const Resposta la = c.fazer(true);
    ASSERT_EQ(la.status, c.status) << la.corpo;
    EXPECT_EQ(sem_nome_do_spool(la.json()[c.membro].get<std::string>()), c.na_rede(palavras));
    EXPECT_EQ(la.corpo.find(pasta().string()), std::string::npos) << la.corpo;
  }
}

TEST_F(Ataque, IdleDevicesUnderADescriptorLimitLeaveTheScreensAndTheBankTheirRoom) {
  // The program under the usual desktop limit of 1,024 descriptors; the test's own clients need
  // descriptors of their own.
  parar();
  limite_ = 1024;
  iniciar();
  ligar();
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  const rlimit antes = lim;
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
  ::getrlimit(RLIMIT_NOFILE, &lim);
  const long clientes = std::min<long>(4096, static_cast<long>(lim.rlim_cur) - 256);
  if (clientes < 2 * limite_) {
    ::setrlimit(RLIMIT_NOFILE, &antes);
    GTEST_SKIP() << "the test needs " << 2 * limite_ + 256 << " descriptors of its own";
  }
  // Idle connections from eight devices that never start their handshake.
  std::vector<int> ociosas;
  sockaddr_in alvo{};
  alvo.sin_family = AF_INET;
  alvo.sin_port = htons(static_cast<uint16_t>(porta_));
  ::inet_pton(AF_INET, kIp, &alvo.sin_addr);
  for (long i = 0; i < clientes; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    sockaddr_in de{};
    de.sin_family = AF_INET;
    ::inet_pton(AF_INET, ("127.0.0." + std::to_string(3 + i % 8)).c_str(), &de.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&de), sizeof de);
    ::connect(fd, reinterpret_cast<sockaddr*>(&alvo), sizeof alvo);
    ociosas.push_back(fd);
  }
  // The program takes what its budget allows (and drops the rest); meanwhile it keeps a reserve
  // of descriptors, the screens answer, the bank reads and writes, and the listener stays up.
  long mais = 0;
  // Once it has taken many (those that never log in then give way to newer ones, and end at the
  // handshake's deadline):
  quarnet::testing::ate_que([&] { return (mais = std::max(mais, descritores())) >= limite_ / 8; });
  for (int vez = 0; vez < 6;) {
    const long n = descritores();
    mais = std::max(mais, n);
    ++vez;
    SCOPED_TRACE("round " + std::to_string(vez) + ", " + std::to_string(n) + " descriptors");
    EXPECT_EQ(local("GET", "/api/health").status, 200);
    const Resposta criada = pedir(Pedido{base_local() + "/api/runs", "POST", R"({"name": "sob carga"})",
                                         {"Content-Type: application/json"}});
    EXPECT_EQ(criada.status, 200) << criada.corpo;
    EXPECT_EQ(local("GET", "/api/runs").status, 200);
    const Json estado = local("GET", "/api/remoto").json();
    EXPECT_EQ(estado["escutando"], Json::array({Json{{"ip", kIp}, {"url", base_rede()}}})) << estado.dump();
  }
  // Connections that never log in are held at most a few hundred at once (the oldest give way).
  EXPECT_GE(mais, limite_ / 8) << "the program took few of the connections";
  EXPECT_LE(mais, limite_ - 128) << "the program left no reserve";
  for (int fd : ociosas) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &antes);
  // The same listener serves a device again (a listener that ended comes back only with the watcher).
  const std::string token = sessao("127.0.0.11");
  EXPECT_EQ(rede("GET", "/api/health", "127.0.0.11", token).status, 200);
}

TEST_F(Ataque, ACrowdThatNeverLogsInLeavesADeviceItsAnswers) {
  // A thousand connections that never start their handshake, from 64 addresses held open, or from
  // 256 addresses renewed all the time: a device that has logged in gets every answer meanwhile,
  // each on a new connection.
  parar();
  limite_ = 1024;  // the program's share for the network is then a few hundred connections
  // Of them, 384 (the rest once a reserve of 256 is kept, halved for the network) and half of those
  // anonymous: what the program keeps of a crowd once it has closed the ones that gave way.
  constexpr long kAnonimasGuardadas = 192;
  iniciar();
  ligar();
  const std::string token = sessao("127.0.0.3");
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  const rlimit antes = lim;
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
  ::getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < 1024 + 256) {
    ::setrlimit(RLIMIT_NOFILE, &antes);
    GTEST_SKIP() << "the test needs 1,280 descriptors of its own";
  }
  sockaddr_in alvo{};
  alvo.sin_family = AF_INET;
  alvo.sin_port = htons(static_cast<uint16_t>(porta_));
  ::inet_pton(AF_INET, kIp, &alvo.sin_addr);
  auto abrir = [&](int i, int enderecos) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return fd;
    sockaddr_in de{};
    de.sin_family = AF_INET;
    const int k = i % enderecos;
    ::inet_pton(AF_INET, ("127.0." + std::to_string(1 + k / 200) + "." + std::to_string(1 + k % 200)).c_str(), &de.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&de), sizeof de);
    ::connect(fd, reinterpret_cast<sockaddr*>(&alvo), sizeof alvo);
    return fd;
  };
  const struct {
    const char* nome;
    int enderecos;
    bool renovadas;
  } casos[] = {
      {"64 addresses held open", 64, false},
      {"256 addresses renewed", 256, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::vector<int> multidao;
    const auto chegou = std::chrono::steady_clock::now();  // the crowd
    for (int i = 0; i < 1024; ++i)
      if (const int fd = abrir(i, c.enderecos); fd >= 0) multidao.push_back(fd);
    // The program has taken its share of them, and the rest wait no longer in the kernel's queue.
    quarnet::testing::ate_que([&] { return descritores() >= 150; }, 30.0);
    quarnet::testing::ate_que([&] { return fila_de_aceite() <= 16; }, 30.0);
    // And it has closed those that gave way: until then they still hold their places in its budget,
    // and a new connection finding it full is refused (on a loaded machine the closes come late).
    EXPECT_TRUE(quarnet::testing::ate_que(
        [&] { return abertas_do_outro_lado(multidao) <= kAnonimasGuardadas; }, 30.0))
        << abertas_do_outro_lado(multidao) << " of the crowd still held";
    std::mutex mu;  // `multidao` while the crowd is renewed
    std::atomic<bool> fim{false};
    std::thread renovar([&] {
      for (std::size_t i = 0; c.renovadas && !fim; ++i) {  // each connection anew about every ten seconds
        {
          std::lock_guard<std::mutex> g(mu);
          const std::size_t j = i % multidao.size();
          ::close(multidao[j]);
          multidao[j] = abrir(static_cast<int>(j), c.enderecos);
          if (multidao[j] < 0) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    int respondidas = 0, perdidas = 0;
    std::string como;  // how each lost request ended, and when
    for (int i = 0; i < 52 && perdidas < 5; ++i) {
      Pedido q{base_rede() + "/api/health"};
      q.de = "127.0.0.3";
      q.cookie = token;
      q.prazo_s = 10;
      const auto t0 = std::chrono::steady_clock::now();
      const Resposta r = pedir(q);
      (r.status == 200 ? respondidas : perdidas) += 1;
      if (r.status == 200) continue;
      const auto agora = std::chrono::steady_clock::now();
      const double levou = std::chrono::duration<double>(agora - t0).count();
      const double desde = std::chrono::duration<double>(t0 - chegou).count();
      std::lock_guard<std::mutex> g(mu);
      como += "\n  request " + std::to_string(i) + ", sent " + std::to_string(desde) + " s after the crowd came: " +
              curl_easy_strerror(r.erro) + ", status " +
              std::to_string(r.status) + " after " + std::to_string(levou) + " s (connected at " +
              std::to_string(r.conectou_s) + " s, handshake done at " + std::to_string(r.apertou_s) +
              " s, first byte at " + std::to_string(r.respondeu_s) + " s; 0: never), the program holding " +
              std::to_string(descritores()) + " descriptors, " + std::to_string(abertas_do_outro_lado(multidao)) +
              " of the crowd, " + std::to_string(fila_de_aceite()) + " in the accept queue";
    }
    fim = true;
    renovar.join();
    for (int fd : multidao) ::close(fd);
    EXPECT_EQ(respondidas, 52) << perdidas << " requests of the device lost:" << como;
  }
  ::setrlimit(RLIMIT_NOFILE, &antes);
}

// What a crowd leaves a device, its share of answers and their times, is asserted on the release
// build. Under AddressSanitizer the program runs several times slower, and on a busy machine slower
// still: a device's handshake then outlasts the program's own deadline for it (five seconds) as a
// crowd's do, and how many are answered says how loaded the machine is. There the crowd is served
// all the same, over the paths the sanitizer watches, and the device's answers are counted and
// reported; what no load changes is asserted: the device is answered once the crowd has gone.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPartesMedidas = false;
#else
constexpr bool kPartesMedidas = true;
#endif

// The process's descriptor limit raised to its hard limit while it lives, and given back after.
class DescritoresErguidos {
 public:
  DescritoresErguidos() {
    ::getrlimit(RLIMIT_NOFILE, &antes_);
    rlimit lim = antes_;
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
    ::getrlimit(RLIMIT_NOFILE, &lim);
    agora_ = lim.rlim_cur;
  }
  ~DescritoresErguidos() { ::setrlimit(RLIMIT_NOFILE, &antes_); }
  bool bastam(int n) const { return agora_ >= static_cast<rlim_t>(n); }

 private:
  rlimit antes_{};
  rlim_t agora_ = 0;
};

TEST_F(Ataque, ACrowdFromAddressesThatLoggedInLeavesTheDevicesTheirAnswers) {
  // Three addresses log in, then hold six hundred connections that finish their handshake and ask
  // nothing: a logged-in device gets every answer meanwhile, each on a new connection, and a new
  // device logs in. After the owner disconnects every device, the same crowd anew (its addresses now
  // like any other) leaves the same: the device, logged in again, is answered.
  ::signal(SIGPIPE, SIG_IGN);  // a handshake the program refuses ends on a closed socket
  parar();
  limite_ = 1024;  // the program's share for the network is then a few hundred connections
  iniciar();
  ligar();
  const DescritoresErguidos erguidos;
  if (!erguidos.bastam(1024 + 256)) GTEST_SKIP() << "the test needs 1,280 descriptors of its own";
  const char* const crowd[] = {"127.0.0.11", "127.0.0.12", "127.0.0.13"};
  for (const char* de : crowd) ASSERT_FALSE(sessao(de).empty());
  const long antes = descritores();
  for (const char* vez : {"while the addresses are known", "after every device was disconnected"}) {
    SCOPED_TRACE(vez);
    const std::string token = sessao("127.0.0.3");
    std::vector<std::unique_ptr<teste::ConexaoTls>> multidao;
    std::vector<int> fds;
    for (int i = 0; i < 600; ++i) {
      multidao.push_back(std::make_unique<teste::ConexaoTls>(kIp, porta_, crowd[i % 3]));
      fds.push_back(multidao.back()->fd());
    }
    // The program has closed those that gave way.
    EXPECT_TRUE(quarnet::testing::ate_que([&] { return abertas_do_outro_lado(fds) <= 192; }, 30.0))
        << abertas_do_outro_lado(fds) << " of the crowd still held";
    int respondidas = 0;
    for (int i = 0; i < 30; ++i) respondidas += pedir(saude_do_aparelho(token)).status == 200;
    EXPECT_EQ(respondidas, 30);
    EXPECT_FALSE(sessao("127.0.0.30").empty()) << "a new device could not log in";
    multidao.clear();
    soltou_a_multidao(antes);
    ASSERT_EQ(local("POST", "/api/remoto/aparelhos/desconectar_todos").status, 200);
  }
}

TEST_F(Ataque, HalfOpenHandshakesRenewedAtOnceLeaveADeviceItsAnswers) {
  // 4,096 connections from 256 addresses that start a TLS handshake and never finish it, each
  // opened again as soon as the program closes it: a device that has logged in gets nearly every
  // answer meanwhile (at least 95 %), each on a new connection.
  ligar();
  const std::string token = sessao("127.0.0.3");
  constexpr int kMultidao = 4096, kEnderecos = 256, kPedidos = 40;
  const DescritoresErguidos erguidos;
  if (!erguidos.bastam(kMultidao + 512))
    GTEST_SKIP() << "the test needs " << kMultidao + 512 << " descriptors of its own";
  const long antes = descritores();
  std::optional<HandshakesPendurados> multidao;
  multidao.emplace(porta_, kMultidao, kEnderecos);
  // The crowd has been turned over at least once in part before the device asks.
  multidao->renovou(kMultidao / 4, 30.0);
  int respondidas = 0;
  std::string como;
  for (int i = 0; i < kPedidos; ++i) {
    const Resposta r = pedir(saude_do_aparelho(token));
    if (r.status == 200) {
      ++respondidas;
      continue;
    }
    como += std::string("\n  ") + curl_easy_strerror(r.erro) + ", status " + std::to_string(r.status) +
            " (handshake done at " + std::to_string(r.apertou_s) + " s)";
  }
  // The crowd goes on being turned over after the device's last answer: how far it got while the
  // device asked depends on how fast the device was answered, so the test waits for it (the
  // program's own deadline for a handshake closes every one in seconds; the bound is a guard).
  EXPECT_TRUE(multidao->renovou(kMultidao + 1, 90.0)) << "the crowd was not renewed: " << multidao->renovadas();
  const long renovadas = multidao->renovadas();
  multidao.reset();
  if (kPartesMedidas) EXPECT_GE(respondidas, kPedidos * 95 / 100) << renovadas << " renewed; lost:" << como;
  if (!kPartesMedidas) std::printf("%d of %d answered beside the crowd; lost:%s\n", respondidas, kPedidos, como.c_str());
  soltou_a_multidao(antes);
  responde_depois_da_multidao(token);
}

TEST_F(Ataque, HalfOpenHandshakesSpreadOverManyAddressesLeaveADeviceEachAnswerInTime) {
  // Many addresses, each holding a few TLS handshakes that never finish and opening each again as
  // soon as the program closes it, fill the handshakes' cap over and over: a device that has logged
  // in gets every answer meanwhile, each on a new connection and each within a bound far under the
  // seconds it took when every handshake that gave way was chosen by a walk over the whole crowd.
  struct Caso {
    int enderecos, por_endereco;
  };
  for (const Caso& caso : {Caso{2048, 2}, Caso{1024, 2}, Caso{512, 4}}) {
    SCOPED_TRACE(std::to_string(caso.enderecos) + " addresses x " + std::to_string(caso.por_endereco));
    ligar();
    const std::string token = sessao("127.0.0.3");
    const int kMultidao = caso.enderecos * caso.por_endereco;
    constexpr int kPedidos = 20;
    constexpr double kTeto_s = 3.0;  // 1 s asked; the rest is room for a loaded machine
    const DescritoresErguidos erguidos;
    if (!erguidos.bastam(kMultidao + 512))
      GTEST_SKIP() << "the test needs " << kMultidao + 512 << " descriptors of its own";
    const long antes = descritores();
    std::optional<HandshakesPendurados> multidao;
    multidao.emplace(porta_, kMultidao, caso.enderecos);
    // The crowd is over the cap and has been turned over in part before the device asks.
    multidao->renovou(kMultidao / 4, 30.0);
    int a_tempo = 0;
    double pior_s = 0;
    std::string como;
    for (int i = 0; i < kPedidos; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      const Resposta r = pedir(saude_do_aparelho(token));
      const double levou = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      pior_s = std::max(pior_s, levou);
      if (r.status == 200 && levou <= kTeto_s) {
        ++a_tempo;
        continue;
      }
      como += std::string("\n  ") + curl_easy_strerror(r.erro) + ", status " + std::to_string(r.status) +
              " after " + std::to_string(levou) + " s (handshake done at " + std::to_string(r.apertou_s) + " s)";
    }
    // As above: the crowd's turnover is awaited, not raced against the device's answers.
    EXPECT_TRUE(multidao->renovou(kMultidao + 1, 90.0)) << "the crowd was not renewed: " << multidao->renovadas();
    const long renovadas = multidao->renovadas();
    multidao.reset();
    if (kPartesMedidas)
      EXPECT_EQ(a_tempo, kPedidos) << renovadas << " renewed, the slowest " << pior_s << " s; late or lost:" << como;
    if (!kPartesMedidas)
      std::printf("%d of %d in time beside the crowd, the slowest %.1f s; late or lost:%s\n", a_tempo, kPedidos,
                  pior_s, como.c_str());
    // The next crowd meets a program that has let this one go.
    soltou_a_multidao(antes);
    responde_depois_da_multidao(token);
  }
}

TEST_F(Ataque, HalfOpenHandshakesOverManyAddressesHoldLittleOfTheProgramsMemory) {
  // A crowd renewing TLS handshakes that never send their first record whole, over many addresses,
  // keeps the handshakes' cap full for as long as it lasts: what the program holds for them stays
  // within 200 MB of what it held before, read again and again while the crowd is turned over three
  // times, and a device that has logged in is answered meanwhile.
  struct Caso {
    int enderecos, por_endereco;
  };
  for (const Caso& caso : {Caso{2048, 2}, Caso{256, 16}}) {
    SCOPED_TRACE(std::to_string(caso.enderecos) + " addresses x " + std::to_string(caso.por_endereco));
    ligar();
    const std::string token = sessao("127.0.0.3");
    ASSERT_EQ(pedir(saude_do_aparelho(token)).status, 200);
    const int kMultidao = caso.enderecos * caso.por_endereco;
    const DescritoresErguidos erguidos;
    if (!erguidos.bastam(kMultidao + 512))
      GTEST_SKIP() << "the test needs " << kMultidao + 512 << " descriptors of its own";
    const long antes = descritores();
    const long antes_kb = memoria_kb();
    ASSERT_GT(antes_kb, 0);
    long pico_kb = antes_kb;
    std::optional<HandshakesPendurados> multidao;
    multidao.emplace(porta_, kMultidao, caso.enderecos);
    const auto turnos = [&](long vezes) {
      return quarnet::testing::ate_que(
          [&] {
            pico_kb = std::max(pico_kb, memoria_kb());
            return multidao->renovadas() >= vezes * kMultidao;
          },
          90.0);
    };
    EXPECT_TRUE(turnos(1)) << multidao->renovadas() << " renewed";
    const Resposta r = pedir(saude_do_aparelho(token));
    EXPECT_TRUE(turnos(3)) << multidao->renovadas() << " renewed";
    multidao.reset();
    EXPECT_EQ(r.status, 200) << curl_easy_strerror(r.erro);
    EXPECT_LE(pico_kb - antes_kb, 200 * 1024)
        << "at rest " << antes_kb / 1024 << " MB, under the crowd up to " << pico_kb / 1024 << " MB";
    soltou_a_multidao(antes);  // the next case's memory at rest is read without this crowd
  }
}

TEST_F(Ataque, AStopAnswersWhatNewConnectionsAlreadySent) {
  // Connections made and their requests sent while the program is frozen wait in the kernel's
  // queue; the program then gets its stop. Each of them reads an answer (served, or refused
  // because the server stops), none an empty close or a reset.
  for (int vez = 0; vez < 3; ++vez) {
    SCOPED_TRACE("round " + std::to_string(vez));
    if (vez > 0) iniciar();
    ::kill(pid_, SIGSTOP);
    sockaddr_in alvo{};
    alvo.sin_family = AF_INET;
    alvo.sin_port = htons(static_cast<uint16_t>(porta_));
    ::inet_pton(AF_INET, "127.0.0.1", &alvo.sin_addr);
    const std::string pedido = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta_) + "\r\n\r\n";
    std::vector<int> fds;
    for (int i = 0; i < 16; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      timeval tv{20, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&alvo), sizeof alvo), 0) << std::strerror(errno);
      ASSERT_EQ(::send(fd, pedido.data(), pedido.size(), MSG_NOSIGNAL), static_cast<ssize_t>(pedido.size()));
      fds.push_back(fd);
    }
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);
    int respondidas = 0;
    for (int fd : fds) {
      std::string resposta;
      char buf[4096];
      ssize_t n;
      while (resposta.find("\r\n\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0)
        resposta.append(buf, static_cast<std::size_t>(n));
      ::close(fd);
      const long status = resposta.size() > 12 ? std::atol(resposta.c_str() + 9) : 0;
      EXPECT_TRUE(status == 200 || status == 503) << "answer: \"" << resposta.substr(0, 60) << "\"";
      respondidas += status != 0;
    }
    EXPECT_EQ(respondidas, 16);
    parar();
  }
}

TEST_F(Ataque, AStopAmidNewConnectionsAnswersEveryRequestSentBeforeIt) {
  // Sixteen clients open a new connection for each request, as fast as they are answered, when the
  // program gets its stop: every request whose sending was done before the signal reads an answer
  // (served, or refused because the server stops), none an empty close or a reset. On the screens'
  // listener, and from a logged-in device over TLS.
  const struct {
    const char* nome;
    bool rede;
  } casos[] = {{"loopback", false}, {"a device over TLS", true}};
  // The TLS client writes with write(2): a connection the program closed must not end the test.
  struct sigaction ignorar {}, antes_de_tudo {};
  ignorar.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignorar, &antes_de_tudo);
  const std::unique_ptr<struct sigaction, std::function<void(struct sigaction*)>> repor(
      &antes_de_tudo, [](struct sigaction* a) { ::sigaction(SIGPIPE, a, nullptr); });
  for (const auto& c : casos)
    for (int vez = 0; vez < 3; ++vez) {
      SCOPED_TRACE(std::string(c.nome) + ", round " + std::to_string(vez));
      if (pid_ <= 0) iniciar();
      std::string token;
      if (c.rede) {
        ligar();
        token = sessao("127.0.0.3");
        ASSERT_FALSE(token.empty());
      }
      const std::string pedido = c.rede ? "GET /api/health HTTP/1.1\r\nHost: " + std::string(kIp) + ":" +
                                              std::to_string(porta_) + "\r\nCookie: qn_sessao=" + token + "\r\n\r\n"
                                        : "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta_) +
                                              "\r\n\r\n";
      std::atomic<bool> parado{false};
      std::atomic<long> feitos{0}, antes{0}, sem_resposta{0};
      std::mutex mu;
      std::string como;
      // One request on a new connection: whether its sending was done before the signal, and the
      // answer's status (0: none came).
      auto um_pedido = [&](bool& antes_do_sinal) -> long {
        if (c.rede) {
          teste::ConexaoTls t(kIp, porta_, "127.0.0.3");
          if (!t.conectou()) return -1;
          if (!t.ok()) return 0;
          antes_do_sinal = t.enviar(pedido) && !parado;
          return t.receber().status;
        }
        sockaddr_in alvo{};
        alvo.sin_family = AF_INET;
        alvo.sin_port = htons(static_cast<uint16_t>(porta_));
        ::inet_pton(AF_INET, "127.0.0.1", &alvo.sin_addr);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&alvo), sizeof alvo) != 0) {
          ::close(fd);
          return -1;
        }
        antes_do_sinal =
            ::send(fd, pedido.data(), pedido.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(pedido.size()) && !parado;
        std::string resposta;
        char buf[4096];
        ssize_t n = 0;
        while (resposta.find("\r\n\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0)
          resposta.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        return resposta.size() > 12 ? std::atol(resposta.c_str() + 9) : 0;
      };
      std::vector<std::thread> clientes;
      for (int t = 0; t < 16; ++t)
        clientes.emplace_back([&] {
          // Bounded: a few thousand connections, each waiting at most 20 s for its answer.
          for (int i = 0; i < 4000; ++i) {
            bool antes_do_sinal = false;
            const long status = um_pedido(antes_do_sinal);
            if (status < 0) return;  // the listener is gone
            ++feitos;
            if (!antes_do_sinal) continue;
            ++antes;
            if (status == 200 || status == 503) continue;
            ++sem_resposta;
            std::lock_guard<std::mutex> g(mu);
            como += " " + std::to_string(status);
          }
        });
      const auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (feitos < 200 && std::chrono::steady_clock::now() < prazo)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      parado = true;
      ::kill(pid_, SIGTERM);
      for (auto& t : clientes) t.join();
      EXPECT_GE(antes.load(), 200);
      EXPECT_EQ(sem_resposta.load(), 0) << "of " << antes.load() << " requests sent before the stop, statuses" << como;
      parar();
    }
}

TEST_F(Ataque, AHandshakeThatNeverComesEndsWithinItsDeadline) {
  // A connection to the network listener that never starts its TLS handshake is closed at the
  // handshake's deadline (5 s), well before the head's (10 s).
  ligar();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in de{};
  de.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.40", &de.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&de), sizeof de);
  sockaddr_in alvo{};
  alvo.sin_family = AF_INET;
  alvo.sin_port = htons(static_cast<uint16_t>(porta_));
  ::inet_pton(AF_INET, kIp, &alvo.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&alvo), sizeof alvo), 0) << std::strerror(errno);
  const auto t0 = std::chrono::steady_clock::now();
  char c;
  const ssize_t n = ::recv(fd, &c, 1, 0);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ::close(fd);
  EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << "still open after " << s << " s";
  EXPECT_GE(s, 4.0);
  EXPECT_LT(s, 8.5);
}

TEST_F(Ataque, TheShippedProgramNeverEntersTestMode) {
  parar();
  programa_ = "vorlith";
  iniciar();
  // The same environment: its switch-on reads the real network and never listens on a loopback address.
  const Resposta r = local("POST", "/api/remoto/ligar");
  const Json e = local("GET", "/api/remoto").json();
  local("POST", "/api/remoto/desligar");
  for (const auto& x : e["escutando"]) EXPECT_NE(x["ip"], kIp) << r.corpo;
  EXPECT_EQ(pedir(Pedido{base_rede() + "/remoto/entrar"}).erro, CURLE_COULDNT_CONNECT);
}

}  // namespace
}  // namespace quarnet::app::server
