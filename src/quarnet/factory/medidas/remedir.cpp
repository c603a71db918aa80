/*
 * Runs a stored strategy through the second-tier backtest again and builds its new metrics record
 * by merging partial records in a fixed order. Each merge overwrites keys already present, so the
 * order decides which source wins. The plateau is explored only for strategies whose old record
 * had one, and a failure there becomes part of the record, while any other exception reaches the
 * caller. A wrapper adds the daily profit and loss of that same run.
 */
#include "quarnet/factory/medidas/remedir.hpp"

#include "platform/logging.hpp"
#include "quarnet/factory/backtest/tier1.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/studio/surface.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::factory::medidas {
namespace {

// Keys already in `destino` are overwritten. A source that is not an object, such as null, adds
// nothing.
void juntar(py::Json& destino, const py::Json& origem) {
  if (!origem.is_object()) return;
  for (const auto& [k, v] : origem.items()) destino[k] = v;
}

py::Json do_resumo(const py::Json& resumo, const char* chave) {
  const auto it = resumo.find(chave);
  return it == resumo.end() ? py::Json(nullptr) : *it;
}

}  // namespace

py::Json measure_plato(const factory::genome::Genome& genome, factory::indicators::IndicatorCache& cache_is,
                       const factory::backtest::ExecConfig& exec_cfg, const std::vector<double>& stop_faixa,
                       std::shared_ptr<const factory::studio::Superficie>* surface) {
  try {
    auto sup = std::make_shared<const factory::studio::Superficie>(
        factory::studio::explore(genome, cache_is, exec_cfg, {}, 2, stop_faixa));
    py::Json out = plato_record(*sup);
    // Handed over only after the record has been built, so an exception in either step leaves the
    // caller's pointer as it was.
    if (surface) *surface = std::move(sup);
    return out;
  } catch (...) {
    // The exception is captured without naming a type, then rethrown to read its text, so that the
    // type name can be reported for both standard and other exceptions.
    const auto e = std::current_exception();
    std::string msg;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      msg = x.what();
    } catch (...) {
      // Not a standard exception: the answer names its type alone.
    }
    return py::Json{{"plato", nullptr},
                    {"plato_viz_lucrativos", nullptr},
                    {"plato_razao_mediana", nullptr},
                    {"plato_vizinhos", nullptr},
                    {"plato_motivo", "erro"},
                    {"plato_erro", platform::log::short_type_name(e) + ": " + msg}};
  }
}

py::Json plato_record(const factory::studio::Superficie& surface) {
  const auto& p = surface.plato;
  py::Json out = py::Json::object();
  out["plato"] = do_resumo(p, "plato");
  out["plato_viz_lucrativos"] = do_resumo(p, "pct_viz_lucrativos");
  out["plato_razao_mediana"] = do_resumo(p, "razao_mediana");
  out["plato_vizinhos"] = do_resumo(p, "vizinhos_medidos");
  const auto motivo = do_resumo(p, "motivo");
  // A missing, null or otherwise empty reason becomes "", so a measured plateau always has a
  // non-null plato_motivo.
  out["plato_motivo"] = py::truthy(motivo) ? motivo : py::Json("");
  return out;
}

py::Json medidas_remedidas(const factory::genome::Genome& g, const factory::data::OhlcvView& ohlcv,
                           const factory::funnel::FunnelConfig& cfg, const factory::funnel::FunnelResult& res,
                           const py::Json& antigas, factory::backtest::BacktestRun* run_out) {
  const auto dado = dado_com_vizinho(ohlcv, cfg.peer_ohlcv);
  auto run = backtest_tier2(g, dado, cfg.exec_cfg);
  const auto n_bars = static_cast<int64_t>(ohlcv.close.size());
  const double capital = cfg.exec_cfg.capital;
  const auto barras = Barras::de(ohlcv);

  py::Json m = factory::backtest::score(run.r_array());
  juntar(m, money_metrics(run, capital, barras, cfg.exec_cfg));
  juntar(m, extra_metrics(run, cfg.exec_cfg, barras));
  juntar(m, metricas_por_fatia(run, n_bars, cfg, capital, barras, cfg.exec_cfg));
  juntar(m, isoos_numeros(run, n_bars, cfg));
  // The funnel's figures are merged after the fresh measures, so on a shared key the funnel's
  // value stays.
  juntar(m, res.metrics);
  // Set after all the merges, so that it agrees with the final `n`, and before add_frequency,
  // which reads it.
  m["n_trades"] = m.contains("n") ? m["n"] : py::Json(0);
  add_frequency(m, span_days(ohlcv));

  const bool tinha = antigas.is_object();
  // The presence of the key decides, not its value: a record whose plateau is null, as after a
  // failed exploration, is explored again.
  if (tinha && antigas.contains("plato")) {
    auto ctx = factory::funnel::make_context(g, ohlcv, cfg);
    juntar(m, measure_plato(g, *ctx.cache_is, cfg.exec_cfg, cfg.stop_faixa));
  }
  if (tinha) {
    // Copied after the measures, so the stored origin wins over any measure of the same name. Keys
    // the old record lacks are not created.
    for (auto k : NAO_E_MEDIDA) {
      const auto it = antigas.find(std::string(k));
      if (it != antigas.end()) m[std::string(k)] = *it;
    }
  }
  m["remedida_status"] = res.status();
  m["remedida_etapa"] = res.failed_at ? py::Json(*res.failed_at) : py::Json(nullptr);
  // The clock is read once, so the local offset belongs to the very instant that is printed.
  const auto agora = py::now();
  m["remedida_em"] = py::strftime(agora, "%Y-%m-%d %H:%M:%S", py::local_utc_offset_s(agora));
  // The run is moved out, so this must stay after its last use above.
  if (run_out) *run_out = std::move(run);
  return m;
}

std::pair<py::Json, py::Json> metricas_remedidas(const factory::genome::Genome& g,
                                                 const factory::data::OhlcvView& ohlcv,
                                                 const factory::funnel::FunnelConfig& cfg,
                                                 const factory::funnel::FunnelResult& res,
                                                 const py::Json& antigas) {
  factory::backtest::BacktestRun run;
  // This call fills `run`, which the daily figures below are computed from, so it has to come
  // first.
  auto m = medidas_remedidas(g, ohlcv, cfg, res, antigas, &run);
  return {std::move(m), factory::bank::daily_pnl(run, ohlcv.time)};
}

}  // namespace quarnet::factory::medidas
