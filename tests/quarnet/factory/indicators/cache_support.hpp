#pragma once
// Price series made up for the cache, view and dispatch tests.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::factory::indicators::testdata {

inline py::TimeNs at(int y, int mo, int d, int h = 0, int mi = 0) {
  return py::ns_from_civil(py::CivilTime{y, mo, d, h, mi, 0, 0});
}

// n bars from `start`, one every `step_min` minutes; a smooth deterministic walk with wicks.
inline std::shared_ptr<data::Ohlcv> walk(std::size_t n, py::TimeNs start, int64_t step_min, bool with_time = true) {
  auto s = std::make_shared<data::Ohlcv>();
  double price = 100.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double drift = std::sin(static_cast<double>(i) * 0.07) * 0.8 + std::cos(static_cast<double>(i) * 0.31) * 0.5;
    const double open = price;
    const double close = price + drift;
    s->open.push_back(open);
    s->close.push_back(close);
    s->high.push_back(std::max(open, close) + 0.3 + 0.1 * static_cast<double>(i % 5));
    s->low.push_back(std::min(open, close) - 0.25 - 0.1 * static_cast<double>(i % 3));
    s->volume.push_back(static_cast<double>(100 + (i * 37) % 50));
    price = close;
  }
  if (with_time) {
    s->time.emplace();
    for (std::size_t i = 0; i < n; ++i) s->time->push_back(start + static_cast<int64_t>(i) * step_min * py::kNsPerMinute);
  }
  return s;
}

// Bars at the given times with close = 1, 2, 3 ... (open = close, high = close + 0.5, low = close - 0.5).
inline std::shared_ptr<data::Ohlcv> at_times(const std::vector<py::TimeNs>& times) {
  auto s = std::make_shared<data::Ohlcv>();
  for (std::size_t i = 0; i < times.size(); ++i) {
    const double c = static_cast<double>(i + 1);
    s->open.push_back(c);
    s->high.push_back(c + 0.5);
    s->low.push_back(c - 0.5);
    s->close.push_back(c);
    s->volume.push_back(1.0);
  }
  s->time = times;
  return s;
}

}  // namespace quarnet::factory::indicators::testdata
