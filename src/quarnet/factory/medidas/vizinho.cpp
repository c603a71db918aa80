/*
 * Finds the peer asset named by a run configuration, loads its series, cuts it to the strategy's
 * own times, and hands it to the second-tier backtest or the report. Configurations are read
 * leniently: a missing or falsy member reads as an empty object or empty text, so nested lookups
 * chain without checks. A null peer means the strategy runs on its own series alone.
 */
#include "quarnet/factory/medidas/vizinho.hpp"

#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/codegen/uses.hpp"
#include "quarnet/factory/data/series.hpp"
#include "quarnet/factory/generate/parallel.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/factory/report/report.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::medidas {
namespace {

namespace fn = factory::funnel;

// The reference points into `m` or to the shared empty object, so `m` must outlive its use. A
// truthy member that is no object comes back as it is; the is_object test of the next lookup then
// treats it as empty.
const py::Json& membro(const py::Json& m, const char* nome) {
  static const py::Json vazio = py::Json::object();
  if (!m.is_object()) return vazio;
  const auto it = m.find(nome);
  return it == m.end() || !py::truthy(*it) ? vazio : *it;
}

std::string texto(const py::Json& m, const char* nome) {
  if (!m.is_object()) return "";
  const auto it = m.find(nome);
  return it == m.end() || !py::truthy(*it) ? "" : py::str_of_value(*it);
}

}  // namespace

void load_peer(fn::FunnelConfig& cfg) {
  if (cfg.peer_symbol.empty() || cfg.peer_ohlcv) return;
  cfg.peer_ohlcv = fn::carregar_vizinho(cfg.peer_symbol, cfg.xm_timeframe, cfg.peer_data_dir);
}

DadoDeBacktest dado_com_vizinho(const factory::data::OhlcvView& ohlcv, const fn::PeerSeries& peer) {
  DadoDeBacktest d{ohlcv, peer, nullptr};
  if (peer) d.cache = std::make_shared<factory::indicators::IndicatorCache>(ohlcv, peer->view());
  return d;
}

factory::backtest::BacktestRun backtest_tier2(const factory::genome::Genome& genome,
                                              const DadoDeBacktest& dado,
                                              const factory::backtest::ExecConfig& cfg) {
  // dado_com_vizinho sets the cache exactly when there is a peer, so this test also decides
  // whether two-asset blocks see one.
  if (dado.cache) return factory::backtest::backtest_tier2(genome, *dado.cache, cfg);
  return factory::backtest::backtest_tier2(genome, dado.ohlcv, cfg);
}

std::string simbolo_do_vizinho(const py::Json& rc) {
  const auto de_exec = texto(membro(rc, "exec"), "peer_symbol");
  if (!de_exec.empty()) return de_exec;
  return texto(membro(membro(rc, "saved"), "builder"), "peer_symbol");
}

fn::PeerSeries vizinho_da_ea(const py::Json& rc, const factory::genome::Genome& g,
                             const factory::data::OhlcvView& ohlcv, const std::string& tf,
                             const std::optional<std::string>& pasta) {
  // Tested first, so a strategy without a two-asset block loads no peer even when the
  // configuration names one.
  if (!factory::codegen::usa_bloco_relacional(g)) return nullptr;
  const auto peer = simbolo_do_vizinho(rc);
  if (peer.empty()) return nullptr;
  const auto timeframe = py::upper(!tf.empty() ? tf : texto(rc, "timeframe"));
  fn::FunnelConfig c;
  c.peer_symbol = peer;
  c.xm_timeframe = timeframe;
  c.peer_data_dir = pasta.value_or("");
  load_peer(c);
  // load_peer reports failure as null, but null from this function already means that no peer is
  // needed, hence the exception.
  if (!c.peer_ohlcv) throw VizinhoSemDado(peer, timeframe);
  return fn::vizinho_recortado(c.peer_ohlcv, ohlcv.time);
}

factory::backtest::ExecConfig exec_cfg_do_contexto(const py::Json& d) {
  return factory::backtest::ExecConfig::from_dict(d.is_object() ? d : py::Json::object());
}

std::pair<py::Json, factory::backtest::ExecConfig> relatorio_do_membro(const factory::bank::StrategyItem& s,
                                                                       const py::Json& ctx, CsvCache& csv_cache) {
  // The stored value, not the typed row's text: a genome that is no text fails here by its kind.
  const auto genome = factory::genome::genome_from_dict(py::loads(s.genome_json.get<std::string>()));
  const auto path = texto(ctx, "csv_path");
  auto it = csv_cache.find(path);
  // The file is read before the insertion, so a failed read leaves no entry and a later call tries
  // that path again.
  if (it == csv_cache.end()) {
    it = csv_cache.emplace(path, factory::data::load_series(path)).first;
  }
  // The cache keeps the whole file and the dates are cut per call, so strategies with different
  // windows share one read.
  const auto serie = slice_ohlcv(it->second, texto(ctx, "date_from"), texto(ctx, "date_to"));
  const auto exec = exec_cfg_do_contexto(membro(ctx, "exec"));
  factory::report::ReportOptions opt;
  opt.peer = vizinho_da_ea(ctx, *genome, *serie);
  auto rel = factory::report::build_report(*genome, *serie, exec, opt);
  return {std::move(rel), exec};
}

}  // namespace quarnet::factory::medidas
