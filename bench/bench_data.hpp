#pragma once
// Generated price series shared by the benchmarks.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::bench {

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

}  // namespace quarnet::bench
