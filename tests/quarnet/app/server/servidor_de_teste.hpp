#pragma once
// A real server on a free loopback port, and a raw HTTP client that sends exactly the bytes a test
// asks for (repeated headers, odd hosts, no host at all).
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sockets.hpp"
#include "quarnet/app/app_fixture.hpp"
#include "quarnet/app/server/app.hpp"
#include "quarnet/app/server/servidor.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::app::server::teste {

struct Recebida {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> cabecalhos;
  std::string corpo;
  bool em_blocos = false;  // the body came chunked
  bool inteira = true;     // a chunked body came to its last chunk
  int blocos = 0;          // chunks with bytes in a chunked body
  std::optional<std::string> cabecalho(std::string_view nome) const {
    for (const auto& [k, v] : cabecalhos)
      if (strcasecmp(k.c_str(), std::string(nome).c_str()) == 0) return v;
    return std::nullopt;
  }
  py::Json json() const { return py::loads(corpo); }
};

// One answer taken from `buf`, which `ler` tops up (false: nothing more comes): the body by its
// Content-Length or its chunks (then `chunked` in the answer's `em_blocos`, and `inteira` false
// when the last chunk never came), none for `cabeca` (an answer to HEAD) or a 304. Status 0 when
// no head came.
template <class Ler>
Recebida ler_resposta(std::string& buf, Ler ler, bool cabeca) {
  Recebida r;
  std::size_t fim;
  while ((fim = buf.find("\r\n\r\n")) == std::string::npos)
    if (!ler()) return r;
  std::string topo = buf.substr(0, fim);
  buf.erase(0, fim + 4);
  std::size_t linha = topo.find("\r\n");
  r.status = std::atoi(topo.c_str() + 9);
  std::size_t tamanho = 0;
  bool blocos = false;
  while (linha != std::string::npos) {
    const std::size_t prox = topo.find("\r\n", linha + 2);
    const std::string l = topo.substr(linha + 2, prox == std::string::npos ? std::string::npos : prox - linha - 2);
    const auto dois = l.find(':');
    std::string k = l.substr(0, dois), v = l.substr(dois + 1);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    if (strcasecmp(k.c_str(), "content-length") == 0) tamanho = std::stoul(v);
    if (strcasecmp(k.c_str(), "transfer-encoding") == 0 && strcasecmp(v.c_str(), "chunked") == 0)
      blocos = true;
    r.cabecalhos.emplace_back(k, v);
    linha = prox;
  }
  if (cabeca || r.status == 304) return r;
  if (blocos) {
    r.em_blocos = true;
    r.inteira = false;
    for (;;) {
      std::size_t fim_da_linha;
      while ((fim_da_linha = buf.find("\r\n")) == std::string::npos)
        if (!ler()) return r;
      const std::size_t n = std::stoul(buf.substr(0, fim_da_linha), nullptr, 16);
      while (buf.size() < fim_da_linha + 2 + n + 2)
        if (!ler()) return r;
      r.corpo.append(buf, fim_da_linha + 2, n);
      ++r.blocos;
      buf.erase(0, fim_da_linha + 2 + n + 2);
      if (n == 0) {
        --r.blocos;
        r.inteira = true;
        return r;
      }
    }
  }
  while (buf.size() < tamanho)
    if (!ler()) break;
  r.corpo = buf.substr(0, tamanho);
  buf.erase(0, tamanho);
  return r;
}

// One answer read from the socket `fd` through `buf` (what came after it stays there).
inline Recebida ler_resposta_de(int fd, std::string& buf, bool cabeca = false) {
  return ler_resposta(
      buf,
      [fd, &buf] {
        char b[65536];
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0) return false;
        buf.append(b, static_cast<std::size_t>(n));
        return true;
      },
      cabeca);
}

// One TCP connection to ip:porta (IPv4), from the loopback address `de` when given; requests may be
// sent one after another (keep-alive).
class Conexao {
 public:
  explicit Conexao(int porta, const char* ip = "127.0.0.1", const char* de = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (de) {
      sockaddr_in b{};
      b.sin_family = AF_INET;
      ::inet_pton(AF_INET, de, &b.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&b), sizeof(b));
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(porta));
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~Conexao() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  int fd() const { return fd_; }
  bool enviar(const std::string& bytes) {
    std::size_t feito = 0;
    while (feito < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + feito, bytes.size() - feito, MSG_NOSIGNAL);
      if (n <= 0) return false;
      feito += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Reads one answer (body by Content-Length; `cabeca`: an answer to HEAD has no body).
  Recebida receber(bool cabeca = false) {
    return ler_resposta(buf_, [this] { return ler(); }, cabeca);
  }
  // True when the server closed the connection (within `ms`).
  bool fechada(int ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char c;
    // An orderly end or a reset: either way the server let the connection go.
    const ssize_t n = ::recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  bool ler() {
    char b[65536];
    const ssize_t n = ::recv(fd_, b, sizeof(b), 0);
    if (n <= 0) return false;
    buf_.append(b, static_cast<std::size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool ok_ = false;
  std::string buf_;
};

// Text of a request: method, target, headers (Host added unless `sem_host`), body.
inline std::string pedido_http(const std::string& metodo, const std::string& alvo, int porta,
                               std::vector<std::pair<std::string, std::string>> cab = {},
                               const std::string& corpo = "", bool sem_host = false) {
  std::string s = metodo + " " + alvo + " HTTP/1.1\r\n";
  if (!sem_host) s += "Host: 127.0.0.1:" + std::to_string(porta) + "\r\n";
  for (const auto& [k, v] : cab) s += k + ": " + v + "\r\n";
  if (!corpo.empty() || metodo == "POST" || metodo == "PUT") s += "Content-Length: " + std::to_string(corpo.size()) + "\r\n";
  return s + "\r\n" + corpo;
}

// Resident memory of this process, in bytes (the kernel's "VmRSS" line, in kB).
inline std::size_t memoria_residente() {
  std::ifstream f("/proc/self/status");
  std::string linha;
  while (std::getline(f, linha))
    if (linha.starts_with("VmRSS:")) return std::stoull(linha.substr(6)) * 1024;
  return 0;
}

// Start adjustment that drops the daily backup: it would race a test's own copies (a manual or
// pre-deletion copy of the same day may reuse it).
inline void sem_backup_diario(Aplicacao& app) {
  std::erase_if(app.subida(), [](const Passo& p) { return p.nome == "backup_diario"; });
}
// Neither the daily backup nor the Central's conversion at start: the bank file stays as the test
// made it (not even created when missing).
inline void sem_backup_nem_conversao(Aplicacao& app) {
  std::erase_if(app.subida(), [](const Passo& p) { return p.nome == "backup_diario" || p.nome == "central_em_copias"; });
}

// The program's server, serving on a free port in its own thread for the length of a test.
class ServidorDeTeste {
 public:
  // `ajustar` may change the application before it starts (drop a start step, say).
  // `prazos`: the listener's timings and caps (absent: the program's own).
  explicit ServidorDeTeste(Opcoes op = {}, const std::function<void(Aplicacao&)>& ajustar = {},
                           std::optional<Prazos> prazos = std::nullopt) {
    auto app = create_app(std::move(op));
    if (ajustar) ajustar(*app);
    servidor_ = std::make_unique<Servidor>(std::move(app));
    if (prazos) servidor_->ouvinte().ajustar(*prazos);
    // A port below the ephemeral range: tests open network listeners on the same port at other
    // loopback addresses, where a port the kernel hands out may be some client's end meanwhile.
    bool vinculado = false;
    for (int vez = 0; vez < 20 && !vinculado; ++vez) {
      try {
        servidor_->vincular(platform::free_loopback_port());
        vinculado = true;
      } catch (const std::exception&) {
        // taken between the draw and the bind: draw again
      }
    }
    if (!vinculado) servidor_->vincular(0);
    porta_ = servidor_->porta();
    thread_ = std::thread([this] { servidor_->servir(); });
    // A guard only: its start steps (the Central's conversion of a damaged bank among them) took over
    // a minute in a sanitizer build on a busy machine, and a test that went on before them raced them.
    const auto fim = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (!servidor_->iniciado() && std::chrono::steady_clock::now() < fim)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~ServidorDeTeste() { parar(); }
  void parar() {
    if (thread_.joinable()) {
      servidor_->parar();
      thread_.join();
    }
  }
  int porta() const { return porta_; }
  Servidor& servidor() { return *servidor_; }
  Aplicacao& app() { return servidor_->app(); }

  Recebida pedir(const std::string& metodo, const std::string& alvo,
                 std::vector<std::pair<std::string, std::string>> cab = {}, const std::string& corpo = "",
                 bool sem_host = false) {
    Conexao c(porta_);
    c.enviar(pedido_http(metodo, alvo, porta_, std::move(cab), corpo, sem_host));
    return c.receber(metodo == "HEAD");
  }
  Recebida get(const std::string& alvo) { return pedir("GET", alvo); }
  Recebida post_json(const std::string& alvo, const std::string& corpo) {
    return pedir("POST", alvo, {{"Content-Type", "application/json"}}, corpo);
  }

 private:
  std::unique_ptr<Servidor> servidor_;
  std::thread thread_;
  int porta_ = 0;
};

// `barras` hourly bars (400: a little over 16 days) of a slow wave with a faster ripple of phase
// `fase`, in the terminal's export layout, from 2020-01-01 00:00: crossings of a short average both
// ways.
inline void escrever_onda_h1(const std::string& caminho, int barras = 400, double fase = 0.0) {
  std::string texto = "<DATE>\t<TIME>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>\t<TICKVOL>\t<VOL>\t<SPREAD>\n";
  const auto t0 = std::chrono::sys_days(std::chrono::year(2020) / 1 / 1);
  double antes = 1.1;
  for (int k = 0; k < barras; ++k) {
    const std::chrono::year_month_day d(t0 + std::chrono::days(k / 24));
    const double c = 1.1 + 0.01 * std::sin(k / 6.0 + fase) + 0.002 * std::sin(k * 1.7);
    char linha[160];
    std::snprintf(linha, sizeof(linha), "%04d.%02u.%02u\t%02d:00:00\t%.5f\t%.5f\t%.5f\t%.5f\t5\t0\t2\n",
                  static_cast<int>(d.year()), static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()), k % 24,
                  antes, std::max(antes, c) + 0.001, std::min(antes, c) - 0.001, c);
    texto += linha;
    antes = c;
  }
  std::ofstream(caminho) << texto;
}

// A strategy that enters when the price crosses above its 10-bar average (stop 1.5, target 2.0,
// 20 bars at most).
inline factory::genome::GenomePtr cruzamento(const char* direcao = "long") {
  namespace gn = factory::genome;
  return gn::make_genome(gn::make_compare(gn::make_indicator("PRICE"), "CROSS_UP", gn::make_indicator("SMA", {10})),
                         direcao, 1.5, 2.0, 20);
}

}  // namespace quarnet::app::server::teste
