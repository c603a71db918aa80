// The doctor's pre-flight on one core: measuring a 2,000,000-row minute file cold (beside reading
// the file alone), another window of a parsed file, a window already measured, and the eleven rules.
// Resident memory with two parsed files is reported as a counter.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/factory/data/series.hpp"
#include "quarnet/factory/medico/medidas.hpp"
#include "quarnet/factory/medico/prevoo.hpp"
#include "quarnet/py/time.hpp"

namespace {

namespace fs = std::filesystem;
namespace md = quarnet::factory::medico;
namespace data = quarnet::factory::data;

constexpr int LINHAS = 2'000'000;

// A data folder with two assets of LINHAS minute bars each (weekdays only), written once.
const fs::path& pasta() {
  static const fs::path p = [] {
    char modelo[] = "/tmp/qn-bench-medico-XXXXXX";
    const fs::path raiz = ::mkdtemp(modelo);
    ::setenv("QUARNET_DATA", raiz.c_str(), 1);
    for (const char* simbolo : {"EURUSD", "GBPUSD"}) {
      data::Ohlcv o;
      o.time.emplace();
      o.spread.emplace();
      o.reserve(LINHAS);
      int64_t t = *quarnet::py::parse_iso("2019-01-07T00:00:00");
      double c = 1.1;
      for (int i = 0; i < LINHAS; ++i) {
        if (((t / (86'400 * quarnet::py::kNsPerSecond)) + 4) % 7 >= 5) t += 2 * 86'400 * quarnet::py::kNsPerSecond;
        c += ((i * 7919) % 13 - 6) * 0.00001;
        o.open.push_back(c);
        o.high.push_back(c + 0.0002);
        o.low.push_back(c - 0.0002);
        o.close.push_back(c);
        o.volume.push_back(1);
        o.spread->push_back(8 + i % 5);
        o.time->push_back(t);
        t += quarnet::py::kNsPerMinute;
      }
      const auto d = data::asset_dir(simbolo, "Bench", raiz);
      fs::create_directories(d);
      data::write_ohlcv(o, d / "M1.csv");
    }
    return raiz;
  }();
  return p;
}

long rss_kb() {
  std::ifstream f("/proc/self/status");
  std::string linha;
  while (std::getline(f, linha)) {
    if (linha.rfind("VmRSS:", 0) == 0) return std::stol(linha.substr(6));
  }
  return 0;
}

// Reference: the minute file read alone.
void BM_LerArquivo(benchmark::State& state) {
  const auto arq = data::asset_dir("EURUSD", "Bench", pasta()) / "M1.csv";
  for (auto _ : state) benchmark::DoNotOptimize(data::load_series(arq));
}
BENCHMARK(BM_LerArquivo)->Unit(benchmark::kMillisecond)->Iterations(3);

// Cold: a new file version each time, so the file is parsed and measured again.
void BM_MedirFrio(benchmark::State& state) {
  const auto arq = data::asset_dir("EURUSD", "Bench", pasta()) / "M1.csv";
  for (auto _ : state) {
    state.PauseTiming();
    fs::last_write_time(arq, fs::last_write_time(arq) + std::chrono::seconds(1));
    state.ResumeTiming();
    benchmark::DoNotOptimize(md::medir("EURUSD", "Bench", "M15", "", ""));
  }
}
BENCHMARK(BM_MedirFrio)->Unit(benchmark::kMillisecond)->Iterations(3);

// Another window of a parsed file: a new window text each time.
void BM_OutraJanela(benchmark::State& state) {
  md::medir("GBPUSD", "Bench");
  int dia = 1;
  for (auto _ : state) {
    const std::string de = "2020-01-" + std::to_string(1 + dia++ % 28);
    benchmark::DoNotOptimize(md::medir("GBPUSD", "Bench", "M15", de, "2021-06-30"));
  }
  state.counters["rss_mb_dois_arquivos"] = static_cast<double>(rss_kb()) / 1024.0;
}
BENCHMARK(BM_OutraJanela)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_JanelaMedida(benchmark::State& state) {
  md::medir("GBPUSD", "Bench", "M15", "2020-02-01", "2020-12-31");
  for (auto _ : state) benchmark::DoNotOptimize(md::medir("GBPUSD", "Bench", "H1", "2020-02-01", "2020-12-31"));
}
BENCHMARK(BM_JanelaMedida)->Unit(benchmark::kMicrosecond);

void BM_RegrasPrevoo(benchmark::State& state) {
  md::Medidas m;
  m.symbol = "EURUSD";
  m.tf = "M15";
  m.tfs = {{"M5", 60000, 6000, 30, 15}, {"M15", 20000, 2000, 60, 15}, {"M30", 10000, 1000, 90, 15},
           {"H1", 5000, 500, 300, 15}};
  for (int h = 0; h < 24; ++h) m.amp_por_hora[h] = h >= 8 && h < 14 ? 0.3 : 0.05;
  m.spec = quarnet::py::Json{{"tick_size", 0.00001}, {"point_value", 100000.0}, {"min_lot", 0.01},
                             {"swap_long", 2.0}, {"swap_short", -7.0}};
  const auto b = quarnet::py::Json::parse(R"({"sl_mode": "pips", "sl_range": [200, 400], "spread_points": 40,
      "filters": [{"metric": "n_trades", "value": 200}, {"metric": "trades_per_month", "value": 8}],
      "sel_min": 0.0005, "sel_max": 0.001, "max_hold_days": 10})");
  for (auto _ : state) benchmark::DoNotOptimize(md::regras_prevoo(b, m));
}
BENCHMARK(BM_RegrasPrevoo)->Unit(benchmark::kMicrosecond);

}  // namespace
