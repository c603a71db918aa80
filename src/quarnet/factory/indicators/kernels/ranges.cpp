#include "quarnet/factory/indicators/kernels/ranges.hpp"

#include <cmath>

#include "quarnet/py/errors.hpp"

namespace quarnet::factory::indicators::kernels {

namespace {

// trunc(v), at least lo, as a bar count.
std::size_t whole_at_least(double v, Period lo) { return static_cast<std::size_t>(std::max(lo, to_int(v))); }

// Python's int(h) % 24.
int hour_mod(double h) {
  const Period r = to_int(h) % 24;
  return static_cast<int>(r < 0 ? r + 24 : r);
}

}  // namespace

Series range_amp(std::span<const double> high, std::span<const double> low, std::span<const double> atr, double n) {
  const std::size_t N = whole_at_least(n, 2);
  const std::size_t m = high.size();
  require_length(m, {low.size(), atr.size()});
  Series out(m, kNaN);
  if (m < N + 1) return out;
  Series top(m), bot(m);
  sliding_max(high, N, top);
  sliding_min(low, N, bot);
  const double root = std::sqrt(static_cast<double>(N));
  for (std::size_t t = N; t < m; ++t) {
    const double a = atr[t];
    const double seguro = std::fabs(a) > kTiny ? a : kNaN;
    out[t] = (top[t - 1] - bot[t - 1]) / (seguro * root);
  }
  return out;
}

Series inside_count(std::span<const double> high, std::span<const double> low, double n) {
  const std::size_t N = whole_at_least(n, 1);
  const std::size_t m = high.size();
  require_length(m, {low.size()});
  Series out(m, kNaN);
  if (m < N + 1) return out;
  // acum[t + 1] - acum[t + 1 - N] = flags of bars t-N+1 .. t.
  std::vector<std::int64_t> acum(m + 1, 0);
  for (std::size_t t = 0; t < m; ++t) {
    const bool dentro = t >= 1 && high[t] <= high[t - 1] && low[t] >= low[t - 1];
    acum[t + 1] = acum[t] + (dentro ? 1 : 0);
  }
  for (std::size_t t = N; t < m; ++t) out[t] = static_cast<double>(acum[t + 1] - acum[t + 1 - N]);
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
  Series ext(m);
  if (fundo) sliding_min(close, E, ext);
  else sliding_max(close, E, ext);
  std::vector<std::int64_t> acum(m + 1, 0);
  for (std::size_t t = 0; t < m; ++t) {
    bool ev = false;
    if (t >= E) {
      const double e = ext[t - 1];  // closes of bars t-E .. t-1
      if (std::isfinite(e)) ev = fundo ? (low[t] < e && close[t] > e) : (high[t] > e && close[t] < e);
    }
    acum[t + 1] = acum[t] + (ev ? 1 : 0);
  }
  for (std::size_t t = E + J - 1; t < m; ++t) out[t] = static_cast<double>(acum[t + 1] - acum[t + 1 - J]);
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
