#pragma once
// Helpers shared by the price-data tests.
#include <functional>
#include <string>

#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::datatest {

// A wall-clock instant as nanoseconds since the epoch.
inline py::TimeNs at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return py::ns_from_civil({y, mo, d, h, mi, s, 0});
}

// The key of the screen error that `f` raises, or "" when it raises none.
inline std::string key_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const i18n::ErroDeTela& e) {
    return e.chave();
  }
  return "";
}

// `n` minute bars from `start_ns` (2024-01-01 00:00), prices on a short saw-tooth.
inline factory::data::Ohlcv minutes(std::size_t n, int64_t start_ns = 1'704'067'200'000'000'000LL) {
  factory::data::Ohlcv o;
  o.time.emplace();
  for (std::size_t i = 0; i < n; ++i) {
    const double p = 1.0 + 0.001 * static_cast<double>(i % 17);
    o.open.push_back(p);
    o.high.push_back(p + 0.002);
    o.low.push_back(p - 0.002);
    o.close.push_back(p + 0.001);
    o.volume.push_back(1);
    o.time->push_back(start_ns + static_cast<int64_t>(i) * 60'000'000'000LL);
  }
  return o;
}

}  // namespace quarnet::datatest
