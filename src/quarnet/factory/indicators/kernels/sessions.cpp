#include "quarnet/factory/indicators/kernels/sessions.hpp"

#include <limits>
#include <stdexcept>

namespace quarnet::factory::indicators::kernels {
namespace {

// Days since 1970-01-01 of a bar time (floor division, so times before 1970 fall on their own
// date). A missing time has no date and never equals another bar's.
inline int64_t day_of(py::TimeNs t) {
  int64_t d = t / py::kNsPerDay;
  if (t % py::kNsPerDay < 0) --d;
  return d;
}

inline bool same_day(py::TimeNs a, py::TimeNs b) {
  if (a == py::NaT || b == py::NaT) return false;
  return day_of(a) == day_of(b);
}

}  // namespace

SessionLines session_ohlc(std::span<const double> o, std::span<const double> h, std::span<const double> l,
                          std::span<const double> c, std::optional<std::span<const py::TimeNs>> t) {
    const std::size_t n = c.size();
  SessionLines r;
  r.open.assign(n, kNaN);
  r.high.assign(n, kNaN);
  r.low.assign(n, kNaN);
  r.close.assign(n, kNaN);
  if (!t || n == 0) return r;
  const auto& times = *t;
  if (o.size() < n || h.size() < n || l.size() < n || times.size() < n)
    throw std::out_of_range("open, high, low and times must cover every bar of the close");
  double cur_o = o[0], cur_h = h[0], cur_l = l[0], prev_close = kNaN;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && !same_day(times[i], times[i - 1])) {
      prev_close = c[i - 1];
      cur_o = o[i];
      cur_h = h[i];
      cur_l = l[i];
    } else {
      if (h[i] > cur_h) cur_h = h[i];
      if (l[i] < cur_l) cur_l = l[i];
    }
    r.open[i] = cur_o;
    r.high[i] = cur_h;
    r.low[i] = cur_l;
    r.close[i] = prev_close;
  }
  return r;
}

}  // namespace quarnet::factory::indicators::kernels
