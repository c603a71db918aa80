// The factory screens' polls over loopback on a bank of 200 factories and 100,000 strategies: the
// factory list (every 2.5 s), a difference save of the wizard (every 700 ms while editing), the
// status of a running mining job (polled by the mining screen) and a revalidated front-end file (304). Each iteration is one request on a kept-alive connection; the
// p95 of the iterations is reported beside the mean.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cliente_http.hpp"
#include "quarnet/app/jobs/runner.hpp"
#include "quarnet/app/server/app.hpp"
#include "quarnet/app/server/servidor.hpp"
#include "quarnet/factory/bank/store.hpp"

namespace {
namespace fs = std::filesystem;
using namespace quarnet::app::server;
using quarnet::factory::bank::Databank;
using Json = quarnet::py::Json;
using Relogio = std::chrono::steady_clock;

constexpr int FABRICAS = 200;
constexpr int POR_FABRICA = 500;

std::string banco() {
  static const std::string db = [] {
    std::string tmpl = (fs::temp_directory_path() / "bench-fabricas-XXXXXX").string();
    const char* d = ::mkdtemp(tmpl.data());
    const std::string p = (fs::path(d ? d : tmpl) / "databank.sqlite").string();
    Databank b(p);
    auto& con = b.con();
    con.execute("BEGIN");
    for (int f = 0; f < FABRICAS; ++f) {
      const Json saved = {{"symbol", "EURUSD"}, {"preset", "todos"}, {"builder", {{"lot", 0.01}, {"sizing", "fixed"}}}};
      const int64_t id = b.create_run("fabrica " + std::to_string(f), "EURUSD", "H1", Json{{"saved", saved}});
      for (int i = 0; i < POR_FABRICA; ++i)
        b.add_strategy(id, "h" + std::to_string(f) + "_" + std::to_string(i), Json{{"g", i}},
                       i % 10 == 0 ? "APROVADO" : "RESULTADO", Json{{"pf", 1.0 + i % 7 * 0.1}, {"n_trades", 40 + i % 50}});
    }
    con.commit();
    return p;
  }();
  return db;
}

// A runner whose jobs stay live in the mining phase, with the counters and tallies a job in the
// middle of its work has, until asked to stop: what the status poll reads, without mining.
class RunnerParado : public quarnet::app::jobs::JobRunner {
 public:
  using JobRunner::JobRunner;
  ~RunnerParado() override { shutdown(); }

  // Waits until `n` jobs have written their live record.
  void wait_mining(int n) {
    std::unique_lock<std::mutex> lk(mining_lock_);
    mining_cv_.wait(lk, [&] { return mining_ >= n; });
  }

 protected:
  void work(quarnet::app::jobs::Job& job, const quarnet::app::jobs::WorkerArgs&) override { esperar(job); }
  void work_two_phase(quarnet::app::jobs::Job& job, const quarnet::app::jobs::WorkerArgs&) override { esperar(job); }

 private:
  void esperar(quarnet::app::jobs::Job& job) {
    run_guarded(job, [&] {
      job.update([](quarnet::app::jobs::Job& j) {
        j.status = quarnet::app::jobs::JobStatus::Minerando;
        j.phase = quarnet::app::jobs::JobPhase::Minerando;
        j.n_mined = 123456;
        j.n_results = 321;
        j.batches = 617;
        for (int i = 0; i < 40; ++i) quarnet::app::jobs::bump(j.deaths, "motivo_" + std::to_string(i));
      });
      {
        std::lock_guard<std::mutex> lk(mining_lock_);
        ++mining_;
      }
      mining_cv_.notify_all();
      while (!job.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      job.update([](quarnet::app::jobs::Job& j) { j.status = quarnet::app::jobs::JobStatus::Pronto; });
    });
  }

  std::mutex mining_lock_;
  std::condition_variable mining_cv_;
  int mining_ = 0;
};

struct Servico {
  std::unique_ptr<Servidor> servidor;
  std::thread t;
  int fd = -1;
  explicit Servico(std::shared_ptr<quarnet::app::jobs::JobRunner> jobs = nullptr) {
    Opcoes o;
    o.database = banco();
    o.jobs = std::move(jobs);
    auto tabela = std::make_shared<Embutidas>();
    (*tabela)["/web/index.html"] = {std::string(20000, 'x'), "text/html; charset=utf-8"};
    o.embutidas = tabela;
    o.da_mesma_conta = [](const Pedido&) { return true; };
    servidor = std::make_unique<Servidor>(create_app(std::move(o)));
    servidor->vincular(0);
    t = std::thread([this] { servidor->servir(); });
    while (!servidor->iniciado()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fd = bench_http::conectar(servidor->porta());
  }
  ~Servico() {
    ::close(fd);
    servidor->parar();
    t.join();
  }
  int pedir(const std::string& texto) { return bench_http::pedir(fd, texto); }
  std::string cabeca(const std::string& metodo, const std::string& alvo) const {
    return metodo + " " + alvo + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(servidor->porta()) + "\r\n";
  }
};

// Runs `um` per iteration, timing each; reports p95 in milliseconds.
template <class F>
void medir(benchmark::State& state, F&& um) {
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Relogio::now();
    const int st = um();
    if (st != 200 && st != 304) state.SkipWithError("unexpected status");
    ms.push_back(std::chrono::duration<double, std::milli>(Relogio::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

void BM_ListaDeFabricas(benchmark::State& state) {
  Servico s;
  const std::string req = s.cabeca("GET", "/api/runs") + "\r\n";
  medir(state, [&] { return s.pedir(req); });
}
BENCHMARK(BM_ListaDeFabricas)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_SalvarDiferenca(benchmark::State& state) {
  Servico s;
  int seed = 0;
  medir(state, [&] {
    const std::string corpo = R"({"mudou": {"seed": )" + std::to_string(++seed) + R"(, "builder": {"lot": 0.02}}})";
    return s.pedir(s.cabeca("POST", "/api/runs/17/config") + "Content-Type: application/json\r\nContent-Length: " +
                   std::to_string(corpo.size()) + "\r\n\r\n" + corpo);
  });
}
BENCHMARK(BM_SalvarDiferenca)->Unit(benchmark::kMillisecond)->Iterations(300);

// Eight live jobs, polled in turn (each poll takes the job's lock and copies its record).
void BM_EstadoDoTrabalho(benchmark::State& state) {
  auto runner = std::make_shared<RunnerParado>(banco(), quarnet::platform::system_clock());
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) {
    quarnet::app::jobs::StartArgs a;
    a.run_id = i + 1;
    ids.push_back(runner->start(a)->id);
  }
  runner->wait_mining(static_cast<int>(ids.size()));
  Servico s(runner);
  std::size_t i = 0;
  medir(state, [&] { return s.pedir(s.cabeca("GET", "/api/jobs/" + ids[i++ % ids.size()]) + "\r\n"); });
  state.SetLabel("8 live jobs");
  runner->shutdown();
}
BENCHMARK(BM_EstadoDoTrabalho)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_Revalidar304(benchmark::State& state) {
  Servico s;
  const std::string tag = etag(std::string(20000, 'x'));
  const std::string req = s.cabeca("GET", "/web/index.html") + "If-None-Match: " + tag + "\r\n\r\n";
  medir(state, [&] { return s.pedir(req); });
}
BENCHMARK(BM_Revalidar304)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
