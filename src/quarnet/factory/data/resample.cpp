/*
 * Aggregates bars into longer ones in a single pass over time order. resample_ohlcv validates its
 * input, builds an index if the times are out of order, then feeds each timed bar to one Bin; a
 * bar at or past the bin's end makes flush write the finished row and a new bin begin. Since just
 * one bin is open at a time, the pass depends on non-decreasing times.
 */
#include "quarnet/factory/data/resample.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "quarnet/factory/data/csv_errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"

namespace quarnet::factory::data {

std::string supported_timeframes_text() {
  std::vector<std::string> names;
  for (const auto& tf : kTimeframes) names.emplace_back(tf.name);
  std::sort(names.begin(), names.end());
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out;
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One bin being aggregated. Sums are compensated the way pandas' grouped sum and mean are.
struct Bin {
  // NaN means no value seen yet, so the first real price replaces it whatever its size. Volume
  // starts at 0 instead, and a bin whose volumes are all missing reports 0.
  double open = kNaN, high = kNaN, low = kNaN, close = kNaN;
  double vol = 0, vol_c = 0;
  double spr = 0, spr_c = 0;
  std::size_t spr_n = 0;

  void add(double o, double h, double l, double c, double v) {
    if (std::isnan(open) && !std::isnan(o)) open = o;
    if (!std::isnan(h) && (std::isnan(high) || h > high)) high = h;
    if (!std::isnan(l) && (std::isnan(low) || l < low)) low = l;
    if (!std::isnan(c)) close = c;
    if (!std::isnan(v)) kahan(vol, vol_c, v);
  }
  void add_spread(double s) {
    if (std::isnan(s)) return;
    kahan(spr, spr_c, s);
    ++spr_n;
  }
  // comp carries the rounding error of the last addition into the next one. With sum 1e16, adding
  // 1 leaves 1e16 and comp -1; adding 1 again uses y = 2 and reaches 1e16 + 2. Compiler options
  // that reorder floating-point arithmetic would cancel this correction.
  static void kahan(double& sum, double& comp, double x) {
    double y = x - comp;
    double t = sum + y;
    comp = t - sum - y;
    sum = t;
  }
};

}  // namespace

Ohlcv resample_ohlcv(const OhlcvView& s, std::string_view target_tf, SpreadDoBin modo) {
  auto secs = timeframe_seconds(target_tf);
  if (!secs)
    raise_screen_error("erro.reamostra_tf", py::Json{{"tf", std::string(target_tf)}, {"suportados", supported_timeframes_text()}});
  if (!s.time) raise_screen_error("erro.reamostra_sem_tempo", py::Json{{"tf", std::string(target_tf)}});

  const int64_t len = *secs * py::kNsPerSecond;
  const auto& t = *s.time;
  const std::size_t n = s.size();
  const bool spread = s.spread.has_value();

  // Bars in time order (stable); the usual, already ordered series needs no index.
  bool ordered = true;
  for (std::size_t i = 1; i < n && ordered; ++i)
    if (t[i] < t[i - 1]) ordered = false;
  std::vector<std::size_t> order;
  if (!ordered) {
    order.resize(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Stability keeps bars with equal times in input order, which decides the bin's open and
    // close.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return t[a] < t[b]; });
  }

  Ohlcv out;
  // Room for the bins between the first and the last bar (at most one per bar).
  std::size_t guess = n;
  if (n > 0) {
    const TimeNs first = t[ordered ? 0 : order[0]], last = t[ordered ? n - 1 : order[n - 1]];
    if (first != py::NaT && last != py::NaT && last >= first) {
      // The 128-bit difference cannot overflow. The 2 extra cover the partial bins at both ends:
      // 10:50 to 12:10 in H1 is 80 minutes, 1 whole length, yet touches the bins of 10, 11 and 12.
      const auto span = static_cast<unsigned __int128>(static_cast<__int128>(last) - first) / static_cast<unsigned __int128>(len);
      guess = static_cast<std::size_t>(std::min<unsigned __int128>(n, span + 2));
    }
  }
  // Both optional columns must exist before reserve, which skips absent ones.
  if (spread) out.spread.emplace();
  out.time.emplace();
  out.reserve(guess);

  Bin bin;
  std::vector<double> spreads;  // the bin's spreads, for a median
  const bool mediana = modo == SpreadDoBin::mediana;
  int64_t start = 0, stop = std::numeric_limits<int64_t>::min();
  bool open_bin = false;
  auto flush = [&] {
    // Covers the call made before the first bin exists, and drops a bin in which no bar had an
    // open.
    if (!open_bin || std::isnan(bin.open)) return;
    out.open.push_back(bin.open);
    out.high.push_back(bin.high);
    out.low.push_back(bin.low);
    out.close.push_back(bin.close);
    out.volume.push_back(bin.vol);
    if (spread && mediana) {
      out.spread->push_back(spreads.empty() ? kNaN : py::np_median(spreads));
    } else if (spread) {
      out.spread->push_back(bin.spr_n ? bin.spr / static_cast<double>(bin.spr_n) : kNaN);
    }
    out.time->push_back(start);
  };
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = ordered ? k : order[k];
    const int64_t ti = t[i];
    // Skipping here leaves the current bin open, so the bars around a NaT can still share it.
    if (ti == py::NaT) continue;
    if (!open_bin || ti >= stop) {
      flush();
      bin = Bin{};
      spreads.clear();
      // Floor division keeps times before 1970 in the right bin: one second before the epoch gives
      // -1 in H1 and starts at 23:00, where truncation would give 0. In H4, 10:30 is 37800 s,
      // giving 2 and a start of 08:00.
      start = py::floordiv(ti, len) * len;
      // The end saturates at the largest int64, because start + len could overflow there.
      stop = start > std::numeric_limits<int64_t>::max() - len ? std::numeric_limits<int64_t>::max() : start + len;
      open_bin = true;
    }
    bin.add(s.open[i], s.high[i], s.low[i], s.close[i], s.volume[i]);
    if (spread && mediana) {
      if (!std::isnan((*s.spread)[i])) spreads.push_back((*s.spread)[i]);
    } else if (spread) {
      bin.add_spread((*s.spread)[i]);
    }
  }
  // No later bar closes the last bin, so it is written here.
  flush();
  return out;
}

}  // namespace quarnet::factory::data
