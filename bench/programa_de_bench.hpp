#pragma once
// A whole server process for the benchmarks that measure it from outside (this build's or the
// landed one's, side by side), on a copy of a bank, with its own settings and remote-access state;
// and a device's TLS connection to its network listener. The network listener needs a test-mode
// program (vorlith_de_fonte), whose listener is on 127.0.0.2; a device plays from 127.0.0.3.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "cliente_http.hpp"
#include "platform/sockets.hpp"
#include "readings.hpp"

namespace bench_programa {

namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;

inline constexpr const char* kIpDaRede = "127.0.0.2";
inline constexpr const char* kIpDoAparelho = "127.0.0.3";

// A TLS connection to ip:porta from the address `de`, handshake done (no session kept: each one a
// full handshake). `recepcao`: the socket's receive buffer (0: the system's).
class ConexaoTls {
 public:
  ConexaoTls(SSL_CTX* ctx, const std::string& ip, int porta, const std::string& de, int recepcao = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int um = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
    if (recepcao > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &recepcao, sizeof recepcao);
    timeval tv{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, de.c_str(), &a.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    a.sin_port = htons(static_cast<uint16_t>(porta));
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    ok_ = SSL_connect(ssl_) == 1;
  }
  ~ConexaoTls() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
  }
  ConexaoTls(const ConexaoTls&) = delete;
  ConexaoTls& operator=(const ConexaoTls&) = delete;

  bool ok() const { return ok_; }
  bool enviar(const std::string& texto) {
    return ok_ &&
           SSL_write(ssl_, texto.data(), static_cast<int>(texto.size())) == static_cast<int>(texto.size());
  }
  // Sends one request and reads its whole answer (its head into `cabeca` when given); the status,
  // -1 when the connection fails.
  int pedir(const std::string& texto, std::string* cabeca = nullptr) {
    if (!enviar(texto)) return -1;
    std::string buf;
    char b[16384];
    const auto mais = [&] {
      const int n = SSL_read(ssl_, b, sizeof b);
      if (n <= 0) return false;
      buf.append(b, static_cast<std::size_t>(n));
      return true;
    };
    return bench_http::ler_resposta_com(mais, buf, cabeca);
  }

 private:
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  bool ok_ = false;
};

// A server process of `exe` in a folder of its own under `raiz`: the bank `banco` copied there
// (none: a new one), the settings `ajustes` (empty: the program's defaults), remote access in test
// mode when `rede`. Serves on a free loopback port; stopped with SIGTERM at the end.
class Programa {
 public:
  Programa(const std::string& exe, const fs::path& raiz, const fs::path& banco = {},
           const std::string& ajustes = {}, bool rede = false) {
    static int vez = 0;
    pasta_ = raiz / ("programa-" + std::to_string(++vez));
    fs::create_directories(pasta_ / "dados");
    if (!banco.empty())
      fs::copy_file(banco, pasta_ / "databank.sqlite", fs::copy_options::overwrite_existing);
    if (!ajustes.empty()) std::ofstream(pasta_ / "settings.json") << ajustes;
    porta_ = quarnet::platform::free_loopback_port();
    pid_ = ::fork();
    if (pid_ == 0) {
      for (const char* v : {"QUARNET_REMOTO_TESTE", "QUARNET_REMOTO_TESTE_IP", "QUARNET_DATA"}) ::unsetenv(v);
      ::setenv("QUARNET_DB", (pasta_ / "databank.sqlite").c_str(), 1);
      ::setenv("QUARNET_SETTINGS", (pasta_ / "settings.json").c_str(), 1);
      ::setenv("QUARNET_DATA", (pasta_ / "dados").c_str(), 1);
      ::setenv("HOME", pasta_.c_str(), 1);
      ::setenv("XDG_STATE_HOME", pasta_.c_str(), 1);
      ::setenv("QUARNET_WEB_EMBUTIDO", "1", 1);
      if (rede) {
        ::setenv("QUARNET_REMOTO_TESTE", "1", 1);
        ::setenv("QUARNET_REMOTO_TESTE_IP", kIpDaRede, 1);
      }
      const int nada = ::open("/dev/null", O_RDWR);
      ::dup2(nada, 1);
      ::dup2(nada, 2);
      const std::string p = std::to_string(porta_);
      ::execl(exe.c_str(), exe.c_str(), "--servidor", "--porta", p.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto ate = Relogio::now() + std::chrono::seconds(60);
    while (Relogio::now() < ate && !(pronto_ = saude_ms() >= 0))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Programa() {
    ::kill(pid_, SIGTERM);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    std::error_code ec;
    fs::remove_all(pasta_, ec);
  }
  Programa(const Programa&) = delete;
  Programa& operator=(const Programa&) = delete;

  bool pronto() const { return pronto_; }
  int porta() const { return porta_; }
  std::string host_da_rede() const { return std::string(kIpDaRede) + ":" + std::to_string(porta_); }
  double rss_mb() const { return campo_mb("VmRSS"); }
  // The private part: the heaps and buffers, without the pages of the bank's file that each
  // worker's mapping of it counts again.
  double privada_mb() const { return campo_mb("RssAnon"); }
  double campo_mb(const char* campo) const {
    return quarnet::bench::status_kb("/proc/" + std::to_string(pid_), campo) / 1024.0;
  }
  // A fresh connection's GET of /api/health: ms to its whole answer, -1 when it fails.
  double saude_ms() const {
    const auto t0 = Relogio::now();
    const int fd = bench_http::conectar(porta_);
    if (fd < 0) return -1;
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    const int st = bench_http::pedir(fd, bench_http::get("/api/health", porta_));
    ::close(fd);
    if (st != 200) return -1;
    return std::chrono::duration<double, std::milli>(Relogio::now() - t0).count();
  }

  // Remote access switched on through the local route, and a device logged in from
  // kIpDoAparelho with the password it showed: the session's token ("" when any step failed).
  std::string sessao_do_aparelho(SSL_CTX* ctx) const {
    const int fd = bench_http::conectar(porta_);
    if (fd < 0) return "";
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    const std::string ligar = "POST /api/remoto/ligar HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta_) +
                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!::send(fd, ligar.data(), ligar.size(), MSG_NOSIGNAL);
    std::string r;
    char b[8192];
    for (ssize_t n; (n = ::recv(fd, b, sizeof b, 0)) > 0;) r.append(b, static_cast<std::size_t>(n));
    ::close(fd);
    const auto i = r.find("\"senha\":");
    const auto abre = i == std::string::npos ? i : r.find('"', i + 8);
    const auto fecha = abre == std::string::npos ? abre : r.find('"', abre + 1);
    if (fecha == std::string::npos) return "";
    const std::string corpo =
        R"({"senha": ")" + r.substr(abre + 1, fecha - abre - 1) + R"(", "aparelho": "android"})";
    ConexaoTls t(ctx, kIpDaRede, porta_, kIpDoAparelho);
    std::string cabeca;
    if (t.pedir("POST /remoto/entrar HTTP/1.1\r\nHost: " + host_da_rede() +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(corpo.size()) +
                    "\r\n\r\n" + corpo,
                &cabeca) != 200)
      return "";
    const auto c = cabeca.find("qn_sessao=");
    return c == std::string::npos ? "" : cabeca.substr(c + 10, cabeca.find(';', c) - c - 10);
  }

 private:
  fs::path pasta_;
  int porta_ = 0;
  pid_t pid_ = -1;
  bool pronto_ = false;
};

// The program a benchmark runs: the landed build's when `base` (the environment variable
// `var_base` names it; empty when unset), else this build's (`var_agora`, or `padrao` beside this
// benchmark when that is unset or null).
inline std::string programa(bool base, const char* var_base, const char* var_agora, const char* padrao) {
  const char* v = std::getenv(base ? var_base : var_agora);
  if (v && *v) return v;
  if (base || !padrao) return "";
  return (fs::read_symlink("/proc/self/exe").parent_path() / padrao).string();
}

}  // namespace bench_programa
