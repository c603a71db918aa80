#pragma once
// HTTP clients for the server benchmarks, one request at a time on a connection: plain over
// loopback, or over TLS from a loopback address of its own (a device).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench_http {

// Receiving on `fd` waits at most `s` seconds.
inline void prazo_de_leitura(int fd, int s) {
  timeval tv{s, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// A connection to 127.0.0.1:porta with Nagle off; -1 when it cannot be made.
inline int conectar(int porta) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int um = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &um, sizeof(um));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The text of a GET of `alvo` on 127.0.0.1:porta.
inline std::string get(const std::string& alvo, int porta) {
  return "GET " + alvo + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta) + "\r\n\r\n";
}

// Reads into `buf`, through `mais` (which appends what comes next, false when the connection
// fails), the body of the answer whose head ends at `fim` (the blank line's start): Content-Length
// bytes, or the chunks of a chunked body up to the last (header names in any case). False when the
// connection fails first.
template <class Mais>
bool ler_corpo_com(Mais&& mais, std::string& buf, std::size_t fim) {
  std::string cabeca = buf.substr(0, fim);
  std::transform(cabeca.begin(), cabeca.end(), cabeca.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::size_t tamanho = 0;
  if (auto i = cabeca.find("content-length: "); i != std::string::npos)
    tamanho = std::stoul(cabeca.substr(i + 16));
  if (cabeca.find("transfer-encoding: chunked") == std::string::npos) {
    while (buf.size() < fim + 4 + tamanho)
      if (!mais()) return false;
    return true;
  }
  for (std::size_t de = fim + 4;;) {
    std::size_t linha;
    while ((linha = buf.find("\r\n", de)) == std::string::npos)
      if (!mais()) return false;
    const std::size_t n = std::stoul(buf.substr(de, linha - de), nullptr, 16);
    while (buf.size() < linha + 2 + n + 2)
      if (!mais()) return false;
    de = linha + 2 + n + 2;
    if (n == 0) return true;
  }
}

// Reads one whole answer into `buf` through `mais`: its head (copied into `cabeca` when given),
// then its body. The status, or -1 when the connection fails first.
template <class Mais>
int ler_resposta_com(Mais&& mais, std::string& buf, std::string* cabeca = nullptr) {
  std::size_t fim;
  while ((fim = buf.find("\r\n\r\n")) == std::string::npos)
    if (!mais()) return -1;
  const int status = std::atoi(buf.c_str() + 9);
  if (cabeca) *cabeca = buf.substr(0, fim);
  return ler_corpo_com(mais, buf, fim) ? status : -1;
}

// The same off the socket `fd`.
inline bool ler_corpo(int fd, std::string& buf, std::size_t fim) {
  char b[65536];
  return ler_corpo_com(
      [&] {
        const ssize_t n = ::recv(fd, b, sizeof(b), 0);
        if (n <= 0) return false;
        buf.append(b, static_cast<std::size_t>(n));
        return true;
      },
      buf, fim);
}

// Sends one request and reads its whole answer (headers, then the body by its length or its
// chunks). Returns the status, -1 when the connection fails.
inline int pedir(int fd, const std::string& texto) {
  if (::send(fd, texto.data(), texto.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(texto.size())) return -1;
  std::string buf;
  char b[8192];
  std::size_t fim;
  while ((fim = buf.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, b, sizeof(b), 0);
    if (n <= 0) return -1;
    buf.append(b, static_cast<std::size_t>(n));
  }
  if (!ler_corpo(fd, buf, fim)) return -1;
  return std::atoi(buf.c_str() + 9);
}

// A client's connection, plain or over TLS; `pedir` sends one request and reads its whole answer
// (its head into `cabeca` when given): its status, -1 when the connection fails.
class Cliente {
 public:
  virtual ~Cliente() = default;
  virtual bool ok() const = 0;
  virtual int pedir(const std::string& texto, std::string* cabeca = nullptr) = 0;
};

// A plain connection to 127.0.0.1:porta; a read waits 60 s at most.
class Plano final : public Cliente {
 public:
  explicit Plano(int porta) : fd_(conectar(porta)) {
    if (fd_ >= 0) prazo_de_leitura(fd_, 60);
  }
  ~Plano() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Plano(const Plano&) = delete;
  Plano& operator=(const Plano&) = delete;
  bool ok() const override { return fd_ >= 0; }
  int pedir(const std::string& texto, std::string* = nullptr) override {
    return fd_ < 0 ? -1 : bench_http::pedir(fd_, texto);
  }

 private:
  int fd_;
};

// A TLS connection to ip:porta from the loopback address `de` (empty: the system's choice), its
// handshake done (no session resumption: every connection does a full handshake). `prazo_s`: the
// longest a read of the answer waits; `recepcao`: the socket's receive buffer (0: the system's).
class Tls final : public Cliente {
 public:
  Tls(SSL_CTX* ctx, const std::string& ip, int porta, const std::string& de = {}, int prazo_s = 60,
      int recepcao = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int um = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
    if (recepcao > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &recepcao, sizeof recepcao);
    prazo_de_leitura(fd_, prazo_s);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (!de.empty()) {
      ::inet_pton(AF_INET, de.c_str(), &a.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    a.sin_port = htons(static_cast<uint16_t>(porta));
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    ok_ = SSL_connect(ssl_) == 1;
  }
  ~Tls() override {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
  }
  Tls(const Tls&) = delete;
  Tls& operator=(const Tls&) = delete;

  bool ok() const override { return ok_; }
  SSL* ssl() const { return ssl_; }  // to read an answer another way
  // Sends `texto` whole; false when the connection fails.
  bool enviar(const std::string& texto) {
    return ok_ &&
           SSL_write(ssl_, texto.data(), static_cast<int>(texto.size())) == static_cast<int>(texto.size());
  }
  int pedir(const std::string& texto, std::string* cabeca = nullptr) override {
    if (!enviar(texto)) return -1;
    std::string buf;
    char b[16384];
    const auto mais = [&] {
      const int n = SSL_read(ssl_, b, sizeof b);
      if (n <= 0) return false;
      buf.append(b, static_cast<std::size_t>(n));
      return true;
    };
    return ler_resposta_com(mais, buf, cabeca);
  }

 private:
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  bool ok_ = false;
};

// The p50, p99 and largest of `v` (sorted here) as counters named p50_<unit>, p99_<unit>, max_<unit>.
inline void percentis(benchmark::State& st, std::vector<double>& v, const char* unidade) {
  if (v.empty()) return;
  std::sort(v.begin(), v.end());
  st.counters[std::string("p50_") + unidade] = v[v.size() / 2];
  st.counters[std::string("p99_") + unidade] = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  st.counters[std::string("max_") + unidade] = v.back();
}

}  // namespace bench_http
