#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <limits>

#include "quarnet/factory/indicators/kernels/adaptive.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::factory::indicators::kernels {
namespace {

inline double mql_min(double a, double b) { return a < b ? a : b; }
inline double mql_max(double a, double b) { return a > b ? a : b; }
}  // namespace

std::vector<double> sar(std::span<const double> high, std::span<const double> low, double step, double maximum) {
  return sar_loop(high, low, step, maximum);
}

// Follows the terminal's Parabolic SAR bar by bar. State carried from bar i-1 to bar i: the SAR
// forecast for bar i, the extreme point and acceleration of bar i-1, the direction, the bar of the
// last reversal and the highest high / lowest low since that bar (kept running instead of rescanned).
std::vector<double> sar_loop(std::span<const double> high, std::span<const double> low, double step, double maximum) {
  require_length(high.size(), {low.size()});
  const std::size_t n = std::min(high.size(), low.size());
  std::vector<double> out(high.size(), kNaN);
  if (n < 3) return out;

  bool is_long = false;
  std::size_t last_rev = 0;
  double hh = high[0], ll = low[0];  // extremes of bars last_rev .. i
  out[0] = high[0];
  double ep_prev = low[1];
  double af_prev = step;
  // Forecast for bar 1: the highest high of bars 0 .. 1.
  double sar_i = high[0];
  if (sar_i < high[1]) sar_i = high[1];

  for (std::size_t i = 1; i < n; ++i) {
    const double hi = high[i], lo = low[i];
    if (hh < hi) hh = hi;
    if (ll > lo) ll = lo;
    double ep_i = ep_prev, af_i = af_prev;
    bool reversed = false;
    if (is_long) {
      if (sar_i > lo) {
        is_long = false;
        sar_i = hh;
        ep_i = lo;
        af_i = step;
        reversed = true;
      }
    } else {
      if (sar_i < hi) {
        is_long = true;
        sar_i = ll;
        ep_i = hi;
        af_i = step;
        reversed = true;
      }
    }
    if (reversed) {
      last_rev = i;
      hh = hi;
      ll = lo;
    }
    // Off a reversal bar, a new extreme in the trade's favour moves the extreme point and speeds
    // the factor up; otherwise both carry over.
    if (i != last_rev) {
      const bool new_extreme = is_long ? hi > ep_prev : lo < ep_prev;
      if (new_extreme) {
        ep_i = is_long ? hi : lo;
        af_i = af_prev + step;
        if (af_i > maximum) af_i = maximum;
      } else {
        af_i = af_prev;
        ep_i = ep_prev;
      }
    }
    double sar_next = sar_i + af_i * (ep_i - sar_i);
    if (is_long) {
      if (sar_next > lo || sar_next > low[i - 1]) sar_next = mql_min(lo, low[i - 1]);
    } else {
      if (sar_next < hi || sar_next < high[i - 1]) sar_next = mql_max(hi, high[i - 1]);
    }
    out[i] = sar_i;
    sar_i = sar_next;
    ep_prev = ep_i;
    af_prev = af_i;
  }
  return out;
}

std::vector<double> kama_loop(std::span<const double> x, std::span<const double> sc, Period n) {
  require_length(x.size(), {sc.size()});
  const std::size_t len = x.size();
  std::vector<double> out(len, kNaN);
  if (n < 1 || static_cast<std::size_t>(n) > len) return out;
  const std::size_t s = static_cast<std::size_t>(n) - 1;
  double prev = x[s];
  out[s] = prev;
  for (std::size_t i = s + 1; i < len; ++i) {
    prev = sc[i] * (x[i] - prev) + prev;
    out[i] = prev;
  }
  return out;
}

std::vector<double> vidya_loop(std::span<const double> x, std::span<const double> cmo, double alpha, Period cmo_period,
                               Period ema_period) {
  require_length(x.size(), {cmo.size()});
  const std::size_t len = x.size();
  std::vector<double> out(len, kNaN);
  Period limit = ema_period + cmo_period - 1;
  if (limit < 1) limit = 1;
  if (static_cast<std::size_t>(limit) > len) return out;
  const std::size_t s = static_cast<std::size_t>(limit) - 1;
  double prev = x[s];
  out[s] = prev;
  for (std::size_t i = s + 1; i < len; ++i) {
    const double m = cmo[i];
    prev = x[i] * alpha * m + prev * (1 - alpha * m);
    out[i] = prev;
  }
  return out;
}

SupertrendState supertrend_loop(std::span<const double> bu, std::span<const double> bl, std::span<const double> close) {
  require_length(close.size(), {bu.size(), bl.size()});
  const std::size_t m = close.size();
  SupertrendState st;
  st.upper.resize(m);
  st.lower.resize(m);
  st.dir.resize(m);
  if (m == 0) return st;
  double up = bu[0], lo = bl[0], d = 1.0;
  st.upper[0] = up;
  st.lower[0] = lo;
  st.dir[0] = d;
  for (std::size_t j = 1; j < m; ++j) {
    const double cp = close[j - 1];
    const double pu = up, pl = lo;
    up = (bu[j] < pu || cp > pu) ? bu[j] : pu;
    lo = (bl[j] > pl || cp < pl) ? bl[j] : pl;
    const double c = close[j];
    if (c > pu)
      d = 1.0;
    else if (c < pl)
      d = -1.0;
    st.upper[j] = up;
    st.lower[j] = lo;
    st.dir[j] = d;
  }
  return st;
}

}  // namespace quarnet::factory::indicators::kernels
