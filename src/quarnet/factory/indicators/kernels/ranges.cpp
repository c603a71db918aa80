#include "quarnet/factory/indicators/kernels/ranges.hpp"

#include <cmath>

#include "quarnet/py/errors.hpp"

namespace quarnet::factory::indicators::kernels {

namespace {

// trunc(v), at least lo, as a bar count.
std::size_t whole_at_least(double v, Period lo) { return static_cast<std::size_t>(std::max(lo, to_int(v))); }

// Python's int(h) % 24, for any finite h: the remainder of the truncated value is exact in doubles,
// so no magnitude saturates.
int hour_mod(double h) {
  to_int(h);  // NaN and infinities fail as in int()
  const double r = std::fmod(std::trunc(h), 24.0);
  return static_cast<int>(r < 0 ? r + 24.0 : r);
}

}  // namespace

Series range_amp(std::span<const double> high, std::span<const double> low, std::span<const double> atr, double n) {
  const std::size_t N = whole_at_least(n, 2);
  const std::size_t m = high.size();
  require_length(m, {low.size(), atr.size()});
  Series out(m, kNaN);
  if (m < N + 1) return out;
  // The highest highs go into out first and are replaced from the last bar down, each value read
  // (at t - 1) before its own bar is written.
  Series bot(m);
  sliding_max(high, N, out);
  sliding_min(low, N, bot);
  const double root = std::sqrt(static_cast<double>(N));
  for (std::size_t t = m - 1; t >= N; --t) {
    const double a = atr[t];
    const double seguro = std::fabs(a) > kTiny ? a : kNaN;
    out[t] = (out[t - 1] - bot[t - 1]) / (seguro * root);
  }
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(N), kNaN);
  return out;
}

Series inside_count(std::span<const double> high, std::span<const double> low, double n) {
  const std::size_t N = whole_at_least(n, 1);
  const std::size_t m = high.size();
  require_length(m, {low.size()});
  Series out(m, kNaN);
  if (m < N + 1) return out;
  // A running count of the inside bars among the last N; the flag of the bar leaving the window is
  // evaluated again rather than stored.
  const auto inside = [&](std::size_t t) -> bool {
    return t >= 1 && ((high[t] <= high[t - 1]) & (low[t] >= low[t - 1]));
  };
  std::int64_t count = 0;
  for (std::size_t t = 0; t < m; ++t) {
    count += inside(t) ? 1 : 0;
    if (t >= N) {
      count -= inside(t - N) ? 1 : 0;
      out[t] = static_cast<double>(count);
    }
  }
  return out;
}

Series absorb_count(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                    double n_ext, double janela, bool fundo) {
  const std::size_t E = whole_at_least(n_ext, 2);
  const std::size_t J = whole_at_least(janela, 1);
  const std::size_t m = close.size();
  require_length(m, {high.size(), low.size()});
  Series out(m, kNaN);
  if (m < E + J) return out;
  // ext[t - 1] is the extreme of the closes of bars t-E .. t-1; it is kept in out (read at t - 1
  // before bar t is written), and the counts run over the events of the last J bars.
  if (fundo) sliding_min(close, E, out);
  else sliding_max(close, E, out);
  const auto event = [&](std::size_t t, double e) -> bool {
    if (t < E || !std::isfinite(e)) return false;
    return fundo ? ((low[t] < e) & (close[t] > e)) : ((high[t] > e) & (close[t] < e));
  };
  // Events of the last J bars in a ring, since their extremes are overwritten by the counts.
  std::vector<std::uint8_t> ring(J, 0);
  std::int64_t count = 0;
  double prev_ext = kNaN;  // ext[t - 1]
  std::size_t slot = 0;    // t mod J
  for (std::size_t t = 0; t < m; ++t) {
    const double e_here = out[t];
    const bool ev = event(t, prev_ext);
    prev_ext = e_here;
    count += (ev ? 1 : 0) - ring[slot];
    ring[slot] = ev ? 1 : 0;
    slot = slot + 1 == J ? 0 : slot + 1;
    out[t] = t + 1 >= E + J ? static_cast<double>(count) : kNaN;
  }
  return out;
}

Mask janela_hora(std::span<const double> hora, double h_ini, double h_fim) {
  const int a = hour_mod(h_ini), b = hour_mod(h_fim);
  const double da = a, db = b;
  Mask out(hora.size(), 0);
  for (std::size_t i = 0; i < hora.size(); ++i) {
    const double h = hora[i];
    bool in;
    if (a == b) in = true;
    else if (a < b) in = h >= da && h < db;
    else in = h >= da || h < db;
    out[i] = in ? 1 : 0;
  }
  return out;
}

Series sessao_extremo(std::span<const double> high, std::span<const double> low, std::span<const double> hora,
                      double h_ini, double h_fim, bool topo) {
  const std::size_t m = high.size();
  Series out(m, kNaN);
  if (m == 0) return out;
  require_length(m, {low.size(), hora.size()});
  const Mask dentro = janela_hora(hora, h_ini, h_fim);
  std::size_t inside = 0;
  for (auto d : dentro) inside += d;
  if (inside == 0 || inside == m) return out;
  // Runs of inside bars: start where inside follows outside, end at the first outside bar after.
  // A run already open at bar 0 is dropped, and so is a run still open at the last bar.
  bool have = false;
  double ext = kNaN;    // extreme of the run in progress
  double shown = kNaN;  // extreme of the latest ended run
  bool open = false;
  for (std::size_t t = 0; t < m; ++t) {
    const bool in = dentro[t] != 0;
    const bool prev = t >= 1 && dentro[t - 1] != 0;
    if (in && !prev) {
      open = t != 0;  // the run that began before the series is not used
      ext = kNaN;
      have = false;
    }
    if (!in && prev && open) {
      shown = ext;
      open = false;
    }
    if (in && open) {
      const double v = topo ? high[t] : low[t];
      if (!have) {
        ext = v;
        have = true;
      } else if (ext == ext) {
        ext = v != v ? v : (topo ? std::max(ext, v) : std::min(ext, v));
      }
    }
    out[t] = shown;
  }
  return out;
}

}  // namespace quarnet::factory::indicators::kernels
