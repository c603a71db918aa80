#pragma once
// The whole program (`vorlith --servidor`) as a process of its own on a free loopback port, for the
// benchmarks that measure it from outside (this build's beside a reference, in the same run), and a
// device's session on its network listener once remote access is switched on. The network listener
// needs a test-mode program (the tests' `vorlith_de_fonte`), whose listener is on 127.0.0.2; a
// device plays from 127.0.0.3.
#include <fcntl.h>
#include <openssl/ssl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../tests/support/parar_processo.hpp"
#include "cliente_http.hpp"
#include "platform/sockets.hpp"
#include "readings.hpp"

extern char** environ;

namespace bench_programa {

namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;

// Milliseconds since `t`.
inline double ms_desde(Relogio::time_point t) {
  return std::chrono::duration<double, std::milli>(Relogio::now() - t).count();
}

inline constexpr const char* kIpDaRede = "127.0.0.2";
inline constexpr const char* kIpDoAparelho = "127.0.0.3";

// How a program is started. Its settings, HOME and remote-access state are always in a folder of its
// own under the benchmark's folder.
struct Opcoes {
  bool rede = false;    // remote access in test mode, its listener on kIpDaRede
  std::string ajustes;  // the settings file's text (empty: the program's defaults)
  fs::path modelo;      // a bank copied into the program's folder (empty: a new bank there)
  // The bank and data folder of the benchmark's folder (databank.sqlite, dados), the same for every
  // program started there, in place of a bank and data folder of the program's own.
  bool banco_da_raiz = false;
};

// A server process of `exe` in a folder of its own under `raiz`, serving on a free loopback port;
// its environment is this one's without QUARNET_* and HOME, plus its own files'. Stopped with
// SIGTERM at the end (SIGKILL after 10 s), its folder removed.
class Programa {
 public:
  Programa(const std::string& exe, const fs::path& raiz, const Opcoes& o = {}) {
    static int vez = 0;
    pasta_ = raiz / ("programa-" + std::to_string(++vez));
    fs::create_directories(pasta_);
    fs::path banco = raiz / "databank.sqlite", dados = raiz / "dados";
    if (!o.banco_da_raiz) {
      banco = pasta_ / "databank.sqlite";
      dados = pasta_ / "dados";
      fs::create_directories(dados);
      if (!o.modelo.empty()) fs::copy_file(o.modelo, banco, fs::copy_options::overwrite_existing);
    }
    if (!o.ajustes.empty()) std::ofstream(pasta_ / "settings.json") << o.ajustes;
    porta_ = quarnet::platform::free_loopback_port();
    std::vector<std::string> amb;
    for (char** e = environ; *e; ++e) {
      const std::string s = *e;
      if (!s.starts_with("QUARNET_") && !s.starts_with("HOME=")) amb.push_back(s);
    }
    for (const auto& [k, v] : {std::pair<std::string, fs::path>{"HOME", pasta_},
                               {"XDG_STATE_HOME", pasta_},
                               {"QUARNET_SETTINGS", pasta_ / "settings.json"},
                               {"QUARNET_DB", banco},
                               {"QUARNET_DATA", dados}})
      amb.push_back(k + "=" + v.string());
    amb.push_back("QUARNET_WEB_EMBUTIDO=1");
    if (o.rede) {
      amb.push_back("QUARNET_REMOTO_TESTE=1");
      amb.push_back(std::string("QUARNET_REMOTO_TESTE_IP=") + kIpDaRede);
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
    const std::string saida = (pasta_ / "saida.txt").string();
    posix_spawn_file_actions_addopen(&fa, 1, saida.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&fa);
    // Asked again every 50 ms until it answers, for up to 60 s; a program that ended is not waited for.
    if (pid_ <= 0) return;
    const quarnet::testing::FimDoProcesso fim(pid_);
    const auto ate = Relogio::now() + std::chrono::seconds(60);
    while (Relogio::now() < ate && !(pronto_ = saude_ms() >= 0) && !fim.em(50)) {
    }
  }
  ~Programa() {
    if (pid_ > 0) quarnet::testing::parar_processo(pid_);
    std::error_code ec;
    fs::remove_all(pasta_, ec);
  }
  Programa(const Programa&) = delete;
  Programa& operator=(const Programa&) = delete;

  bool pronto() const { return pronto_; }
  int porta() const { return porta_; }
  pid_t pid() const { return pid_; }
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
    bench_http::prazo_de_leitura(fd, 10);
    const int st = bench_http::pedir(fd, bench_http::get("/api/health", porta_));
    ::close(fd);
    if (st != 200) return -1;
    return ms_desde(t0);
  }

  // A device logged in from `de` with the password remote access showed when it was switched on
  // through the local route (once a program): the session's token ("" when any step failed).
  std::string sessao_do_aparelho(SSL_CTX* ctx, const std::string& de = kIpDoAparelho) {
    if (senha_.empty()) senha_ = ligar_o_remoto();
    if (senha_.empty()) return "";
    const std::string corpo = R"({"senha": ")" + senha_ + R"(", "aparelho": "android"})";
    bench_http::Tls t(ctx, kIpDaRede, porta_, de);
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
  // Remote access switched on through the local route: the password its answer shows ("" when it
  // does not come).
  std::string ligar_o_remoto() const {
    const int fd = bench_http::conectar(porta_);
    if (fd < 0) return "";
    bench_http::prazo_de_leitura(fd, 30);
    const std::string ligar = "POST /api/remoto/ligar HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta_) +
                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!::send(fd, ligar.data(), ligar.size(), MSG_NOSIGNAL);
    std::string r;
    char b[8192];
    // The start of the password's text in the answer (npos until it has come whole).
    const auto inicio = [&r]() -> std::size_t {
      const auto i = r.find("\"senha\":");
      const auto abre = i == std::string::npos ? i : r.find('"', i + 8);
      return abre == std::string::npos || r.find('"', abre + 1) == std::string::npos ? std::string::npos
                                                                                     : abre + 1;
    };
    for (ssize_t n; inicio() == std::string::npos && (n = ::recv(fd, b, sizeof b, 0)) > 0;)
      r.append(b, static_cast<std::size_t>(n));
    ::close(fd);
    const auto i = inicio();
    return i == std::string::npos ? "" : r.substr(i, r.find('"', i) - i);
  }

  fs::path pasta_;
  int porta_ = 0;
  pid_t pid_ = 0;
  bool pronto_ = false;
  std::string senha_;
};

// The program a benchmark runs: the reference's when `base` (the environment variable `var_base`
// names it; empty when unset), else this build's (`var_agora`, or `padrao` beside this benchmark
// when that is unset or null).
inline std::string programa(bool base, const char* var_base, const char* var_agora, const char* padrao) {
  const char* v = std::getenv(base ? var_base : var_agora);
  if (v && *v) return v;
  if (base || !padrao) return "";
  return (fs::read_symlink("/proc/self/exe").parent_path() / padrao).string();
}

}  // namespace bench_programa
