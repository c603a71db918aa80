// A mining job as the factory wizard starts it with its defaults (every offered stage on, rigour
// "recomendado", target 100, continuous), on a long minute history: 2,000,000 generated M1 bars.
// The request goes through the server's own assembly (the funnel, the blocks, the constraints and
// the filters the start route would hand the job). Under the default gates a random walk banks
// no result, so its round never reaches its end; the first `batches` batches of the round's mining
// phase are measured and the job is then stopped (the same batches on any build: the seed is the
// iteration's). Wall time, CPU of the whole program (this process and the pool's workers, user and
// system), draws, and memory sampled every 100 ms: the largest process's peak resident size and the
// peak of the summed proportional set size of this process and its workers.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "bench_data.hpp"
#include "pool_cpu.hpp"
#include "readings.hpp"
#include "platform/memory.hpp"
#include "platform/process_pool.hpp"
#include "platform/system.hpp"
#include "quarnet/app/jobs/runner.hpp"
#include "quarnet/app/server/mineracao.hpp"
#include "quarnet/app/server/modelos.hpp"
#include "quarnet/app/server/validacao.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/funnel/stages.hpp"
#include "quarnet/factory/generate/parallel.hpp"
#include "quarnet/py/time.hpp"

namespace fs = std::filesystem;
namespace jb = quarnet::app::jobs;
namespace gen = quarnet::factory::generate;
using quarnet::py::Json;

namespace {

// 2,000,000 M1 bars in the terminal's export format (weekdays only; fixed seed), written once.
const fs::path& minute_file() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / "quarnet_bench_wizard_m1.csv";
    if (fs::exists(p) && fs::file_size(p) > 100'000'000) return p;
    quarnet::bench::write_export_walk(p, {2'000'000, 60 * quarnet::py::kNsPerSecond, {2019, 1, 1, 0, 0, 0, 0}, 77,
                                          0.00012, 0.02, 0.00004, 0.0006, 50, 200});
    return p;
  }();
  return path;
}

// The wizard's default request body (its configuration model's defaults, as it builds the body).
Json wizard_body() {
  Json checks = Json::array(), keys = Json::array();
  for (const auto& e : quarnet::factory::funnel::stage_catalogue()) {
    keys.push_back(e["key"]);
    if (e["oferta"] != "lista") continue;
    checks.push_back(Json{{"key", e["key"]}, {"on", true}, {"params", e.contains("params") ? e["params"] : Json::object()}});
  }
  Json b = Json::object();
  b["directions"] = Json::array({"both"});
  b["sl_mode"] = "atr";
  b["tp_mode"] = "rr";
  b["platform"] = "mt5_hedge";
  b["order_types"] = Json::array({"market"});
  b["sl_range"] = Json::array({1.5, 3});
  b["rr_range"] = Json::array({1.8, 2.2});
  b["bars_range"] = Json::array({48, 120});
  b["exit_bars_on"] = true;
  b["capital"] = 10000;
  b["sizing"] = "fixed";
  b["risk_pct"] = 1;
  b["risk_money"] = 100;
  b["lot"] = 0.01;
  b["max_lot"] = 5;
  b["floor_lot"] = 0;
  b["min_lot"] = 0.01;
  b["lot_step"] = 0.01;
  b["spread_points"] = 35;
  b["spread_source"] = "fixed";
  b["spread_mode"] = "sugerido";
  b["slippage_points"] = 3;
  b["commission_per_lot"] = 0;
  b["swap_long_points"] = 0;
  b["swap_short_points"] = 0;
  b["swap_3x_day"] = 3;
  b["swap_mode"] = "pontos";
  b["swap_on"] = false;
  b["min_stop_points"] = 0;
  b["trail_mode"] = "off";
  b["trail_range"] = Json::array({1, 3});
  b["be_mode"] = "off";
  b["be_buf_range"] = Json::array({0, 1});
  b["max_risk_money"] = 0;
  b["friday_close"] = false;
  b["friday_close_hour"] = 20;
  b["max_hold_days"] = 10;
  b["condicoes_range"] = Json::array({1, 2});
  b["checks"] = checks;
  b["rigor"] = "recomendado";
  b["etapas_do_catalogo"] = keys;
  b["filters"] = Json::array();
  b["medir_plato"] = true;
  b["refinar_top"] = 3;
  return Json{{"symbol", ""},         {"broker", ""},       {"timeframe", "M1"},  {"seed", 0},
              {"date_from", ""},      {"date_to", ""},      {"is_pct", 60},       {"oos2_pct", 20},
              {"wf_mode", "standard"}, {"preset", "todos"}, {"continuous", true}, {"target_results", 100},
              {"builder", b}};
}

using quarnet::bench::CpuSeconds;
using quarnet::bench::process_cpu;
using quarnet::bench::status_bytes;

// The program's pool, counting draws and stopping the job after its `limit`-th batch.
class CountingPool final : public jb::MiningPool {
 public:
  gen::MineResult mine(const quarnet::factory::data::OhlcvView& ohlcv, int64_t n, const gen::MineOptions& opt) override {
    auto r = jb::process_pool().mine(ohlcv, n, opt);
    draws += n;
    if (++batches >= limit && stop) stop();
    return r;
  }
  int64_t limit = 0;
  std::atomic<int64_t> batches{0}, draws{0};
  std::function<void()> stop;
};

void BM_WizardRoundLongMinute(benchmark::State& state) {
  const auto csv = minute_file().string();
  Json request = wizard_body();
  request["csv_path"] = csv;
  auto checked = quarnet::app::server::validar<quarnet::app::server::MineIn>(request);
  if (!checked.ok()) {
    state.SkipWithError("the wizard's request does not validate");
    return;
  }
  const quarnet::app::server::MineIn body = *checked.valor;
  int64_t iteration = 0;
  double wall = 0, cpu_user = 0, cpu_sys = 0, largest = 0, peak_pss = 0;
  int64_t draws = 0, batches = 0;
  for (auto _ : state) {
    std::string tmpl = (fs::temp_directory_path() / "bench-wizard-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());
    ::setenv("QUARNET_SETTINGS", (dir / "settings.json").c_str(), 1);
    const std::string db = (dir / "bank.db").string();
    int64_t run = 0;
    {
      // The factory's configuration as the start route stores it before the job begins.
      quarnet::factory::bank::Databank bank(db);
      run = bank.create_run("bench", "SYN", "M1");
      bank.set_run_config(run, Json{{"symbol", body.symbol},
                                    {"timeframe", body.timeframe},
                                    {"date_from", body.date_from},
                                    {"date_to", body.date_to},
                                    {"csv_path", csv},
                                    {"saved", body.as_dict()}});
    }
    auto m = quarnet::app::server::montar_mineracao(body, Json(nullptr));
    CountingPool pool;
    pool.limit = state.range(0);
    jb::JobRunner runner(db, quarnet::platform::system_clock());
    runner.use_pool(pool);
    jb::StartArgs a;
    a.run_id = run;
    a.csv_path = csv;
    a.seed = 7000 + iteration++ + state.range(1);
    a.funnel_cfg = m.funil;
    a.only = m.only;
    a.continuous = body.continuous;
    a.target_results = body.target_results;
    a.constraints = m.restricoes.empty() ? Json(nullptr) : m.restricoes;
    a.filters = m.filtros;
    a.window = std::make_pair(body.date_from, body.date_to);
    std::atomic<bool> done{false};
    std::map<pid_t, CpuSeconds> last_cpu;
    std::thread sampler([&] {
      while (!done) {
        std::vector<pid_t> pids = gen::pool_live_workers();
        pids.push_back(::getpid());
        double pss = 0;
        for (pid_t pid : pids) {
          pss += status_bytes(pid, "Pss", "/smaps_rollup");
          largest = std::max(largest, status_bytes(pid, "VmHWM"));
          if (pid != ::getpid()) {
            const auto c = process_cpu(pid);
            if (c.total() > 0) last_cpu[pid] = c;
          }
        }
        peak_pss = std::max(peak_pss, pss);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    const auto self0 = process_cpu(::getpid());
    std::map<pid_t, CpuSeconds> cpu0;
    for (pid_t pid : gen::pool_live_workers()) cpu0[pid] = process_cpu(pid);
    const auto t0 = std::chrono::steady_clock::now();
    auto job = runner.start(a);
    pool.stop = [&runner, id = job->id] { runner.stop(id); };
    auto t_report = t0;
    while (job->alive()) {
      const auto now = std::chrono::steady_clock::now();
      if (now - t_report > std::chrono::seconds(20)) {
        t_report = now;
        const Json d = job->as_dict();
        std::fprintf(stderr, "  %.0f s: phase %s, batches %lld, draws %lld, tier1 %s, results %s\n",
                     std::chrono::duration<double>(now - t0).count(), d["phase"].dump().c_str(),
                     static_cast<long long>(pool.batches.load()), static_cast<long long>(pool.draws.load()),
                     d["n_tier1"].dump().c_str(), d["n_results"].dump().c_str());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto t1 = std::chrono::steady_clock::now();
    done = true;
    sampler.join();
    // Workers' CPU: now for those alive, the sampler's last reading for those gone.
    for (pid_t pid : gen::pool_live_workers()) last_cpu[pid] = process_cpu(pid);
    const auto self1 = process_cpu(::getpid());
    const Json d = job->as_dict();
    std::fprintf(stderr, "  stopped: status %s (%s), phase %s, n_mined %s, n_tier1 %s, results %s, deaths %s\n",
                 d["status"].dump().c_str(), job->error.c_str(), d["phase"].dump().c_str(), d["n_mined"].dump().c_str(),
                 d["n_tier1"].dump().c_str(), d["n_results"].dump().c_str(), d["deaths"].dump().c_str());
    runner.shutdown();
    double wu = 0, ws = 0;
    for (const auto& [pid, c] : last_cpu) {
      const auto it = cpu0.find(pid);
      wu += c.user - (it == cpu0.end() ? 0 : it->second.user);
      ws += c.system - (it == cpu0.end() ? 0 : it->second.system);
    }
    cpu_user += wu + self1.user - self0.user;
    cpu_sys += ws + self1.system - self0.system;
    wall += std::chrono::duration<double>(t1 - t0).count();
    draws += pool.draws.load();
    batches += pool.batches.load();
    fs::remove_all(dir);
  }
  const double it = static_cast<double>(state.iterations());
  state.counters["wall_s"] = wall / it;
  state.counters["cpu_s"] = (cpu_user + cpu_sys) / it;
  state.counters["sys_share"] = cpu_sys / std::max(cpu_user + cpu_sys, 1e-9);
  state.counters["draws"] = static_cast<double>(draws) / it;
  state.counters["batches"] = static_cast<double>(batches) / it;
  state.counters["cpu_ms_per_draw"] = 1000.0 * (cpu_user + cpu_sys) / std::max<double>(static_cast<double>(draws), 1.0);
  state.counters["largest_peak_gb"] = largest / 1e9;
  state.counters["peak_pss_gb"] = peak_pss / 1e9;
  if (const auto load = quarnet::bench::load_1min()) state.counters["load1"] = *load;
  gen::reset_pool();
}
// Arguments: batches of the round measured, seed offset.
BENCHMARK(BM_WizardRoundLongMinute)
    ->ArgNames({"batches", "seed"})
    ->Args({150, 0})
    ->Args({150, 1})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // The program tunes its allocator before anything else; the pool's workers start from here.
  quarnet::platform::tune_allocator();
  return quarnet::bench::run_pool_benchmarks(argc, argv);
}
