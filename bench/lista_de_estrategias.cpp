// The strategies list of one factory of 50,000 strategies (rows of the size a few days of mining at
// the wizard's defaults leave: genome, metrics with every stage's figures, daily results, context),
// as the route answers a client that takes gzip: written as it is read and compressed piece by
// piece, beside the list read whole, turned into one value, written and then compressed (the
// landed path), in the same process. Each iteration takes another order column, the two paths
// taking the same ones. Reported: wall time per list, the peak memory each list added to the
// process (the resident peak, reset before each run through /proc/self/clear_refs, and the
// sampled peak of private memory, which leaves out the bank's mapped pages), and four lists at
// once on the new path (the slowest thread's wall time and the added peaks per list); and the
// plain list, as the route answers a client without gzip (its pieces handed on as they are
// written), beside its text made whole (the path before).
// QUARNET_BENCH_ESTRATEGIAS changes the factory's size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quarnet/app/server/app.hpp"
#include "quarnet/app/server/internos.hpp"
#include "quarnet/app/server/resultados.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/py/json.hpp"
#include "estrategias_de_bench.hpp"
#include "servidor_no_fundo.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quarnet::app::server;
using quarnet::py::Json;
using Relogio = std::chrono::steady_clock;

struct Banco {
  bench_http::PastaPrivada pasta{"qn-bench-lista"};
  std::string db;
  int64_t fabrica = 0;
  std::unique_ptr<Aplicacao> app;

  Banco() {
    const char* env = std::getenv("QUARNET_BENCH_ESTRATEGIAS");
    const int64_t n = env ? std::atoll(env) : 50000;
    db = (pasta.raiz / "databank.sqlite").string();
    fabrica = bench_lista::encher_fabrica(db, n);
    Opcoes o;
    o.database = db;
    o.da_mesma_conta = [](const Pedido&) { return true; };
    app = create_app(std::move(o));
  }
};

Banco& banco() {
  static Banco b;
  return b;
}

const char* ordem(int64_t i) {
  static const char* const ordens[] = {"retdd", "pf", "net", "n_trades"};
  return ordens[static_cast<std::size_t>(i) % 4];
}

// A field of /proc/self/status in kB.
double status_kb(const char* campo) {
  std::ifstream f("/proc/self/status");
  std::string linha;
  const std::string k = std::string(campo) + ":";
  while (std::getline(f, linha))
    if (linha.rfind(k, 0) == 0) return std::atof(linha.c_str() + k.size());
  return 0.0;
}

// The peak of the process's anonymous (private) resident memory while it lives, sampled: the
// resident peak also counts the bank's pages mapped from the page cache, which every list of the
// same bank shares.
class PicoAnonimo {
 public:
  PicoAnonimo() : base_(status_kb("RssAnon")), pico_(base_) {
    fio_ = std::thread([this] {
      while (!fim_.load()) {
        pico_ = std::max(pico_.load(), status_kb("RssAnon"));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~PicoAnonimo() { parar(); }
  // MB above the start.
  double parar() {
    if (fio_.joinable()) {
      fim_ = true;
      fio_.join();
    }
    return (pico_.load() - base_) / 1024.0;
  }

 private:
  double base_;
  std::atomic<double> pico_;
  std::atomic<bool> fim_{false};
  std::thread fio_;
};

// Resets the process's peak resident size to its current size; the resident size now.
double zerar_pico_mb() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_kb("VmRSS") / 1024.0;
}
double pico_mb() { return status_kb("VmHWM") / 1024.0; }

// The list as the route now answers a client that takes gzip.
std::size_t escrita_ao_ler(int64_t i) {
  auto& b = banco();
  return gzip_da_lista(*b.app, b.fabrica, "", ordem(i)).value().size();
}

// The list as the route answered it before: read whole, one value, its text, then compressed.
std::size_t de_uma_vez(int64_t i) {
  auto& b = banco();
  std::string texto = json_texto(test_lista_de_uma_vez(*b.app, b.fabrica, "", ordem(i)));
  return gzip_da_resposta(texto).value().size();
}

// The list as the route now answers a client without gzip: the first slice in the answer, the
// rest handed on as it is written (the transport's piece by piece, here only counted).
std::size_t plana_aos_pedacos(int64_t i) {
  auto& b = banco();
  Pedido p;
  p.metodo = "GET";
  p.caminho = "/api/runs/" + std::to_string(b.fabrica) + "/strategies";
  p.query = std::string("order_by=") + ordem(i);
  p.cabecalhos = {{"Host", "127.0.0.1:8770"}};
  p.cliente_ip = p.servidor_ip = "127.0.0.1";
  Resposta r = b.app->atender(p);
  std::size_t bytes = r.corpo.size();
  if (r.resto_do_corpo)
    r.resto_do_corpo([&bytes](std::string&& t) {
      bytes += t.size();
      return true;
    });
  return bytes;
}

// The list as the route answered a client without gzip before: its text whole.
std::size_t plana_inteira(int64_t i) {
  auto& b = banco();
  return texto_da_lista(*b.app, b.fabrica, "", ordem(i)).size();
}

template <class F>
void medir(benchmark::State& state, F&& lista) {
  banco();
  int64_t i = 0;
  double ms = 0, mb = 0, anon = 0, bytes = 0;
  for (auto _ : state) {
    const double antes = zerar_pico_mb();
    PicoAnonimo privada;
    const auto t0 = Relogio::now();
    bytes = static_cast<double>(lista(i++));
    ms += std::chrono::duration<double, std::milli>(Relogio::now() - t0).count();
    anon = std::max(anon, privada.parar());
    mb = std::max(mb, pico_mb() - antes);
  }
  state.counters["ms_por_lista"] = ms / static_cast<double>(std::max<int64_t>(1, i));
  state.counters["pico_mb_por_lista"] = mb;
  state.counters["pico_privado_mb_por_lista"] = anon;
  state.counters["gzip_mb"] = bytes / 1e6;
}

// The same measures of the plain list; "mb" counts the text.
template <class F>
void medir_plana(benchmark::State& state, F&& lista) {
  medir(state, lista);
  state.counters["mb"] = state.counters["gzip_mb"];
  state.counters.erase("gzip_mb");
}

void BM_ListaEscritaAoLer(benchmark::State& state) { medir(state, escrita_ao_ler); }
void BM_ListaDeUmaVez(benchmark::State& state) { medir(state, de_uma_vez); }
void BM_ListaPlanaAosPedacos(benchmark::State& state) { medir_plana(state, plana_aos_pedacos); }
void BM_ListaPlanaInteira(benchmark::State& state) { medir_plana(state, plana_inteira); }

// Four lists at once on the new path, each on its own order column.
void BM_QuatroListasAoMesmoTempo(benchmark::State& state) {
  banco();
  int64_t volta = 0;
  double pior_ms = 0, mb = 0, anon = 0;
  for (auto _ : state) {
    const double antes = zerar_pico_mb();
    PicoAnonimo privada;
    std::vector<std::thread> fios;
    std::vector<double> ms(4, 0.0);
    for (int k = 0; k < 4; ++k)
      fios.emplace_back([&, k] {
        const auto t0 = Relogio::now();
        escrita_ao_ler(volta + k);
        ms[static_cast<std::size_t>(k)] = std::chrono::duration<double, std::milli>(Relogio::now() - t0).count();
      });
    for (auto& f : fios) f.join();
    ++volta;
    for (double x : ms) pior_ms = std::max(pior_ms, x);
    anon = std::max(anon, privada.parar() / 4.0);
    mb = std::max(mb, (pico_mb() - antes) / 4.0);
  }
  state.counters["pior_ms_por_lista"] = pior_ms;
  state.counters["pico_mb_por_lista"] = mb;
  state.counters["pico_privado_mb_por_lista"] = anon;
}

}  // namespace

BENCHMARK(BM_ListaEscritaAoLer)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_ListaDeUmaVez)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_ListaPlanaAosPedacos)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_ListaPlanaInteira)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_QuatroListasAoMesmoTempo)->Unit(benchmark::kMillisecond)->Iterations(3);
