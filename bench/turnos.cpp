// Turns between connections: the wait of a new connection's first request (GET /api/versao)
// while kept-alive clients ask over and over for a route, beside those clients' own answers.
// Arg 0: 64 clients on the factories' list (30 factories); 1: 128 clients on it; 2: 64 clients on
// the settings, with a settings document of about 500 KB (each read at the bounds); 3: 64 clients on
// a slow route (the health check, held by the server's account check until the probes are done),
// as a long strategies list is slow.
//
// Probe p99 on a shared 16-core machine (load 26), this build against the one before fair turns
// and the settings kept ready: 64 clients on the list 27 ms (198 ms before), 128 clients 81 ms
// (688 ms), 64 clients on the settings 19 ms (8.4 s). 64 clients on the slow route: 3.3-4.3 ms, quiet
// and at load 14; the build whose next requests could hold every worker answered the probes only
// when the route did (998-999 ms when it took a second).
#include <benchmark/benchmark.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cliente_http.hpp"
#include "quarnet/app/server/app.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/settings/settings.hpp"
#include "quarnet/app/server/servidor.hpp"
#include "quarnet/app/server/trabalhadores.hpp"
#include "servidor_no_fundo.hpp"

namespace {

using namespace bench_http;
using Relogio = std::chrono::steady_clock;
using quarnet::py::Json;

double ms_desde(Relogio::time_point t) { return std::chrono::duration<double, std::milli>(Relogio::now() - t).count(); }

struct Servidor {
  PastaPrivada pasta{"bench-turnos"};
  std::unique_ptr<ServidorNoFundo> s;
  Servidor() {
    {
      quarnet::factory::bank::Databank b(std::getenv("QUARNET_DB"));
      for (int i = 0; i < 30; ++i) b.create_run("fabrica " + std::to_string(i), "EURUSD", "H1");
    }
    Json cores = Json::object();
    for (int i = 0; i < 4000; ++i) cores["ATIVO" + std::to_string(i)] = i % 16;
    Json patch = {{"asset_colors", cores}};
    for (int i = 0; i < 60; ++i) patch["extra_" + std::to_string(i)] = std::string(4000, 'x');
    quarnet::settings::save(patch);
    s = std::make_unique<ServidorNoFundo>(quarnet::app::server::Opcoes{});
  }
};

Servidor& servidor() {
  static Servidor s;
  return s;
}

// The same data served by a second server whose health check, while `segurar` is set, holds each
// request until it is cleared (60 s at most, a guard): a slow route, as long as the probes take.
struct Retencao {
  std::mutex mu;
  std::condition_variable cv;
  bool segurar = false;
  int segurados = 0;  // requests being held
};
Retencao& retencao() {
  static Retencao r;
  return r;
}

ServidorNoFundo& servidor_lento() {
  static ServidorNoFundo s = [] {
    servidor();
    quarnet::app::server::Opcoes o;
    o.da_mesma_conta = [](const quarnet::app::server::Pedido& p) {
      if (p.caminho != "/api/health") return true;
      Retencao& r = retencao();
      std::unique_lock g(r.mu);
      if (!r.segurar) return true;
      ++r.segurados;
      r.cv.notify_all();
      r.cv.wait_for(g, std::chrono::seconds(60), [&] { return !r.segurar; });
      --r.segurados;
      return true;
    };
    return ServidorNoFundo(std::move(o));
  }();
  return s;
}

void BM_PrimeiroPedidoEntreClientesMantidos(benchmark::State& st) {
  const bool lenta = st.range(0) == 3;
  const int porta = lenta ? servidor_lento().porta() : servidor().s->porta();
  const int n = st.range(0) == 1 ? 128 : 64;
  const std::string rota = st.range(0) == 2 ? "/api/settings" : lenta ? "/api/health" : "/api/runs";
  const std::string texto = get(rota, porta);
  const std::string sonda = get("/api/versao", porta);
  std::vector<double> esperas, dos_clientes;
  std::mutex mu;
  for (auto _ : st) {
    std::atomic<bool> parar{false};
    std::atomic<int> prontos{0};  // clients whose first request was answered (or that gave up)
    const auto pronto = [&prontos] {
      ++prontos;
      prontos.notify_all();
    };
    std::vector<std::thread> ts;
    const auto inicio = Relogio::now();
    for (int c = 0; c < n; ++c)
      ts.emplace_back([&] {
        const int fd = conectar(porta);
        std::vector<double> meus;
        bool primeiro = true;
        while (fd >= 0 && !parar && ms_desde(inicio) < 30000) {
          const auto t = Relogio::now();
          const bool ok = pedir(fd, texto) == 200;
          if (std::exchange(primeiro, false)) pronto();
          if (!ok) break;
          meus.push_back(ms_desde(t));
        }
        if (primeiro) pronto();
        if (fd >= 0) ::close(fd);
        std::lock_guard g(mu);
        dos_clientes.insert(dos_clientes.end(), meus.begin(), meus.end());
      });
    // The probes start once every client is connected and asking; on the slow route, once the
    // clients' requests hold as many workers as one route may.
    for (int v = prontos; v < n; v = prontos) prontos.wait(v);
    Retencao& r = retencao();
    if (lenta) {
      std::unique_lock g(r.mu);
      r.segurar = true;
      const int teto = quarnet::app::server::transporte::Trabalhadores::teto_por_rota(
          quarnet::app::server::TRABALHADORES);
      if (!r.cv.wait_for(g, std::chrono::seconds(30), [&] { return r.segurados >= std::min(n, teto); }))
        st.SkipWithError("the clients' next requests were not held");
    }
    for (int i = 0; i < 40; ++i) {
      const auto t = Relogio::now();
      const int fd = conectar(porta);
      if (fd < 0 || pedir(fd, sonda) != 200) st.SkipWithError("probe failed");
      esperas.push_back(ms_desde(t));
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    parar = true;
    if (lenta) {
      std::lock_guard g(r.mu);
      r.segurar = false;
      r.cv.notify_all();
    }
    for (auto& t : ts) t.join();
  }
  st.SetLabel(std::to_string(n) + " clients on " + rota);
  st.counters["respostas_mantidas"] = static_cast<double>(dos_clientes.size());
  std::vector<double> c = dos_clientes;
  std::sort(c.begin(), c.end());
  if (!c.empty()) st.counters["p50_cliente_ms"] = c[c.size() / 2];
  percentis(st, esperas, "sonda_ms");
}
BENCHMARK(BM_PrimeiroPedidoEntreClientesMantidos)
    ->DenseRange(0, 3)
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
