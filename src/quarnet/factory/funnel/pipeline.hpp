#pragma once
// The funnel core: thresholds (Gates), settings (FunnelConfig), stage and funnel results, the
// per-candidate Context, the stage registry, window cuts and the run that takes one candidate
// through the configured stages and stops at the first failure.
//
// A FunnelConfig is never written while a funnel runs: the gates in force for one stage (the
// configuration's gates with that stage instance's overrides laid over them) live on the Context,
// so one configuration can serve runs on several threads at once. Stages read `ctx.gates()`.
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/py/random.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::funnel {

// X-macro of the gate fields, in order: (type, name, default).
#define QUARNET_GATE_FIELDS(X)                   \
  X(int64_t, min_trades, 30)                     \
  X(double, min_pf_is, 1.2)                      \
  X(double, min_pf_oos, 1.1)                     \
  X(double, min_pf, 1.1)                         \
  X(double, min_retdd, 2.0)                      \
  X(int64_t, max_consec_losses, 8)               \
  X(bool, require_oos_positive, true)            \
  X(double, pendente_ilegal_max_pct, 5.0)        \
  X(double, stab_survival_pct, 50.0)             \
  X(double, stab_vary_pct, 15.0)                 \
  X(double, stab_guarda_mediana_pct, 0.0)        \
  X(double, stab_guarda_p25_pct, 0.0)            \
  X(int64_t, mc_simulations, 200)                \
  X(double, mc_jitter_std, 0.15)                 \
  X(double, mc_profitable_pct, 70.0)             \
  X(double, mc_ruin_pct, 10.0)                   \
  X(double, mc_min_retdd, 1.0)                   \
  X(double, mc_retdd_vs_orig_pct, 70.0)          \
  X(double, mc_retdd_p5_min, 0.0)                \
  X(int64_t, mc_hist_rodadas, 40)                \
  X(double, mc_hist_barras_pct, 20.0)            \
  X(double, mc_hist_atr_pct, 10.0)               \
  X(double, mc_hist_guarda_mediana_pct, 0.0)     \
  X(double, mc_hist_guarda_p10_pct, 0.0)         \
  X(double, mc_hist_retdd_vs_orig_pct, 0.0)      \
  X(double, whatif_remove_pct, 5.0)              \
  X(double, whatif_guarda_pct, 0.0)              \
  X(bool, cen_sem_melhores, true)                \
  X(bool, cen_um_lado, false)                    \
  X(int64_t, cen_um_lado_min_trades, 10)         \
  X(bool, cen_por_dia, false)                    \
  X(int64_t, cen_max_dia, 1)                     \
  X(bool, cen_alternados, false)                 \
  X(bool, cen_lote_fixo, false)                  \
  X(double, cen_lote_fixo_valor, 0.0)            \
  X(int64_t, min_trades_oos, 10)                 \
  X(double, bh_min_ratio, 0.0)                   \
  X(int64_t, mtf_min_profitable, 1)              \
  X(bool, mtf_gate_below, false)                 \
  X(int64_t, xm_require_profitable, 0)           \
  X(double, rob_survival_pct, 50.0)              \
  X(double, stress_spread2_guarda_pct, 0.0)      \
  X(std::string, wf_mode, "standard")            \
  X(std::vector<int64_t>, wf_oos_pcts, (std::vector<int64_t>{20, 30})) \
  X(std::vector<int64_t>, wf_runs, (std::vector<int64_t>{5}))          \
  X(int64_t, wf_matrix_runs, 2)                  \
  X(int64_t, wf_matrix_oos, 2)                   \
  X(double, wf_min_cells_pct, 50.0)              \
  X(int64_t, wf_opt_candidates, 8)               \
  X(double, wfm_pct_profitable_runs, 55.0)       \
  X(double, wfm_max_profit_run, 50.0)            \
  X(int64_t, wfm_min_trades_run, 1)              \
  X(double, wfm_max_dd_run, 35.0)

// Thresholds and switches of every stage (53 fields). Built with no arguments: the defaults.
struct Gates {
#define QUARNET_GATE_MEMBER(type, name, def) type name = def;
  QUARNET_GATE_FIELDS(QUARNET_GATE_MEMBER)
#undef QUARNET_GATE_MEMBER

  bool operator==(const Gates&) const = default;

  // Field names in order.
  static const std::vector<std::string>& field_names();
  static bool has_field(std::string_view name);
  // A copy with the named fields replaced. Unknown names are ignored. A value is converted to the
  // field's type (a whole real such as 30.0 fits an integer field); a value that cannot be throws
  // py::TypeError naming the field.
  Gates with_overrides(const py::Json& params) const;
  // Every field under its name (the stored form).
  py::Json to_json() const;
};

// Thrown from inside a stage when the job asked to stop: the stage has no result.
struct EtapaParada : std::runtime_error {
  EtapaParada() : std::runtime_error("stage stopped on request") {}
};

// A peer series held by the configuration (absent: nullptr).
using PeerSeries = std::shared_ptr<const data::Ohlcv>;

struct FunnelConfig {
  Gates gates;
  backtest::ExecConfig exec_cfg;
  double is_fraction = 0.6;
  double oos2_fraction = 0.2;
  double initial_equity = 1000.0;
  int64_t seed = 0;
  std::vector<std::string> enabled;
  py::Json pipeline = py::Json::array();  // [{"key": name, "params": {gate: value}}, ...]
  std::vector<std::string> xm_symbols;
  std::string xm_timeframe;
  std::string xm_data_dir;
  std::vector<std::string> mtf_timeframes;
  std::string mtf_symbol;
  std::string mtf_broker;
  std::string mtf_data_dir;
  std::string peer_symbol;
  std::string peer_data_dir;
  PeerSeries peer_ohlcv;
  bool medir_plato = false;
  int64_t refinar_top = 0;
  std::vector<double> stop_faixa;
  // The job's stop request: long stages test it inside their loops (conferir_parada).
  std::stop_token stop;

  // Memo of the peer at other timeframes (timeframe in capitals -> series, nullptr for a failed
  // load). Guarded, so that a configuration shared by several runs stays consistent.
  struct PeerMemo {
    std::mutex mu;
    std::map<std::string, PeerSeries> by_tf;
  };
  std::shared_ptr<PeerMemo> peer_por_tf = std::make_shared<PeerMemo>();
  // The multi-timeframe stage's series of one price window (its base timeframe and the window on
  // each timeframe it tests), built by the first candidate and read by the others; nullptr: every
  // candidate builds its own. Defined in multitf.hpp; a mining job's market installs one.
  struct MtfMemo;
  std::shared_ptr<MtfMemo> mtf_memo;
};

struct StageResult {
  std::string name;
  bool passed = false;
  std::string reason;                       // a frozen phrase, or ""
  py::Json metrics = py::Json::object();
  bool skipped = false;
};

struct FunnelResult {
  bool approved = true;
  std::vector<StageResult> stages;
  std::optional<std::string> failed_at;
  std::string reason;
  py::Json metrics = py::Json::object();

  std::vector<std::string> skipped_stages() const;
  // "FALHOU", "PULADO" or "APROVADO".
  std::string status() const;
  py::Json as_row() const;
};

// What the stages of one candidate share. Made by make_context; belongs to one thread.
struct Context {
  std::shared_ptr<indicators::IndicatorCache> cache_full;
  std::shared_ptr<indicators::IndicatorCache> cache_is;
  std::shared_ptr<indicators::IndicatorCache> cache_oos;
  const FunnelConfig* cfg = nullptr;
  py::Generator rng{0};
  std::shared_ptr<indicators::IndicatorCache> cache_oos2;  // nullptr: no sealed window
  // Values computed once per candidate ("ohlcv": data::OhlcvView of the whole series, ...).
  std::map<std::string, std::any, std::less<>> shared;

  // The gates in force: the configuration's, or the current stage's overridden copy.
  const Gates& gates() const { return active_gates ? *active_gates : cfg->gates; }
  // Throws EtapaParada when the job asked to stop; long stages call it once per run of their loops.
  void conferir_parada() const {
    if (cfg && cfg->stop.stop_requested()) throw EtapaParada();
  }
  const Gates* active_gates = nullptr;
};

using StageFn = std::function<StageResult(const genome::Genome&, Context&)>;

// ---- Registry -----------------------------------------------------------------------------------
struct RegisteredStage {
  std::string name;
  StageFn fn;
};
// The registered stages, in the funnel's default order (one explicit list, filled on first use): a
// copy taken under the lock register_stage takes, so a reader never sees the list while it grows.
std::vector<RegisteredStage> registry();
// Adds a stage at the end of the registry (a later entry of the same name wins lookups). Meant for
// tests and tools; the program's own stages are listed in registry().
void register_stage(std::string name, StageFn fn);
std::vector<std::string> registered_stages();
// Stages the program no longer has ("deflated").
const std::vector<std::string>& etapas_que_sairam();
bool etapa_que_saiu(std::string_view nome);

// ---- Windows --------------------------------------------------------------------------------------
// (is_cut, oos2_cut) of a series of n bars.
std::pair<int64_t, int64_t> cortes(int64_t n, double is_frac, double oos2_frac);

struct SplitCaches {
  std::shared_ptr<indicators::IndicatorCache> full, is, oos, oos2;  // oos2 may be nullptr
};
// Caches of the whole series and of its windows; every cache aligns the whole peer to its own bars.
// The series' storage must outlive the caches (windows are views).
SplitCaches split_cache3(const data::OhlcvView& ohlcv, double is_frac, double oos2_frac,
                         const std::optional<data::OhlcvView>& peer = std::nullopt);
SplitCaches split_cache(const data::OhlcvView& ohlcv, double fraction,
                        const std::optional<data::OhlcvView>& peer = std::nullopt);

// ---- Run ---------------------------------------------------------------------------------------------
struct ResolvedStage {
  std::string label;
  StageFn fn;
  py::Json params = py::Json::object();
};

// The series' storage must outlive the context.
Context make_context(const genome::Genome& genome, const data::OhlcvView& ohlcv, const FunnelConfig& cfg);
std::vector<ResolvedStage> resolved_stages(const FunnelConfig& cfg);
// Runs `fn` with `params` laid over the configuration's gates for this one call.
StageResult run_stage(const genome::Genome& genome, Context& ctx, const StageFn& fn, const py::Json& params,
                      const FunnelConfig& cfg);
FunnelResult run_funnel(const genome::Genome& genome, const data::OhlcvView& ohlcv,
                        const FunnelConfig* cfg = nullptr);

// ---- Peer series --------------------------------------------------------------------------------
// The peer cut to the span of `tempos` (time, close, high, low only), or the peer unchanged when it
// cannot be cut. nullptr in, nullptr out.
PeerSeries vizinho_recortado(const PeerSeries& peer, const std::optional<std::span<const py::TimeNs>>& tempos);
// The peer cut to the candidate's whole series, once per context (shared["vizinho_janela"]).
PeerSeries vizinho_da_esteira(Context& ctx);
// A peer asset ("SYMBOL__Broker") at `timeframe` from the asset store, or nullptr when it cannot be
// loaded. An id that could point outside the data folder is refused first, with ErroDeTela
// "erro.ativo_invalido" {ativo}; a folder outside the data folder is refused before any path is
// formed (logged on "quarnet.funnel") and gives nullptr, as every other failure does.
PeerSeries carregar_vizinho(const std::string& peer_symbol, const std::string& timeframe,
                            const std::string& data_dir = "");
// The peer at `timeframe`: the configuration's own peer at its xm_timeframe, else loaded once per
// configuration and remembered (failed loads too).
PeerSeries vizinho_no_tf(const FunnelConfig& cfg, const std::string& timeframe);

}  // namespace quarnet::factory::funnel
