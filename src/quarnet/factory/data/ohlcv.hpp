#pragma once
// The price series: equal-length columns, one entry per bar, oldest bar first in the program's own
// files (the reader keeps the file's order and never sorts or drops rows).
//
// Two forms:
//  * `Ohlcv` owns its columns (what the reader and the resampler return);
//  * `OhlcvView` looks at columns owned elsewhere (std::span). Windows, slices and every consumer
//    (indicators, backtests, funnel stages) take an `OhlcvView`; an `Ohlcv` converts to one for free,
//    and cutting a view never copies bar data.
//
// Missing values: NaN in the float columns, py::NaT in `time`. `time` is the wall-clock time written
// in the file (the broker server's clock for the program's own files), int64 nanoseconds since
// 1970-01-01 of that clock, no zone attached.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quarnet/py/time.hpp"

namespace quarnet::factory::data {

using py::TimeNs;

struct Ohlcv;

// A read-only window on a price series. `spread` and `time` are absent (nullopt) when the series has
// none; present columns all have size() entries.
struct OhlcvView {
  std::span<const double> open;
  std::span<const double> high;
  std::span<const double> low;
  std::span<const double> close;
  std::span<const double> volume;
  std::optional<std::span<const double>> spread;
  std::optional<std::span<const TimeNs>> time;

  std::size_t size() const { return close.size(); }
  bool empty() const { return close.empty(); }
  bool has_time() const { return time.has_value(); }
  bool has_spread() const { return spread.has_value(); }

  // Bars [a, b) as a view on the same storage (b is clamped to size(), a to b). O(1).
  OhlcvView slice(std::size_t a, std::size_t b) const;
  // An owning copy of the viewed bars.
  Ohlcv to_owned() const;
};

// The owning price series. Columns in the order open, high, low, close, volume, spread, time.
// `volume` is the tick volume, else the real volume, else 1.0 in every bar.
struct Ohlcv {
  std::vector<double> open;
  std::vector<double> high;
  std::vector<double> low;
  std::vector<double> close;
  std::vector<double> volume;
  std::optional<std::vector<double>> spread;  // points, as the source gives them
  std::optional<std::vector<TimeNs>> time;

  std::size_t size() const { return close.size(); }
  bool empty() const { return close.empty(); }
  bool has_time() const { return time.has_value(); }
  bool has_spread() const { return spread.has_value(); }

  OhlcvView view() const;
  operator OhlcvView() const { return view(); }  // NOLINT: cheap, intended implicit conversion

  // Room for n bars in every present column (the reader and resampler use it).
  void reserve(std::size_t n);
};

// ---- Timeframes ------------------------------------------------------------------------------
// M1 .. D1 in this order, with their lengths in seconds.
struct Timeframe {
  std::string_view name;
  int64_t seconds;
};
inline constexpr std::array<Timeframe, 7> kTimeframes{{
    {"M1", 60},
    {"M5", 300},
    {"M15", 900},
    {"M30", 1800},
    {"H1", 3600},
    {"H4", 14400},
    {"D1", 86400},
}};
// Seconds of a timeframe name (exact, case-sensitive), or nullopt.
std::optional<int64_t> timeframe_seconds(std::string_view name);

// Whether two series hold the same bars: the same columns present, the same length and every entry
// equal, NaN equal to NaN and NaT to NaT (pandas' `DataFrame.equals`).
bool same_bars(const OhlcvView& a, const OhlcvView& b);

}  // namespace quarnet::factory::data
