#pragma once
// Tier-2 engine: bar-by-bar simulation of one strategy in money, and the small operations on
// costs, distances, calendar, pending orders, swaps and break-even that the ladder engine, the
// cost-stress stage and the report builder share with it.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/factory/genome/order_kind.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::factory::indicators {
class IndicatorCache;
}

namespace quarnet::factory::backtest {

using SpreadSeries = std::optional<std::span<const double>>;
using DayNumbers = std::optional<std::span<const int64_t>>;

// ---- Costs, distances and calendar -------------------------------------------------------

// Whether new entries are allowed in this hour (0..23) of the bar clock.
bool _in_session(const ExecConfig& cfg, int hour);
// Stop distance in price for an entry at `price` with ATR `atr_val`; NaN when it cannot be computed.
// Throws py::KeyError "sl_mode desconhecido: <mode>" for an unknown stop mode.
double _risk_distance(const ExecConfig& cfg, const genome::Genome& genome, double price, double atr_val);
double _risk_distance(const ExecConfig& cfg, double sl_value, double price, double atr_val);
// The same with the stop mode given.
double risk_distance(StopMode mode, const ExecConfig& cfg, double sl_value, double price, double atr_val);
// Target distance in price.
double _tp_distance(const ExecConfig& cfg, const genome::Genome& genome, double price, double atr_val,
                    double risk);
double _tp_distance(const ExecConfig& cfg, double rr_value, double price, double atr_val, double risk);
// The same with the target mode given ("rr" and unknown texts: a multiple of the risk).
double tp_distance(TargetMode mode, const ExecConfig& cfg, double rr_value, double price, double atr_val,
                   double risk);
// Days d with a <= d <= b falling on weekday mt5_dow (0 Sunday .. 6 Saturday).
int64_t _dow_count(int64_t a, int64_t b, int mt5_dow);
// The cache's per-bar spread column when the settings ask for the real spread, else none.
SpreadSeries spread_series_for(const ExecConfig& cfg, const indicators::IndicatorCache& cache);
SpreadSeries spread_series_for(const ExecConfig& cfg, std::optional<std::span<const double>> spread_column);
// Spread of bar j in price (fixed spread where the series is absent or not finite).
double spread_price_at(const ExecConfig& cfg, SpreadSeries spread_series, int64_t j);
// Whole days since 1970-01-01 of every bar's recorded date; none when not needed or no times.
std::optional<std::vector<int64_t>> day_numbers(const indicators::IndicatorCache& cache, bool ativo);
std::optional<std::vector<int64_t>> day_numbers(std::optional<std::span<const py::TimeNs>> times, bool ativo);

// ---- Pending orders ------------------------------------------------------------------------

// Broker's minimum distance of pending orders and stops from the market, in price.
double folga_da_pendente(const ExecConfig& cfg);
// Whether a pending order may be placed: its trigger lies beyond the market on the order's side by
// strictly more than `folga`.
bool pendente_legal(genome::OrderKind order, int side, double trigger, double mercado, double folga);
bool pendente_legal(std::string_view order, int side, double trigger, double mercado, double folga);

// ---- Swaps and break-even -------------------------------------------------------------------

// Overnight financing of one position in money (negative is a charge).
double swap_money(const ExecConfig& cfg, DayNumbers day_num, int64_t entry_idx, int64_t exit_idx, int side,
                  double lot);

// A position as it closes: where and how it was entered, its size, its stop and target, its risk
// and excursions (in price).
struct ClosingPosition {
  int64_t entry_idx = 0;
  int side = 1;
  double entry_price = 0.0, lot = 0.0, risk = 0.0, sl = 0.0, tp = 0.0, mae = 0.0, mfe = 0.0;
};
// The trade record of a position closed at `exit_price` on bar `exit_idx`: money after commission
// and swaps, R against the money at risk, excursions in R.
Trade closed_trade(const ExecConfig& cfg, DayNumbers day_num, const ClosingPosition& pos, int64_t exit_idx,
                   double exit_price, std::string_view reason);

// The new stop and step count when break-even moves the stop, else (none, be_k).
std::pair<std::optional<double>, int64_t> stop_do_break_even(const genome::Genome& genome, const ExecConfig& cfg,
                                                             int side, double entrada, double risco, double atr,
                                                             double move, double sl_atual, int64_t be_k,
                                                             double fechamento);

// ---- The run --------------------------------------------------------------------------------

// Simulates `genome` bar by bar over the cache's series. Default settings when cfg is absent.
BacktestRun run_backtest(const genome::Genome& genome, indicators::IndicatorCache& cache,
                         const std::optional<ExecConfig>& cfg = std::nullopt);

// The prepared per-bar inputs of one run (what the preparation derives from the rules, the
// settings and the cache). Entry signals must already be reduced to their rising edges.
// Optional arrays are absent when empty.
struct Tier2Inputs {
  std::span<const double> o, h, l, c;
  std::span<const double> atr;
  std::span<const uint8_t> long_sig, short_sig;
  std::span<const double> anchor_long, anchor_short;
  std::span<const double> range_series;
  std::span<const uint8_t> exit_long, exit_short;
  std::span<const double> hours, dows;
  std::span<const int64_t> day_num;
  SpreadSeries spread_series;
};

// The bar loop over prepared inputs. n_bars is the length of `c`; n_signals counts the true
// elements of both signal arrays.
BacktestRun run_prepared(const genome::Genome& genome, const ExecConfig& cfg, const Tier2Inputs& in);

}  // namespace quarnet::factory::backtest
