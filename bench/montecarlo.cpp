// Trade Monte Carlo: 100 runs over 2,000 trades, 500 runs keeping every curve, 1,000 runs over
// 10,000 trades; each beside the former simulation (a permutation and then the draws of each run
// made and read in passes of their own, the result built as JSON values) and the bare permutations
// of the same trades (a copy shuffled per run, the least a reordering costs). Every iteration uses a new seed. The counter "allocs" is the number of
// heap allocations per call: it stays flat as the runs grow, since a run only writes into buffers
// sized once. The permutation and keep marks of a run are also timed alone, beside the same draws
// made singly.
#include "quarnet/factory/portfolio/montecarlo.hpp"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "allocations.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"
#include "quarnet/py/random.hpp"

namespace pf = quarnet::factory::portfolio;

namespace {

using quarnet::bench::g_allocations;
namespace py = quarnet::py;
namespace i18n = quarnet::i18n;

// ---- The former simulation, kept as the reference.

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

py::Json list_of(std::span<const double> xs) {
  py::Json out = py::Json::array();
  out.get_ref<py::Json::array_t&>().reserve(xs.size());
  for (double x : xs) out.push_back(x);
  return out;
}

py::Json rounded_list(std::span<const double> xs, int casas) {
  py::Json out = py::Json::array();
  out.get_ref<py::Json::array_t&>().reserve(xs.size());
  for (double x : xs) out.push_back(py::round(x, casas));
  return out;
}

py::Json table_row(std::string level, double net, double dd, double exp) {
  return py::Json{{"level", std::move(level)},
                  {"net", py::round(net, 2)},
                  {"dd", py::round(dd, 2)},
                  {"retdd", py::round(ret_over_dd(net, dd), 2)},
                  {"exp", py::round(exp, 2)}};
}

// Share of the values for which `pred` holds, in percent, 1 decimal.
template <typename Pred>
double pct_of(const std::vector<double>& xs, Pred pred) {
  const auto k = std::count_if(xs.begin(), xs.end(), pred);
  return py::round(static_cast<double>(k) / static_cast<double>(xs.size()) * 100.0, 1);
}

py::Json former_simulate(std::span<const double> pnl, const pf::SimulateOptions& opt) {
  const std::size_t n = pnl.size();
  if (n < pf::MC_MIN_TRADES) {
    return py::Json{{"available", false},
                    {"reason", i18n::congelar_frase("motivo.mc.poucos_trades",
                                                    py::Json{{"trades", static_cast<int64_t>(n)}})}};
  }
  auto rng = py::Generator::from_seed(opt.seed);
  const std::size_t runs = opt.n_sims > 0 ? static_cast<std::size_t>(opt.n_sims) : 0;
  const std::size_t max_curves = opt.max_curves > 0 ? static_cast<std::size_t>(opt.max_curves) : 0;
  const std::size_t curve_len = std::min(n, pf::MC_CURVE_POINTS);

  // Every buffer is sized once; a run only writes into them.
  std::vector<int64_t> perm(n);
  std::vector<double> draws(n), kept(n), equity(n);
  std::vector<double> nets, dds, retdds, exps;
  // Room for the samples up front; a count of runs beyond any real use (a mistyped setting) grows
  // them as they fill instead of claiming all the memory at once.
  const std::size_t room = std::min<std::size_t>(runs, 1u << 20);
  for (auto* v : {&nets, &dds, &retdds, &exps}) v->reserve(room);
  const std::size_t curves_cap = std::min(runs, max_curves);
  std::vector<double> curve_pts(curves_cap * curve_len);
  std::vector<std::size_t> curve_sizes;
  curve_sizes.reserve(curves_cap);

  for (std::size_t run = 0; run < runs; ++run) {
    // The permutation first, then one uniform per trade position: drawn for every run, kept or not.
    rng.permutation_fill(perm);
    rng.random_fill(draws);
    // A trade stays when the number drawn for its own position is at least skip_prob.
    std::size_t m = 0;
    double acc = 0.0;
    for (const int64_t p : perm) {
      const auto i = static_cast<std::size_t>(p);
      if (draws[i] >= opt.skip_prob) {
        kept[m] = pnl[i];
        acc += pnl[i];
        equity[m] = acc;
        ++m;
      }
    }
    if (m < pf::MC_MIN_KEPT) continue;
    const std::span<const double> curve(equity.data(), m);
    const double net = curve.back();
    const double dd = pf::max_dd(curve);
    nets.push_back(net);
    dds.push_back(dd);
    retdds.push_back(ret_over_dd(net, dd));
    exps.push_back(py::np_mean(std::span<const double>(kept.data(), m)));
    if (curve_sizes.size() < max_curves) {
      curve_sizes.push_back(
          thin_into(curve, pf::MC_CURVE_POINTS, curve_pts.data() + curve_sizes.size() * curve_len));
    }
  }

  // The real order, none left out.
  std::vector<double> real(n);
  double acc = 0.0;
  for (std::size_t i = 0; i < n; ++i) real[i] = acc += pnl[i];
  const double o_net = real.back();
  const double o_dd = pf::max_dd(real);
  const double o_exp = py::np_mean(pnl);

  if (nets.empty()) {
    throw py::ValueError(
        fmt::format("Monte Carlo: no run kept at least {} of the {} trades (n_sims={}, skip_prob={})",
                    pf::MC_MIN_KEPT, n, opt.n_sims, py::repr(opt.skip_prob)));
  }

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
  const std::vector<double> s_nets = ordenada(nets), s_dds = ordenada(dds), s_exps = ordenada(exps);
  py::Json table = py::Json::array();
  table.push_back(table_row("Original", o_net, o_dd, o_exp));
  for (const int c : pf::CONF_LEVELS) {
    table.push_back(table_row(std::to_string(c) + "%", py::np_percentile_sorted(s_nets, 100 - c),
                              py::np_percentile_sorted(s_dds, c), py::np_percentile_sorted(s_exps, 100 - c)));
  }

  py::Json curves = py::Json::array();
  for (std::size_t k = 0; k < curve_sizes.size(); ++k) {
    curves.push_back(list_of(std::span<const double>(curve_pts.data() + k * curve_len, curve_sizes[k])));
  }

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

  py::Json out;
  out["available"] = true;
  out["sims"] = static_cast<int64_t>(nets.size());
  out["skip_pct"] = py::round0(opt.skip_prob * 100.0);
  out["table"] = std::move(table);
  out["curves"] = std::move(curves);
  out["original"] = py::Json{{"net", py::round(o_net, 2)},
                             {"dd", py::round(o_dd, 2)},
                             {"retdd", py::round(ret_over_dd(o_net, o_dd), 2)},
                             {"exp", py::round(o_exp, 2)},
                             {"curve", pf::downsample(real)}};
  out["amostras"] = py::Json{{"net", rounded_list(nets, 2)},
                             {"dd", rounded_list(dds, 2)},
                             {"retdd", rounded_list(retdds, 3)},
                             {"exp", rounded_list(exps, 3)}};
  out["curvas_guardadas"] = static_cast<int64_t>(curve_sizes.size());
  out["profitable_pct"] = pct_of(nets, [](double x) { return x > 0.0; });
  out["ruin_pct"] = pct_of(dds, [ruin_at](double x) { return x >= ruin_at; });
  return out;
}



std::vector<double> trade_results(std::size_t n) {
  std::mt19937_64 gen(n);
  std::normal_distribution<double> d(3.0, 40.0);
  std::vector<double> out(n);
  for (double& x : out) x = d(gen);
  return out;
}

void BM_Simulate(benchmark::State& state) {
  const auto pnl = trade_results(static_cast<std::size_t>(state.range(0)));
  const int64_t runs = state.range(1);
  const int64_t curves = state.range(2);
  int64_t seed = 1;
  long allocs = 0;
  for (auto _ : state) {
    const long before = g_allocations.load();
    auto r = pf::simulate(pnl, {.n_sims = runs, .seed = seed++, .max_curves = curves});
    allocs = g_allocations.load() - before;
    benchmark::DoNotOptimize(r);
  }
  state.counters["allocs"] = static_cast<double>(allocs);
}
BENCHMARK(BM_Simulate)
    ->Args({2000, 100, 120})
    ->Args({2000, 200, 120})
    ->Args({2000, 500, 500})
    ->Args({10000, 1000, 120})
    ->Unit(benchmark::kMillisecond);

void BM_FormerSimulate(benchmark::State& state) {
  const auto pnl = trade_results(static_cast<std::size_t>(state.range(0)));
  const int64_t runs = state.range(1);
  const int64_t curves = state.range(2);
  int64_t seed = 1;
  for (auto _ : state) {
    auto r = former_simulate(pnl, {.n_sims = runs, .seed = seed++, .max_curves = curves});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FormerSimulate)
    ->Args({2000, 100, 120})
    ->Args({2000, 500, 500})
    ->Args({10000, 1000, 120})
    ->Unit(benchmark::kMillisecond);

void BM_BarePermutations(benchmark::State& state) {
  const auto pnl = trade_results(static_cast<std::size_t>(state.range(0)));
  const int64_t runs = state.range(1);
  std::vector<double> buf(pnl.size());
  int64_t seed = 1;
  for (auto _ : state) {
    auto rng = quarnet::py::Generator::from_seed(seed++);
    for (int64_t k = 0; k < runs; ++k) {
      std::copy(pnl.begin(), pnl.end(), buf.begin());
      rng.shuffle(std::span<double>(buf));
      benchmark::DoNotOptimize(buf.data());
    }
  }
}
BENCHMARK(BM_BarePermutations)
    ->Args({2000, 100})
    ->Args({2000, 500})
    ->Args({10000, 1000})
    ->Unit(benchmark::kMillisecond);

// One run's permutation and keep marks alone: in one pass with the outputs made ahead (what a run
// draws), beside the single draws of a shuffle and then one random() per trade (the same draws).
// 100 runs per iteration, each from the identity permutation.
template <class Draw>
void time_permutations_and_marks(benchmark::State& state, Draw draw) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<uint32_t> perm(n);
  std::vector<uint8_t> marks(n);
  int64_t seed = 1;
  for (auto _ : state) {
    auto rng = quarnet::py::Generator::from_seed(seed++);
    for (int k = 0; k < 100; ++k) {
      for (std::size_t i = 0; i < n; ++i) perm[i] = static_cast<uint32_t>(i);
      draw(rng, std::span<uint32_t>(perm), std::span<uint8_t>(marks));
      benchmark::DoNotOptimize(perm.data());
      benchmark::DoNotOptimize(marks.data());
    }
  }
}

void BM_PermutationAndMarks(benchmark::State& state) {
  time_permutations_and_marks(state, [](py::Generator& rng, std::span<uint32_t> perm, std::span<uint8_t> marks) {
    rng.shuffle_then_marks(perm, marks, 0.1);
  });
}
BENCHMARK(BM_PermutationAndMarks)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PermutationThenMarksSingleDraws(benchmark::State& state) {
  std::vector<double> draws(static_cast<std::size_t>(state.range(0)));
  time_permutations_and_marks(state, [&draws](py::Generator& rng, std::span<uint32_t> perm, std::span<uint8_t> marks) {
    rng.shuffle(perm);
    rng.random_fill(draws);
    for (std::size_t i = 0; i < draws.size(); ++i) marks[i] = draws[i] >= 0.1;
  });
}
BENCHMARK(BM_PermutationThenMarksSingleDraws)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
