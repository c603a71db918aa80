#pragma once
// Stage two: a combination measured on its members' real trades, merged by closing time and
// replayed on one shared account, with the full trade statistics, the R measures, the stability of
// the money curve and the trading frequency; and the evaluation of one combination through both
// stages and the result filters.
#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarnet/factory/combinador/membros.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::factory::combinador {

// The keys stage two measures, sorted: what a result filter of the creator can find.
inline constexpr std::array<std::string_view, 45> CHAVES_ESTAGIO2 = {
    "avg_loss",         "avg_loss_money",     "avg_win",
    "avg_win_money",    "cagr",               "calmar",
    "capability",       "expectancy",         "expectancy_money",
    "exposure_pct",     "final_equity",       "k_ratio",
    "largest_loss",     "largest_loss_money", "largest_win",
    "largest_win_money", "mae_avg",           "mae_worst",
    "max_consec_losses", "max_consec_wins",   "max_dd_flutuante_money",
    "max_dd_flutuante_pct", "max_dd_money",   "max_dd_pct",
    "max_simultaneas",  "n",                  "n_trades",
    "net",              "net_money",          "payoff",
    "pf",               "pf_money",           "retdd",
    "retdd_money",      "return_pct",         "sharpe",
    "sortino",          "sqn",                "stability",
    "stagnation_days",  "trades_per_day",     "trades_per_month",
    "trades_sobrepostos_pct", "ulcer",        "win"};
bool chave_estagio2(std::string_view chave);

// One trade of a member as stage two reads it. Times are texts (a missing one is ""); a number
// that is absent, null, zero or "" reads as 0. The parsed times are NaT where a text does not read
// as a time or is shorter than 10 characters.
struct TradeDoCriador {
  std::string entry_time, exit_time;
  double pnl = 0.0, mae = 0.0, mfe = 0.0, r = 0.0;
  int64_t bars = 0;
  py::TimeNs entry_ns = py::NaT, exit_ns = py::NaT;
};
// A member's trades, read once. A number present but not readable is kept as the failure, raised
// when a combination holding the member is measured.
struct TradesDoMembro {
  std::vector<TradeDoCriador> trades;
  std::exception_ptr erro;
};
TradesDoMembro ler_trades(const py::Json& trades);
// Member position -> trades (a position past the end has none).
using TradesPorPosicao = std::vector<TradesDoMembro>;

// The metrics of the combination at `capital` (null or 0: 1000.0): 45 keys (the two frequency
// keys only when the trades span some time), or 11 keys when no member has a trade.
py::Json metricas_estagio2(std::span<const int32_t> combo, const TradesPorPosicao& member_trades,
                           std::optional<double> capital);

// {"aprovado", "etapa", "metricas"}: stage one (refusal: its reason, metricas null), stage two
// ("sem_trades" without a trade), then every filter of `filtros` on the metrics.
py::Json avaliar_combo(std::span<const int32_t> combo, const MembrosPreparados& prep,
                       const TradesPorPosicao& member_trades, std::optional<double> capital, const py::Json& filtros,
                       std::optional<double> max_corr);

}  // namespace quarnet::factory::combinador
