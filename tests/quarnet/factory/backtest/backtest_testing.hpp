#pragma once
// Helpers shared by the backtest tests: hand-built bars, random walks, flat series and the
// columns of the reference fixtures.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "quarnet/factory/backtest/ladder.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::bttest {

// One hand-built bar.
struct Bar {
  double o, h, l, c;
};

// The bars as open, high, low and close columns (appended).
inline void split_bars(const std::vector<Bar>& bars, std::vector<double>& o, std::vector<double>& h,
                       std::vector<double>& l, std::vector<double>& c) {
  for (const auto& b : bars) {
    o.push_back(b.o);
    h.push_back(b.h);
    l.push_back(b.l);
    c.push_back(b.c);
  }
}

// A random walk: steps N(0, 0.4) from 100, wicks U(0, 0.5) on both sides, volume 1. With gaps, an
// occasional open jumps away from the last close, and the bars carry 4-hour time stamps.
inline std::shared_ptr<const factory::data::Ohlcv> random_walk(int n, uint64_t seed, bool gaps = false) {
  auto s = std::make_shared<factory::data::Ohlcv>();
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> step(0.0, 0.4);
  std::uniform_real_distribution<double> wick(0.0, 0.5), u(0.0, 1.0);
  std::vector<py::TimeNs> t;
  double price = 100.0;
  for (int i = 0; i < n; ++i) {
    double open = price;
    if (gaps && u(rng) < 0.05) open += 3 * step(rng);  // an occasional gap
    price = open + step(rng);
    s->open.push_back(open);
    s->close.push_back(price);
    s->high.push_back(std::max(open, price) + wick(rng));
    s->low.push_back(std::min(open, price) - wick(rng));
    s->volume.push_back(1.0);
    if (gaps) t.push_back(19786 * py::kNsPerDay + static_cast<int64_t>(i) * 4 * py::kNsPerHour);
  }
  if (gaps) s->time = t;
  return s;
}

// n flat bars: open and close 100, high 100.5, low 99.5, volume 1.
inline std::shared_ptr<factory::data::Ohlcv> flat_bars(int n) {
  auto s = std::make_shared<factory::data::Ohlcv>();
  s->open.assign(n, 100.0);
  s->high.assign(n, 100.5);
  s->low.assign(n, 99.5);
  s->close.assign(n, 100.0);
  s->volume.assign(n, 1.0);
  return s;
}

// The bars of a reference case: its "open", "high", "low" and "close" arrays, volume 1.
inline std::shared_ptr<const factory::data::Ohlcv> bars_of(const py::Json& c) {
  auto s = std::make_shared<factory::data::Ohlcv>();
  s->open = c["open"].get<std::vector<double>>();
  s->high = c["high"].get<std::vector<double>>();
  s->low = c["low"].get<std::vector<double>>();
  s->close = c["close"].get<std::vector<double>>();
  s->volume.assign(s->close.size(), 1.0);
  return s;
}

// A JSON array of numbers, null read as NaN.
inline std::vector<double> floats(const py::Json& a) {
  std::vector<double> out;
  out.reserve(a.size());
  for (const auto& v : a) out.push_back(v.is_null() ? std::numeric_limits<double>::quiet_NaN() : v.get<double>());
  return out;
}

// Ladder inputs over bar columns and entry signals (no level arrays).
inline factory::backtest::LadderInputs ladder_inputs(std::span<const double> o, std::span<const double> h,
                                                     std::span<const double> l, std::span<const double> c,
                                                     std::span<const double> atr, std::span<const uint8_t> ls,
                                                     std::span<const uint8_t> ss) {
  factory::backtest::LadderInputs in;
  in.o = o;
  in.h = h;
  in.l = l;
  in.c = c;
  in.atr = atr;
  in.sinal_long = ls;
  in.sinal_short = ss;
  return in;
}

}  // namespace quarnet::bttest
