#pragma once
// The prices and the funnel configuration one mining job works on, prepared as named steps in the
// job's order: the window of the price file, then the configuration with its neighbour series.
// Also the measures every banked strategy gets from a bar-by-bar run on that window.
#include <cstdint>

#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/data/series.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/factory/mining/plan.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::mining {

class Market {
 public:
  // Step 1: the plan's price file, cut to its window. Throws as the reader and the slicer do.
  explicit Market(const MiningPlan& plan);
  // At least 200 bars in the window; i18n::ErroDeTela "erro.janela_poucas_barras" otherwise.
  void require_bars() const;
  // Step 2: the funnel configuration with its neighbour series, and the in-sample part that
  // mining draws on.
  void configure(funnel::FunnelConfig cfg);
  // At least 200 bars in the in-sample part; i18n::ErroDeTela "erro.janela_treino_curta" otherwise.
  void require_training() const;

  data::OhlcvView window() const { return ohlcv_->view(); }
  int64_t nbars() const { return static_cast<int64_t>(ohlcv_->close.size()); }
  const funnel::FunnelConfig& cfg() const { return cfg_; }
  const funnel::PeerSeries& vizinho() const { return vizinho_; }
  // No neighbour series: relational blocks are refused when drawing.
  bool sem_par() const { return sem_par_; }
  const data::OhlcvView& mine_ohlcv() const { return mine_ohlcv_; }
  double span_days() const { return span_days_; }
  double is_span_days() const { return is_span_days_; }

  // The bar-by-bar run of a genome on the window, with the neighbour.
  backtest::BacktestRun tier2(const genome::Genome& g) const;
  // Money, extra and per-slice measures of a run, after its first-tier score when `with_score`.
  py::Json measures(const backtest::BacktestRun& run, bool with_score) const;

 private:
  std::pair<std::string, std::string> dates_;
  data::Serie ohlcv_;
  std::string disponivel_;  // the file's date range, kept only for a window too short
  funnel::FunnelConfig cfg_;
  funnel::PeerSeries vizinho_;
  bool sem_par_ = true;
  data::OhlcvView mine_ohlcv_;
  double span_days_ = 0.0;
  double is_span_days_ = 0.0;
};

// Lays the members of `from` (an object; anything else adds nothing) over `into`.
void merge_into(py::Json& into, const py::Json& from);

}  // namespace quarnet::factory::mining
