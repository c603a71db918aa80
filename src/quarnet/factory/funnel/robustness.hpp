#pragma once
// The robustness stages' common ground: module tables, money measures, the per-strategy random
// generator, guard statistics and the perturbations of a genome; and the stages look_ahead,
// pendente_legal and stability.
//
// Every robustness stage that draws takes a fresh generator from rng_da_ea, seeded from the genome,
// the data, its own label and the funnel seed, so its draws never depend on which stages ran
// before it.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/random.hpp"

namespace quarnet::factory::funnel {

// ---- Module tables --------------------------------------------------------------------------------
// Blocks whose integer parameters are hours of the day.
inline constexpr std::array<std::string_view, 1> BLOCOS_DE_HORA = {"SESSAO"};
// Perturbed variants the stability stage measures.
inline constexpr int64_t VARIACOES_ESTABILIDADE = 24;
// Keep-or-skip draws that value a skip row of STRESSES, and the percentile of their nets it takes.
inline constexpr int64_t PULO_SORTEIOS = 1000;
inline constexpr int64_t PULO_PERCENTIL = 5;

// One row of the cost-stress table: a label and at most four modifiers. A modifier the row does
// not name holds its neutral value (factors 1.0, additions and shares 0.0).
struct Stress {
  struct Mod {
    std::string_view key;  // "commission_mult", "slippage_add", "spread_mult" or "skip_pct"
    double value;
  };
  std::string_view label;
  std::array<Mod, 3> mods;
  int n_mods;

  // The named modifier, or `absent` when the row does not name it.
  double mod(std::string_view key, double absent) const;
  double commission_mult() const { return mod("commission_mult", 1.0); }
  double slippage_add() const { return mod("slippage_add", 0.0); }
  double spread_mult() const { return mod("spread_mult", 1.0); }
  double skip_pct() const { return mod("skip_pct", 0.0); }
  // The named modifiers in the row's order.
  py::Json modifiers() const;
};

inline constexpr std::array<Stress, 9> STRESSES = {{
    {"comissao x1.5", {{{"commission_mult", 1.5}}}, 1},
    {"comissao x2", {{{"commission_mult", 2.0}}}, 1},
    {"slippage +5 pts", {{{"slippage_add", 5.0}}}, 1},
    {"slippage +10 pts", {{{"slippage_add", 10.0}}}, 1},
    {"pula 10% dos trades", {{{"skip_pct", 10.0}}}, 1},
    {"pula 25% dos trades", {{{"skip_pct", 25.0}}}, 1},
    {"spread x1.5", {{{"spread_mult", 1.5}}}, 1},
    {"spread x2", {{{"spread_mult", 2.0}}}, 1},
    {"combo custo+skip", {{{"commission_mult", 1.5}, {"slippage_add", 5.0}, {"skip_pct", 10.0}}}, 3},
}};

// ---- Money measures -------------------------------------------------------------------------------
// Largest fall of initial_equity + cumulative pnl below its running peak (floored at the starting
// money), in per cent of that peak (the divisor never below 1e-9); 0.0 for no trades.
double equity_dd_pct(std::span<const double> pnl, double initial_equity);
// Total return in per cent of initial_equity over equity_dd_pct, or the plain return when the
// drawdown is not above 1e-9.
double ret_dd(std::span<const double> pnl, double initial_equity);
// Per-arming money results of a fresh tier-2 run of the genome over the whole history.
std::vector<double> trade_pnl(const genome::Genome& genome, Context& ctx);

// ---- Per-strategy generator -----------------------------------------------------------------------
// "n|first time|last time|sum of closes" of cache_full, computed once per context
// (shared["impressao_do_dado"]).
std::string impressao_do_dado(Context& ctx);
// The text hashed for a stage's generator: the genome's dictionary form as JSON (sorted keys, ", "
// and ": " separators, ASCII escapes), the data fingerprint, the stage label and the funnel seed,
// joined by "|".
std::string chave_da_semente(const genome::Genome& genome, Context& ctx, std::string_view etapa);
// The first 8 bytes, little-endian, of the SHA-256 of a text.
uint64_t semente_de(std::string_view chave);
// A fresh generator for one stage of one candidate.
py::Generator rng_da_ea(const genome::Genome& genome, Context& ctx, std::string_view etapa);

// ---- Guards ---------------------------------------------------------------------------------------
// Variant nets in per cent of the base net: the display form (`metrics`: guarda_pcts,
// guarda_mediana_pct, guarda_p25_pct, guarda_p10_pct, guarda_min_pct, 1 decimal) and the raw
// statistics; every value absent (null) when there are no nets or the base net is not positive.
struct Guardas {
  py::Json metrics = py::Json::object();
  std::optional<double> mediana, p25, p10;
  // The raw statistic by name ("mediana", "p25", "p10").
  std::optional<double> cru(std::string_view nome) const;
};
Guardas guardas(std::span<const double> nets, double base_net);
// Whether a guard with threshold `minimo` trips for `valor`: never when minimo <= 0 (guard off);
// otherwise when the value is absent or below the threshold.
bool regua(std::optional<double> valor, double minimo);
// A guard in force: its statistic's name ("mediana", "p25", "p10") and its threshold.
using GuardaAtiva = std::pair<const char*, double>;
// Runs the ruler over the guards in order; the first that trips fails `sr` with its reason
// ("motivo.robustez.sem_lucro_base" when its statistic is absent, else `prefixo` + the name, with
// the rounded guard and threshold) and the function answers true.
bool reprova_nas_guardas(StageResult& sr, const Guardas& gd, std::span<const GuardaAtiva> ativas,
                         std::string_view prefixo, double base_net);

// ---- Perturbations --------------------------------------------------------------------------------
// Every indicator parameter of the tree times its own factor 1 + U(-pct, pct)/100 (the draw comes
// first, for every parameter); integers rounded (ties to even) and kept at 1 or more. A genome's
// context node and anything below it is left as it is.
genome::NodePtr jitter_params(const genome::NodePtr& node, py::Generator& rng, double pct);
// Every integer parameter moved by at least one unit (inside the catalogue's hour ranges for hour
// blocks), every real one scaled by 1 + U(-pct, pct)/100; context nodes are walked too.
genome::NodePtr variar_parametros(const genome::NodePtr& node, py::Generator& rng, double pct);
// A copy with sl_atr, rr and max_bars each times its own factor (three draws, in that order).
genome::GenomePtr variar_saidas(const genome::Genome& genome, py::Generator& rng, double pct);
// The integer range of each parameter of an hour block (read once per process from the default
// catalogue), or nullopt for a block that is not an hour block.
std::optional<std::vector<std::pair<int64_t, int64_t>>> faixas_de_hora(std::string_view nome);

// ---- Monte Carlo --------------------------------------------------------------------------------------
// Fewest armings a Monte Carlo stage judges; a simulation above this drawdown (per cent) is ruined.
inline constexpr std::size_t MC_MIN_ARMACOES = 5;
inline constexpr double MC_RUINA_DD_PCT = 50.0;

// What the common verdict needs of each simulation: its total, drawdown and ret/dd.
struct MedidasMc {
  std::vector<double> somas, dds, retdds;
  void reserve(std::size_t n);
  // Measures one P&L sequence from `initial_equity` and appends them.
  void medir(std::span<const double> pnl, double initial_equity);
  std::size_t size() const { return somas.size(); }
};
// The common Monte Carlo verdict: seven metrics (profitable_pct, ruin_pct, retdd_median,
// baseline_retdd, retdd_p5, dd_p95_pct, simulations) and four tests in order (profitable share,
// ruin share, median ret/dd, median against the baseline's ret/dd). `retdd_vs_orig_pct` absent:
// the gates' mc_retdd_vs_orig_pct. Reasons "motivo.<title>.<case>". At least one simulation.
StageResult mc_gate(std::string_view name, std::string_view title, std::span<const double> pnl,
                    std::span<const std::vector<double>> sims, Context& ctx,
                    std::optional<double> retdd_vs_orig_pct = std::nullopt);
// The same verdict over simulations already measured.
StageResult mc_gate(std::string_view name, std::string_view title, std::span<const double> pnl,
                    const MedidasMc& sims, Context& ctx, std::optional<double> retdd_vs_orig_pct = std::nullopt);
// n_sims random orders of `pnl` (one permutation each, in turn, from `rng`), measured from
// initial_equity in one buffer: nothing is allocated per simulation.
// A stop request ends it with EtapaParada.
MedidasMc simulacoes_embaralhadas(std::span<const double> pnl, py::Generator& rng, std::size_t n_sims,
                                  double initial_equity, const std::stop_token& stop = {});
// mc_simulations random orders of the candidate's per-arming results (one permutation each, in
// turn, from the stage's generator); a gate below 1 makes one.
StageResult stage_mc_shuffle(const genome::Genome& genome, Context& ctx);

// A copy of the series whose open, high, low and close are each moved, bar by bar with chance
// barras_pct per cent, by U(-atr_pct, atr_pct) per cent of the previous bar's 14-bar ATR; the bar is
// then rebuilt so that low <= open, close <= high. Draws, each over all n bars: open chance, open
// offset, high chance, high offset, low chance, low offset, close chance, close offset.
data::Ohlcv historico_com_ruido(const data::OhlcvView& ohlcv, py::Generator& rng, double barras_pct = 20.0,
                                double atr_pct = 10.0);
// The same, for many copies of one series: the ATR is taken once and every copy is written into
// the same buffers (the other columns copied on the first copy only). The generator moves past the
// 8 n draws as if each had been made; only the offsets of the moved bars are read (every draw is
// made in turn when the generator traces).
class HistoricoRuidoso {
 public:
  explicit HistoricoRuidoso(const data::OhlcvView& ohlcv);
  ~HistoricoRuidoso();
  HistoricoRuidoso(const HistoricoRuidoso&) = delete;
  HistoricoRuidoso& operator=(const HistoricoRuidoso&) = delete;
  void gerar(py::Generator& rng, double barras_pct, double atr_pct, data::Ohlcv& out);
  // The copy's open, high, low and close into four columns of the series' length.
  void gerar(py::Generator& rng, double barras_pct, double atr_pct, std::span<double> open, std::span<double> high,
             std::span<double> low, std::span<double> close);

 private:
  data::OhlcvView ohlcv_;
  std::vector<double> atr_usado_, chance_, desvio_;
  std::vector<uint32_t> movidas_;  // each column's moved bars
};
// mc_hist_rodadas (at least one) tier-2 runs on noisy copies of the whole window, each on a fresh
// cache, judged by the common verdict (title "mc_hist") and the median / 10th-percentile net guards.
StageResult stage_mc_jitter(const genome::Genome& genome, Context& ctx);

// ---- What-if and cost stress ----------------------------------------------------------------------------
// The what-if scenarios over the candidate's own events (computed once per context).
StageResult stage_whatif(const genome::Genome& genome, Context& ctx);

// Extra money cost of each trade under one stress row (more spread, slippage, commission), from
// the base settings; never negative.
std::vector<double> custo_extra_por_trade(std::span<const backtest::Trade> trades, const backtest::ExecConfig& cfg,
                                          const Stress& mods, std::optional<std::span<const double>> spread_series);
// Per-arming sums of one value per trade (a ladder basket is one arming).
std::vector<double> por_armacao(std::span<const backtest::Trade> trades, std::span<const double> valores);
// The PULO_PERCENTIL-th percentile of PULO_SORTEIOS totals of `eventos`, each arming kept when its
// uniform draw is >= pulo_pct / 100; draws in row-major blocks of at most 250 totals, each total
// summed in arming order.
double percentil_do_pulo(std::span<const double> eventos, double pulo_pct, py::Generator& rng);
// The nine STRESSES rows priced on the base run's trades; survival share against rob_survival_pct
// and the optional "spread x2" guard. Rows that change costs are also re-run (report only).
StageResult stage_stress(const genome::Genome& genome, Context& ctx);

// ---- Stages ---------------------------------------------------------------------------------------
StageResult stage_look_ahead(const genome::Genome& genome, Context& ctx);
StageResult stage_pendente_legal(const genome::Genome& genome, Context& ctx);
// The pending-order verdict on an audit result: fails when its rounded pct is above `teto`.
StageResult julgar_pendente_legal(py::Json auditoria, double teto);
StageResult stage_stability(const genome::Genome& genome, Context& ctx);

}  // namespace quarnet::factory::funnel
