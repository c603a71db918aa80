#pragma once
// A plain loopback HTTP client for the server benchmarks: one connection, one request at a time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench_http {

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

// The p50, p99 and largest of `v` (sorted here) as counters named p50_<unit>, p99_<unit>, max_<unit>.
inline void percentis(benchmark::State& st, std::vector<double>& v, const char* unidade) {
  if (v.empty()) return;
  std::sort(v.begin(), v.end());
  st.counters[std::string("p50_") + unidade] = v[v.size() / 2];
  st.counters[std::string("p99_") + unidade] = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  st.counters[std::string("max_") + unidade] = v.back();
}

}  // namespace bench_http
