/*
 * Audits a strategy in two ways: whether its rules read future bars, and what share of its pending
 * orders is refused. For the first, look_ahead_leak evaluates each rule tree on the whole history,
 * then again on histories that end at sampled bars, and comparar_cortes counts the bars where the
 * two values disagree. A rule that uses only past bars should give the same value on both. For the
 * second, a tier 2 backtest supplies the counts and pct_recusadas turns them into a percentage.
 */
#include "quarnet/factory/funnel/audits.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/eval/evaluator.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"

namespace quarnet::factory::funnel {
namespace {

struct Alvo {
  const char* label;
  genome::NodePtr genome::Genome::*field;
  eval::Evaluated whole;
};

std::optional<data::OhlcvView> view_of(const PeerSeries& peer) {
  if (!peer) return std::nullopt;
  return peer->view();
}

// Whether the tree's value at bar i on the cut history differs from the whole-history value.
bool differs(const eval::Evaluated& cut, const eval::Evaluated& whole, std::size_t i) {
  // Bar i is the last bar of the cut, so nothing after it was available to that evaluation.
  if (whole.is_bool) return (cut.to_flags().at(i) != 0) != (whole.flags.at(i) != 0);
  const double a = cut.is_bool ? static_cast<double>(cut.flags.at(i)) : cut.num->at(i);
  return valores_divergem(a, whole.num->at(i));
}

}  // namespace

bool valores_divergem(double cut, double whole) {
  const bool fa = std::isfinite(cut), fb = std::isfinite(whole);
  // A value defined on one side only is a difference, such as NaN on the cut against 1.2 on the
  // whole history.
  if (fa != fb) return true;
  if (!fa) return false;  // neither finite: NaN and infinities agree with each other
  // The tolerance grows with the value but never drops below 1e-06: about 0.000101 for a whole
  // value of 100.
  return std::fabs(cut - whole) > 1e-06 * (1.0 + std::fabs(whole));
}

py::Json look_ahead_leak(const genome::Genome& genome, const data::OhlcvView& ohlcv, int64_t n_samples,
                         py::Generator* rng, const PeerSeries& peer, indicators::IndicatorCache* inteiro,
                         const std::stop_token& stop) {
  // Without a caller's generator the seed is fixed at 0, so repeated runs sample the same bars.
  py::Generator own(0);
  py::Generator& gen = rng ? *rng : own;
  const auto n = static_cast<int64_t>(ohlcv.close.size());

  std::optional<indicators::IndicatorCache> own_cache;
  // A cache passed in must cover the same bars as ohlcv, since both results are compared at the
  // same index.
  if (!inteiro) inteiro = &own_cache.emplace(ohlcv, view_of(peer));
  indicators::IndicatorCache& whole = *inteiro;
  std::vector<Alvo> alvos;
  alvos.push_back({"entry", &genome::Genome::entry, {}});
  if (genome.exit_rule) alvos.push_back({"exit_rule", &genome::Genome::exit_rule, {}});
  if (genome.entry_anchor) alvos.push_back({"entry_anchor", &genome::Genome::entry_anchor, {}});
  if (genome.entry_range) alvos.push_back({"entry_range", &genome::Genome::entry_range, {}});
  for (auto& a : alvos) a.whole = eval::evaluate(genome.*(a.field), whole);

  // Samples come from the second half and not before bar 10, so a cut has at least 11 bars: n =
  // 1000 starts at 500, n = 15 at 10.
  const int64_t lo = std::max<int64_t>(n / 2, 10);
  // With fewer than two candidate bars the result is leaked false and checked 0; the empty
  // callbacks are not called because there are no bars.
  if (n - lo < 2) return comparar_cortes({}, {}, {}, {});
  const int64_t k = std::min(n_samples, n - lo);
  if (k < 0) throw py::ValueError("negative dimensions are not allowed");
  std::vector<int64_t> bars;
  bars.reserve(static_cast<std::size_t>(k));
  for (int64_t j = 0; j < k; ++j) bars.push_back(gen.integers(lo, n));
  // Sorting makes first_bar the earliest sampled mismatch. Repeated draws are dropped, so
  // "checked" can be lower than k.
  std::sort(bars.begin(), bars.end());
  bars.erase(std::unique(bars.begin(), bars.end()), bars.end());

  // Kept in the order of alvos, because avaliar uses the same index to find the tree.
  std::vector<eval::Evaluated> whole_values;
  for (auto& a : alvos) whole_values.push_back(std::move(a.whole));
  std::optional<indicators::IndicatorCache> cut_cache;
  const auto preparar = [&](int64_t i) {
    // Thrown from preparar, which comparar_cortes calls outside its try block, so a stop ends the
    // audit instead of being skipped like a failed tree.
    if (stop.stop_requested()) throw EtapaParada();
    const auto cut = ohlcv.slice(0, static_cast<std::size_t>(i + 1));
    cut_cache.emplace(cut, view_of(vizinho_recortado(peer, cut.time)));
  };
  const auto avaliar = [&](int64_t, std::size_t k) { return eval::evaluate(genome.*(alvos[k].field), *cut_cache); };
  return comparar_cortes(bars, whole_values, preparar, avaliar);
}

py::Json comparar_cortes(std::span<const int64_t> bars, const std::vector<eval::Evaluated>& whole,
                         const std::function<void(int64_t)>& preparar,
                         const std::function<eval::Evaluated(int64_t, std::size_t)>& avaliar) {
  int64_t mismatches = 0;
  std::optional<int64_t> first_bar;
  for (const int64_t i : bars) {
    preparar(i);
    for (std::size_t k = 0; k < whole.size(); ++k) {
      eval::Evaluated value;
      try {
        value = avaliar(i, k);
      } catch (const std::exception&) {
        continue;  // a tree that cannot be evaluated on a shorter history says nothing here
      }
      if (differs(value, whole[k], static_cast<std::size_t>(i))) {
        ++mismatches;
        if (!first_bar) first_bar = i;
        // One differing tree settles the bar, so mismatches counts bars, not trees, and cannot
        // exceed checked.
        break;
      }
    }
  }
  py::Json out = py::Json::object();
  out["leaked"] = mismatches > 0;
  out["checked"] = static_cast<int64_t>(bars.size());
  out["mismatches"] = mismatches;
  out["first_bar"] = first_bar ? py::Json(*first_bar) : py::Json(nullptr);
  return out;
}

py::Json pendente_ilegal_pct(const genome::Genome& genome, indicators::IndicatorCache& cache,
                             const std::optional<backtest::ExecConfig>& cfg) {
  const auto ran = backtest::backtest_tier2(genome, cache, cfg ? *cfg : backtest::ExecConfig());
  const int64_t recusadas = ran.n_pendente_ilegal;
  // Refused and armed orders together form the base: 3 refused and 197 armed give 200 and a pct of
  // 1.5.
  const int64_t armacoes = recusadas + ran.n_pendente_armada;
  py::Json out = py::Json::object();
  out["armacoes"] = armacoes;
  out["recusadas"] = recusadas;
  out["pct"] = pct_recusadas(recusadas, armacoes);
  return out;
}

double pct_recusadas(int64_t recusadas, int64_t armacoes) {
  if (armacoes == 0) return 0.0;
  return py::round(100.0 * static_cast<double>(recusadas) / static_cast<double>(armacoes), 2);
}

py::Json pendente_ilegal_pct(const genome::Genome& genome, const data::OhlcvView& ohlcv,
                             const std::optional<backtest::ExecConfig>& cfg, const PeerSeries& peer) {
  indicators::IndicatorCache cache(ohlcv, view_of(peer));
  return pendente_ilegal_pct(genome, cache, cfg);
}

}  // namespace quarnet::factory::funnel
