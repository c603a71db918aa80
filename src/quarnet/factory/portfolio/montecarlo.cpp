#include "quarnet/factory/portfolio/montecarlo.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quarnet/factory/backtest/drawdown.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/json_writer.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"
#include "quarnet/py/random.hpp"

namespace quarnet::factory::portfolio {

namespace {

// A drawdown of exactly zero divides as 1e-09.
double ret_over_dd(double net, double dd) { return net / (dd == 0.0 ? 1e-9 : dd); }

// Writes the thinned curve (rounded to 2 decimals) to `out`, which holds at least min(L, n) values;
// returns the number of points.
std::size_t thin_into(std::span<const double> arr, std::size_t n, double* out) {
  const std::size_t len = arr.size();
  if (len <= n) {
    for (std::size_t i = 0; i < len; ++i) out[i] = py::round(arr[i], 2);
    return len;
  }
  if (n == 0) return 0;
  if (n == 1) {
    out[0] = py::round(arr[0], 2);
    return 1;
  }
  // numpy's linspace(0, L - 1, n) truncated to indices: i * step, the last one exactly L - 1.
  const double step = static_cast<double>(len - 1) / static_cast<double>(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    out[i] = py::round(arr[static_cast<std::size_t>(static_cast<double>(i) * step)], 2);
  }
  out[n - 1] = py::round(arr[len - 1], 2);
  return n;
}

// Share of the values for which `pred` holds, in percent, 1 decimal.
template <typename Pred>
double pct_of(const std::vector<double>& xs, Pred pred) {
  const auto k = std::count_if(xs.begin(), xs.end(), pred);
  return py::round(static_cast<double>(k) / static_cast<double>(xs.size()) * 100.0, 1);
}

// The figures of one simulation, unrounded where they are rounded as they are written.
struct Simulacao {
  std::size_t trades = 0;
  bool disponivel = false;
  int64_t skip_pct = 0;
  struct Nivel {
    std::string level;
    double net, dd, exp;
  };
  std::vector<Nivel> tabela;
  std::size_t curve_len = 0;
  std::vector<double> curve_pts;  // each kept curve at curve_len * k, thinned and rounded
  std::vector<std::size_t> curve_sizes;
  double o_net = 0, o_dd = 0, o_exp = 0;
  std::vector<double> o_curve;  // thinned and rounded
  std::vector<double> nets, dds, retdds, exps;
  double profitable_pct = 0, ruin_pct = 0;
};

// The runs over the trades in permuted order, `Index` wide enough for any position.
template <typename Index>
void correr(std::span<const double> pnl, const SimulateOptions& opt, Simulacao& s) {
  const std::size_t n = pnl.size();
  auto rng = py::Generator::from_seed(opt.seed);
  const std::size_t runs = opt.n_sims > 0 ? static_cast<std::size_t>(opt.n_sims) : 0;
  const std::size_t max_curves = opt.max_curves > 0 ? static_cast<std::size_t>(opt.max_curves) : 0;
  s.curve_len = std::min(n, MC_CURVE_POINTS);

  // Every buffer is sized once; a run only writes into them.
  std::vector<Index> perm(n);
  std::vector<uint8_t> stays(n);
  std::vector<double> kept(n), equity(n);
  // Room for the samples up front; a count of runs beyond any real use (a mistyped setting) grows
  // them as they fill instead of claiming all the memory at once.
  const std::size_t room = std::min<std::size_t>(runs, 1u << 20);
  for (auto* v : {&s.nets, &s.dds, &s.retdds, &s.exps}) v->reserve(room);
  const std::size_t curves_cap = std::min(runs, max_curves);
  s.curve_pts.resize(curves_cap * s.curve_len);
  s.curve_sizes.reserve(curves_cap);

  // With finite results whose absolute sum stays far below the largest double, no running total can
  // be infinite or NaN: the largest drawdown is then followed in the walk itself, with the same
  // comparisons queda_maxima makes.
  const bool finitas = [&] {
    double soma = 0.0;
    for (const double v : pnl) {
      if (!std::isfinite(v)) return false;
      soma += std::fabs(v);
    }
    return soma <= std::numeric_limits<double>::max() / 4;
  }();

  for (std::size_t run = 0; run < runs; ++run) {
    // The permutation first, then one uniform per trade position, drawn for every run, kept or not:
    // a trade stays when the number drawn for its own position is at least skip_prob.
    for (std::size_t i = 0; i < n; ++i) perm[i] = static_cast<Index>(i);
    rng.shuffle_then_marks(std::span<Index>(perm), std::span<uint8_t>(stays), opt.skip_prob);
    // The kept trades in their drawn order: written every time, counted only when the trade stays,
    // so no branch to mispredict and no chain of additions waiting on the marks.
    std::size_t m = 0;
    for (const Index p : perm) {
      kept[m] = pnl[p];
      m += stays[p] != 0;
    }
    // Their running total, and queda_maxima's running peak and worst fall, from below any value so
    // that the first trade sets both.
    double acc = 0.0;
    double peak = -std::numeric_limits<double>::infinity(), worst = peak;
    for (std::size_t k = 0; k < m; ++k) {
      const double next = acc += kept[k];
      equity[k] = next;
      if (finitas) {
        peak = peak > next ? peak : next;
        const double queda = (peak > 0.0 ? peak : 0.0) - next;
        worst = worst > queda ? worst : queda;
      }
    }
    if (m < MC_MIN_KEPT) continue;
    const std::span<const double> curve(equity.data(), m);
    const double net = curve.back();
    const double dd = finitas ? worst : max_dd(curve);
    s.nets.push_back(net);
    s.dds.push_back(dd);
    s.retdds.push_back(ret_over_dd(net, dd));
    s.exps.push_back(py::np_mean(std::span<const double>(kept.data(), m)));
    if (s.curve_sizes.size() < max_curves) {
      s.curve_sizes.push_back(
          thin_into(curve, MC_CURVE_POINTS, s.curve_pts.data() + s.curve_sizes.size() * s.curve_len));
    }
  }
}

Simulacao simular(std::span<const double> pnl, const SimulateOptions& opt) {
  Simulacao s;
  const std::size_t n = s.trades = pnl.size();
  if (n < MC_MIN_TRADES) return s;
  if (n <= std::numeric_limits<uint32_t>::max()) correr<uint32_t>(pnl, opt, s);
  else correr<uint64_t>(pnl, opt, s);

  // The real order, none left out.
  std::vector<double> real(n);
  double acc = 0.0;
  for (std::size_t i = 0; i < n; ++i) real[i] = acc += pnl[i];
  s.o_net = real.back();
  s.o_dd = max_dd(real);
  s.o_exp = py::np_mean(pnl);

  if (s.nets.empty()) {
    throw py::ValueError(
        fmt::format("Monte Carlo: no run kept at least {} of the {} trades (n_sims={}, skip_prob={})",
                    MC_MIN_KEPT, n, opt.n_sims, py::repr(opt.skip_prob)));
  }
  s.disponivel = true;
  s.skip_pct = py::round0(opt.skip_prob * 100.0);

  // Each column sorted once; its eleven levels are read from the sorted copy (NaN anywhere gives
  // NaN at every level, as numpy does).
  const auto ordenada = [](const std::vector<double>& xs) {
    std::vector<double> v(xs);
    if (std::any_of(v.begin(), v.end(), [](double x) { return std::isnan(x); })) {
      v.assign(1, std::numeric_limits<double>::quiet_NaN());
    } else {
      std::sort(v.begin(), v.end());
    }
    return v;
  };
  const std::vector<double> s_nets = ordenada(s.nets), s_dds = ordenada(s.dds), s_exps = ordenada(s.exps);
  s.tabela.reserve(CONF_LEVELS.size() + 1);
  s.tabela.push_back({"Original", s.o_net, s.o_dd, s.o_exp});
  for (const int c : CONF_LEVELS) {
    s.tabela.push_back({std::to_string(c) + "%", py::np_percentile_sorted(s_nets, 100 - c),
                        py::np_percentile_sorted(s_dds, c), py::np_percentile_sorted(s_exps, 100 - c)});
  }
  s.o_curve.resize(std::min(n, MC_CURVE_POINTS));
  s.o_curve.resize(thin_into(real, MC_CURVE_POINTS, s.o_curve.data()));

  // Ruin: a fall of at least half the real-order curve's largest absolute level (NaN propagates).
  double top = 0.0;
  for (const double x : real) {
    if (std::isnan(x)) {
      top = x;
      break;
    }
    top = std::max(top, std::fabs(x));
  }
  const double ruin_at = 0.5 * top;
  s.profitable_pct = pct_of(s.nets, [](double x) { return x > 0.0; });
  s.ruin_pct = pct_of(s.dds, [ruin_at](double x) { return x >= ruin_at; });
  return s;
}

template <class W>
void rounded_list(W& w, const std::vector<double>& xs, int casas) {
  w.begin_array(xs.size());
  for (const double x : xs) w.real(py::round(x, casas));
  w.end_array();
}

template <class W>
void figures(W& w, double net, double dd, double exp) {
  w.key("net");
  w.real(py::round(net, 2));
  w.key("dd");
  w.real(py::round(dd, 2));
  w.key("retdd");
  w.real(py::round(ret_over_dd(net, dd), 2));
  w.key("exp");
  w.real(py::round(exp, 2));
}

// The simulation's members, by a py::JsonWriter as text or a py::JsonBuilder as a value.
template <class W>
void escrever(W& w, const Simulacao& s) {
  if (!s.disponivel) {
    w.begin_object(2);
    w.key("available");
    w.boolean(false);
    w.key("reason");
    w.text(i18n::congelar_frase("motivo.mc.poucos_trades", py::Json{{"trades", static_cast<int64_t>(s.trades)}}));
    w.end_object();
    return;
  }
  w.begin_object(10);
  w.key("available");
  w.boolean(true);
  w.key("sims");
  w.integer(static_cast<int64_t>(s.nets.size()));
  w.key("skip_pct");
  w.integer(s.skip_pct);
  w.key("table");
  w.begin_array(s.tabela.size());
  for (const auto& l : s.tabela) {
    w.begin_object(5);
    w.key("level");
    w.text(l.level);
    figures(w, l.net, l.dd, l.exp);
    w.end_object();
  }
  w.end_array();
  w.key("curves");
  w.begin_array(s.curve_sizes.size());
  for (std::size_t k = 0; k < s.curve_sizes.size(); ++k) w.reals(s.curve_pts.data() + k * s.curve_len, s.curve_sizes[k]);
  w.end_array();
  w.key("original");
  w.begin_object(5);
  figures(w, s.o_net, s.o_dd, s.o_exp);
  w.key("curve");
  w.reals(s.o_curve.data(), s.o_curve.size());
  w.end_object();
  w.key("amostras");
  w.begin_object(4);
  w.key("net");
  rounded_list(w, s.nets, 2);
  w.key("dd");
  rounded_list(w, s.dds, 2);
  w.key("retdd");
  rounded_list(w, s.retdds, 3);
  w.key("exp");
  rounded_list(w, s.exps, 3);
  w.end_object();
  w.key("curvas_guardadas");
  w.integer(static_cast<int64_t>(s.curve_sizes.size()));
  w.key("profitable_pct");
  w.real(s.profitable_pct);
  w.key("ruin_pct");
  w.real(s.ruin_pct);
  w.end_object();
}

std::vector<double> money_of(std::span<const backtest::Trade> trades) {
  std::vector<double> pnl(trades.size());
  std::transform(trades.begin(), trades.end(), pnl.begin(),
                 [](const backtest::Trade& t) { return t.pnl_money; });
  return pnl;
}

}  // namespace

double max_dd(std::span<const double> equity) { return backtest::queda_maxima(equity, 0.0); }

py::Json downsample(std::span<const double> arr, std::size_t n) {
  std::vector<double> pts(std::min(arr.size(), n));
  pts.resize(thin_into(arr, n, pts.data()));
  py::JsonBuilder b;
  b.reals(pts.data(), pts.size());
  return b.take();
}

py::Json simulate(std::span<const backtest::Trade> trades, const SimulateOptions& opt) {
  return simulate(money_of(trades), opt);
}

py::Json simulate(std::span<const double> pnl, const SimulateOptions& opt) {
  py::JsonBuilder b;
  escrever(b, simular(pnl, opt));
  return b.take();
}

void write_simulation(py::JsonWriter& w, std::span<const double> pnl, const SimulateOptions& opt) {
  escrever(w, simular(pnl, opt));
}

void write_simulation(py::JsonWriter& w, std::span<const backtest::Trade> trades, const SimulateOptions& opt) {
  write_simulation(w, money_of(trades), opt);
}

}  // namespace quarnet::factory::portfolio
