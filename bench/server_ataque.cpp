// The local server under hostile local clients, seen over loopback: a new client's latency while
// 1,000 idle and 70 trickling connections are open; four floods of 1,000,000 headers (statuses and
// how much the process grows); a stop with 16 requests in flight (how many get their whole answer);
// the owner's new connections while sixteen clients (of this account or another) connect and close
// at once; a new connection's first answer while 64 kept-alive clients keep asking for a slow
// route (40 ms and 400 ms a request).
// Only the server's public interface is used, so the same file measures any transport.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cliente_http.hpp"
#include "memoria.hpp"
#include "quarnet/app/server/app.hpp"
#include "quarnet/app/server/servidor.hpp"
#include "servidor_no_fundo.hpp"

namespace {

using namespace quarnet::app::server;
using Relogio = std::chrono::steady_clock;
using bench_http::conectar;
using bench_http::get;
using bench_http::pedir;
using bench_http::prazo_de_leitura;
using bench_http::percentis;

double ms_desde(Relogio::time_point t0) { return std::chrono::duration<double, std::milli>(Relogio::now() - t0).count(); }

using bench::rss_mb;

// A private data folder and bank, and enough descriptors for a thousand connections at both ends.
struct Ambiente {
  Ambiente() : pasta("qn-bench-ataque") {
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 16384);
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  bench_http::PastaPrivada pasta;
};
Ambiente& ambiente() {
  static Ambiente a;
  return a;
}

// The program's server on a free port, in a thread, for one benchmark.
struct NoFundo {
  explicit NoFundo(Opcoes o = {}, std::optional<Prazos> prazos = std::nullopt) {
    ambiente();
    servidor = std::make_unique<Servidor>(create_app(std::move(o)));
    if (prazos) servidor->ouvinte().ajustar(*prazos);
    servidor->vincular(0);
    porta = servidor->porta();
    t = std::thread([this] { servidor->servir(); });
    while (!servidor->iniciado()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~NoFundo() { parar(); }
  void parar() {
    if (!t.joinable()) return;
    servidor->parar();
    t.join();
  }
  std::unique_ptr<Servidor> servidor;
  std::thread t;
  int porta = 0;
};

// 1,000 idle connections (opened, nothing sent) and 70 that trickle one header byte a second;
// then a new client asks GET /api/health 200 times on one kept-alive connection. The first answer
// is counted apart (a transport with a thread per connection makes it wait); a request not
// answered within 20 s is a failure.
void BM_SaudeComOciososELentos(benchmark::State& st) {
  for (auto _ : st) {
    NoFundo s;
    std::vector<int> abertas;
    for (int i = 0; i < 1000; ++i) {
      const int fd = conectar(s.porta);
      if (fd >= 0) abertas.push_back(fd);
    }
    std::vector<int> lentas;
    for (int i = 0; i < 70; ++i) {
      const int fd = conectar(s.porta);
      if (fd < 0) continue;
      const std::string inicio = "GET /api/health HTTP/1.1\r\nX-Lento: ";
      ::send(fd, inicio.data(), inicio.size(), MSG_NOSIGNAL);
      lentas.push_back(fd);
    }
    std::atomic<bool> fim{false};
    std::thread gotas([&] {
      while (!fim) {
        for (int fd : lentas) ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        for (int k = 0; k < 10 && !fim; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int fd = conectar(s.porta);
    prazo_de_leitura(fd, 20);
    const std::string texto = get("/api/health", s.porta);
    std::vector<double> ms;
    int falhas = 0;
    double primeira = 0;
    for (int i = 0; i < 200 && falhas == 0; ++i) {
      const auto t0 = Relogio::now();
      if (pedir(fd, texto) != 200) ++falhas;
      if (i == 0)
        primeira = ms_desde(t0);
      else
        ms.push_back(ms_desde(t0));
    }
    ::close(fd);
    fim = true;
    gotas.join();
    for (int a : abertas) ::close(a);
    for (int a : lentas) ::close(a);
    st.counters["primeira_ms"] = primeira;
    st.counters["falhas"] = falhas;
    percentis(st, ms, "ms");
  }
}
BENCHMARK(BM_SaudeComOciososELentos)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Four clients at once each send a GET with 1,000,000 headers (87 MiB). Counts the 431 answers and
// how far the process's resident memory rose above its size before the flood.
void BM_QuatroEnxurradasDeCabecalhos(benchmark::State& st) {
  std::string bloco;
  for (int i = 0; i < 1000; ++i) {
    char linha[96];
    std::snprintf(linha, sizeof(linha), "X-Enxurrada-%07d: valor-valor-valor-valor-valor-valor-valor-valor-x\r\n", i);
    bloco += linha;
  }
  for (auto _ : st) {
    NoFundo s;
    const int porta = s.porta;
    ::close(conectar(porta));
    const double antes = rss_mb();
    std::atomic<double> pico{antes};
    std::atomic<bool> fim{false};
    std::thread medidor([&] {
      while (!fim) {
        const double agora = rss_mb();
        if (agora > pico) pico = agora;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    std::atomic<int> recusados{0}, outros{0};
    const auto t0 = Relogio::now();
    std::vector<std::thread> clientes;
    for (int c = 0; c < 4; ++c)
      clientes.emplace_back([&] {
        const int fd = conectar(porta);
        prazo_de_leitura(fd, 60);
        std::atomic<bool> parar{false};
        std::thread envio([&] {
          const std::string inicio = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta) + "\r\n";
          ::send(fd, inicio.data(), inicio.size(), MSG_NOSIGNAL);
          for (int k = 0; k < 1000 && !parar; ++k)
            if (::send(fd, bloco.data(), bloco.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bloco.size())) return;
          ::send(fd, "\r\n", 2, MSG_NOSIGNAL);
        });
        std::string buf;
        char b[4096];
        while (buf.find("\r\n") == std::string::npos) {
          const ssize_t n = ::recv(fd, b, sizeof(b), 0);
          if (n <= 0) break;
          buf.append(b, static_cast<std::size_t>(n));
        }
        parar = true;
        ::shutdown(fd, SHUT_RDWR);
        envio.join();
        ::close(fd);
        (buf.size() > 12 && std::atoi(buf.c_str() + 9) == 431 ? recusados : outros)++;
      });
    for (auto& t : clientes) t.join();
    st.counters["segundos"] = ms_desde(t0) / 1000.0;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fim = true;
    medidor.join();
    st.counters["recusados_431"] = recusados.load();
    st.counters["outras_respostas"] = outros.load();
    st.counters["pico_acima_mb"] = pico.load() - antes;
    st.counters["depois_acima_mb"] = rss_mb() - antes;
  }
}
BENCHMARK(BM_QuatroEnxurradasDeCabecalhos)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// 64 kept-alive clients (as many as the server's workers) each ask for a route that takes
// `st.range(0)` ms, one request after another; meanwhile the owner opens a new connection every
// 50 ms for `GET /api/versao` (`st.range(1)` of them), timed from connect to the end of its answer. The
// figures are those times; `perdidas` counts the probes that got no answer within 20 s.
void BM_ConexaoNovaEntreClientesQueSeguemPedindo(benchmark::State& st) {
  const auto lenta = std::chrono::milliseconds(st.range(0));
  for (auto _ : st) {
    Opcoes o;
    o.da_mesma_conta = [lenta](const Pedido& p) {
      if (p.caminho == "/api/health") std::this_thread::sleep_for(lenta);
      return true;
    };
    NoFundo s(std::move(o));
    std::atomic<bool> fim{false};
    std::atomic<long> respondidos{0};
    std::vector<std::thread> clientes;
    for (int c = 0; c < 64; ++c)
      clientes.emplace_back([&] {
        const int fd = conectar(s.porta);
        prazo_de_leitura(fd, 30);
        const std::string texto = get("/api/health", s.porta);
        while (!fim && pedir(fd, texto) == 200) ++respondidos;
        ::close(fd);
      });
    const auto prazo = Relogio::now() + std::chrono::seconds(60);
    while (respondidos < 128 && Relogio::now() < prazo) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<double> ms;
    int perdidas = 0;
    for (int i = 0; i < st.range(1); ++i) {
      const auto t0 = Relogio::now();
      const int fd = conectar(s.porta);
      prazo_de_leitura(fd, 20);
      if (pedir(fd, get("/api/versao", s.porta)) == 200)
        ms.push_back(ms_desde(t0));
      else
        ++perdidas;
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    fim = true;
    for (auto& t : clientes) t.join();
    percentis(st, ms, "ms");
    st.counters["perdidas"] = perdidas;
    st.counters["pedidos_lentos"] = static_cast<double>(respondidos.load());
  }
}
BENCHMARK(BM_ConexaoNovaEntreClientesQueSeguemPedindo)
    ->Args({40, 200})
    ->Args({400, 20})
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// 16 clients each send a request that takes 300 ms to answer; 100 ms later the server is stopped
// (what SIGTERM does). Counts the requests that got their whole answer, and how long the stop took.
void BM_ParadaComDezesseisEmCurso(benchmark::State& st) {
  for (auto _ : st) {
    std::atomic<bool> devagar{false};
    Opcoes o;
    o.da_mesma_conta = [&](const Pedido&) {
      if (devagar) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return true;
    };
    NoFundo s(std::move(o));
    std::vector<int> fds;
    for (int c = 0; c < 16; ++c) {
      fds.push_back(conectar(s.porta));
      prazo_de_leitura(fds.back(), 10);
    }
    devagar = true;
    std::atomic<int> inteiras{0};
    std::vector<std::thread> clientes;
    for (int c = 0; c < 16; ++c)
      clientes.emplace_back([&, c] {
        if (pedir(fds[c], get("/api/health", s.porta)) == 200) ++inteiras;
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto t0 = Relogio::now();
    s.parar();
    st.counters["parada_ms"] = ms_desde(t0);
    for (auto& t : clientes) t.join();
    for (int fd : fds) ::close(fd);
    st.counters["respostas_inteiras_de_16"] = inteiras.load();
  }
}
BENCHMARK(BM_ParadaComDezesseisEmCurso)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Connections waiting in the accept queue of the loopback listener on `porta` (the kernel's table:
// for a listening socket the receive queue is that count); -1 when it cannot be read.
long fila_de_aceite(int porta) {
  std::ifstream f("/proc/net/tcp");
  std::string l;
  char alvo[16];
  std::snprintf(alvo, sizeof alvo, ":%04X", porta);
  std::getline(f, l);
  while (std::getline(f, l)) {
    std::istringstream in(l);
    std::string sl, local, remoto, estado, filas;
    if (!(in >> sl >> local >> remoto >> estado >> filas)) continue;
    if (estado != "0A" || local.size() < 5 || local.compare(local.size() - 5, 5, alvo) != 0) continue;
    return std::strtol(filas.c_str() + filas.find(':') + 1, nullptr, 16);
  }
  return -1;
}

// Sixteen threads connecting and closing to 127.0.0.1:porta, together at most `ritmo` connections
// a second (0: as fast as they can), until `fim`; `feitas` counts the connections made.
void conecta_e_fecha(int porta, long ritmo, const std::atomic<bool>& fim, std::atomic<long>& feitas) {
  std::vector<std::thread> clientes;
  for (int t = 0; t < 16; ++t)
    clientes.emplace_back([&, ritmo] {
      // Each thread paces its sixteenth of the rate.
      const auto passo = std::chrono::nanoseconds(ritmo > 0 ? 16'000'000'000L / ritmo : 0);
      auto proxima = Relogio::now();
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(porta));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      while (!fim) {
        if (ritmo > 0) {
          proxima += passo;
          std::this_thread::sleep_until(proxima);
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval um_s{1, 0};  // a connect the full queue holds back ends within a second
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &um_s, sizeof um_s);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) ++feitas;
        ::close(fd);
      }
    });
  for (auto& t : clientes) t.join();
}

// Sixteen threads connect and close at once, over and over, for 15 s, together at most
// `st.range(0)` connections a second (0: as fast as they can); with `st.range(1)` they run in a
// child process under another account (nobody; as root only), as another local user's program
// would. `st.range(2)` threads take connections off the listening socket (1: the single accepting
// thread of earlier builds, the reference). Meanwhile the owner opens a new connection every 20 ms
// and asks GET /api/health. The owner's latency from connect to answer (p50/p99/max), answers
// missing after 20 s, connections made per second, and the longest accept queue seen (sampled
// every 10 ms).
void BM_DonoDuranteConectaEFecha(benchmark::State& st) {
  const long ritmo = st.range(0);
  const bool outra_conta = st.range(1) != 0;
  Prazos prazos;
  prazos.aceitadores = static_cast<int>(st.range(2));
  if (outra_conta && ::geteuid() != 0) {
    st.SkipWithError("another account needs root");
    return;
  }
  for (auto _ : st) {
    NoFundo s({}, prazos);
    std::atomic<bool> fim{false};
    std::atomic<long> feitas{0};
    std::thread churn;
    pid_t filho = -1;
    int canal[2] = {-1, -1};
    if (outra_conta) {
      if (::pipe(canal) != 0) {
        st.SkipWithError("pipe");
        return;
      }
      filho = ::fork();
      if (filho == 0) {
        ::close(canal[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        std::atomic<bool> fim_filho{false};
        std::atomic<long> feitas_filho{0};
        std::thread relogio([&] {
          std::this_thread::sleep_for(std::chrono::seconds(15));
          fim_filho = true;
        });
        conecta_e_fecha(s.porta, ritmo, fim_filho, feitas_filho);
        relogio.join();
        const long n = feitas_filho.load();
        ::_exit(::write(canal[1], &n, sizeof n) == sizeof n ? 0 : 3);
      }
      ::close(canal[1]);
    } else {
      churn = std::thread([&] { conecta_e_fecha(s.porta, ritmo, fim, feitas); });
    }
    long fila_max = 0;
    std::thread amostras([&] {
      while (!fim) {
        fila_max = std::max(fila_max, fila_de_aceite(s.porta));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    const std::string texto = get("/api/health", s.porta);
    std::vector<double> ms;
    int falhas = 0;
    const auto t_inicio = Relogio::now();
    const auto ate = t_inicio + std::chrono::seconds(15);
    while (Relogio::now() < ate) {
      const auto t0 = Relogio::now();
      const int fd = conectar(s.porta);
      if (fd < 0) {
        ++falhas;
        continue;
      }
      prazo_de_leitura(fd, 20);
      if (pedir(fd, texto) != 200) ++falhas;
      ms.push_back(ms_desde(t0));
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double segundos = ms_desde(t_inicio) / 1000.0;
    fim = true;
    if (churn.joinable()) churn.join();
    if (filho > 0) {
      long n = 0;
      if (::read(canal[0], &n, sizeof n) == sizeof n) feitas = n;
      ::close(canal[0]);
      int estado = 0;
      ::waitpid(filho, &estado, 0);
    }
    amostras.join();
    st.counters["conexoes_s"] = static_cast<double>(feitas.load()) / segundos;
    st.counters["fila_max"] = static_cast<double>(fila_max);
    st.counters["falhas"] = falhas;
    st.counters["pedidos"] = static_cast<double>(ms.size());
    percentis(st, ms, "ms");
  }
}
BENCHMARK(BM_DonoDuranteConectaEFecha)
    ->ArgNames({"ritmo", "outra_conta", "aceitadores"})
    ->Args({300, 0, 3})
    ->Args({3000, 0, 3})
    ->Args({0, 0, 1})
    ->Args({0, 0, 3})
    ->Args({300, 1, 3})
    ->Args({0, 1, 3})
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
