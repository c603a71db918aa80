#pragma once
// Hourly bars on a made-up wave for the studio's and the plateau measure's tests: a slow swing, a
// faster ripple of amplitude `ripple`, a slight rise; `fase` shifts the wave (a later stretch).
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "quarnet/factory/data/ohlcv.hpp"

namespace quarnet::factory::studio::teste {

inline data::Ohlcv onda(std::size_t n, double ripple = 2.0, double fase = 0.0) {
  data::Ohlcv o;
  o.time.emplace();
  const int64_t hora = 3'600'000'000'000LL;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) + fase;
    const double c = 100.0 + 5.0 * std::sin(x / 9.0) + ripple * std::sin(x / 2.3) + 0.01 * x;
    o.open.push_back(c - 0.1);
    o.high.push_back(c + 0.6);
    o.low.push_back(c - 0.6);
    o.close.push_back(c);
    o.volume.push_back(1.0);
    o.time->push_back(1'600'000'000'000'000'000LL + static_cast<int64_t>(i) * hora);
  }
  return o;
}

}  // namespace quarnet::factory::studio::teste
