#pragma once
// Generated price series shared by the benchmarks.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::bench {

// A terminal export (tab-separated, CRLF) of a random walk whose volatility wanders: `bars` weekday
// bars `step` apart from `start`, with wicks, tick volume and spread, from a fixed seed.
struct ExportWalk {
  int bars;
  py::TimeNs step;
  py::CivilTime start;
  uint64_t seed;
  double vol, vol_drift, vol_lo, vol_hi;
  int tick_base, tick_span;
};
inline void write_export_walk(const std::filesystem::path& p, const ExportWalk& w) {
  std::ofstream out(p, std::ios::binary);
  out << "<DATE>\t<TIME>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>\t<TICKVOL>\t<VOL>\t<SPREAD>\r\n";
  std::mt19937_64 rng(w.seed);
  std::normal_distribution<double> z(0.0, 1.0);
  double p0 = 1.10000, vol = w.vol;
  py::TimeNs t = py::ns_from_civil(w.start);
  char line[160];
  for (int i = 0; i < w.bars;) {
    if (py::weekday(t) < 5) {
      const auto c = py::civil_from_ns(t);
      vol = std::clamp(vol * std::exp(w.vol_drift * z(rng)), w.vol_lo, w.vol_hi);
      const double cl = p0 + vol * z(rng);
      const double wick = std::abs(vol * 0.6 * z(rng));
      const int n = std::snprintf(line, sizeof line,
                                  "%04d.%02d.%02d\t%02d:%02d:%02d\t%.5f\t%.5f\t%.5f\t%.5f\t%d\t0\t%d\r\n",
                                  c.year, c.month, c.day, c.hour, c.minute, c.second, p0,
                                  std::max(p0, cl) + wick, std::min(p0, cl) - wick, cl,
                                  static_cast<int>(w.tick_base + rng() % w.tick_span),
                                  static_cast<int>(8 + rng() % 8));
      out.write(line, n);
      p0 = cl;
      ++i;
    }
    t += w.step;
  }
}

// n hourly bars of a multiplicative random walk (fixed seed), with wicks, volume and times.
inline std::shared_ptr<const factory::data::Ohlcv> hourly_bars(int n) {
  auto s = std::make_shared<factory::data::Ohlcv>();
  std::mt19937_64 rng(12345);
  std::normal_distribution<double> step(0.0, 0.0015);
  std::uniform_real_distribution<double> wick(0.0, 0.0012);
  std::vector<py::TimeNs> t;
  double price = 1.10;
  for (int i = 0; i < n; ++i) {
    const double open = price;
    price *= std::exp(step(rng));
    const double close = price;
    s->open.push_back(open);
    s->close.push_back(close);
    s->high.push_back(std::max(open, close) * (1.0 + wick(rng)));
    s->low.push_back(std::min(open, close) * (1.0 - wick(rng)));
    s->volume.push_back(100.0 + (i % 17));
    t.push_back(19000 * py::kNsPerDay + static_cast<int64_t>(i) * py::kNsPerHour);
  }
  s->time = t;
  return s;
}

// The mining benchmarks' bars: 100,000 weekday H1 bars from 2020-01-01 of a random walk whose
// volatility wanders, with wicks, volume, spread and times (fixed seed), built once.
inline const factory::data::Ohlcv& mining_bars() {
  static const factory::data::Ohlcv o = [] {
    std::mt19937_64 rng(42);
    std::normal_distribution<double> z(0.0, 1.0);
    factory::data::Ohlcv s;
    s.time.emplace();
    s.spread.emplace();
    double p = 1.1, vol = 0.0011;
    int64_t t = 1'577'836'800'000'000'000LL;  // 2020-01-01
    while (s.size() < 100'000) {
      const int64_t day = (t / 86'400'000'000'000LL + 3) % 7;  // Monday 0
      if (day < 5) {
        vol = std::clamp(vol * std::exp(0.05 * z(rng)), 0.0004, 0.004);
        const double c = p + vol * z(rng);
        const double wick = std::abs(vol * 0.6 * z(rng));
        s.open.push_back(p);
        s.close.push_back(c);
        s.high.push_back(std::max(p, c) + wick);
        s.low.push_back(std::min(p, c) - wick);
        s.volume.push_back(500 + 1000 * std::abs(z(rng)));
        s.spread->push_back(8 + 4 * std::abs(z(rng)));
        s.time->push_back(t);
        p = c;
      }
      t += 3'600'000'000'000LL;
    }
    return s;
  }();
  return o;
}

}  // namespace quarnet::bench
