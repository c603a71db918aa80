// Cost, distance, calendar, pending-order, swap and break-even operations of the tier-2 engine.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "quarnet/factory/backtest/engine.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"

namespace quarnet::factory::backtest {

namespace {

// A mask counts only with exactly 24 characters, all '0' or '1'; anything else, the empty text
// included, leaves the decision to the start and end hours.
bool mask_usable(const std::string& m) {
  if (m.size() != 24) return false;
  return std::all_of(m.begin(), m.end(), [](char ch) { return ch == '0' || ch == '1'; });
}

}  // namespace

bool _in_session(const ExecConfig& cfg, int hour) {
  const std::string& m = cfg.session_hours;
  if (mask_usable(m)) return hour >= 0 && hour < 24 && m[static_cast<std::size_t>(hour)] == '1';
  const int64_t s = cfg.session_start_hour;
  const int64_t e = cfg.session_end_hour;
  if (s == 0 && e >= 24) return true;
  // Equal hours mean the whole day, not an empty window.
  if (s == e) return true;
  if (s < e) return s <= hour && hour < e;
  // The window wraps past midnight: 22 to 6 admits 23 and 3 but refuses 12. The end hour itself is
  // outside.
  return hour >= s || hour < e;
}

// The unit of `v` depends on the mode: ATR multiples, percent of the price, ticks or money.
double risk_distance(StopMode mode, const ExecConfig& cfg, double v, double price, double atr_val) {
  switch (mode) {
    case StopMode::Atr: return v * atr_val;
    case StopMode::Pct: return price * v / 100.0;
    case StopMode::Pips: return v * cfg.tick_size;
    case StopMode::Money: {
      // Money becomes a price distance through the value of one price unit at the configured lot:
      // 50 with point_value 10 and lot_size 0.5 gives 10. A denominator of zero or less gives NaN,
      // which open_from refuses as an entry.
      const double denom = cfg.point_value * cfg.lot_size;
      return denom > 0 ? v / denom : std::nan("");
    }
    case StopMode::Other: break;
  }
  throw py::KeyError("sl_mode desconhecido: " + cfg.sl_mode.str());
}

double _risk_distance(const ExecConfig& cfg, double v, double price, double atr_val) {
  return risk_distance(cfg.sl_mode, cfg, v, price, atr_val);
}

double _risk_distance(const ExecConfig& cfg, const genome::Genome& genome, double price, double atr_val) {
  // sl_atr carries the stop value in every mode, not only the ATR one; rr does the same for the
  // target.
  return _risk_distance(cfg, genome.sl_atr.as_double(), price, atr_val);
}

double tp_distance(TargetMode mode, const ExecConfig& cfg, double v, double price, double atr_val,
                   double risk) {
  switch (mode) {
    case TargetMode::Atr:
      return v * atr_val;
    case TargetMode::Pct:
      return price * v / 100.0;
    case TargetMode::Pips:
      return v * cfg.tick_size;
    case TargetMode::Rr:
    case TargetMode::Other:
      break;
  }
  return v * risk;  // "rr" and any other text: a multiple of the risk
}

double _tp_distance(const ExecConfig& cfg, double v, double price, double atr_val, double risk) {
  return tp_distance(cfg.tp_mode, cfg, v, price, atr_val, risk);
}

double _tp_distance(const ExecConfig& cfg, const genome::Genome& genome, double price, double atr_val,
                    double risk) {
  return _tp_distance(cfg, genome.rr.as_double(), price, atr_val, risk);
}

// Counts by difference: up(x) is the number of matching days from day 0 to x, so up(b) - up(a - 1)
// leaves those in a..b.
int64_t _dow_count(int64_t a, int64_t b, int mt5_dow) {
  if (b < a) return 0;
  // Day 0 was a Thursday, weekday 4, so r is the first day number on the wanted weekday. Saturday
  // gives r = 2; for a = 1 and b = 10, up(10) = 2 and up(0) = 0, which are days 2 and 9.
  const int64_t r = py::mod(static_cast<int64_t>(mt5_dow) - 4, int64_t{7});
  auto up = [r](int64_t x) -> int64_t { return x >= r ? py::floordiv(x - r, int64_t{7}) + 1 : 0; };
  return up(b) - up(a - 1);
}

SpreadSeries spread_series_for(const ExecConfig& cfg, std::optional<std::span<const double>> spread_column) {
  if (parse_spread_source(cfg.spread_source) == SpreadSource::Real && spread_column) return spread_column;
  return std::nullopt;
}

double spread_price_at(const ExecConfig& cfg, SpreadSeries spread_series, int64_t j) {
  double base = cfg.spread_points;
  if (spread_series) {
    const double s = (*spread_series)[static_cast<std::size_t>(j)];
    if (std::isfinite(s)) {
      base = s;
      // The reduction stops at the floor: 12 points with a delta of 5 and a floor of 8 give 8. The
      // fixed spread is not reduced.
      if (cfg.spread_delta_points != 0.0) base = std::max(s - cfg.spread_delta_points, cfg.spread_floor_points);
    }
  }
  return std::max(base, 0.0) * cfg.tick_size * cfg.spread_mult;
}

std::optional<std::vector<int64_t>> day_numbers(std::optional<std::span<const py::TimeNs>> times, bool ativo) {
  if (!ativo || !times) return std::nullopt;
  std::vector<int64_t> out(times->size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = py::floordiv((*times)[i], py::kNsPerDay);
  return out;
}

double folga_da_pendente(const ExecConfig& cfg) { return std::max(cfg.min_stop_points, 0.0) * cfg.tick_size; }

bool pendente_legal(genome::OrderKind order, int side, double trigger, double mercado, double folga) {
  // An infinite trigger could otherwise pass the distance test.
  if (!std::isfinite(trigger) || !std::isfinite(mercado)) return false;
  // Positive when the trigger is on the order's proper side. With the market at 100, a buy stop at
  // 105 gives 5 and a buy limit at 105 gives -5; a distance equal to `folga` is refused too.
  const double dist = order == genome::OrderKind::Stop ? side * (trigger - mercado) : side * (mercado - trigger);
  return dist > folga;
}

bool pendente_legal(std::string_view order, int side, double trigger, double mercado, double folga) {
  return pendente_legal(genome::parse_order_kind(order), side, trigger, mercado, folga);
}

double swap_money(const ExecConfig& cfg, DayNumbers day_num, int64_t entry_idx, int64_t exit_idx, int side,
                  double lot) {
  if (!day_num) return 0.0;
  const int64_t e = (*day_num)[static_cast<std::size_t>(entry_idx)];
  const int64_t x = (*day_num)[static_cast<std::size_t>(exit_idx)];
  if (x <= e) return 0.0;
  // The range starts at e + 1, so the entry day is left out and the exit day counted. Friday to
  // Monday is 3 days less Saturday and Sunday, hence 1 night.
  const int64_t wknd = _dow_count(e + 1, x, 6) + _dow_count(e + 1, x, 0);
  const int64_t triple = _dow_count(e + 1, x, static_cast<int>(cfg.swap_3x_day));
  // The triple day is already counted once in x - e, so it adds two more: Tuesday to Thursday with
  // a Wednesday triple gives 2 + 2 = 4.
  const int64_t nights = (x - e) - wknd + 2 * triple;
  if (nights <= 0) return 0.0;
  const double rate = side == 1 ? cfg.swap_long_points : cfg.swap_short_points;
  // In this mode the rate is money per lot and night; otherwise it is points, turned into money
  // through tick_size and point_value.
  if (parse_swap_mode(cfg.swap_mode) == SwapMode::Dinheiro) return rate * lot * static_cast<double>(nights);
  return rate * cfg.tick_size * cfg.point_value * lot * static_cast<double>(nights);
}

Trade closed_trade(const ExecConfig& cfg, DayNumbers day_num, const ClosingPosition& pos, int64_t exit_idx,
                   double exit_price, std::string_view reason) {
  const double gross = pos.side * (exit_price - pos.entry_price);
  double pnl = gross * cfg.point_value * pos.lot - cfg.commission_per_lot * pos.lot;
  pnl = pnl + swap_money(cfg, day_num, pos.entry_idx, exit_idx, pos.side, pos.lot);
  const double risk_money = pos.risk * cfg.point_value * pos.lot;
  Trade t;
  t.entry_idx = pos.entry_idx;
  t.exit_idx = exit_idx;
  t.side = pos.side;
  t.entry_price = pos.entry_price;
  t.exit_price = exit_price;
  t.sl_price = pos.sl;
  t.tp_price = pos.tp;
  t.risk_price = pos.risk;
  t.exit_reason.assign(reason);
  t.bars = exit_idx - pos.entry_idx;
  // R is net of costs: a fall of 10 with risk 10, point_value 1, lot 2 and commission 3 per lot
  // makes -26 against 20 at risk, so -1.3. The excursions below are price ratios and carry no
  // costs.
  t.r = risk_money > 0 ? pnl / risk_money : 0.0;
  t.pnl_money = pnl;
  t.lot = pos.lot;
  t.mae_r = pos.risk > 0 ? pos.mae / pos.risk : 0.0;
  t.mfe_r = pos.risk > 0 ? pos.mfe / pos.risk : 0.0;
  return t;
}

std::pair<std::optional<double>, int64_t> stop_do_break_even(const genome::Genome& genome, const ExecConfig& cfg,
                                                             int side, double entrada, double risco, double atr,
                                                             double move, double sl_atual, int64_t be_k,
                                                             double fechamento) {
  const double be_buf = genome.be_buf.as_double();
  // A be_buf of zero or more in the genome turns break-even on by itself, whatever the settings
  // say. The negated test makes NaN count as not given.
  if (!(be_buf >= 0) && !cfg.use_break_even) return {std::nullopt, be_k};
  const double folga = be_buf >= 0 ? be_buf : cfg.be_buffer_atr;
  const bool modo_r = genome.be_gatilho == "r";
  const double be_ativ = genome.be_ativ.as_double();
  double unit;
  double ativ;
  if (modo_r) {
    if (!(risco > 0)) return {std::nullopt, be_k};
    unit = risco;
    ativ = be_ativ > 0 ? be_ativ : 1.0;
  } else {
    if (!(atr > 0)) return {std::nullopt, be_k};
    unit = atr;
    ativ = be_ativ > 0 ? be_ativ : cfg.be_activation_atr;
  }
  const double passo = ativ * unit;
  if (move < passo) return {std::nullopt, be_k};
  // The step count stays a double until it is returned: a move many orders of magnitude above a
  // tiny step gives counts past the int64 range, which still place the stop.
  double k = 1.0;
  if (modo_r && genome.be_degrau.truthy()) {
    // Whole steps reached: entry 100, risk 10, ativ 1 and a move of 25 give k = 2, and a buffer of
    // 0.1 then puts a long's stop at 100 + (0.1 + 1) * 10 = 111.
    k = py::floordiv(move, passo);
    if (!std::isfinite(k)) return {std::nullopt, be_k};
  }
  // Without the ladder k stays 1, so break-even acts once; with it, each further step must exceed
  // the last one applied.
  if (k <= static_cast<double>(be_k)) return {std::nullopt, be_k};
  const double alvo = entrada + side * (folga + (k - 1.0) * ativ) * unit;
  const bool melhora = (side == 1 && alvo > sl_atual) || (side == -1 && alvo < sl_atual);
  constexpr double kPast = 9223372036854775808.0;  // 2^63, the first count past int64
  // The close must still be on the profitable side of the new stop, or the stop would already be
  // passed when set. The count is capped because casting a double beyond int64 is undefined.
  if (melhora && side * (fechamento - alvo) > 0) {
    return {alvo, k >= kPast ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(k)};
  }
  return {std::nullopt, be_k};
}

}  // namespace quarnet::factory::backtest
