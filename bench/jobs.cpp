// Background jobs: one two-phase round on 100,000 generated H1 bars (target 20, every registered
// stage), with the time per batch, per banked result and per phase-two candidate; and the cost of a
// job's dictionary form with a full round record, as the screens poll it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/process_pool.hpp"
#include "quarnet/app/jobs/runner.hpp"
#include "quarnet/factory/mining/rodada.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/py/time.hpp"

namespace fs = std::filesystem;
namespace jb = quarnet::app::jobs;
using quarnet::py::Json;

namespace {

const fs::path& h1_file() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / "quarnet_bench_jobs_h1.csv";
    std::ofstream out(p, std::ios::binary);
    out << "<DATE>\t<TIME>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>\t<TICKVOL>\t<VOL>\t<SPREAD>\r\n";
    std::mt19937_64 rng(42);
    std::normal_distribution<double> z(0.0, 1.0);
    double p0 = 1.10000, vol = 0.0011;
    quarnet::py::TimeNs t = quarnet::py::ns_from_civil({2008, 1, 1, 0, 0, 0, 0});
    char line[160];
    for (int i = 0; i < 100'000;) {
      if (quarnet::py::weekday(t) < 5) {
        const auto c = quarnet::py::civil_from_ns(t);
        vol = std::clamp(vol * std::exp(0.05 * z(rng)), 0.0004, 0.004);
        const double cl = p0 + vol * z(rng);
        const double wick = std::abs(vol * 0.6 * z(rng));
        const int n = std::snprintf(line, sizeof line,
                                    "%04d.%02d.%02d\t%02d:%02d:%02d\t%.5f\t%.5f\t%.5f\t%.5f\t%d\t0\t%d\r\n",
                                    c.year, c.month, c.day, c.hour, c.minute, c.second, p0,
                                    std::max(p0, cl) + wick, std::min(p0, cl) - wick, cl,
                                    static_cast<int>(500 + rng() % 1000), static_cast<int>(8 + rng() % 8));
        out.write(line, n);
        p0 = cl;
        ++i;
      }
      t += quarnet::py::kNsPerHour;
    }
    return p;
  }();
  return path;
}

struct Folder {
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "bench-jobs-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
    ::setenv("QUARNET_SETTINGS", (path / "settings.json").c_str(), 1);
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

// The program's pool, timed: what the mining phase spends outside it is the job's own work
// (the second-tier run of each survivor, its measures, the bank writes and the bookkeeping).
class TimedPool final : public jb::MiningPool {
 public:
  quarnet::factory::generate::MineResult mine(const quarnet::factory::data::OhlcvView& ohlcv, int64_t n,
                                              const quarnet::factory::generate::MineOptions& opt) override {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = jb::process_pool().mine(ohlcv, n, opt);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r;
  }
  double seconds = 0;
};

// One round of a fresh factory, seeds varied per iteration. The phase change is seen by a poller;
// progress goes to stderr every 15 s so that a slow machine shows where the round is.
void BM_Round(benchmark::State& state) {
  const auto csv = h1_file().string();
  int64_t iteration = 0;
  double mining_s = 0, phase2_s = 0, batches = 0, banked = 0, candidates = 0, pool_s = 0;
  for (auto _ : state) {
    Folder f;
    const auto db = (f.path / "bank.db").string();
    int64_t run;
    {
      quarnet::factory::bank::Databank b(db);
      run = b.create_run("bench", "SYN", "H1");
    }
    TimedPool pool;
    jb::JobRunner runner(db);
    runner.use_pool(pool);
    jb::StartArgs a;
    a.run_id = run;
    a.csv_path = csv;
    a.seed = 1000 + iteration++;
    // The generated series is a random walk: under the default gates no strategy of it is a result
    // (the round never ends) and every candidate dies in the first stage. The pass thresholds are
    // opened, so that the target's results are banked and each candidate runs every stage; the
    // work of a stage (its simulations, re-runs and windows) does not depend on them.
    auto cfg = std::make_shared<quarnet::factory::funnel::FunnelConfig>();
    auto& g = cfg->gates;
    g.min_pf_is = g.min_pf_oos = g.min_pf = 0.0;
    g.require_oos_positive = false;
    g.min_retdd = g.mc_min_retdd = -1e9;
    g.max_consec_losses = 1'000'000;
    g.stab_survival_pct = g.mc_profitable_pct = g.mc_retdd_vs_orig_pct = g.rob_survival_pct = 0.0;
    g.mc_ruin_pct = 100.0;
    g.mtf_min_profitable = 0;
    g.wf_min_cells_pct = g.wfm_pct_profitable_runs = 0.0;
    g.wfm_max_profit_run = 100.0;
    g.wfm_max_dd_run = 1e9;
    g.cen_sem_melhores = false;  // a random walk's strategy loses without its best trades
    a.funnel_cfg = cfg;
    a.target_results = state.range(0);
    a.continuous = false;
    const auto t0 = std::chrono::steady_clock::now();
    auto job = runner.start(a);
    auto t_phase2 = t0;
    auto t_report = t0;
    while (job->alive()) {
      const auto now = std::chrono::steady_clock::now();
      const Json d = job->as_dict();
      if (t_phase2 == t0 && d["phase"] == "robustez") t_phase2 = now;
      if (now - t_report > std::chrono::seconds(15)) {
        t_report = now;
        std::fprintf(stderr, "  %.0f s: phase %s, batches %s, results %s, cycle %s\n",
                     std::chrono::duration<double>(now - t0).count(), d["phase"].dump().c_str(),
                     d["batches"].dump().c_str(), d["n_results"].dump().c_str(), d["cycle"].dump().c_str());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto t1 = std::chrono::steady_clock::now();
    runner.shutdown();
    if (job->status != "pronto") state.SkipWithError(job->error.c_str());
    std::fprintf(stderr, "  round of %lld: deaths %s, approved %lld, skipped %lld\n",
                 static_cast<long long>(a.target_results), job->as_dict()["deaths"].dump().c_str(),
                 static_cast<long long>(job->n_approved), static_cast<long long>(job->n_skipped));
    if (t_phase2 == t0) t_phase2 = t1;
    mining_s += std::chrono::duration<double>(t_phase2 - t0).count();
    phase2_s += std::chrono::duration<double>(t1 - t_phase2).count();
    batches += static_cast<double>(job->batches);
    banked += static_cast<double>(job->n_checked);
    candidates += static_cast<double>(job->n_checked);
    pool_s += pool.seconds;
  }
  const double round_s = mining_s + phase2_s;
  state.counters["round_s"] = round_s / static_cast<double>(state.iterations());
  state.counters["pool_s"] = pool_s / static_cast<double>(state.iterations());
  // The mining phase outside the pool: an upper bound of the job's own overhead.
  state.counters["overhead_share"] = (mining_s - pool_s) / std::max(round_s, 1e-9);
  state.counters["s_per_batch"] = mining_s / std::max(batches, 1.0);
  state.counters["s_per_banked_result"] = mining_s / std::max(banked, 1.0);
  state.counters["s_per_phase2_candidate"] = phase2_s / std::max(candidates, 1.0);
  state.counters["phase2_s"] = phase2_s / static_cast<double>(state.iterations());
}
// Target 20: the round of the figures; target 100: a phase two of 100 candidates.
BENCHMARK(BM_Round)->Arg(20)->Arg(100)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// as_dict with a round record holding every cut, death and stage, a stop report and deaths.
void BM_AsDictFullRound(benchmark::State& state) {
  Folder f;
  jb::Job job("0123456789ab", 1);
  job.started_at = 1.0;
  std::vector<std::string> etapas;
  for (const auto& s : quarnet::factory::funnel::registered_stages()) etapas.push_back(s);
  job.rodada = quarnet::factory::mining::rodada::rodada_nova(3, 100, etapas, 1.0);
  Json mortes = Json::object();
  for (std::size_t i = 0; i < etapas.size(); ++i) mortes[etapas[i]] = static_cast<int64_t>(i * 7 + 1);
  job.rodada["mortes"] = mortes;
  job.deaths = mortes;
  job.cycle =
      Json{{"candidatas", 100}, {"deaths", mortes}, {"approved", 3}, {"stage", "oos2"}, {"alive", 40}};
  job.tier1_stats = Json{{"tried", 100000}, {"no_trades", 40000}, {"low_pf", 30000},
                         {"low_net", 100},  {"fora_banda", 9000}, {"sem_vizinho", 0}};
  job.stages = etapas;
  for (auto _ : state) {
    auto d = job.as_dict();
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_AsDictFullRound)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  quarnet::platform::run_worker_if_requested(argc, argv);  // the mining pool's workers are this program
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
