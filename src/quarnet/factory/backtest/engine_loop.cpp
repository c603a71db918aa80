// The tier-2 bar loop: one position and one pending entry order at most, exits first, then the
// pending order, then a new entry, then the fill-bar test. Nothing is allocated per bar.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "quarnet/factory/backtest/engine.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::factory::backtest {

namespace {

// An open position. Stop and target are held so that they compare directly with the bars, for
// shorts as well as longs; see open_from.
struct Position {
  int64_t entry_idx = 0;
  double entry_price = 0.0;
  double risk = 0.0;
  int side = 1;
  double lot = 0.0;
  double sl = 0.0;
  double tp = 0.0;
  // Points to a string literal and becomes the trade's exit reason; gerir changes it when it moves
  // the stop.
  const char* sl_reason = "sl";
  bool be_done = false;
  double mae = 0.0;
  double mfe = 0.0;
  double best = 0.0;
  double spread_entrada = 0.0;
  // Distance from the actual fill to the first stop, used by break-even. Unlike `risk`, which
  // sizes the lot and scales R, it includes slippage and any gap past the trigger.
  double risco_be = 0.0;
  int64_t be_k = 0;
};

// A resting entry order. It keeps the ATR of its signal bar, so stop and target distances do not
// depend on when it fills.
struct Pending {
  int side = 1;
  bool is_stop = true;
  double trigger = 0.0;
  int64_t place_idx = 0;
  // Bars the order may wait; zero or less means it does not expire.
  int64_t expiry = 0;
  double atr = 0.0;
};

struct Exit {
  const char* reason;
  double px;
};

std::string text_of(const genome::Value& v) { return v.is_text() ? v.text() : v.str(); }

inline bool finite(double x) { return std::isfinite(x); }

// State of one simulation. Genome, settings and inputs are held by reference and must outlive it.
// Call loop once, then finish once, since finish moves the result out.
class Run {
 public:
  Run(const genome::Genome& genome, const ExecConfig& cfg, const Tier2Inputs& in)
      : genome_(genome), cfg_(cfg), in_(in), n_(static_cast<int64_t>(in.c.size())) {
    // The loop indexes these pointers without bounds checks, so o, h, l and atr must be at least
    // as long as c, which sets n_.
    o_ = in.o.data();
    h_ = in.h.data();
    l_ = in.l.data();
    c_ = in.c.data();
    atr_ = in.atr.data();
    sl_value_ = genome.sl_atr.as_double();
    rr_value_ = genome.rr.as_double();
    horizon_ = genome.max_bars.as_int();
    use_time_exit_ = genome.use_time_exit.truthy();
    trail_atr_g_ = genome.trail_atr.as_double();
    // Any order text other than "market" and "stop" waits as a limit order.
    entry_order_ = genome::parse_order_kind(text_of(genome.entry_order));
    entry_at_open_ = entry_order_ == genome::OrderKind::Market;
    is_stop_order_ = entry_order_ == genome::OrderKind::Stop;
    sl_mode_ = cfg.sl_mode;
    tp_mode_ = cfg.tp_mode;
    entry_dist_ = genome.entry_dist_atr.as_double();
    entry_expiry_ = genome.entry_expiry.as_int();
    folga_ = folga_da_pendente(cfg);
    min_stop_price_ = cfg.min_stop_points * cfg.tick_size;
    slippage_ = cfg.slippage_price();
    fri_noentry_ = cfg.friday_no_entry_hour < 24;
    // The session answer is worked out once per hour, so the mask is not scanned again on each
    // bar.
    for (int hr = 0; hr < 24; ++hr) session_[static_cast<std::size_t>(hr)] = _in_session(cfg, hr);
    if (!in.spread_series) fixed_sp_ = spread_price_at(cfg, std::nullopt, 0);

    run_.n_bars = n_;
    int64_t sig = 0;
    for (uint8_t v : in.long_sig) sig += v ? 1 : 0;
    for (uint8_t v : in.short_sig) sig += v ? 1 : 0;
    run_.n_signals = sig;
  }

  BacktestRun finish() { return std::move(run_); }

  void loop() {
    // Starts at 1 because signals, ATR and anchors are read from bar i - 1.
    for (int64_t i = 1; i < n_; ++i) step(i);
  }

 private:
  // ---- nested operations --------------------------------------------------------------------
  double sp_price(int64_t j) const {
    return in_.spread_series ? spread_price_at(cfg_, in_.spread_series, j) : fixed_sp_;
  }

  // Returns the fill on the bars' own price scale, or none. Buys trigger on the bar plus spread,
  // and the spread is taken off again because open_from adds it back; sells trigger on the bar
  // itself.
  std::optional<double> pending_fill(const Pending& p, int64_t j) const {
    const double t = p.trigger;
    if (p.side == 1) {
      const double sp = sp_price(j);
      const double oj = o_[j] + sp, hj = h_[j] + sp, lj = l_[j] + sp;
      if (p.is_stop) {
        // A stop that the open has already passed fills at the open. With trigger 100, spread 2,
        // open 97 and high 99, the raised high is 101 and the raised open 99, so the fill is 100 -
        // 2 = 98.
        if (hj >= t) return (oj >= t ? oj : t) - sp;
      } else {
        // A limit fills at its trigger even when the bar opens at a better price.
        if (lj <= t) return t - sp;
      }
      return std::nullopt;
    }
    if (p.is_stop) {
      if (l_[j] <= t) return o_[j] <= t ? o_[j] : t;
    } else {
      if (h_[j] >= t) return t;
    }
    return std::nullopt;
  }

  std::pair<double, double> niveis_do_cotado(double cotado, int side, double a, double risk) const {
    const double tp_dist = tp_distance(tp_mode_, cfg_, rr_value_, cotado, a, risk);
    return {cotado - side * risk, cotado + side * tp_dist};
  }

  // Builds the position for a fill at `raw`, or returns none when a value is unusable or the risk
  // cap is exceeded. With `gatilho`, distances are measured from the order's trigger, not from a
  // fill that gapped past it.
  std::optional<Position> open_from(double raw, int side, int64_t j, double a,
                                    std::optional<double> gatilho = std::nullopt) {
    if (!finite(a) || !finite(raw)) return std::nullopt;
    const double base = gatilho ? *gatilho : raw;
    double risk = risk_distance(sl_mode_, cfg_, sl_value_, base, a);
    if (!finite(risk) || risk <= 0) return std::nullopt;
    // The minimum distance widens the risk before target and lot are derived, so both follow the
    // widened stop.
    if (cfg_.min_stop_points > 0) risk = std::max(risk, min_stop_price_);
    const double sp = sp_price(j);
    // Both sides pay the spread on entry, which lets exits compare levels with the raw bars. A
    // market sell at 100 with spread 2 is quoted at 98, and its stop is 98 + risk.
    const double entry_price = raw + side * (sp + slippage_);
    double cotado;
    if (!gatilho) {
      cotado = raw + side * sp;
    } else if (side == 1) {
      cotado = *gatilho;
    } else {
      cotado = *gatilho - sp;
    }
    const auto [sl, tp] = niveis_do_cotado(cotado, side, a, risk);
    const double lot = cfg_.lot_for(risk);
    // Checked after sizing, because lot_for may depend on the widened risk.
    if (cfg_.max_risk_money > 0 && risk * cfg_.point_value * lot > cfg_.max_risk_money) {
      run_.n_risk_skipped += 1;
      return std::nullopt;
    }
    Position p;
    p.entry_idx = j;
    p.entry_price = entry_price;
    p.risk = risk;
    p.side = side;
    p.lot = lot;
    p.sl = sl;
    p.tp = tp;
    p.best = side == 1 ? h_[j] : l_[j];
    p.spread_entrada = sp;
    p.risco_be = std::abs(entry_price - sl);
    return p;
  }

  void close_trade(const Position& pos, int64_t j, const char* reason, double px) {
    const ClosingPosition closing{pos.entry_idx, pos.side, pos.entry_price, pos.lot, pos.risk,
                                  pos.sl,        pos.tp,   pos.mae,         pos.mfe};
    run_.trades.push_back(
        closed_trade(cfg_, in_.day_num.empty() ? DayNumbers{} : DayNumbers{in_.day_num}, closing, j, px, reason));
  }

  // A bar that opens beyond the level fills at its open: a long's stop at 95 with an open of 92
  // gives 92, and its target at 110 with an open of 113 gives 113.
  double fill_gap(double level, int64_t j, int side, bool is_stop) const {
    const double oj = o_[j];
    if (is_stop) {
      if (side == 1 ? oj < level : oj > level) return oj;
    } else {
      if (side == 1 ? oj > level : oj < level) return oj;
    }
    return level;
  }

  // Fill-bar test. The stop comes first, so a bar touching both levels counts as a loss at the
  // stop. After a pending fill the target is not tested, because the bar's extreme may have come
  // before the fill.
  std::optional<Exit> same_bar_stop(const Position& pos, int64_t j) const {
    if (pos.side == 1 ? l_[j] <= pos.sl : h_[j] >= pos.sl) return Exit{pos.sl_reason, pos.sl};
    if (!entry_at_open_) return std::nullopt;
    if (pos.side == 1 ? h_[j] >= pos.tp : l_[j] <= pos.tp) return Exit{"tp", pos.tp};
    return std::nullopt;
  }

  // A moved stop works from the next bar, so it must keep more than folga_ from that bar's open:
  // with a long, open 100 and folga_ 2, 97 is accepted and 98 refused. A short is compared with
  // the spread added on both sides. The last bar accepts nothing.
  bool servidor_aceita(int side, double x, int64_t i, double ajuste) const {
    const int64_t j = i + 1;
    if (j >= n_) return false;
    if (side == 1) return x < o_[j] - folga_;
    return x + ajuste > o_[j] + sp_price(j) + folga_;
  }

  // Moves the stop after bar i has passed its exit tests, so the new level is first tested on the
  // next bar. Break-even runs first and trailing then has to improve on its result. An unusable
  // ATR skips both, even when break-even counts in R.
  void gerir(Position& pos, int64_t i) {
    const int side = pos.side;
    const double a = atr_[i];
    if (!finite(a) || a <= 0) return;
    // A short's entry and levels sit lower by the spread paid at entry. Adding it to the entry
    // measures the move on the bar scale; subtracting it from the close and the trailing stop
    // matches the shift of the first stop.
    const double ajuste = side == -1 ? pos.spread_entrada : 0.0;
    const double move = side == 1 ? h_[i] - pos.entry_price : pos.entry_price + ajuste - l_[i];
    const double fech = c_[i] - ajuste;

    const auto [novo, k_be] =
        stop_do_break_even(genome_, cfg_, side, pos.entry_price, pos.risco_be, a, move, pos.sl, pos.be_k, fech);
    if (novo && servidor_aceita(side, *novo, i, ajuste)) {
      pos.sl = *novo;
      pos.sl_reason = "be";
      pos.be_done = true;
      // The step count advances only when the stop was accepted, so a refused step can be tried
      // again on a later bar.
      pos.be_k = k_be;
    }

    const bool trailing = trail_atr_g_ > 0 || cfg_.use_trailing;
    if (!trailing) return;
    const double dist = trail_atr_g_ > 0 ? trail_atr_g_ : cfg_.trail_atr;
    // Activation is judged on this bar's own extreme, and `best` is updated only on bars that
    // reach it. With best 110, dist 2 and ATR 1.5, a long's stop goes to 107.
    if (move >= cfg_.trail_activation_atr * a) {
      pos.best = side == 1 ? std::max(pos.best, h_[i]) : std::min(pos.best, l_[i]);
      const double new_sl = pos.best - side * dist * a - ajuste;
      const bool melhora = side == 1 ? new_sl > pos.sl : new_sl < pos.sl;
      if (melhora && side * (fech - new_sl) > 0 && servidor_aceita(side, new_sl, i, ajuste)) {
        pos.sl = new_sl;
        pos.sl_reason = "trail";
      }
    }
  }

  // ---- one bar --------------------------------------------------------------------------------
  std::optional<Exit> exit_at_open(const Position& pos, int64_t i) const {
    // The order of these tests decides the recorded reason when several apply; all fill at the
    // open. Friday is 4 here, unlike the Sunday-based weekdays of _dow_count. `hours` is read
    // whenever `dows` is given, so the two must come together.
    if (cfg_.friday_close && !in_.dows.empty() && in_.dows[i] == 4 &&
        in_.hours[i] >= static_cast<double>(cfg_.friday_close_hour)) {
      return Exit{"friday", o_[i]};
    }
    if (cfg_.max_hold_days > 0 && !in_.day_num.empty() &&
        in_.day_num[i] - in_.day_num[pos.entry_idx] >= cfg_.max_hold_days) {
      return Exit{"maxhold", o_[i]};
    }
    // With a horizon of 5, a position entered on bar 10 leaves at the open of bar 15.
    if (use_time_exit_ && i - pos.entry_idx >= horizon_) return Exit{"time", o_[i]};
    // The exit signal of the previous bar is acted on at this open, so no unfinished bar is used.
    const bool sinal = pos.side == 1 ? (!in_.exit_long.empty() && in_.exit_long[i - 1])
                                     : (!in_.exit_short.empty() && in_.exit_short[i - 1]);
    if (sinal) return Exit{"signal", o_[i]};
    return std::nullopt;
  }

  std::optional<Exit> exit_in_range(Position& pos, int64_t i) const {
    const int side = pos.side;
    // Excursions are updated before the exit tests, so the closing bar's full range counts, even
    // the part beyond the stop.
    const double adverso = side == 1 ? pos.entry_price - l_[i] : h_[i] - pos.entry_price;
    const double favoravel = side == 1 ? h_[i] - pos.entry_price : pos.entry_price - l_[i];
    if (adverso > pos.mae) pos.mae = adverso;
    if (favoravel > pos.mfe) pos.mfe = favoravel;
    const bool hit_sl = side == 1 ? l_[i] <= pos.sl : h_[i] >= pos.sl;
    const bool hit_tp = side == 1 ? h_[i] >= pos.tp : l_[i] <= pos.tp;
    // The order inside a bar is unknown; when both levels are touched the stop is taken.
    if (hit_sl) return Exit{pos.sl_reason, fill_gap(pos.sl, i, side, true)};
    if (hit_tp) return Exit{"tp", fill_gap(pos.tp, i, side, false)};
    if (i == n_ - 1) return Exit{"eod", c_[i]};
    return std::nullopt;
  }

  bool entry_allowed(int64_t i) const {
    if (!in_.hours.empty()) {
      const double hr = in_.hours[i];
      // Must come before the cast, since converting NaN or infinity to int is undefined.
      if (!std::isfinite(hr)) throw py::ValueError("cannot convert float NaN to integer");
      const int hour = static_cast<int>(hr);
      const bool ok = (hour >= 0 && hour < 24) ? session_[static_cast<std::size_t>(hour)] : _in_session(cfg_, hour);
      if (!ok) return false;
    }
    if (fri_noentry_ && !in_.dows.empty() && in_.dows[i] == 4 &&
        in_.hours[i] >= static_cast<double>(cfg_.friday_no_entry_hour)) {
      return false;
    }
    return true;
  }

  // Prices an order from values of bar i - 1, then rejects it, fills it at once or leaves it
  // waiting. A missing anchor series falls back to the previous close, a missing range series to
  // the ATR.
  void place_pending(int side, int64_t i, double a) {
    const auto& asrc = side == 1 ? in_.anchor_long : in_.anchor_short;
    const double anchor = asrc.empty() ? c_[i - 1] : asrc[i - 1];
    const double rng = in_.range_series.empty() ? atr_[i - 1] : in_.range_series[i - 1];
    if (!finite(anchor) || !finite(rng) || rng <= 0) return;
    double d = entry_dist_ * rng;
    if (cfg_.min_stop_points > 0) d = std::max(d, min_stop_price_);
    // With anchor 100, range 4 and entry_dist_ 0.5, a buy stop goes to 102 and a buy limit to 98.
    const double trigger = is_stop_order_ ? anchor + side * d : anchor - side * d;
    // The risk cap of open_from is applied in advance from the trigger, so an order too large for
    // it is not left waiting.
    if (cfg_.max_risk_money > 0) {
      double r = finite(a) ? risk_distance(sl_mode_, cfg_, sl_value_, trigger, a) : std::nan("");
      if (!finite(r) || r <= 0) return;
      if (cfg_.min_stop_points > 0) r = std::max(r, min_stop_price_);
      if (r * cfg_.point_value * cfg_.lot_for(r) > cfg_.max_risk_money) {
        run_.n_risk_skipped += 1;
        return;
      }
    }
    // Buys are judged against the open plus spread, the price at which they would trade.
    const double mercado = side == 1 ? o_[i] + sp_price(i) : o_[i];
    if (!pendente_legal(entry_order_, side, trigger, mercado, folga_)) {
      run_.n_pendente_ilegal += 1;
      return;
    }
    run_.n_pendente_armada += 1;
    Pending p{side, is_stop_order_, trigger, i, entry_expiry_, a};
    // The order can fill on the bar that places it. If open_from then refuses, nothing is left
    // waiting.
    if (auto fill = pending_fill(p, i)) {
      pos_ = open_from(*fill, side, i, a, trigger);
    } else {
      pending_ = p;
    }
  }

  // One bar, in an order that matters: settle the open position, then the waiting order, then a
  // new signal, and last the fill bar of whatever was opened.
  void step(int64_t i) {
    bool closed_this_bar = false;
    if (pos_) {
      auto ex = exit_at_open(*pos_, i);
      if (!ex) ex = exit_in_range(*pos_, i);
      if (ex) {
        close_trade(*pos_, i, ex->reason, ex->px);
        pos_.reset();
        // Blocks any entry on the bar of an exit, even an exit at its open.
        closed_this_bar = true;
      } else {
        gerir(*pos_, i);
      }
    }

    bool venceu_agora = false;
    if (!pos_ && pending_ && !closed_this_bar) {
      const int64_t exp = pending_->expiry;
      // An expiry of 3 on an order placed at bar 10 lets it fill through bar 12 and drops it on
      // bar 13, where venceu_agora also holds back a new entry.
      if (exp > 0 && i - pending_->place_idx >= exp) {
        pending_.reset();
        venceu_agora = true;
      } else {
        const auto fill = pending_fill(*pending_, i);
        if (!fill) return;  // keeps waiting; no new entry on this bar
        pos_ = open_from(*fill, pending_->side, i, pending_->atr, pending_->trigger);
        // The order is spent whether or not open_from gave a position; after a refusal this bar
        // may still take a new signal.
        pending_.reset();
      }
    }

    // No entry starts from a signal on the last bar. When both signals are set, the long one wins.
    if (!pos_ && !pending_ && !closed_this_bar && !venceu_agora && i < n_ - 1) {
      int side = 0;
      if (in_.long_sig[i - 1]) {
        side = 1;
      } else if (in_.short_sig[i - 1]) {
        side = -1;
      }
      if (side != 0 && entry_allowed(i)) {
        const double a = atr_[i - 1];
        if (entry_at_open_) {
          pos_ = open_from(o_[i], side, i, a);
        } else {
          place_pending(side, i, a);
        }
      }
    }

    // Catches positions opened on this bar by either route. Older ones were already handled at the
    // top of the step, so gerir runs at most once per bar.
    if (pos_ && pos_->entry_idx == i) {
      if (auto hit = same_bar_stop(*pos_, i)) {
        close_trade(*pos_, i, hit->reason, hit->px);
        pos_.reset();
      } else if (i == n_ - 1) {
        // A fill on the last bar has no later bar to settle on: close it at the last close so
        // that no position is left behind without a trade.
        close_trade(*pos_, i, "eod", c_[i]);
        pos_.reset();
      } else {
        gerir(*pos_, i);
      }
    }
  }

  const genome::Genome& genome_;
  const ExecConfig& cfg_;
  const Tier2Inputs& in_;
  int64_t n_;
  const double *o_, *h_, *l_, *c_, *atr_;
  double sl_value_ = 0.0, rr_value_ = 0.0;
  int64_t horizon_ = 0;
  bool use_time_exit_ = true;
  double trail_atr_g_ = 0.0;
  genome::OrderKind entry_order_ = genome::OrderKind::Market;
  StopMode sl_mode_ = StopMode::Atr;
  TargetMode tp_mode_ = TargetMode::Rr;
  bool entry_at_open_ = true;
  bool is_stop_order_ = false;
  double entry_dist_ = 0.0;
  int64_t entry_expiry_ = 0;
  double folga_ = 0.0;
  // Not clamped at zero as folga_ is; its uses are guarded by min_stop_points > 0.
  double min_stop_price_ = 0.0;
  double slippage_ = 0.0;
  bool fri_noentry_ = false;
  double fixed_sp_ = 0.0;
  std::array<bool, 24> session_{};

  BacktestRun run_;
  // At most one of these two is set when a step ends: a fill clears the order, and an order is
  // placed only without a position.
  std::optional<Position> pos_;
  std::optional<Pending> pending_;
};

}  // namespace

BacktestRun run_prepared(const genome::Genome& genome, const ExecConfig& cfg, const Tier2Inputs& in) {
  Run r(genome, cfg, in);
  r.loop();
  return r.finish();
}

}  // namespace quarnet::factory::backtest
