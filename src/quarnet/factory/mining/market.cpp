/*
 * Loads a job's price window, derives the training slice and the neighbour series from it, and
 * computes the measures of bar-by-bar runs on it. The constructor fixes the window that everything
 * later reads. configure() has to come before tier2(), measures() and require_training(), which
 * read the configuration or the slice it fills. The two require_ checks are separate calls, so a
 * short window or slice goes unreported until the job asks.
 */
#include "quarnet/factory/mining/market.hpp"

#include "quarnet/factory/backtest/tier1.hpp"
#include "quarnet/factory/data/export_check.hpp"
#include "quarnet/factory/funnel/multitf.hpp"
#include "quarnet/factory/medidas/dinheiro.hpp"
#include "quarnet/factory/medidas/fatias.hpp"
#include "quarnet/factory/medidas/janelas.hpp"
#include "quarnet/factory/medidas/vizinho.hpp"
#include "quarnet/i18n/frases.hpp"

namespace quarnet::factory::mining {

using py::Json;

// A key present in both takes the value from `from`, so among successive merges the last one wins.
void merge_into(Json& into, const Json& from) {
  if (!from.is_object()) return;
  for (auto it = from.begin(); it != from.end(); ++it) into[it.key()] = it.value();
}

Market::Market(const MiningPlan& plan) : dates_(plan.window) {
  const data::Serie full = data::load_series(plan.csv_path);
  ohlcv_ = medidas::slice_ohlcv(full, dates_.first, dates_.second);
  // Only a window too short names the file's own range; the whole file is not kept for it.
  if (nbars() < data::MIN_MINING_BARS) disponivel_ = medidas::data_range(full->view());
}

void Market::require_bars() const {
  if (nbars() >= data::MIN_MINING_BARS) return;
  // An end of the window left open has an empty date, shown as "?" in the message.
  const auto& [dfrom, dto] = dates_;
  throw i18n::ErroDeTela("erro.janela_poucas_barras", Json{{"barras", nbars()},
                                                          {"minimo", data::MIN_MINING_BARS},
                                                          {"de", dfrom.empty() ? "?" : dfrom},
                                                          {"ate", dto.empty() ? "?" : dto},
                                                          {"disponivel", disponivel_}});
}

void Market::configure(funnel::FunnelConfig cfg) {
  cfg_ = std::move(cfg);
  // Every candidate of the job sees this window on the same other timeframes: built once.
  cfg_.mtf_memo = std::make_shared<funnel::FunnelConfig::MtfMemo>();
  // load_peer fills cfg_.peer_ohlcv, so it must precede the lines below that read it; a null
  // pointer after it means there is no neighbour.
  medidas::load_peer(cfg_);
  sem_par_ = cfg_.peer_ohlcv == nullptr;
  vizinho_ = funnel::vizinho_recortado(cfg_.peer_ohlcv, window().time);
  span_days_ = medidas::span_days(window());
  mine_ohlcv_ = medidas::is_slice(window(), cfg_.is_fraction);
  is_span_days_ = medidas::span_days(mine_ohlcv_);
}

// Meaningful only after configure(), which cuts the slice. The percentage drops its decimals: an
// is_fraction of 0.675 is reported as 67.
void Market::require_training() const {
  if (mine_ohlcv_.size() >= data::MIN_MINING_BARS) return;
  throw i18n::ErroDeTela("erro.janela_treino_curta", Json{{"pct", static_cast<int64_t>(cfg_.is_fraction * 100)},
                                                         {"barras", static_cast<int64_t>(mine_ohlcv_.size())},
                                                         {"minimo", data::MIN_MINING_BARS}});
}

// Runs under the same cfg_.exec_cfg that measures() reads, so a run is measured with the settings
// it was made with.
backtest::BacktestRun Market::tier2(const genome::Genome& g) const {
  const auto dado = medidas::dado_com_vizinho(window(), vizinho_);
  return medidas::backtest_tier2(g, dado, cfg_.exec_cfg);
}

// The score goes in first, so a later measure of the same name replaces it.
Json Market::measures(const backtest::BacktestRun& run, bool with_score) const {
  const auto& ex = cfg_.exec_cfg;
  const auto barras = medidas::Barras::de(window());
  Json m = with_score ? backtest::score(run.r_array()) : Json::object();
  merge_into(m, medidas::money_metrics(run, ex.capital, barras, ex));
  merge_into(m, medidas::extra_metrics(run, ex, barras));
  merge_into(m, medidas::metricas_por_fatia(run, nbars(), cfg_, ex.capital, barras, ex));
  return m;
}

}  // namespace quarnet::factory::mining
