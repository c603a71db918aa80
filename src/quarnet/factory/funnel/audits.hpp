#pragma once
// Audits of a strategy on its price window: rule values that depend on later bars (look-ahead) and
// the share of pending entries the broker would refuse.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/eval/evaluator.hpp"
#include "quarnet/factory/eval/evaluator.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/random.hpp"

namespace quarnet::factory::funnel {

// Re-evaluates the genome's rule trees (entry, exit_rule, entry_anchor, entry_range) on the history
// cut right after each of up to `n_samples` bars drawn from its second half, and compares the value
// at that bar with the whole-history value. Returns {"leaked", "checked", "mismatches",
// "first_bar"}. `rng` absent: a generator seeded with 0. A target whose evaluation on a cut history
// raises is passed over at that bar. `inteiro`: a cache already built over the same whole series and
// peer, whose series serve the whole-history values (absent: a new one). Each cut history is a
// whole new evaluation of the rules, so `stop` is looked at before each one (EtapaParada).
py::Json look_ahead_leak(const genome::Genome& genome, const data::OhlcvView& ohlcv, int64_t n_samples = 24,
                         py::Generator* rng = nullptr, const PeerSeries& peer = nullptr,
                         indicators::IndicatorCache* inteiro = nullptr, const std::stop_token& stop = {});

// The audit's verdict over sorted, distinct sample bars: `whole[k]` holds target k's whole-history
// values and `avaliar(i, k)` evaluates target k on the history cut after bar i (an evaluation that
// throws passes the target over at that bar). A bar counts once, at its first disagreeing target.
py::Json comparar_cortes(std::span<const int64_t> bars, const std::vector<eval::Evaluated>& whole,
                         const std::function<eval::Evaluated(int64_t, std::size_t)>& avaliar);

// The audit's verdict over sorted, distinct sample bars: `whole[k]` holds target k's whole-history
// values; for each bar i, `preparar(i)` readies the history cut after it (its errors propagate) and
// `avaliar(i, k)` evaluates target k there (an evaluation that throws passes the target over at
// that bar). A bar counts once, at its first disagreeing target.
py::Json comparar_cortes(std::span<const int64_t> bars, const std::vector<eval::Evaluated>& whole,
                         const std::function<void(int64_t)>& preparar,
                         const std::function<eval::Evaluated(int64_t, std::size_t)>& avaliar);

// Whether a number target's value on a cut history (`cut`) disagrees with its whole-history value
// (`whole`): exactly one of them finite, or both finite and apart by more than 1e-06 x (1 + |whole|).
bool valores_divergem(double cut, double whole);

// One tier-2 run's pending entries: {"armacoes": armed + refused, "recusadas": refused,
// "pct": refused share in per cent, 2 decimals (0.0 with none)}.
py::Json pendente_ilegal_pct(const genome::Genome& genome, const data::OhlcvView& ohlcv,
                             const std::optional<backtest::ExecConfig>& cfg = std::nullopt,
                             const PeerSeries& peer = nullptr);
// 100 x recusadas / armacoes rounded to 2 decimals (ties to even on the exact quotient); 0.0 for
// no placements.
double pct_recusadas(int64_t recusadas, int64_t armacoes);
// The same on a cache already built over the series (and its peer).
py::Json pendente_ilegal_pct(const genome::Genome& genome, indicators::IndicatorCache& cache,
                             const std::optional<backtest::ExecConfig>& cfg = std::nullopt);

}  // namespace quarnet::factory::funnel
