#pragma once
// The whole program (`vorlith --servidor`) on a free port of a data folder, and clients of it, for
// the benchmarks that measure it from outside: plain connections, TLS connections from a loopback
// address of their own (a device), and a device's session once remote access is switched on.
// Programs whose remote access runs on loopback addresses are the tests' `vorlith_de_fonte`.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cliente_http.hpp"
#include "platform/sockets.hpp"

extern char** environ;

namespace bench_http {

namespace fs = std::filesystem;

inline void prazo_de_leitura(int fd, int s) {
  timeval tv{s, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// A client's connection, plain or over TLS from a loopback address of its own; `pedir` sends one
// request and reads its whole answer (by its length or its chunks): its status, -1 when the
// connection fails.
class Cliente {
 public:
  virtual ~Cliente() = default;
  virtual bool ok() const = 0;
  virtual int pedir(const std::string& texto, std::string* cabeca = nullptr) = 0;
};

class Plano final : public Cliente {
 public:
  explicit Plano(int porta) : fd_(conectar(porta)) {
    if (fd_ >= 0) prazo_de_leitura(fd_, 60);
  }
  ~Plano() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const override { return fd_ >= 0; }
  int pedir(const std::string& texto, std::string* = nullptr) override {
    return fd_ < 0 ? -1 : bench_http::pedir(fd_, texto);
  }

 private:
  int fd_;
};

class Tls final : public Cliente {
 public:
  // `prazo_s`: the longest a read of the answer waits.
  Tls(SSL_CTX* ctx, const std::string& ip, int porta, const std::string& de, int prazo_s = 60) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int um = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
    prazo_de_leitura(fd_, prazo_s);
    sockaddr_in b{};
    b.sin_family = AF_INET;
    ::inet_pton(AF_INET, de.c_str(), &b.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&b), sizeof b);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(porta));
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    ok_ = SSL_connect(ssl_) == 1;
  }
  ~Tls() override {
    if (ssl_) SSL_free(ssl_);
    ::close(fd_);
  }
  bool ok() const override { return ok_; }
  int pedir(const std::string& texto, std::string* cabeca = nullptr) override {
    if (!ok_ || SSL_write(ssl_, texto.data(), static_cast<int>(texto.size())) <= 0) return -1;
    std::string buf;
    const auto mais = [&] {
      char b[65536];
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

// One program serving the data folder `raiz` on a free port, stopped (SIGTERM) at the end.
class Programa {
 public:
  Programa(const std::string& exe, bool rede, const fs::path& raiz) {
    porta_ = quarnet::platform::free_loopback_port();
    // Each program starts from settings and remote-access state of its own, on the same bank.
    static int programas = 0;
    const fs::path casa = raiz / ("programa-" + std::to_string(++programas));
    fs::create_directories(casa);
    std::vector<std::string> amb;
    for (char** e = environ; *e; ++e) {
      const std::string s = *e;
      if (!s.starts_with("QUARNET_") && !s.starts_with("HOME=")) amb.push_back(s);
    }
    for (const auto& [k, v] : {std::pair<std::string, fs::path>{"HOME", casa},
                               {"XDG_STATE_HOME", casa},
                               {"QUARNET_SETTINGS", casa / "settings.json"},
                               {"QUARNET_DB", raiz / "databank.sqlite"},
                               {"QUARNET_DATA", raiz / "dados"}})
      amb.push_back(k + "=" + v.string());
    amb.push_back("QUARNET_WEB_EMBUTIDO=1");
    if (rede) {
      amb.push_back("QUARNET_REMOTO_TESTE=1");
      amb.push_back("QUARNET_REMOTO_TESTE_IP=127.0.0.2");
    }
    std::vector<char*> envp;
    for (auto& l : amb) envp.push_back(l.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{exe, "--servidor", "--porta", std::to_string(porta_)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string saida = (casa / "saida.txt").string();
    posix_spawn_file_actions_addopen(&fa, 1, saida.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&fa);
    const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pid_ > 0 && !pronto_ && std::chrono::steady_clock::now() < fim) {
      const int fd = conectar(porta_);
      if (fd >= 0) {
        prazo_de_leitura(fd, 5);
        pronto_ = pedir(fd, get("/api/health", porta_)) == 200;
        ::close(fd);
      }
      if (!pronto_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Programa() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int st = 0;
    for (int i = 0; i < 200 && ::waitpid(pid_, &st, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (::waitpid(pid_, &st, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &st, 0);
    }
  }
  bool pronto() const { return pronto_; }
  int porta() const { return porta_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  int porta_ = 0;
  bool pronto_ = false;
};

// Remote access switched on through the local route, and a session for the device at `de`.
inline std::string sessao_de(int porta, SSL_CTX* ctx, const std::string& de, std::string& senha) {
  if (senha.empty()) {
    const std::string ligar = "POST /api/remoto/ligar HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta) +
                              "\r\nContent-Length: 0\r\n\r\n";
    const int fd = conectar(porta);
    prazo_de_leitura(fd, 30);
    (void)!::send(fd, ligar.data(), ligar.size(), MSG_NOSIGNAL);
    std::string r;
    char b[8192];
    ssize_t n;
    // The start of the password's text in the answer (npos until it has come whole).
    const auto inicio = [&r]() -> std::size_t {
      const auto i = r.find("\"senha\":");
      const auto abre = i == std::string::npos ? i : r.find('"', i + 8);
      return abre == std::string::npos || r.find('"', abre + 1) == std::string::npos ? std::string::npos
                                                                                     : abre + 1;
    };
    const auto lida = [&] { return inicio() != std::string::npos; };
    while (!lida() && (n = ::recv(fd, b, sizeof b, 0)) > 0) r.append(b, static_cast<std::size_t>(n));
    ::close(fd);
    if (lida()) {
      const auto i = inicio();
      senha = r.substr(i, r.find('"', i) - i);
    }
  }
  const std::string corpo = R"({"senha": ")" + senha + R"(", "aparelho": "android"})";
  const std::string entrar =
      "POST /remoto/entrar HTTP/1.1\r\nHost: 127.0.0.2:" + std::to_string(porta) +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(corpo.size()) + "\r\n\r\n" +
      corpo;
  Tls t(ctx, "127.0.0.2", porta, de);
  std::string cabeca;
  if (t.pedir(entrar, &cabeca) != 200) return "";
  const auto i = cabeca.find("qn_sessao=");
  return i == std::string::npos ? "" : cabeca.substr(i + 10, cabeca.find(';', i) - i - 10);
}

}  // namespace bench_http
