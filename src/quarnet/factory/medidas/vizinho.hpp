#pragma once
// The peer asset of two-asset strategies (blocks RATIO and RS): who it is, its series loaded from the
// asset store and cut to the strategy's window, the data handed to the second-tier backtest, and the
// execution settings and report of a stored strategy rebuilt from its mining context.
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "quarnet/factory/medidas/janelas.hpp"
#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/factory/indicators/cache.hpp"

namespace quarnet::factory::medidas {

// The peer a strategy needs has no price data. what(): simbolo + " " + tf.
class VizinhoSemDado : public std::runtime_error {
 public:
  VizinhoSemDado(std::string simbolo, std::string tf)
      : std::runtime_error(simbolo + " " + tf), simbolo(std::move(simbolo)), tf(std::move(tf)) {}
  std::string simbolo;  // the peer identifier as looked for ("SYMBOL__Broker")
  std::string tf;       // upper case
};

// Loads the peer (peer_symbol at xm_timeframe from peer_data_dir) into cfg.peer_ohlcv once; leaves
// it null when the asset store cannot give it, and does nothing without a peer or when loaded.
void load_peer(factory::funnel::FunnelConfig& cfg);

// The data argument of a second-tier backtest: the series itself (cache null), or a cache over it
// with the peer, which it keeps alive.
struct DadoDeBacktest {
  factory::data::OhlcvView ohlcv;
  factory::funnel::PeerSeries peer;
  std::shared_ptr<factory::indicators::IndicatorCache> cache;
};
// The series itself when `peer` is null, else a new indicator cache over it with the peer. The
// series' storage must outlive the result.
DadoDeBacktest dado_com_vizinho(const factory::data::OhlcvView& ohlcv,
                                const factory::funnel::PeerSeries& peer);
factory::backtest::BacktestRun backtest_tier2(const factory::genome::Genome& genome,
                                              const DadoDeBacktest& dado,
                                              const factory::backtest::ExecConfig& cfg);

// The peer named by a run configuration: exec.peer_symbol, else saved.builder.peer_symbol, else "".
std::string simbolo_do_vizinho(const py::Json& rc);

// The peer window of a strategy, or nullptr when it uses no two-asset block or no peer is named.
// `tf` (else the configuration's timeframe) is upper-cased; `pasta` null means the price-data
// folder. Throws VizinhoSemDado when the named peer cannot be loaded.
factory::funnel::PeerSeries vizinho_da_ea(const py::Json& rc, const factory::genome::Genome& g,
                                          const factory::data::OhlcvView& ohlcv, const std::string& tf = "",
                                          const std::optional<std::string>& pasta = std::nullopt);

// Execution settings from a stored map: members that are no setting are dropped; null: defaults.
factory::backtest::ExecConfig exec_cfg_do_contexto(const py::Json& d);

// Price files read for one piece of work, by path (each file read once).
using CsvCache = std::map<std::string, Serie>;
// The full report of a collection's strategy rebuilt from its context `ctx`, and the execution
// settings it was built with. Errors (file, genome as stored, missing peer, report) pass.
std::pair<py::Json, factory::backtest::ExecConfig> relatorio_do_membro(const factory::bank::StrategyItem& s,
                                                                       const py::Json& ctx, CsvCache& csv_cache);

}  // namespace quarnet::factory::medidas
