// The doctor's pre-flight on one core: measuring a 2,000,000-row minute file cold (beside reading
// the file alone), another window of a parsed file, a window already measured, and the eleven rules.
// Resident memory with two parsed files is reported as a counter.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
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
      const auto d = data::asset_dir(simbolo, "Bench", raiz);
      fs::create_directories(d);
      std::ofstream out(d / "M1.csv");
      out << "<DATE>\t<TIME>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>\t<TICKVOL>\t<VOL>\t<SPREAD>\n";
      int64_t minuto = 0;  // minutes since 2019-01-07 00:00, a Monday; weekends skipped
      double c = 1.1;
      char linha[160];
      for (int64_t i = 0; i < LINHAS; ++i, ++minuto) {
        if ((minuto / 1440) % 7 == 5) minuto += 2 * 1440;
        c += ((i * 7919) % 13 - 6) * 0.00001;
        const int64_t dia = minuto / 1440;
        const auto civil = quarnet::py::civil_from_ns(*quarnet::py::parse_iso("2019-01-07T00:00:00") +
                                                      dia * 86'400 * quarnet::py::kNsPerSecond);
        std::snprintf(linha, sizeof linha, "%04d.%02d.%02d\t%02d:%02d:00\t%.5f\t%.5f\t%.5f\t%.5f\t1\t0\t%d\n",
                      static_cast<int>(civil.year), static_cast<int>(civil.month), static_cast<int>(civil.day),
                      static_cast<int>(minuto % 1440 / 60), static_cast<int>(minuto % 60), c, c + 0.0002, c - 0.0002, c,
                      static_cast<int>(8 + i % 5));
        out << linha;
      }
    }
    return raiz;
  }();
  // The two files take about 150 MB: removed when the program ends.
  static const struct Apagar {
    ~Apagar() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } apagar;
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
    char de[16];
    std::snprintf(de, sizeof de, "2020-01-%02d", 1 + dia++ % 28);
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
