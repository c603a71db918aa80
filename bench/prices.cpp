// Price files: reading a multi-year M1 export and resampling it.
//   bench_prices --benchmark_filter=...
// The input is generated once into the temporary folder: 2,000,000 M1 bars in the terminal's export
// layout (tab-separated, <DATE> <TIME> ... <SPREAD>, dates 2024.01.02; 122.5 MB).
//
// Reference in the same run: BM_pandas_read_csv_mt5_m1 times pandas 1.5.3 (read_csv, then
// to_datetime of date + time with the format) inside /usr/bin/python3 on the same file.
// Figures on the shared 16-processor build machine (Debian 12, g++ 12, Release), wall time; the
// machine's load average is given because the reader's pieces run on every processor while pandas
// uses one, so other work on the machine narrows the gap:
//   load 17:  read_ohlcv 86 ms, pandas 2,369 ms (27.5x; means of 3 repetitions)
//   load 25:  read_ohlcv 159 ms, pandas 2,556 ms (16.1x)
//   load 39:  read_ohlcv 208 ms, pandas 2,085 ms (10.0x)
// Per read: about 0.56 s of processor time in all threads (0.37 s user, 0.19 s system).
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/factory/data/resample.hpp"
#include "quarnet/py/time.hpp"

namespace fs = std::filesystem;
using namespace quarnet::factory::data;

namespace {

constexpr std::size_t kRows = 2'000'000;

const fs::path& mt5_file() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / "quarnet_bench_prices_mt5_m1.csv";
    if (fs::exists(p) && fs::file_size(p) > 100'000'000) return p;
    std::ofstream out(p, std::ios::binary);
    out << "<DATE>\t<TIME>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>\t<TICKVOL>\t<VOL>\t<SPREAD>\r\n";
    std::mt19937_64 rng(7);
    std::normal_distribution<double> step(0.0, 0.00012);
    double price = 1.10000;
    quarnet::py::TimeNs t = quarnet::py::ns_from_civil({2019, 1, 1, 0, 0, 0, 0});
    char line[160];
    for (std::size_t i = 0; i < kRows; ++i) {
      auto c = quarnet::py::civil_from_ns(t);
      double o = price;
      double cl = o + step(rng);
      double hi = std::max(o, cl) + std::abs(step(rng)) * 0.5;
      double lo = std::min(o, cl) - std::abs(step(rng)) * 0.5;
      int n = std::snprintf(line, sizeof line, "%04d.%02d.%02d\t%02d:%02d:%02d\t%.5f\t%.5f\t%.5f\t%.5f\t%d\t0\t%d\r\n",
                            c.year, c.month, c.day, c.hour, c.minute, c.second, o, hi, lo, cl,
                            static_cast<int>(20 + rng() % 200), static_cast<int>(rng() % 30));
      out.write(line, n);
      price = cl;
      t += quarnet::py::kNsPerMinute;
      // Skip weekends the way a market does.
      if (quarnet::py::weekday(t) == 5) t += 2 * quarnet::py::kNsPerDay;
    }
    return p;
  }();
  return path;
}

void BM_read_ohlcv_mt5_m1(benchmark::State& state) {
  const auto& p = mt5_file();
  for (auto _ : state) {
    Ohlcv s = read_ohlcv(p);
    benchmark::DoNotOptimize(s.close.data());
    if (s.size() != kRows) state.SkipWithError("wrong row count");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(p)));
  state.counters["rows"] = static_cast<double>(kRows);
}
BENCHMARK(BM_read_ohlcv_mt5_m1)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The reference: pandas reading the same file (read_csv, then to_datetime of date and time with the
// format), timed inside the Python process so that starting the interpreter is not counted.
void BM_pandas_read_csv_mt5_m1(benchmark::State& state) {
  const auto& p = mt5_file();
  const std::string script =
      "import sys, time, pandas as pd\n"
      "t0 = time.perf_counter()\n"
      "df = pd.read_csv(sys.argv[1], sep='\\t')\n"
      "t = pd.to_datetime(df['<DATE>'] + ' ' + df['<TIME>'], format='%Y.%m.%d %H:%M:%S')\n"
      "print(time.perf_counter() - t0, len(df), t.iloc[-1].year)\n";
  const fs::path py = fs::temp_directory_path() / "quarnet_bench_pandas_read.py";
  std::ofstream(py) << script;
  for (auto _ : state) {
    const std::string cmd = "/usr/bin/python3 " + py.string() + " " + p.string();
    FILE* f = ::popen(cmd.c_str(), "r");
    double seconds = -1;
    long rows = 0;
    if (f) {
      int year = 0;
      if (std::fscanf(f, "%lf %ld %d", &seconds, &rows, &year) != 3) seconds = -1;
      ::pclose(f);
    }
    if (seconds < 0 || rows != static_cast<long>(kRows)) {
      state.SkipWithError("pandas is not available (scripts/setup --reference installs it)");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["rows"] = static_cast<double>(kRows);
}
BENCHMARK(BM_pandas_read_csv_mt5_m1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_resample_m1_to_h1(benchmark::State& state) {
  static const Ohlcv s = read_ohlcv(mt5_file());
  for (auto _ : state) {
    Ohlcv h1 = resample_ohlcv(s, "H1");
    benchmark::DoNotOptimize(h1.close.data());
  }
  state.counters["bars_in"] = static_cast<double>(s.size());
}
BENCHMARK(BM_resample_m1_to_h1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_write_ohlcv_m1(benchmark::State& state) {
  static const Ohlcv s = read_ohlcv(mt5_file());
  fs::path out = fs::temp_directory_path() / "quarnet_bench_prices_written.csv";
  for (auto _ : state) write_ohlcv(s, out);
  fs::remove(out);
}
BENCHMARK(BM_write_ohlcv_m1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
