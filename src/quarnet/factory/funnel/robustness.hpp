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

// ---- Stages ---------------------------------------------------------------------------------------
StageResult stage_look_ahead(const genome::Genome& genome, Context& ctx);
StageResult stage_pendente_legal(const genome::Genome& genome, Context& ctx);
// The pending-order verdict on an audit result: fails when its rounded pct is above `teto`.
StageResult julgar_pendente_legal(py::Json auditoria, double teto);
StageResult stage_stability(const genome::Genome& genome, Context& ctx);

}  // namespace quarnet::factory::funnel
