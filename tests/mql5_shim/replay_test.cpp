// Whole exported advisors, compiled against the MQL5 stand-in and replayed bar by bar, trade the
// trades the backtest takes on the same bars: entry and exit bars, sides, prices to the tick and
// exit reasons as the account shows them. A difference passes only under a rule that allows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>

#include "mql5_shim/replay.hpp"
#include "mql5_shim/replay_cases.hpp"
#include "quarnet/factory/backtest/engine.hpp"
#include "quarnet/factory/eval/evaluator.hpp"
#include "quarnet/factory/eval/foto.hpp"

namespace rp = quarnet::testing::replay;
namespace bt = quarnet::factory::backtest;

namespace {

// The advisor is attached on bar kStart, the bars before it its chart's history; the engine's
// trades from before it (and those its handles, calculating on the first bar, cannot see) are not
// compared.
using rp::kBars;
using rp::kStart;

// The reason the account shows for an engine exit: a stop the engine moved (break-even, trailing)
// is a moved stop; the advisor's own closes at the open (time, rule, Friday, maximum hold) are
// closes.
std::string account_reason(const std::string& engine) {
  if (engine == "sl" || engine == "tp" || engine == "eod") return engine;
  if (engine == "be" || engine == "trail") return "moved_sl";
  return "close";
}

struct Tally {
  int strategies = 0, trades_compared = 0, agreeing = 0;
  std::map<std::string, int> allowed;     // rule -> differences it explains
  std::vector<std::string> unexplained;
};

// The engine books a short at the bid less the spread and its exits at the bid; the account sells
// at the bid and buys back at the ask: the same trade, every price shifted by the spread.
double account_price(int side, double engine_price, double spread) {
  return side == 1 ? engine_price : engine_price + spread;
}

// Prices agree to the tick. A stop moved by break-even steps in R lies m initial stops from the
// entry; the advisor measures R on its stop as rounded to the tick (half a tick off at most), so
// that level may differ by m half ticks more.
double tolerance(const rp::Case& c, const bt::Trade& t, bool be_in_r) {
  double tol = c.cfg.tick_size;
  if (be_in_r && t.exit_reason == "be" && t.risk_price > 0)
    tol += 0.5 * c.cfg.tick_size * std::fabs(t.exit_price - t.entry_price) / t.risk_price;
  return tol + 1e-9;
}

constexpr const char* kTickGrid = "a level on the tick grid touched exactly";
// Break-even in R counts its steps in multiples of the initial stop; on the advisor's rounded stop a
// move that ends within half a tick of a step boundary counts one step more or less: the same
// break-even level reached a bar or more apart, or a level one step further.
constexpr const char* kStepInR = "a break-even step in R counted on the rounded stop";

// The advisor sends stops and targets rounded to the tick; the engine keeps them unrounded. Where
// the first of the two exits by a stop or target (either, on the same bar) happened on a bar whose
// extreme lies within a tick of that level, one side saw a touch the other did not: allowed, and
// the lists part there.
bool touched_on_the_grid(const bt::Trade& t, const rp::ShimDeal& d, const rp::Bars& bars, double spread, double tol,
                         bool engine_first) {
  const std::string reason = engine_first ? account_reason(t.exit_reason) : d.reason;
  if (reason != "sl" && reason != "moved_sl" && reason != "tp") return false;
  const auto b = static_cast<std::size_t>(engine_first ? t.exit_idx : d.exit_bar);
  const double level = engine_first ? account_price(t.side, t.exit_price, spread) : d.exit;
  const bool low_side = (t.side == 1) == (reason != "tp");
  const double extreme = (low_side ? bars.l[b] : bars.h[b]) + (t.side == 1 ? 0.0 : spread);
  return std::fabs(extreme - level) <= tol;
}
// Either side's exit when both left on the same bar, else the first one's.
bool touched_on_the_grid(const bt::Trade& t, const rp::ShimDeal& d, const rp::Bars& bars, double spread, double tol) {
  if (t.exit_idx == d.exit_bar) {
    return touched_on_the_grid(t, d, bars, spread, tol, true) || touched_on_the_grid(t, d, bars, spread, tol, false);
  }
  return touched_on_the_grid(t, d, bars, spread, tol, t.exit_idx < d.exit_bar);
}

// The same for a pending order's trigger: whichever side filled first did so on a bar whose high or
// low lies within a tick of its trigger (the other side's trigger, unrounded, was not reached).
bool entered_on_the_grid(const bt::Trade& t, const rp::ShimDeal& d, const rp::Bars& bars, double spread, double tol) {
  const bool engine_first = t.entry_idx <= d.entry_bar;
  const int side = engine_first ? t.side : d.side;
  const double price = engine_first ? account_price(t.side, t.entry_price, spread) : d.entry;
  const auto b = static_cast<std::size_t>(engine_first ? t.entry_idx : d.entry_bar);
  const double add = side == 1 ? spread : 0.0;  // a buy fills on the ask
  return std::fabs(bars.h[b] + add - price) <= tol || std::fabs(bars.l[b] + add - price) <= tol;
}

// Whether two break-even levels in R lie a whole number of steps (the activation times the initial
// stop) apart, zero included.
bool whole_steps_apart(const rp::Case& c, const bt::Trade& t, double apart, double tol) {
  const double ativ = c.genome->be_ativ.as_double() > 0 ? c.genome->be_ativ.as_double() : 1.0;
  const double step = ativ * t.risk_price;
  if (!(step > 0)) return false;
  const double k = std::round(apart / step);
  return std::fabs(apart - k * step) <= tol + std::fabs(k) * 0.5 * c.cfg.tick_size;
}

// Whether, on a bar from the entry to the first of the two exits, the favourable move lay within
// half a tick per step of a break-even step boundary in R, or the close within as much of a step's
// level: there the advisor, measuring R on its stop rounded to the tick, may arm or place a step the
// engine does not (or the other way round).
bool near_a_step_in_r(const rp::Case& c, const bt::Trade& t, const rp::ShimDeal& d, const rp::Bars& bars,
                      double spread) {
  const double ativ = c.genome->be_ativ.as_double() > 0 ? c.genome->be_ativ.as_double() : 1.0;
  const double buf = c.genome->be_buf.as_double();
  const double step = ativ * t.risk_price;
  if (!(step > 0) || !(buf >= 0)) return false;
  const double entry = account_price(t.side, t.entry_price, spread);
  const int64_t last = std::min(t.exit_idx, d.exit_bar);
  for (int64_t i = t.entry_idx; i <= last && i < static_cast<int64_t>(bars.c.size()); ++i) {
    const auto b = static_cast<std::size_t>(i);
    const double move = t.side == 1 ? bars.h[b] - entry : entry - bars.l[b];
    const double k = std::round(move / step);
    if (k >= 1 && std::fabs(move - k * step) <= k * 0.5 * c.cfg.tick_size + 1e-9) return true;
    // A step's level (half a tick per initial stop it lies from the entry, and its own rounding)
    // against the bar's close, which must lie beyond it for the stop to move.
    for (double j = 1; j <= std::floor(move / step) + 1; ++j) {
      const double r = buf + (j - 1) * ativ;
      const double level = entry + t.side * r * t.risk_price;
      if (std::fabs(bars.c[b] - level) <= r * 0.5 * c.cfg.tick_size + c.cfg.tick_size + 1e-9) return true;
    }
  }
  return false;
}

// A trailing or break-even move that the tick grid rounds onto the stop in place leaves the
// advisor's stop unmoved; the engine's, unrounded, moved by a fraction of a tick: the same exit,
// one side calling it a moved stop.
constexpr const char* kUnderATick = "a stop moved by less than a tick";
constexpr const char* kActivation =
    "an activation in ATR measured from the entry rounded to the tick or slipped";
// Whether the advisor's entry lies apart from the engine's by the tick grid's rounding of a pending
// price, or by a market fill's slip within its deviation (the advisor measures from its open price).
bool entered_apart(const bt::Trade& t, const rp::ShimDeal& d, double spread, double tick) {
  const double apart = std::fabs(account_price(t.side, t.entry_price, spread) - d.fill);
  if (apart <= 1e-9) return false;
  return d.kind == 0 ? std::fabs(d.fill - d.price) <= d.deviation + 1e-9 : apart <= 0.5 * tick + 1e-9;
}
// A pending order's entry lies on the tick grid in the account, unrounded in the engine, and a
// market order's fill the slip away from its quote: where the favourable move measured from either
// entry lay within a tick of the trailing or break-even activation (in ATR), or the activation
// between the two, on a bar from the entry to the first of the two exits, one side armed it and the
// other not.
bool near_an_activation(const rp::Case& c, const bt::Trade& t, const rp::ShimDeal& d, const rp::Bars& bars,
                        const std::vector<double>& atr, double spread) {
  const double be = c.genome->be_ativ.as_double() > 0 ? c.genome->be_ativ.as_double() : c.cfg.be_activation_atr;
  const double entry = account_price(t.side, t.entry_price, spread);
  const int64_t last = std::min(t.exit_idx, d.exit_bar);
  for (int64_t i = t.entry_idx; i <= last && i < static_cast<int64_t>(bars.c.size()); ++i) {
    const auto b = static_cast<std::size_t>(i);
    if (!std::isfinite(atr[b])) continue;
    const double move = t.side == 1 ? bars.h[b] - entry : entry - bars.l[b];
    const double moved = t.side == 1 ? bars.h[b] - d.fill : d.fill - bars.l[b];
    const double lo = std::min(move, moved) - c.cfg.tick_size - 1e-9;
    const double hi = std::max(move, moved) + c.cfg.tick_size + 1e-9;
    for (double act : {c.cfg.trail_activation_atr, be})
      if (act * atr[b] >= lo && act * atr[b] <= hi) return true;
  }
  return false;
}

// The same rounding moves the break-even level in ATR, which lies a fixed distance from the entry:
// where, on a bar from the entry to the first of the two exits, the bar's close (which must lie
// beyond the level) or the next open's price (bid for a buy, ask for a sell: the level must lie
// beyond it for the broker to take the move) lay between the level measured from either entry, one
// side moved the stop on that bar and the other a bar later or not at all. A market order's fill
// slipped within the deviation moves the advisor's level with it (measured from its open price).
constexpr const char* kLevelFromEntry =
    "a break-even level in ATR measured from the entry rounded to the tick or slipped";
bool near_a_level_from_the_entry(const rp::Case& c, const bt::Trade& t, const rp::ShimDeal& d, const rp::Bars& bars,
                                 const std::vector<double>& atr, double spread) {
  const bool be_in_r = c.genome->be_gatilho.is_text() && c.genome->be_gatilho.text() == "r";
  const double own = c.genome->be_buf.as_double();
  const double buf = own >= 0 ? own : c.cfg.use_break_even ? c.cfg.be_buffer_atr : -1.0;
  if (be_in_r || !(buf >= 0)) return false;
  const double engine_entry = account_price(t.side, t.entry_price, spread);
  // Only the tick grid's rounding of a pending price, or a fill's slip: a price pushed further is
  // another rule's.
  if (!entered_apart(t, d, spread, c.cfg.tick_size)) return false;
  const int64_t last = std::min(t.exit_idx, d.exit_bar);
  const auto n = static_cast<int64_t>(bars.c.size());
  for (int64_t i = t.entry_idx; i <= last && i + 1 < n; ++i) {
    const auto b = static_cast<std::size_t>(i);
    if (b >= atr.size() || !std::isfinite(atr[b])) continue;
    const double a = engine_entry + t.side * buf * atr[b], e = d.fill + t.side * buf * atr[b];
    const double lo = std::min(a, e) - 1e-9, hi = std::max(a, e) + 1e-9;
    const double next_open = bars.o[b + 1] + (t.side == 1 ? 0.0 : spread);
    for (double q : {bars.c[b], next_open})
      if (q >= lo && q <= hi) return true;
  }
  // A slipped fill's level lies the slip from the backtest's: where the first side out left by its
  // break-even stop on a bar whose adverse extreme lay between the two levels, the other side stayed.
  if (d.kind != 0) return false;
  const double shift = d.fill - engine_entry;
  double level = 0.0, other = 0.0;
  int64_t bar = -1;
  if (t.exit_idx < d.exit_bar && t.exit_reason == "be") {
    level = account_price(t.side, t.exit_price, spread);
    other = level + shift;
    bar = t.exit_idx;
  } else if (d.exit_bar < t.exit_idx && d.reason == "moved_sl") {
    level = d.exit;
    other = level - shift;
    bar = d.exit_bar;
  }
  if (bar < 0 || bar >= n) return false;
  const auto b = static_cast<std::size_t>(bar);
  const double adverse = t.side == 1 ? bars.l[b] : bars.h[b] + spread;
  return adverse >= std::min(level, other) - 1e-9 && adverse <= std::max(level, other) + 1e-9;
}

// The backtest's rolling means keep one running sum over the whole series (pandas' own, bit for
// bit), carrying the rounding of every bar since the file's first; the advisor sums its window
// afresh on each bar, as a chart without that history must. A reading that lies exactly on its
// level in exact arithmetic (a stochastic of 20 against its level of 20) lands a few rounding
// errors either side of it on the two: one side sees the comparison hold and the other not, and
// the entry of that signal is made by one side alone.
constexpr const char* kOnTheLevel = "a reading on its level, rounded apart by the running sum and the direct sum";
// Equal as far as the sums go: a relative 1e-13 of the larger side, some 450 ulps. The running
// sum rounds by up to half an ulp at each of its adds and removes over the series (twice kBars),
// a drift that walks like chance to some tens of ulps (13 where it was traced, past a bound of a
// few); a tick of price moves a reading by 1e-5 of it or more, eight orders of magnitude further.
constexpr double kOnTheLevelRel = 1e-13;

// The first differing entry: the earlier of the two (either, on the same bar in opposite sides),
// made by one side alone. On its signal bar (the bar before the order was sent; only the advisor
// records that for a pending order), the backtest's own signal for that side must disagree with
// the entry (off for the advisor's, on for its own), and a comparison of that side's rule must have
// its two sides equal to within kOnTheLevelRel in the backtest's readings on a bar the signal
// reads: the signal bar and the one before (a rising edge), and for a cross the bar before those.
// The two sides must differ: an exact equality (a count or an hour on its level) is no rounding,
// and it is just where an operator emitted wrong (<= as <) shows.
bool signal_on_the_level(const rp::Case& c, quarnet::factory::indicators::IndicatorCache& cache,
                         const bt::Trade& t, const rp::ShimDeal& d, bool pending) {
  namespace ev = quarnet::factory::eval;
  struct Entry {
    int side;
    int64_t signal;
    bool engine;
  };
  std::vector<Entry> first;
  if (d.entry_bar <= t.entry_idx && (d.entry_bar < t.entry_idx || d.side != t.side))
    first.push_back({d.side, d.placed - 1, false});
  if (t.entry_idx <= d.entry_bar && (t.entry_idx < d.entry_bar || d.side != t.side) && !pending)
    first.push_back({t.side, t.entry_idx - 1, true});
  for (const Entry& e : first) {
    if (e.signal < 1) continue;
    const auto s = static_cast<std::size_t>(e.signal);
    try {
      const quarnet::factory::genome::NodePtr rule = ev::regra_do_lado(*c.genome, e.side);
      const ev::Flags on = ev::evaluate(rule, cache).to_flags();
      if (s >= on.size() || (on[s] != 0 && on[s - 1] == 0) != e.engine) continue;
      for (const auto& [path, cmp] : ev::_folhas(rule)) {
        const std::vector<double> a = ev::evaluate(cmp->left, cache).to_float();
        const std::vector<double> b = ev::evaluate(cmp->right, cache).to_float();
        const bool cross = cmp->op == "CROSS_UP" || cmp->op == "CROSS_DOWN";
        for (std::size_t i = s >= 2 && cross ? s - 2 : s - 1; i <= s && i < a.size() && i < b.size(); ++i) {
          if (!std::isfinite(a[i]) || !std::isfinite(b[i])) continue;
          const double apart = std::fabs(a[i] - b[i]);
          if (apart > 0.0 && apart <= kOnTheLevelRel * std::max(std::fabs(a[i]), std::fabs(b[i]))) return true;
        }
      }
    } catch (const std::exception&) {
      continue;
    }
  }
  return false;
}

// Rules of the live broker the backtest does not model: each explains a difference only where the
// broker's own record shows it applied.
// The broker refuses a close or stop move while the position's stop or target lies inside the freeze
// level; the advisor keeps it for a later tick, the backtest closes or moves at the open.
constexpr const char* kFrozen = "a close or stop move refused inside the freeze level";
// A market order's stop and target are measured from the price that closes the position (a buy's
// bid), the backtest's minimum stop from the entry: a stop inside the stops level from the closing
// side goes out to it.
constexpr const char* kStopSide = "a market order's stop measured from the closing side";
// A stop or target inside the stops level at the entry goes out to it.
constexpr const char* kStopsLevel = "a stop or target the stops or freeze level pushed out at the entry";
// A stop move inside the stops level waits for a later tick (the advisor says so in its journal).
constexpr const char* kHeldBack = "a stop move the stops level held back";
// An entry the server requoted (or answered with a changed price or no quote) on every tick of its
// bar's open.
constexpr const char* kRequoted = "an entry requoted on every tick of its bar's open";

// Whether the position of deal `d` lay inside the freeze level at the open of a bar it was managed
// on, up to the first of the two exits, or the advisor's journal says a move of that bar waited for
// it (a first move of the tick, break-even, brings the stop inside it for the trailing that follows).
bool frozen_in_trade(const rp::Outcome& ea, const bt::Trade& t, const rp::ShimDeal& d) {
  const int64_t last = std::min(t.exit_idx, d.exit_bar);
  for (int64_t j = d.entry_bar + 1; j <= last; ++j)
    if (ea.frozen_at_open.count({d.ticket, j})) return true;
  for (const auto& [bar, line] : ea.journal)
    if (bar > d.entry_bar && bar <= last &&
        (line.find("congelamento") != std::string::npos || line.find("freeze level") != std::string::npos))
      return true;
  return false;
}

// The rule by which the stops level moved the deal's stop or target away from the backtest's at the
// entry (kStopSide or kStopsLevel), or nullptr. The level sent lies at the minimum distance (a tick
// or two beyond) from the price the broker measures from.
const char* pushed_at_entry(const rp::Case& c, const bt::Trade& t, const rp::ShimDeal& d, double spread,
                            double level, bool pending) {
  if (level <= 0.0) return nullptr;
  const double tick = c.cfg.tick_size, eps = 1e-9;
  const double ref = pending ? d.entry : d.entry - t.side * spread;
  const char* rule = nullptr;
  // (A level the broker's distance moved by a tick or less, a stop on the bid going a tick beyond it,
  // is still pushed out: its lot comes from the distance sent.)
  auto check = [&](double engine_level, double sent, int dir) {  // dir: +1 a stop below a buy, -1 a target
    if (engine_level == 0.0) return true;
    const double engine_dist = dir * t.side * (ref - engine_level), sent_dist = dir * t.side * (ref - sent);
    if (engine_dist >= level - eps || sent_dist < level - eps || sent_dist > level + 2 * tick + eps)
      return std::fabs(engine_level - sent) <= tick + eps;
    if (!rule || rule == kStopSide)
      rule = !pending && dir * t.side * (d.entry - engine_level) >= level - eps ? kStopSide : kStopsLevel;
    return true;
  };
  const double es = t.sl_price != 0.0 ? account_price(t.side, t.sl_price, spread) : 0.0;
  const double et = t.tp_price != 0.0 ? account_price(t.side, t.tp_price, spread) : 0.0;
  if (!check(es, d.sl, 1) || !check(et, d.tp, -1)) return nullptr;
  return rule;
}

// The price of the backtest's order in the account's terms: its fill, and for a fill at the bar's
// open (gapped past the order), the price its target was measured from (the stop may have moved
// since).
double engine_order_price(const rp::Case& c, const rp::Bars& bars, const bt::Trade& t, double spread) {
  const double fill = account_price(t.side, t.entry_price, spread);
  const auto j = static_cast<std::size_t>(t.entry_idx);
  if (j >= bars.o.size() || std::fabs(fill - (bars.o[j] + (t.side == 1 ? spread : 0.0))) > 1e-9 || t.tp_price == 0.0)
    return fill;
  const double rr = c.genome->rr.as_double(), tp = t.tp_price;
  double p = std::nan("");
  if (c.cfg.tp_mode == "rr" && t.risk_price > 0) p = tp - t.side * rr * t.risk_price;
  else if (c.cfg.tp_mode == "pips") p = tp - t.side * rr * c.cfg.tick_size;
  else if (c.cfg.tp_mode == "pct") p = tp / (1.0 + t.side * rr / 100.0);
  return std::isfinite(p) ? account_price(t.side, p, spread) : fill;
}
// The price of the advisor's order as the broker took it (a deal recorded without one: its fill).
double order_price(const rp::ShimDeal& d) { return d.price != 0.0 ? d.price : d.entry; }

// A pending order's price inside the stops level of the market when it was sent goes out to it.
constexpr const char* kPendingPushed = "a pending order's price the stops or freeze level pushed out";
// Whether the advisor's order (filled on the backtest's entry bar, on its side) lay at the minimum
// distance from the market of the bar it was sent on (its open: a buy's ask, a sell's bid), where the
// backtest's price lay closer.
bool pending_pushed(const rp::Case& c, const bt::Trade& t, const rp::ShimDeal& d, const rp::Bars& bars, double spread,
                    double level, double tick) {
  if (d.kind == 0 || t.entry_idx != d.entry_bar || t.side != d.side || d.placed < 0 ||
      d.placed >= static_cast<int64_t>(bars.o.size()))
    return false;
  const double market = bars.o[static_cast<std::size_t>(d.placed)] + (d.side == 1 ? spread : 0.0);
  const int dir = d.kind == 1 ? d.side : -d.side;
  const double sent = dir * (order_price(d) - market), mined = dir * (engine_order_price(c, bars, t, spread) - market);
  return mined < level - 1e-9 && sent >= level - 1e-9 && sent <= level + 2 * tick + 1e-9;
}

// Whether the advisor placed, on a bar up to the backtest's entry, an order of the trade's side whose
// price the minimum distance pushed out beyond the backtest's fill (so it filled later or never).
bool order_pushed_past(const rp::Case& c, const bt::Trade& t, const rp::Outcome& ea, const rp::Bars& bars,
                       double spread, double level, double tick) {
  for (const rp::Placed& o : ea.placed) {
    if (o.side != t.side || o.bar > t.entry_idx || o.bar < 0 || o.bar >= static_cast<int64_t>(bars.o.size())) continue;
    const double market = bars.o[static_cast<std::size_t>(o.bar)] + (o.side == 1 ? spread : 0.0);
    const int dir = o.kind == 1 ? o.side : -o.side;
    const double sent = dir * (o.price - market), mined = dir * (engine_order_price(c, bars, t, spread) - market);
    if (mined < level - 1e-9 && sent >= level - 1e-9 && sent <= level + 2 * tick + 1e-9) return true;
  }
  return false;
}

// Whether the advisor's deal opened from a pending order sent at the minimum distance from the
// market of its bar (a buy's ask, a sell's bid at the open).
bool deal_pushed(const rp::ShimDeal& d, const rp::Bars& bars, double spread, double level, double tick) {
  if (d.kind == 0 || d.placed < 0 || d.placed >= static_cast<int64_t>(bars.o.size())) return false;
  const double market = bars.o[static_cast<std::size_t>(d.placed)] + (d.side == 1 ? spread : 0.0);
  const double sent = (d.kind == 1 ? d.side : -d.side) * (order_price(d) - market);
  return sent >= level - 1e-9 && sent <= level + 2 * tick + 1e-9;
}

// A bar that opens beyond a position's target fills it there, on the tick that crosses it, before
// the advisor's stop move of that open; the backtest moves the stop first and counts it first.
constexpr const char* kOpenBeyondTarget = "a bar opening beyond the target fills it before a stop move";
bool opened_beyond_target(const bt::Trade& t, const rp::ShimDeal& d, const rp::Bars& bars, double spread) {
  if (d.reason != "tp" || d.tp == 0.0 || d.exit_bar != t.exit_idx || (t.exit_reason != "be" && t.exit_reason != "trail"))
    return false;
  const auto j = static_cast<std::size_t>(d.exit_bar);
  const double closing = bars.o[j] + (d.side == 1 ? 0.0 : spread);
  return d.side * (closing - d.tp) >= 0.0;
}

// What a money stop's deal lost, measured from its fill: at its exit, or at the stop it closed with
// where the bar opened beyond it (a gap the market made, as the backtest's own stop takes it).
double loss_from_fill(const rp::ShimDeal& d, double point_value) {
  double exit = d.exit;
  if ((d.reason == "sl" || d.reason == "moved_sl") && d.last_sl != 0.0 && d.side * (d.exit - d.last_sl) < 0.0)
    exit = d.last_sl;
  return std::max(0.0, d.side * (d.fill - exit)) * point_value * d.lot;
}

// A market order filled away from its quote, within the request's deviation, or beyond it on a
// symbol of market execution (its server ignores the deviation).
constexpr int kMarketExecution = 2;
constexpr const char* kBeyondDeviation = "a market order filled beyond the deviation on market execution";
// A money stop the advisor moved, on the bar its market order filled (no break-even or trailing moves
// there), to the amount's distance from a fill slipped away from the quote.
constexpr const char* kKeptFromFill = "a money stop moved to the amount's distance from a slipped fill";
bool kept_from_fill(const rp::ShimDeal& d) {
  return d.kind == 0 && !d.moves.empty() && d.moves.front().first == d.entry_bar &&
         std::fabs(d.fill - d.price) > 1e-9;
}
// Where the advisor's stop so moved lies nearer the price than the backtest's, a bar that reaches the
// one and not the other (from the entry to the first of the two exits) parts the lists.
bool stopped_between(const bt::Trade& t, const rp::ShimDeal& d, const rp::Bars& bars, double spread) {
  if (!kept_from_fill(d) || t.sl_price == 0.0) return false;
  const double engine = account_price(t.side, t.sl_price, spread), moved = d.moves.front().second;
  const double lo = std::min(engine, moved) - 1e-9, hi = std::max(engine, moved) + 1e-9;
  const int64_t last = std::min({t.exit_idx, d.exit_bar, static_cast<int64_t>(bars.c.size()) - 1});
  for (int64_t i = d.entry_bar; i <= last; ++i) {
    const auto b = static_cast<std::size_t>(i);
    const double adverse = t.side == 1 ? bars.l[b] : bars.h[b] + spread;
    if (adverse >= lo && adverse <= hi) return true;
  }
  return false;
}
// Where the stop could not follow a slip (beyond the deviation, on market execution), the advisor
// closes at market on the tick the loss reaches the amount, and says so; a fill that had lost the
// amount already is closed at once, on the fill's own tick.
constexpr const char* kClosedAtAmount =
    "a position closed at market once a slipped fill's loss reached its money stop";
constexpr const char* kClosedAtOnce =
    "a fill slipped past the deviation, its money stop's amount lost already: closed at once";
// Whether the advisor closed market deal `d` for its money stop (its journal says so on the exit bar).
bool said_closed_at_market(const rp::Outcome& ea, const rp::ShimDeal& d) {
  if (d.kind != 0 || d.reason != "close") return false;
  for (const auto& [bar, line] : ea.journal)
    if (bar == d.exit_bar && (line.find("fechada a mercado") != std::string::npos ||
                              line.find("closed at market") != std::string::npos))
      return true;
  return false;
}
bool closed_at_amount(const rp::Outcome& ea, const rp::ShimDeal& d) {
  return std::fabs(d.fill - d.price) > 1e-9 && said_closed_at_market(ea, d);
}

// The loss a money stop may take at the stop sent: its amount, or the backtest's own loss where the
// minimum stop distance widened the stop.
double money_stop_amount(const rp::Case& c) {
  const double amount = c.genome->sl_atr.as_double();
  const double dist = amount / (c.cfg.point_value * c.cfg.lot_size);
  return amount * std::max(1.0, c.cfg.min_stop_points * c.cfg.tick_size / dist);
}
// The lot of a stop `risk` away (0 where the sizing refuses it). A money stop's lot comes down on
// the step until the loss at the stop sent fits its amount, never below the minimum.
double sized_on(const rp::Case& c, double risk) {
  if (c.cfg.sl_mode == "money") {
    const double step = c.cfg.lot_step;
    const double lot = std::min(
        c.cfg.lot_size, std::floor(money_stop_amount(c) * (1.0 + 1e-6) / (risk * c.cfg.point_value) / step + 1e-9) * step);
    return lot >= c.cfg.min_lot - 1e-12 ? lot : 0.0;
  }
  try {
    return c.cfg.lot_for(risk);
  } catch (const std::exception&) {
    return 0.0;
  }
}
// Whether `lot` is the sizing's lot for a stop `risk` away. A distance that is a whole number of
// ticks may land a rounding error either side of a whole number of lot steps: both readings count.
bool sized_alike(const rp::Case& c, double risk, double lot) {
  for (double r : {risk, risk * (1.0 - 1e-9), risk * (1.0 + 1e-9)})
    if (std::fabs(sized_on(c, r) - lot) <= 1e-6 * c.cfg.lot_step) return true;
  return false;
}
constexpr const char* kSizedOnSent = "a lot sized on the stop the stops or freeze level pushed out";
// A market entry's money stop less than the deviation beyond the broker's minimum distance (one tick
// beyond the closing price at least) cannot follow a fill slipped against it: its lot is sized on
// the distance sent plus the deviation.
constexpr const char* kSizedWithDeviation =
    "a money stop's lot sized on its stop and the deviation, the stop too near the broker's minimum distance to "
    "follow a slip";
bool sized_with_deviation(const rp::Case& c, const rp::ShimDeal& d, const rp::Conditions& cond,
                          double spread) {
  if (c.cfg.sl_mode != "money" || d.kind != 0 || d.deviation <= 0.0 || d.sl == 0.0) return false;
  const double tick = cond.tick_size > 0.0 ? cond.tick_size : rp::kTick;
  const double level = static_cast<double>(std::max(cond.stops_level, cond.freeze_level)) * rp::kTick;
  const double least = std::max(std::ceil(level / tick - 1e-9) * tick, tick);
  const double closing = order_price(d) - d.side * spread;
  if (d.side * (closing - d.sl) - least >= d.deviation - 1e-12) return false;
  return sized_alike(c, std::fabs(order_price(d) - d.sl) + d.deviation, d.lot);
}
// A money stop's distance rounded to the tick may lie up to half a tick beyond its amount: the lot
// comes down on the step until the loss at the stop sent fits.
constexpr const char* kSizedOnRounded = "a money stop's lot sized on its stop rounded to the tick";
// A market order the broker filled away from the quote it was sent at, within the request's
// deviation (its stop and target stay where they were sent).
constexpr const char* kSlipped = "a market order filled within the deviation of its quote";
// A pending order the advisor was deleting (its bar count run out) that filled on the bar the broker
// refused the deletion in, before the next tick sent it again.
constexpr const char* kDeleteRefused = "a pending order filled on the bar its deletion was refused";
bool filled_while_deleting(const rp::Outcome& ea, const rp::ShimDeal& d) {
  if (d.kind == 0) return false;
  return std::any_of(ea.refused.begin(), ea.refused.end(), [&](const rp::Refused& r) {
    return r.op == "OrderDelete" && r.ticket == d.ticket && r.bar == d.entry_bar;
  });
}
constexpr const char* kPartial = "a pending order the broker filled in part";
// An entry the advisor skipped and said so on the bar it would have sent it (or, for a pending
// order, on a bar it could have waited since): a money stop that even the minimum lot cannot keep
// within its amount at the stop the broker takes, or a position it did not open on a netting account.
constexpr const char* kMoneySkipped = "a money stop the broker's distance took past its amount at the minimum lot";
constexpr const char* kForeign = "an entry held back by a position the advisor did not open on a netting account";
bool said_at_entry(const rp::Case& c, const rp::Outcome& ea, const bt::Trade& t, const char* pt, const char* en) {
  const int64_t wait = std::max<int64_t>(1, c.genome->entry_expiry.as_int()) + 1;
  for (const auto& [bar, line] : ea.journal)
    if (bar <= t.entry_idx && bar >= t.entry_idx - wait &&
        (line.find(pt) != std::string::npos || line.find(en) != std::string::npos))
      return true;
  return false;
}
const char* skipped_and_said(const rp::Case& c, const rp::Outcome& ea, const bt::Trade& t) {
  if (said_at_entry(c, ea, t, "já no lote mínimo", "even at the minimum lot")) return kMoneySkipped;
  if (said_at_entry(c, ea, t, "sem gestão nem novas entradas", "no management and no new entry")) return kForeign;
  return nullptr;
}

// Whether the advisor's journal says a stop move waited for the broker's minimum distance on a bar
// from the entry to the first of the two exits.
bool held_back_in_trade(const rp::Outcome& ea, const bt::Trade& t, const rp::ShimDeal& d) {
  for (const auto& [bar, line] : ea.journal)
    if (bar >= d.entry_bar && bar <= std::min(t.exit_idx, d.exit_bar) &&
        (line.find("adiado") != std::string::npos || line.find("postponed") != std::string::npos))
      return true;
  return false;
}

// Whether an entry was refused as requoted (changed price, no quote) on bar `bar` at its open and on
// every tick that followed at the open's price.
bool requoted_at(const rp::Outcome& ea, int64_t bar) {
  const auto n = std::count_if(ea.refused.begin(), ea.refused.end(), [&](const rp::Refused& r) {
    return r.bar == bar && (r.op == "Buy" || r.op == "Sell") && (r.code == 10004 || r.code == 10020 || r.code == 10021);
  });
  return n >= 1 + rp::kRequoteTicks;
}

// Drops what cannot be compared before both sides are flat at once after bar `busy` (a position
// either side still held, and what the other traded meanwhile), then starts at the first trade both
// take (same entry bar, side and price) among the first few of each: either side may still have held a
// pending order. False when no such trade follows.
bool synchronise(std::deque<bt::Trade>& trades, std::deque<rp::ShimDeal>& deals, int64_t busy, double spread,
                 double tol) {
  for (bool dropped = true; dropped;) {
    dropped = false;
    while (!trades.empty() && trades.front().entry_idx <= busy) {
      busy = std::max(busy, trades.front().exit_idx);
      trades.pop_front();
      dropped = true;
    }
    while (!deals.empty() && deals.front().entry_bar <= busy) {
      busy = std::max(busy, deals.front().exit_bar);
      deals.pop_front();
      dropped = true;
    }
  }
  for (std::size_t sum = 0; sum < 12; ++sum)
    for (std::size_t i = 0; i <= sum && i < trades.size(); ++i) {
      const std::size_t j = sum - i;
      // The same trade: entered on the same bar and side at the same price (a pending order sent on
      // another bar, after the lists parted, is another trade).
      if (j < deals.size() && trades[i].entry_idx == deals[j].entry_bar && trades[i].side == deals[j].side &&
          std::fabs(account_price(trades[i].side, trades[i].entry_price, spread) - deals[j].entry) <= tol) {
        trades.erase(trades.begin(), trades.begin() + static_cast<std::ptrdiff_t>(i));
        deals.erase(deals.begin(), deals.begin() + static_cast<std::ptrdiff_t>(j));
        return true;
      }
    }
  return trades.empty() && deals.empty();
}

// After an allowed difference the two lists meet again once both sides are flat and take the same
// signal: a difference in a position held (a stop move held back, a close refused) leaves one side
// a bar or more behind, and its next signals fall while the other holds a position. Over the
// probes the next common trade came a median 11 bars after the lists parted, within 56 bars nine
// times in ten, now and then some hundreds. Lists parted in the last 90 bars that do not meet again
// are a limit of the data's end, named in the row (at stops level 100 and spread 50, two sampled
// pending-order strategies); parted earlier, the same is a difference no rule explains.
constexpr int64_t kDataEndBars = 90;
constexpr const char* kDataEnd = "lists parted in the last 90 bars, the data's end before they meet again";

// Compares one case's trade lists into `tally`; returns "" or an unexplained difference. After a
// difference an allowed rule explains, the lists are compared again from where they meet.
std::string compare(const rp::Case& c, const rp::Bars& bars, quarnet::factory::indicators::IndicatorCache& cache,
                    const bt::BacktestRun& engine, const rp::Outcome& ea, const std::vector<double>& atr, Tally& tally,
                    const rp::Conditions& cond = {}) {
  // The closest a stop, target or pending price may be sent: the stops and freeze levels, and one
  // tick beyond the price in any case (a stop inside the spread).
  const double level =
      std::max({static_cast<double>(cond.stops_level), static_cast<double>(cond.freeze_level), 1.0}) * rp::kTick;
  const double spread = c.cfg.spread_price();
  const bool be_in_r = c.genome->be_gatilho.is_text() && c.genome->be_gatilho.text() == "r";
  const bool pending = !(c.genome->entry_order.is_text() && c.genome->entry_order.text() == "market");
  // The rest of a pending order filled in part never fills: the strategy holds one position, sized
  // once.
  for (const auto& d : ea.deals)
    if (d.rest) {
      std::ostringstream why;
      why << "advisor " << d.side << " " << d.entry_bar << "@" << d.entry << " lot " << d.lot
          << ": a position holding the rest of a pending order filled in part";
      return why.str();
    }
  // An order of the advisor never fills into a position it did not open (on a netting account it
  // would join or close it), unless on the bar the broker refused its deletion.
  for (const auto& [ticket, bar] : ea.into_foreign) {
    rp::ShimDeal fill;
    fill.kind = 1;
    fill.ticket = ticket;
    fill.entry_bar = bar;
    if (filled_while_deleting(ea, fill)) {
      ++tally.allowed[kDeleteRefused];
      continue;
    }
    std::ostringstream why;
    why << "advisor's order " << ticket << " filled on bar " << bar << " into a position it did not open";
    return why.str();
  }
  // A money stop loses no more than its amount (the backtest's own loss where its minimum stop
  // widened it), measured from the fill, a tick more where the advisor closed at market once the
  // amount was reached. A market fill slipped beyond the deviation (the server ignored it) may have
  // lost the amount already: then it is closed at once, at the fill's own tick. A pending order
  // gapped past its price is measured from that price, as the backtest's own stop is.
  if (c.cfg.sl_mode == "money")
    for (const auto& d : ea.deals) {
      rp::ShimDeal from = d;
      if (d.kind != 0) from.fill = order_price(d);
      const double loss = loss_from_fill(from, c.cfg.point_value);
      const bool beyond = d.kind == 0 && std::fabs(d.fill - d.price) > d.deviation + 1e-9;
      // (Beyond the deviation, a stop the amount's level lay within a tick of realises it too.)
      const double at_market =
          d.reason == "close" || beyond ? c.cfg.tick_size * c.cfg.point_value * d.lot : 0.0;
      const auto b = static_cast<std::size_t>(d.entry_bar);
      const bool at_once = beyond && d.reason == "close" && d.exit_bar == d.entry_bar && b < bars.o.size() &&
                           std::fabs(d.exit - (bars.o[b] + (d.side == 1 ? 0.0 : spread))) <= 1e-9;
      if (at_once) {
        ++tally.allowed[kClosedAtOnce];
        continue;
      }
      if (loss > money_stop_amount(c) * (1.0 + 1e-6) + at_market + 1e-9) {
        std::ostringstream why;
        why << "advisor " << d.side << " " << d.entry_bar << "@" << d.fill << " lot " << d.lot << " stop "
            << d.last_sl << " -> " << d.exit << " " << d.reason << ": loses " << loss
            << " from its fill, above the money stop of " << money_stop_amount(c);
        return why.str();
      }
    }
  // The advisor neither moves a stop on the bar its market order filled at its quote nor closes such
  // a position at market for its money stop: the lot it sent keeps the amount there.
  for (const auto& d : ea.deals) {
    if (d.kind != 0 || std::fabs(d.fill - d.price) > 1e-9) continue;
    const bool moved = !d.moves.empty() && d.moves.front().first == d.entry_bar;
    if (moved || said_closed_at_market(ea, d)) {
      std::ostringstream why;
      why << "advisor " << d.side << " " << d.entry_bar << "@" << d.fill << " lot " << d.lot << " stop "
          << d.sl << ": " << (moved ? "its stop moved" : "closed at market for its money stop")
          << ", filled at its quote";
      return why.str();
    }
  }
  // What opens on the last bar (the engine fills pending orders there) is closed by the data's end
  // at once: neither side's is compared.
  const auto last = static_cast<int64_t>(bars.c.size()) - 1;
  std::deque<bt::Trade> trades;
  for (const auto& t : engine.trades)
    if (t.entry_idx < last) trades.push_back(t);
  std::deque<rp::ShimDeal> deals;
  for (rp::ShimDeal d : ea.deals) {
    if (d.entry_bar >= last) continue;
    if (d.kind == 0 && d.price != 0.0 && d.entry != d.price) {  // compared at the quote it was sent at
      if (std::fabs(d.entry - d.price) > d.deviation + 1e-9) {
        if (cond.exec_mode != kMarketExecution) {
          std::ostringstream why;
          why << "advisor " << d.side << " " << d.entry_bar << "@" << d.entry
              << ": filled beyond the deviation of " << d.deviation << " from " << d.price;
          return why.str();
        }
        ++tally.allowed[kBeyondDeviation];
      } else {
        ++tally.allowed[kSlipped];
      }
      d.entry = d.price;
      // A money stop the advisor moved at the fill keeps the amount from it: in the quote's terms, the
      // stop it was sent with.
      if (kept_from_fill(d)) {
        ++tally.allowed[kKeptFromFill];
        if (d.moves.size() == 1 && d.reason == "moved_sl") {
          d.reason = "sl";
          if (std::fabs(d.exit - d.last_sl) <= 1e-9) d.exit = d.sl;
        }
      }
    }
    deals.push_back(d);
  }
  int64_t busy = static_cast<int64_t>(kStart);
  bool apart = true;  // at the start, and after each allowed difference
  while (true) {
    if (apart && !synchronise(trades, deals, busy, spread, c.cfg.tick_size + 1e-9)) {
      // No common trade follows: the backtest's next entry may be one the broker's rules kept the
      // advisor from (then the lists meet again after it).
      if (const char* r = trades.empty() ? nullptr
                          : requoted_at(ea, trades.front().entry_idx) ? kRequoted
                          : skipped_and_said(c, ea, trades.front()) ? skipped_and_said(c, ea, trades.front())
                          : pending && order_pushed_past(c, trades.front(), ea, bars, spread, level, c.cfg.tick_size)
                              ? kPendingPushed
                              : nullptr) {
        ++tally.allowed[r];
        busy = std::max(busy, trades.front().exit_idx);
        trades.pop_front();
        continue;
      }
      // Or the advisor's next fill is of an order the minimum distance pushed out (the backtest's
      // fill of the same signal was let go above).
      if (!deals.empty() && deal_pushed(deals.front(), bars, spread, level, c.cfg.tick_size)) {
        ++tally.allowed[kPendingPushed];
        busy = std::max(busy, deals.front().exit_bar);
        deals.pop_front();
        continue;
      }
      // Or the lists parted so near the data's end that it leaves them no room to meet again.
      if (busy >= last - kDataEndBars) {
        ++tally.allowed[kDataEnd];
        return "";
      }
      std::ostringstream why;
      why << "no common trade after bar " << busy << ": engine " << trades.size() << " more, advisor " << deals.size()
          << " more";
      if (!trades.empty()) why << "; engine next " << trades.front().entry_idx << " " << trades.front().exit_reason;
      if (!deals.empty()) why << "; advisor next " << deals.front().entry_bar << " " << deals.front().reason;
      return why.str();
    }
    apart = false;
    if (trades.empty() && deals.empty()) return "";
    // A fill of the advisor's the backtest never had, or had otherwise (into a position the advisor
    // did not open): the order it was deleting, filled on the bar the broker refused the deletion in.
    if (!deals.empty() && filled_while_deleting(ea, deals.front()) &&
        (trades.empty() || deals.front().entry_bar <= trades.front().entry_idx)) {
      ++tally.allowed[kDeleteRefused];
      busy = std::max(busy, deals.front().exit_bar);
      deals.pop_front();
      apart = true;
      continue;
    }
    // An entry of the backtest the advisor never made: refused as requoted on its bar, or a pending
    // order pushed out beyond where the backtest filled.
    const bool missed = !trades.empty() && (deals.empty() || deals.front().entry_bar > trades.front().entry_idx);
    const char* why_missed = !missed ? nullptr
                             : requoted_at(ea, trades.front().entry_idx) ? kRequoted
                             : skipped_and_said(c, ea, trades.front()) ? skipped_and_said(c, ea, trades.front())
                             : pending && order_pushed_past(c, trades.front(), ea, bars, spread, level, c.cfg.tick_size)
                                 ? kPendingPushed
                                 : nullptr;
    if (why_missed) {
      ++tally.allowed[why_missed];
      busy = std::max(busy, trades.front().exit_idx);
      trades.pop_front();
      apart = true;
      continue;
    }
    // A fill the advisor's order on the tick grid had where the extreme touched it exactly (the
    // backtest's, unrounded, not reached), with no trade of the backtest's left to pair it with.
    if (trades.empty() && !deals.empty() && pending && deals.front().kind != 0) {
      const rp::ShimDeal& d = deals.front();
      const auto b = static_cast<std::size_t>(d.entry_bar);
      const double add = d.side == 1 ? spread : 0.0, tol = c.cfg.tick_size + 1e-9;
      if (std::fabs(bars.h[b] + add - d.entry) <= tol || std::fabs(bars.l[b] + add - d.entry) <= tol) {
        ++tally.allowed[kTickGrid];
        busy = std::max(busy, d.exit_bar);
        deals.pop_front();
        continue;
      }
    }
    if (trades.empty() || deals.empty()) {
      std::ostringstream why;
      why << "engine " << trades.size() << " more trades, advisor " << deals.size() << " more";
      return why.str();
    }
    const bt::Trade t = trades.front();
    const rp::ShimDeal d = deals.front();
    trades.pop_front();
    deals.pop_front();
    ++tally.trades_compared;
    const double tol = tolerance(c, t, be_in_r);
    const bool same_entry = t.entry_idx == d.entry_bar && t.side == d.side &&
                            std::fabs(account_price(t.side, t.entry_price, spread) - d.entry) <= tol;
    const bool same_exit = t.exit_idx == d.exit_bar && account_reason(t.exit_reason) == d.reason &&
                           std::fabs(account_price(t.side, t.exit_price, spread) - d.exit) <= tol;
    // Volumes lie on the lot step: the same trade has the same volume.
    const bool same_volume = std::fabs(t.lot - d.lot) <= 1e-6 * c.cfg.lot_step;
    busy = std::max(t.exit_idx, d.exit_bar);
    // The lot of a trade whose stop the stops level pushed out comes from the distance sent.
    // A pending order the broker filled in part: the position holds the first part's volume.
    const auto part = ea.partly_filled.find(d.ticket);
    const bool partial = part != ea.partly_filled.end() && std::fabs(part->second - d.lot) <= 1e-9;
    const char* pushed =
        same_entry && !same_volume && !partial ? pushed_at_entry(c, t, d, spread, level, pending) : nullptr;
    // A money stop sent where the backtest's lies, rounded to the tick.
    const bool rounded = same_entry && !same_volume && !partial && !pushed && c.cfg.sl_mode == "money" &&
                         t.sl_price != 0.0 &&
                         std::fabs(account_price(t.side, t.sl_price, spread) - d.sl) <= 0.5 * c.cfg.tick_size + 1e-9;
    if (same_entry && !same_volume && !partial && sized_with_deviation(c, d, cond, spread)) {
      ++tally.allowed[kSizedWithDeviation];
      if (same_exit) {  // else another rule explains the exit
        apart = true;
        continue;
      }
    } else if (same_entry && !same_volume && partial) {
      ++tally.allowed[kPartial];
      if (same_exit) {  // else another rule explains the exit
        apart = true;
        continue;
      }
    } else if (pushed && sized_alike(c, std::fabs(order_price(d) - d.sl), d.lot)) {
      ++tally.allowed[kSizedOnSent];
      if (same_exit) {  // else the stop's own rule explains the exit
        apart = true;
        continue;
      }
    } else if (rounded && sized_alike(c, std::fabs(order_price(d) - d.sl), d.lot)) {
      ++tally.allowed[kSizedOnRounded];
      if (same_exit) {  // else the stop's own rule explains the exit
        apart = true;
        continue;
      }
    } else if (same_entry && !same_volume) {
      std::ostringstream why;
      why << "engine " << t.side << " " << t.entry_idx << " volume " << t.lot << " | advisor volume " << d.lot;
      return why.str();
    }
    if (same_entry && same_exit) {
      ++tally.agreeing;
      continue;
    }
    const char* rule = nullptr;
    const std::string reasons = account_reason(t.exit_reason) + "/" + d.reason;
    // The advisor measures break-even and trailing from its open price: a pending price on the tick
    // grid, or a market fill the slip away from its quote.
    const bool from_another_entry =
        (pending && std::fabs(account_price(t.side, t.entry_price, spread) - d.fill) > 1e-9) ||
        (d.kind == 0 && entered_apart(t, d, spread, c.cfg.tick_size));
    if (same_entry && touched_on_the_grid(t, d, bars, spread, tol)) rule = kTickGrid;
    else if (same_entry && t.exit_idx == d.exit_bar && (reasons == "moved_sl/sl" || reasons == "sl/moved_sl") &&
             std::fabs(account_price(t.side, t.exit_price, spread) - d.exit) <= tol)
      rule = kUnderATick;
    else if (same_entry && be_in_r && t.exit_reason == "be" && d.reason == "moved_sl" &&
             whole_steps_apart(c, t, account_price(t.side, t.exit_price, spread) - d.exit, tol))
      rule = kStepInR;
    else if (same_entry && be_in_r && (t.exit_reason == "be" || d.reason == "moved_sl") &&
             near_a_step_in_r(c, t, d, bars, spread))
      rule = kStepInR;
    else if (same_entry && from_another_entry && t.exit_reason == "be" && d.reason == "moved_sl" &&
             t.exit_idx == d.exit_bar &&
             std::fabs(account_price(t.side, t.exit_price, spread) + (d.fill - d.entry) - d.exit) <= tol)
      rule = kLevelFromEntry;  // the same move, its level the fill's slip away
    else if (same_entry && from_another_entry &&
             (t.exit_reason == "trail" || t.exit_reason == "be" || d.reason == "moved_sl") &&
             near_an_activation(c, t, d, bars, atr, spread))
      rule = kActivation;
    else if (same_entry && from_another_entry && (t.exit_reason == "be" || d.reason == "moved_sl") &&
             near_a_level_from_the_entry(c, t, d, bars, atr, spread))
      rule = kLevelFromEntry;
    else if (!same_entry && pending && entered_on_the_grid(t, d, bars, spread, tol))
      rule = kTickGrid;
    const bool entered_alike = t.entry_idx == d.entry_bar && t.side == d.side &&
                               std::fabs(account_price(t.side, t.entry_price, spread) - d.entry) <= tol;
    if (!rule && entered_alike) rule = pushed_at_entry(c, t, d, spread, level, pending);
    if (!rule && t.entry_idx == d.entry_bar && t.side == d.side && requoted_at(ea, t.entry_idx)) rule = kRequoted;
    // (A price pushed by less than a tick still moves the stop and target measured from it.)
    if (!rule && pending_pushed(c, t, d, bars, spread, level, c.cfg.tick_size)) rule = kPendingPushed;
    if (!rule && !entered_alike && pending && t.entry_idx <= d.entry_bar &&
        order_pushed_past(c, t, ea, bars, spread, level, c.cfg.tick_size))
      rule = kPendingPushed;
    if (!rule && entered_alike && cond.freeze_level > 0 && frozen_in_trade(ea, t, d)) rule = kFrozen;
    if (!rule && entered_alike && opened_beyond_target(t, d, bars, spread)) rule = kOpenBeyondTarget;
    if (!rule && entered_alike && (cond.stops_level > 0 || cond.freeze_level > 0) && held_back_in_trade(ea, t, d))
      rule = kHeldBack;
    if (!rule && entered_alike && stopped_between(t, d, bars, spread)) rule = kKeptFromFill;
    if (!rule && entered_alike && closed_at_amount(ea, d)) rule = kClosedAtAmount;
    if (!rule && !entered_alike && signal_on_the_level(c, cache, t, d, pending)) rule = kOnTheLevel;
    if (rule) {
      ++tally.allowed[rule];
      apart = true;
      continue;
    }
    std::ostringstream why;
    why << "engine " << t.side << " " << t.entry_idx << "@" << t.entry_price << " -> " << t.exit_idx << "@"
        << t.exit_price << " " << t.exit_reason << " | advisor " << d.side << " " << d.entry_bar << "@" << d.entry
        << " -> " << d.exit_bar << "@" << d.exit << " " << d.reason;
    return why.str();
  }
}

// QUARNET_REPLAY_DUMP=<case name> prints both trade lists of that case (QUARNET_REPLAY_BARS=<i>
// adds bars i..i+7 with the engine's ATR): what a difference is read from.
void dump(const rp::Case& c, const rp::Bars& bars, const bt::BacktestRun& engine, const rp::Outcome& ea,
          const std::vector<double>& atr) {
  const char* wanted = std::getenv("QUARNET_REPLAY_DUMP");
  if (!wanted || c.name != wanted) return;
  std::cout << std::setprecision(10) << quarnet::factory::genome::debug_string(c.genome) << "\n";
  for (const auto& x : engine.trades)
    std::cout << "engine " << x.side << " " << x.entry_idx << "@" << x.entry_price << " sl " << x.sl_price << " tp "
              << x.tp_price << " -> " << x.exit_idx << "@" << x.exit_price << " " << x.exit_reason << "\n";
  for (const auto& x : ea.deals)
    std::cout << "advisor " << x.side << " " << x.entry_bar << "@" << x.entry << " (order " << x.kind << " sent on "
              << x.placed << ") sl " << x.sl << " tp " << x.tp
              << " -> " << x.exit_bar << "@" << x.exit << " " << x.reason << "\n";
  for (const auto& [bar, x] : ea.journal) std::cout << "print " << bar << " " << x << "\n";
  for (const auto& x : ea.refused) std::cout << "refused " << x.op << " " << x.code << " bar " << x.bar << "\n";
  if (const char* from = std::getenv("QUARNET_REPLAY_BARS"))
    for (std::size_t i = std::stoul(from); i < std::stoul(from) + 8 && i < bars.c.size(); ++i)
      std::cout << "bar " << i << " o " << bars.o[i] << " h " << bars.h[i] << " l " << bars.l[i] << " c " << bars.c[i]
                << " atr " << (i < atr.size() ? atr[i] : std::nan("")) << "\n";
}

// The engine's ATR, by which it arms trailing and break-even.
std::vector<double> atr_of(const rp::Case& c, quarnet::factory::indicators::IndicatorCache& cache) {
  const std::vector<double> p{static_cast<double>(c.cfg.atr_period)};
  const auto s = cache.get("ATR", std::span<const double>(p), "close", "value");
  return std::vector<double>(s->begin(), s->end());
}

struct Replayed {
  bt::BacktestRun engine;
  rp::Outcome ea;
};

// Case k by the engine and as an advisor (advisor k, or `advisor` when given) on the same bars,
// compared into `tally`.
Replayed replay_and_compare(const std::vector<rp::Case>& all, std::size_t k, const rp::Bars& bars,
                            quarnet::factory::indicators::IndicatorCache& cache, const rp::Conditions& cond,
                            Tally& tally, int advisor = -1) {
  const auto& c = all[k];
  Replayed r{bt::run_backtest(*c.genome, cache, c.cfg),
             rp::run(advisor < 0 ? static_cast<int>(k) : advisor, bars, cache, c.cfg.spread_price(), cond, kStart)};
  const std::vector<double> atr = atr_of(c, cache);
  dump(c, bars, r.engine, r.ea, atr);
  EXPECT_TRUE(r.ea.found) << "the export refused this case";
  EXPECT_TRUE(r.ea.init_ok) << (r.ea.printed.empty() ? "" : r.ea.printed.back());
  if (!r.ea.found || !r.ea.init_ok) return r;
  ++tally.strategies;
  if (const std::string why = compare(c, bars, cache, r.engine, r.ea, atr, tally, cond); !why.empty())
    tally.unexplained.push_back(c.name + ": " + why);
  // The second advisor on the account trades its own backtest on its own symbol's bars.
  if (const rp::Companion& co = cond.companion; co.advisor >= 0) {
    const auto& c2 = all[static_cast<std::size_t>(co.advisor)];
    EXPECT_TRUE(r.ea.companion_ok) << "the second advisor did not start";
    rp::Outcome second;
    second.deals = r.ea.companion_deals;
    second.refused = r.ea.companion_refused;
    for (const auto& x : second.refused) EXPECT_TRUE(false) << "second advisor refused " << x.op << " " << x.code;
    ++tally.strategies;
    const auto engine2 = bt::run_backtest(*c2.genome, *co.cache, c2.cfg);
    const std::vector<double> atr2 = atr_of(c2, *co.cache);
    dump(c2, *co.bars, engine2, second, atr2);
    if (const std::string why = compare(c2, *co.bars, *co.cache, engine2, second, atr2, tally, cond); !why.empty())
      tally.unexplained.push_back(c2.name + " (second advisor, " + co.symbol + "): " + why);
  }
  return r;
}

void report(const std::string& family, const Tally& t) {
  std::cout << "[replay] " << family << ": " << t.strategies << " strategies, " << t.trades_compared
            << " trades compared, " << t.agreeing << " agree";
  for (const auto& [rule, count] : t.allowed) std::cout << ", " << count << " allowed (" << rule << ")";
  std::cout << ", " << t.unexplained.size() << " unexplained\n";
  for (const auto& u : t.unexplained) ADD_FAILURE() << family << " / " << u;
}

std::size_t index_of(const std::vector<rp::Case>& all, const std::string& name) {
  for (std::size_t k = 0; k < all.size(); ++k)
    if (all[k].name == name) return k;
  ADD_FAILURE() << "no case " << name;
  return 0;
}

// A refusal the broker draws or its freeze level makes (every other one is a fault).
bool refusal_explained(const rp::Refused& x, const rp::Conditions& cond) {
  const bool requote = cond.requote_share > 0 && (x.code == 10004 || x.code == 10020 || x.code == 10021);
  // A close is sent and refused inside the freeze level (then sent again); a stop move is held back
  // by the advisor itself.
  const bool frozen = cond.freeze_level > 0 && x.code == 10029 && x.op == "PositionClose";
  // A deletion refused in passing, sent again on the next tick.
  const bool deletion = cond.delete_refusal_share > 0 && x.code == 10024 && x.op == "OrderDelete";
  return requote || frozen || deletion;
}

// Every case but those replayed under broker conditions of their own, on `bars` (under `cond`); with
// `twenty`, each sampled strategy (drawn for the trades it takes on the smooth series) compares
// twenty trades or more; with `each_block`, each composite block's strategy compares one at least.
void replay_all(const rp::Bars& bars, bool twenty, const rp::Conditions& cond = {}, bool each_block = false,
                const std::function<void(bt::ExecFields&)>& mined = {}, const std::string& title = "") {
  auto all = rp::cases();
  if (mined)  // the backtest under the probe's broker (what the engine models of it)
    for (auto& c : all) c.cfg = c.cfg.with(mined);
  auto cache = rp::cache_of(bars);
  std::map<std::string, Tally> by_family;
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (all[k].family == "broker" || all[k].family == "start") continue;
    SCOPED_TRACE(all[k].name);
    Tally& t = by_family[all[k].family];
    const int before = t.trades_compared;
    const std::size_t unexplained = t.unexplained.size();
    const auto r = replay_and_compare(all, k, bars, *cache, cond, t);
    const auto bad = std::find_if(r.ea.refused.begin(), r.ea.refused.end(),
                                  [&](const rp::Refused& x) { return !refusal_explained(x, cond); });
    EXPECT_TRUE(bad == r.ea.refused.end()) << "refused " << bad->op << " " << bad->code << " on bar " << bad->bar;
    if (cond.restart_every > 0 && r.ea.found && r.ea.init_ok) {
      EXPECT_GE(r.ea.restarts, static_cast<int>((kBars - kStart) / cond.restart_every) - 1);
    }
    if (twenty && all[k].family == "sampled" && t.unexplained.size() == unexplained) {
      EXPECT_GE(t.trades_compared - before, 20);
    }
    if (each_block && all[k].family == "composite" && t.unexplained.size() == unexplained) {
      EXPECT_GE(t.trades_compared - before, 1);
    }
  }
  for (const auto& [family, t] : by_family) report(title.empty() ? family : title + ": " + family, t);
}

// The table, every composite block and 200 strategies drawn by the miner.
TEST(Mql5Replay, ExportedAdvisorsTradeAsTheBacktest) { replay_all(rp::generated_bars(rp::kSeed, kBars), true); }

// The same on a series with gaps: a daily break, closed days, missing hours and opens away from the
// last close (stops and pending orders gapped through, candle patterns that need a gap: every
// composite block trades).
TEST(Mql5Replay, GappedSeries) { replay_all(rp::generated_bars(43, kBars, rp::kTick, true), false, {}, true); }

// The same, the advisor destroyed and made again every 13 bars with the account kept: every trade
// list is the uninterrupted one (the table, every composite block and the sampled strategies).
TEST(Mql5Replay, EveryTradeListKeptAcrossRestarts) {
  rp::Conditions every;
  every.restart_every = 13;
  replay_all(rp::generated_bars(rp::kSeed, kBars), true, every);
}

// Every strategy of the table, the composite blocks and the sampled ones under one broker condition
// at a time: restarts at a bar's open and in its middle, stops levels and freeze levels (the
// backtest as mined, without them), spreads (the backtest's the same: the export does not carry
// it) and requotes. Each difference is one a named rule explains.
struct Probe {
  const char* name;
  rp::Conditions cond;
  std::function<void(bt::ExecFields&)> mined;
  bool gapped = false;  // on the series with gaps (stops and pending orders gapped through)
};

std::vector<Probe> probes() {
  static const char* names[] = {"restart_at_the_open_every_1", "restart_mid_bar_every_1",
                                "restart_at_the_open_every_7", "restart_mid_bar_every_7",
                                "restart_at_the_open_every_13", "restart_mid_bar_every_13",
                                "restart_at_the_open_every_50", "restart_mid_bar_every_50"};
  std::vector<Probe> out;
  const std::size_t every[] = {1, 7, 13, 50};
  for (std::size_t i = 0; i < 4; ++i) {
    rp::Conditions open, mid;
    open.restart_every = every[i];
    mid.restart_mid_every = every[i];
    out.push_back({names[2 * i], open, {}});
    out.push_back({names[2 * i + 1], mid, {}});
  }
  for (long long level : {30LL, 100LL, 300LL}) {
    rp::Conditions c;
    c.stops_level = level;
    out.push_back({level == 30 ? "stops_level_30" : level == 100 ? "stops_level_100" : "stops_level_300", c, {}});
  }
  for (long long level : {100LL, 300LL}) {
    rp::Conditions c;
    c.stops_level = level;
    out.push_back({level == 100 ? "stops_level_100_gapped" : "stops_level_300_gapped", c, {}, true});
  }
  for (long long level : {10LL, 30LL, 100LL}) {
    rp::Conditions c;
    c.freeze_level = level;
    out.push_back({level == 10 ? "freeze_level_10" : level == 30 ? "freeze_level_30" : "freeze_level_100", c, {}});
  }
  out.push_back({"spread_5", {}, [](bt::ExecFields& f) { f.spread_points = 5; }});
  out.push_back({"spread_50", {}, [](bt::ExecFields& f) { f.spread_points = 50; }});
  rp::Conditions level_spread;
  level_spread.stops_level = 100;
  out.push_back({"stops_level_100_spread_50", level_spread, [](bt::ExecFields& f) { f.spread_points = 50; }});
  rp::Conditions rq;
  rq.requote_share = 0.3;
  rq.requote_seed = 11;
  out.push_back({"requotes_30pct", rq, {}});
  return out;
}

class Mql5ReplayProbe : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Mql5ReplayProbe, EveryStrategyTradesAsTheBacktest) {
  const Probe p = probes()[GetParam()];
  replay_all(p.gapped ? rp::generated_bars(43, kBars, rp::kTick, true) : rp::generated_bars(rp::kSeed, kBars), false,
             p.cond, false, p.mined, std::string("probe ") + p.name);
}
INSTANTIATE_TEST_SUITE_P(Probes, Mql5ReplayProbe, ::testing::Range<std::size_t>(0, 20),
                         [](const ::testing::TestParamInfo<std::size_t>& i) { return std::string(probes()[i.param].name); });

// A strategy replayed under broker conditions of its own: the bars' grid and the conditions.
struct BrokerRow {
  const char* label;
  const char* strategy;
  rp::Conditions cond;
  double grid;
  bool trades;
  // A second advisor on the account: its case, its symbol (the chart's for a second magic number on
  // one symbol) and the seed of its bars there.
  const char* second = nullptr;
  const char* second_symbol = nullptr;
  uint64_t second_seed = 0;
  bool gapped = false;  // on the probes' series with gaps instead
};
// The bars a broker row replays on.
rp::Bars row_bars(const BrokerRow& row) {
  return row.gapped ? rp::generated_bars(43, kBars, rp::kTick, true) : rp::generated_bars(41, kBars, row.grid);
}

// The second advisor's bars and cache, which a row's conditions point to while they live.
struct SecondSeat {
  rp::Bars bars;
  std::unique_ptr<quarnet::factory::indicators::IndicatorCache> cache;
};
void seat_second(const std::vector<rp::Case>& all, BrokerRow& row, const rp::Bars& chart,
                 std::unique_ptr<quarnet::factory::indicators::IndicatorCache>& chart_cache, SecondSeat& seat);

std::vector<BrokerRow> broker_rows() {
  rp::Conditions netting, ioc, wide, level, large_level, utc;
  rp::Conditions vol_tenth, vol_max, freeze10, freeze30, freeze100, requotes, ahead, ny_server, suffix, side_level;
  vol_tenth.vol_min = vol_tenth.vol_step = 0.1;
  vol_max.vol_max = 0.1;
  freeze10.freeze_level = 10;
  freeze30.freeze_level = 30;
  freeze100.freeze_level = 100;
  requotes.requote_share = 0.3;
  requotes.requote_seed = 7;
  ahead.gmt_behind = 2 * 3600;
  ny_server.ny_close_server = true;
  suffix.symbol = "EURUSD.m";
  side_level.stops_level = 100;  // against a spread of 15: the closing side's 100 points are 115 from the ask
  netting.hedging = false;
  ioc.filling_allowed = 2;  // immediate-or-cancel only
  wide.tick_size = rp::kWideTick;
  level.stops_level = 30;
  large_level.stops_level = 100;  // against a spread of 15
  utc.utc_server = true;
  rp::Conditions restarts;
  restarts.restart_while_pending = true;
  rp::Conditions every;
  every.restart_every = 5;
  rp::Conditions mid;
  mid.restart_mid_bar = true;
  rp::Conditions after_fill;
  after_fill.restart_after_fill = true;
  rp::Conditions trail_restarts;
  trail_restarts.restart_every = 3;
  rp::Conditions be_restarts;
  be_restarts.restart_every = 7;
  rp::Conditions no_specified;
  no_specified.expiration_mode = 1;  // good-till-cancelled only
  rp::Conditions parts_hedging, parts_netting;
  parts_hedging.partial_share = parts_netting.partial_share = 0.5;
  parts_hedging.partial_seed = parts_netting.partial_seed = 5;
  parts_netting.hedging = false;
  rp::Conditions second_restarts;
  second_restarts.restart_every = 3;
  rp::Conditions by_hand = netting;
  by_hand.manual_every = 150;
  // Trades by hand opened while the advisor's stop order waits, every 40 and every 150 bars.
  rp::Conditions by_hand_order40 = netting, by_hand_order150 = netting;
  by_hand_order40.manual_every = 40;
  by_hand_order150.manual_every = 150;
  by_hand_order40.manual_with_order = by_hand_order150.manual_with_order = true;
  rp::Conditions by_hand_deletions = by_hand_order40;
  by_hand_deletions.delete_refusal_share = 0.3;
  by_hand_deletions.delete_seed = 23;
  rp::Conditions deletions;
  deletions.delete_refusal_share = 0.3;
  deletions.delete_seed = 13;
  rp::Conditions slips, slips_money, slips_be;
  slips.slip_share = slips_money.slip_share = 0.3;
  slips.slip_seed = 17;
  slips_money.slip_seed = 19;
  slips_be.slip_share = 0.5;
  slips_be.slip_seed = 29;
  // Money stops under slipped fills: within the deviation (a stop at the broker's distance, one far
  // enough beyond it to follow), and beyond it on a symbol of market execution, ticked through each
  // bar's adverse leg.
  rp::Conditions slips_ten = slips_be, slips_forty = slips_be, market_ten = slips_be;
  slips_ten.slip_seed = 37;
  slips_forty.slip_seed = 41;
  market_ten.slip_seed = 43;
  market_ten.exec_mode = kMarketExecution;
  market_ten.ticks_in_bar = true;
  rp::Conditions slips_forty_restarts = slips_forty;  // a stop kept from the fill, found again at each start
  slips_forty_restarts.restart_every = 3;
  // Starts beside a position on another symbol of a netting account.
  rp::Conditions netting_restarts = netting;
  netting_restarts.restart_every = 7;
  // Half the deletions refused: an expired order whose deletion the server refuses through its
  // expiry bar goes on a later bar, whose entry the backtest takes.
  rp::Conditions deletions_late = deletions;
  deletions_late.delete_refusal_share = 0.5;
  deletions_late.delete_seed = 1;
  // Trades by hand on a netting account while the advisor is made again every few bars: each start
  // that finds one waits beside it.
  rp::Conditions by_hand_restarts = by_hand, by_hand_order_restarts = by_hand_deletions;
  by_hand_restarts.restart_every = 5;
  by_hand_order_restarts.restart_every = 7;
  return {
      {"netting account, mined on netting", "mined on a netting account", netting, rp::kTick, true},
      {"netting account, mined on hedging", "market both, RSI cross", netting, rp::kTick, false},
      {"filling mode: immediate-or-cancel only, market", "market both, RSI cross", ioc, rp::kTick, true},
      {"filling mode: immediate-or-cancel only, pending", "stop order, anchor and range, expiry", ioc, rp::kTick, true},
      {"tick of five points", "tick of five points", wide, rp::kWideTick, true},
      {"stops level of 30 points", "stops level mined as the minimum distance", level, rp::kTick, true},
      {"stops level of 100 points, market orders", "stops level of 100 points on market orders", large_level,
       rp::kTick, true},
      {"advisor restarted while its pending order waits", "pending orders across restarts", restarts, rp::kTick,
       true},
      {"advisor restarted every five bars", "time exit and maximum hold across restarts", every, rp::kTick, true},
      {"advisor restarted in the middle of every bar", "attached in the middle of a bar", mid, rp::kTick, true},
      {"advisor restarted in the bar its position opened in", "time exit and maximum hold across restarts", after_fill,
       rp::kTick, true},
      {"advisor restarted every three bars, trailing and break-even in ATR", "trailing and break-even in ATR across restarts",
       trail_restarts, rp::kTick, true},
      {"advisor restarted every seven bars, break-even in R", "break-even in R across restarts", be_restarts,
       rp::kTick, true},
      {"symbol allows no specified expiry", "stop order, anchor and range, expiry", no_specified, rp::kTick, true},
      {"server clock on UTC, mined on the New York-close clock", "mined on the New York-close clock", utc, rp::kTick,
       true},
      {"volume minimum and step of 0.1", "stop money, target pips", vol_tenth, rp::kTick, true},
      {"volume maximum of 0.1", "stop money, target pips", vol_max, rp::kTick, true},
      {"freeze level of 10 points", "time exit and maximum hold across restarts", freeze10, rp::kTick, true},
      {"freeze level of 30 points, trailing", "trailing and break-even in ATR across restarts", freeze30, rp::kTick,
       true},
      {"freeze level of 100 points", "time exit and maximum hold across restarts", freeze100, rp::kTick, true},
      {"requotes on 30% of market orders", "market both, RSI cross", requotes, rp::kTick, true},
      {"server clock two hours ahead of GMT, mined on the New York-close clock", "mined on the New York-close clock",
       ahead, rp::kTick, true},
      {"server on the New York-close clock, mined on it", "mined on the New York-close clock", ny_server, rp::kTick,
       true},
      {"chart symbol with a suffix", "mined on EURUSD", suffix, rp::kTick, true},
      {"stops level of 100 points, minimum stop of 100 from the entry", "minimum stop of the stops level on market orders",
       side_level, rp::kTick, true},
      {"a second advisor with another magic number on the symbol", "market both, RSI cross", {}, rp::kTick, true,
       "second advisor on the account", "TEST", 41},
      {"the same advisor on a second symbol", "market both, RSI cross", {}, rp::kTick, true, "market both, RSI cross",
       "EURUSD", 53},
      {"netting account, a second advisor on a second symbol", "mined on a netting account", netting, rp::kTick, true,
       "second advisor on a netting account", "GBPUSD", 59},
      {"netting account, stop orders beside a second advisor on a second symbol, restarted every seven bars",
       "stop orders of a tenth of a lot mined on a netting account", netting_restarts, rp::kTick, true,
       "second advisor on a netting account", "GBPUSD", 59},
      {"pending orders filled in two parts on a hedging account", "stop orders of a tenth of a lot", parts_hedging,
       rp::kTick, true},
      {"pending orders filled in two parts on a netting account",
       "stop orders of a tenth of a lot mined on a netting account", parts_netting, rp::kTick, true},
      {"another advisor's stop orders on the symbol across restarts", "pending orders across restarts", second_restarts,
       rp::kTick, true, "second advisor with stop orders", "TEST", 41},
      {"netting account, a trade opened by hand while the advisor is flat", "mined on a netting account", by_hand,
       rp::kTick, true},
      {"netting account, trades by hand every 40 bars while the advisor's order waits",
       "stop orders of a tenth of a lot mined on a netting account", by_hand_order40, rp::kTick, true},
      {"netting account, trades by hand every 150 bars while the advisor's order waits",
       "stop orders of a tenth of a lot mined on a netting account", by_hand_order150, rp::kTick, true},
      {"netting account, trades by hand every 40 bars while the advisor's order waits, deletions refused",
       "stop orders of a tenth of a lot mined on a netting account", by_hand_deletions, rp::kTick, true},
      {"deletions refused on 30% of requests", "stop order, anchor and range, expiry", deletions, rp::kTick, true},
      {"market fills slipped within the deviation on 30% of orders", "market both, RSI cross", slips, rp::kTick, true},
      {"market fills slipped within the deviation, money stop", "stop money, target pips", slips_money, rp::kTick,
       true},
      {"freeze level of 30 points, money stop of ten points", "money stop of ten points", freeze30, rp::kTick, true},
      {"spread of 50 points, money stop of 50 points", "money stop of $50 at 1 lot, spread 50", {}, rp::kTick,
       true},
      {"market fills slipped within the deviation on half the orders, money stop of ten points",
       "money stop of ten points", slips_ten, rp::kTick, true},
      {"market fills slipped within the deviation on half the orders, money stop of 40 points",
       "money stop of $4 at 0.1 lot", slips_forty, rp::kTick, true},
      {"market fills slipped within the deviation on half the orders, money stop of 40 points, restarted every "
       "three bars",
       "money stop of $4 at 0.1 lot", slips_forty_restarts, rp::kTick, true},
      {"market execution, fills slipped up to three times the deviation, money stop of ten points",
       "money stop of ten points", market_ten, rp::kTick, true},
      {"market fills slipped within the deviation on half the orders, break-even in ATR", "break-even in ATR",
       slips_be, rp::kTick, true},
      {"deletions refused on half the requests", "stop order, anchor and range, expiry", deletions_late,
       rp::kTick, true},
      {"netting account, a trade opened by hand while the advisor is flat, restarted every five bars",
       "mined on a netting account", by_hand_restarts, rp::kTick, true},
      {"netting account, trades by hand every 40 bars while the advisor's order waits, deletions refused, restarted "
       "every seven bars",
       "stop orders of a tenth of a lot mined on a netting account", by_hand_order_restarts, rp::kTick, true},
      // A sampled strategy whose stop moves meet its target exactly at the price there.
      {"stops level of 100 points on the gapped series", "sampled 196 (settings 1)", large_level, rp::kTick, true,
       nullptr, nullptr, 0, true},
  };
}

// The same under broker conditions: each request must be accepted as sent (prices on a tick larger
// than the point, stops beyond the stops level, the symbol's filling mode) and the trades agree; an
// advisor mined on a hedging account does nothing on a netting one; an advisor whose server keeps
// another clock than the mined one trades the mined hours; one made again while its pending order
// waits finds the order and lets it expire as the backtest does. Every pending order carries a
// server expiry where the symbol allows one (well after the bar count, which the broker's removal
// would otherwise cut short), and none where it does not.
void seat_second(const std::vector<rp::Case>& all, BrokerRow& row, const rp::Bars& chart,
                 std::unique_ptr<quarnet::factory::indicators::IndicatorCache>& chart_cache, SecondSeat& seat) {
  if (!row.second) return;
  rp::Companion& co = row.cond.companion;
  co.advisor = static_cast<int>(index_of(all, row.second));
  co.symbol = row.second_symbol;
  co.spread = all[static_cast<std::size_t>(co.advisor)].cfg.spread_price();
  if (co.symbol == row.cond.symbol) {  // the chart's own bars
    co.bars = &chart;
    co.cache = chart_cache.get();
    return;
  }
  seat.bars = rp::generated_bars(row.second_seed, kBars, row.grid);
  seat.cache = rp::cache_of(seat.bars);
  co.bars = &seat.bars;
  co.cache = seat.cache.get();
}

TEST(Mql5Replay, BrokerConditions) {
  const auto all = rp::cases();
  for (BrokerRow row : broker_rows()) {
    SCOPED_TRACE(row.label);
    const rp::Bars bars = row_bars(row);
    auto cache = rp::cache_of(bars);
    SecondSeat second;
    seat_second(all, row, bars, cache, second);
    Tally t;
    const auto r = replay_and_compare(all, index_of(all, row.strategy), bars, *cache, row.cond, t);
    // Refusals the broker's rules explain: requotes where they were drawn, closes and moves inside the
    // freeze level.
    for (const auto& x : r.ea.refused)
      EXPECT_TRUE(refusal_explained(x, row.cond)) << "refused " << x.op << " " << x.code << " on bar " << x.bar;
    if (row.cond.requote_share > 0) EXPECT_GT(r.ea.requotes, 10);
    if (row.cond.freeze_level >= 30) EXPECT_FALSE(r.ea.frozen_at_open.empty());
    if (row.cond.restart_while_pending || row.cond.restart_every > 0 || row.cond.restart_mid_bar ||
        row.cond.restart_after_fill) {
      EXPECT_GT(r.ea.restarts, 10);
    }
    if (row.cond.expiration_mode & 4) {
      EXPECT_EQ(r.ea.pending_with_expiry, r.ea.pending_placed);
    } else {
      EXPECT_GT(r.ea.pending_placed, 10);
      EXPECT_EQ(r.ea.pending_with_expiry, 0);
    }
    // Orders filled in two parts: the rest never fills beside (or after) the first part's position.
    if (row.cond.partial_share > 0) EXPECT_GT(r.ea.partly_filled.size(), 10u);
    // A trade opened by hand on a netting account is left to the trader, whoever closes first.
    if (row.cond.manual_every > 0) {
      EXPECT_GT(r.ea.manual_deals.size(), 5u);
      // (Or closed by the advisor's order that filled into it, on the bar its deletion was refused.)
      for (const auto& x : r.ea.manual_deals) {
        const bool into = std::any_of(r.ea.into_foreign.begin(), r.ea.into_foreign.end(),
                                      [&](const auto& f) { return f.second == x.exit_bar; });
        EXPECT_TRUE(x.reason == "manual" || x.reason == "eod" || (x.reason == "close" && into)) << x.reason;
      }
      EXPECT_GT(t.allowed[kForeign], 0);
    }
    // Deletions refused in passing are sent again; fills slipped within the deviation.
    if (row.cond.delete_refusal_share > 0) EXPECT_GT(r.ea.delete_refusals, 5);
    if (row.cond.slip_share > 0) EXPECT_GT(r.ea.slips, 10);
    // Large against the spread, the level binds: stops at the closest it allows, where mined so.
    if (row.cond.stops_level >= 100 && all[index_of(all, row.strategy)].cfg.min_stop_points > 0) {
      const double closest = all[index_of(all, row.strategy)].cfg.min_stop_points * rp::kTick;
      EXPECT_GT(std::count_if(r.engine.trades.begin(), r.engine.trades.end(),
                              [&](const bt::Trade& x) { return std::fabs(x.risk_price - closest) < 0.5 * rp::kTick; }),
                10);
    }
    if (row.trades) {
      // (Trades whose one difference is a lot sized on the stop sent, or on it and the deviation, agree
      // otherwise.)
      EXPECT_GT(t.agreeing + t.allowed[kSizedOnSent] + t.allowed[kSizedWithDeviation], 10);
      report(row.label, t);
    } else {
      EXPECT_TRUE(r.ea.deals.empty());
      EXPECT_FALSE(r.engine.trades.empty());
    }
  }
}

// A money stop of $1 at 0.1 lot (ten points) under spreads of 5 to 50 points and stops levels of 0
// to 300: the broker takes the stop out to the spread or the level, and the advisor brings the lot
// down on the volume step so that the loss at each stop sent (with room for the fill's deviation,
// the stop being this near the broker's distance) stays within $1, or, where even the minimum lot
// loses more, skips the entry and says so on its bar; every other trade is the backtest's.
TEST(Mql5Replay, MoneyStopKeepsItsAmountAtTheStopSent) {
  auto all = rp::cases();
  const std::size_t k = index_of(all, "money stop of ten points");
  const rp::Case mined = all[k];
  const rp::Bars bars = rp::generated_bars(41, kBars);
  auto cache = rp::cache_of(bars);
  struct Row {
    double spread;       // points
    long long level;     // the stops level, points
    bool smaller_lot;    // the stop is pushed out, or keeps room for the deviation: some lots come down
    bool skipped;        // no lot fits: every entry skipped
  };
  const Row rows[] = {
      {5, 0, true, false},   {15, 0, true, false},  {50, 0, true, false},  {5, 30, true, false},
      {15, 30, true, false}, {50, 30, true, false}, {5, 100, false, true}, {50, 100, false, true},
      {15, 300, false, true},
  };
  for (const Row& row : rows) {
    std::ostringstream label;
    label << "spread " << row.spread << ", stops level " << row.level;
    SCOPED_TRACE(label.str());
    all[k].cfg = mined.cfg.with([&](bt::ExecFields& f) { f.spread_points = row.spread; });
    rp::Conditions cond;
    cond.stops_level = row.level;
    Tally t;
    const auto r = replay_and_compare(all, k, bars, *cache, cond, t);
    for (const auto& x : r.ea.refused) ADD_FAILURE() << "refused " << x.op << " " << x.code << " on bar " << x.bar;
    int smaller = 0;
    for (const auto& d : r.ea.deals) {
      EXPECT_LE(std::fabs(d.entry - d.sl) * rp::kPointValue * d.lot, 1.0 + 1e-6)
          << "bar " << d.entry_bar << ", lot " << d.lot << ", stop " << std::fabs(d.entry - d.sl) / rp::kTick << " points";
      if (d.lot < 0.1 - 1e-9) ++smaller;
    }
    const auto skips = std::count_if(r.ea.journal.begin(), r.ea.journal.end(), [](const auto& j) {
      return j.second.find("já no lote mínimo") != std::string::npos;
    });
    EXPECT_GT(r.engine.trades.size(), 20u);
    if (row.skipped) {
      EXPECT_TRUE(r.ea.deals.empty());
      EXPECT_GT(skips, 20);
    } else {
      EXPECT_GT(r.ea.deals.size(), 20u);
      EXPECT_EQ(smaller > 0, row.smaller_lot);
    }
    report("money stop, " + label.str(), t);
  }
}

// A money stop whose distance at its lot is no whole number of ticks ($2.35 at 0.3 lot: 7.83 points;
// $1.25 at 0.1 lot: 12.5 points, or 2.5 ticks of five points) goes out rounded to the tick, up to
// half a tick beyond its amount, under a spread too small to push it: the lot comes down on the
// volume step until the loss at the stop sent fits, so that no deal loses more than the amount at
// any tick size, volume step or lot, and every other trade is the backtest's.
TEST(Mql5Replay, MoneyStopHeldToTheTick) {
  auto all = rp::cases();
  struct Row {
    const char* strategy;
    double tick;  // the symbol's (and the mined) tick
    double step;  // the volume minimum and step
  };
  const Row rows[] = {
      {"money stop of $2.35 at 0.3 lot", rp::kTick, 0.01},
      {"money stop of $2.35 at 0.3 lot", rp::kTick, 0.1},
      {"money stop of $1.25 at 0.1 lot", rp::kTick, 0.01},
      {"money stop of $1.25 at 0.1 lot on a tick of five points", rp::kWideTick, 0.01},
  };
  for (const Row& row : rows) {
    std::ostringstream label;
    label << row.strategy << ", volume step " << row.step;
    SCOPED_TRACE(label.str());
    const std::size_t k = index_of(all, row.strategy);
    const rp::Case mined = all[k];
    all[k].cfg = mined.cfg.with([&](bt::ExecFields& f) {
      f.lot_step = row.step;
      f.min_lot = row.step;
    });
    const rp::Bars bars = rp::generated_bars(41, kBars, row.tick);
    auto cache = rp::cache_of(bars);
    rp::Conditions cond;
    cond.tick_size = row.tick;
    cond.vol_min = cond.vol_step = row.step;
    Tally t;
    const auto r = replay_and_compare(all, k, bars, *cache, cond, t);
    all[k] = mined;
    for (const auto& x : r.ea.refused) ADD_FAILURE() << "refused " << x.op << " " << x.code << " on bar " << x.bar;
    const double amount = mined.genome->sl_atr.as_double();
    int smaller = 0;
    for (const auto& d : r.ea.deals) {
      EXPECT_LE(std::fabs(order_price(d) - d.sl) * rp::kPointValue * d.lot, amount * (1.0 + 1e-6))
          << "bar " << d.entry_bar << ", lot " << d.lot << ", stop " << std::fabs(order_price(d) - d.sl) / rp::kTick
          << " points";
      if (d.lot < mined.cfg.lot_size - 1e-9) ++smaller;
    }
    EXPECT_GT(r.ea.deals.size(), 20u);
    EXPECT_GT(smaller, 0);
    EXPECT_GT(t.agreeing + t.allowed[kSizedOnRounded], 10);
    report(label.str(), t);
  }
}

// A money stop measured from the fill in each execution mode, half the market orders filled away
// from their quote: within the deviation on instant and request execution, up to three times it on
// market execution, whose server ignores it. The advisor moves a slipped position's stop to the
// amount's distance from its open price where the broker's levels allow, sizes the lot on the
// distance and the deviation where its stop sits too near the broker's minimum distance for that,
// and closes at market, once the amount is reached, a position a fill slipped further left beyond
// it: no deal whose fill lay within the deviation loses more than its amount (a tick more where it
// was closed at market), at every tick size and volume step, and every run's trades are the
// backtest's under named rules. Each row prints its figures.
TEST(Mql5Replay, MoneyStopKeptFromTheFill) {
  auto all = rp::cases();
  struct Row {
    const char* strategy;
    int mode;     // SYMBOL_TRADE_EXEMODE: 0 request, 1 instant, 2 market
    double step;  // the volume minimum and step
  };
  const char* modes[] = {"request", "instant", "market"};
  std::vector<Row> rows;
  for (int mode : {0, 1, 2}) {
    rows.push_back({"money stop of ten points", mode, 0.01});
    rows.push_back({"money stop of $4 at 0.1 lot", mode, 0.1});
    rows.push_back({"money stop of $4 at 0.1 lot on a tick of five points", mode, 0.01});
  }
  for (const Row& row : rows) {
    const std::size_t k = index_of(all, row.strategy);
    const rp::Case mined = all[k];
    const double tick = mined.cfg.tick_size;
    std::ostringstream label;
    label << row.strategy << ", " << modes[row.mode] << " execution, tick " << tick << ", volume step "
          << row.step;
    SCOPED_TRACE(label.str());
    all[k].cfg = mined.cfg.with([&](bt::ExecFields& f) {
      f.lot_step = row.step;
      f.min_lot = row.step;
    });
    const rp::Bars bars = rp::generated_bars(41, kBars, tick);
    auto cache = rp::cache_of(bars);
    rp::Conditions cond;
    cond.tick_size = tick;
    cond.vol_min = cond.vol_step = row.step;
    cond.exec_mode = row.mode;
    cond.slip_share = 0.5;
    cond.slip_seed = 101 + static_cast<uint64_t>(row.mode);
    cond.ticks_in_bar = true;
    Tally t;
    const auto r = replay_and_compare(all, k, bars, *cache, cond, t);
    all[k] = mined;
    for (const auto& x : r.ea.refused) ADD_FAILURE() << "refused " << x.op << " " << x.code << " on bar " << x.bar;
    const double amount = money_stop_amount(mined);
    int within = 0, beyond = 0, slipped = 0;
    double worst = 0.0, worst_beyond = 0.0;
    for (const auto& d : r.ea.deals) {
      const double slip = std::fabs(d.fill - d.price);
      if (slip > 1e-9) ++slipped;
      const double ratio = loss_from_fill(d, rp::kPointValue) / amount;
      if (slip > d.deviation + 1e-9) {
        ++beyond;
        worst_beyond = std::max(worst_beyond, ratio);
        continue;
      }
      ++within;
      worst = std::max(worst, ratio);
      const double closed_at_market = d.reason == "close" ? tick * rp::kPointValue * d.lot : 0.0;
      EXPECT_LE(loss_from_fill(d, rp::kPointValue), amount * (1.0 + 1e-6) + closed_at_market)
          << "bar " << d.entry_bar << ", lot " << d.lot << ", filled " << (d.fill - d.price) / rp::kTick
          << " points from its quote, stop " << d.side * (d.fill - d.last_sl) / rp::kTick
          << " points from the fill";
    }
    EXPECT_GT(within, 20);
    EXPECT_GT(slipped, 20);
    EXPECT_EQ(beyond > 0, row.mode == 2);
    std::cout << "[money stop] " << label.str() << ": " << r.ea.deals.size() << " deals, " << slipped
              << " slipped, worst loss " << worst << " of the amount within the deviation";
    if (beyond > 0) std::cout << ", " << beyond << " beyond it (worst " << worst_beyond << ")";
    std::cout << "\n";
    report(label.str(), t);
  }
}

// The same over a wider sweep, run by hand (--gtest_also_run_disabled_tests): every money stop of
// the replay that allows the default deviation, in each execution mode, at spreads of 5, 15 and 50
// points, stops levels of 0, 30 and 100, volume steps of 0.01 and 0.1, three slip seeds, half the
// market orders slipped; a line per execution mode gives the runs, deals, slipped fills and the
// worst loss from the fill within the deviation and beyond it (where a fill that had lost the amount
// already is closed at once). Each run is held to what the CI matrix holds it to.
TEST(Mql5Replay, DISABLED_MoneyStopSweep) {
  auto all = rp::cases();
  const char* strategies[] = {"money stop of ten points", "money stop of $4 at 0.1 lot",
                              "money stop of $4 at 0.1 lot on a tick of five points",
                              "stop money, target pips"};
  const char* modes[] = {"request", "instant", "market"};
  struct Figures {
    int runs = 0, deals = 0, slipped = 0, beyond = 0, at_once = 0, over = 0, unexplained = 0;
    double worst = 0.0, worst_beyond = 0.0;  // (beyond: of those not closed at once)
  };
  std::map<int, Figures> by_mode;
  std::map<double, rp::Bars> bars_by_tick;
  std::map<double, std::unique_ptr<quarnet::factory::indicators::IndicatorCache>> caches;
  for (const char* strategy : strategies) {
    const std::size_t k = index_of(all, strategy);
    const rp::Case mined = all[k];
    const double tick = mined.cfg.tick_size;
    if (!bars_by_tick.count(tick)) {
      bars_by_tick[tick] = rp::generated_bars(41, kBars, tick);
      caches[tick] = rp::cache_of(bars_by_tick[tick]);
    }
    for (int mode : {0, 1, 2})
      for (double spread : {5.0, 15.0, 50.0})
        for (long long level : {0LL, 30LL, 100LL})
          for (double step : {0.01, 0.1})
            for (uint64_t seed : {1u, 2u, 3u}) {
              std::ostringstream label;
              label << strategy << ", " << modes[mode] << ", spread " << spread << ", stops level " << level
                    << ", step " << step << ", seed " << seed;
              SCOPED_TRACE(label.str());
              all[k].cfg = mined.cfg.with([&](bt::ExecFields& f) {
                f.lot_step = f.min_lot = step;
                f.spread_points = spread * rp::kTick / tick;  // in the symbol's ticks
              });
              rp::Conditions cond;
              cond.tick_size = tick;
              cond.vol_min = cond.vol_step = step;
              cond.stops_level = level;
              cond.exec_mode = mode;
              cond.slip_share = 0.5;
              cond.slip_seed = 1000 * seed + static_cast<uint64_t>(mode);
              cond.ticks_in_bar = true;
              Tally t;
              const auto r = replay_and_compare(all, k, bars_by_tick[tick], *caches[tick], cond, t);
              Figures& f = by_mode[mode];
              ++f.runs;
              f.unexplained += static_cast<int>(t.unexplained.size());
              const double amount = money_stop_amount(mined);
              for (const auto& d : r.ea.deals) {
                ++f.deals;
                const double slip = std::fabs(d.fill - d.price);
                const double ratio = loss_from_fill(d, rp::kPointValue) / amount;
                if (slip > 1e-9) ++f.slipped;
                if (slip > d.deviation + 1e-9) {
                  ++f.beyond;
                  if (d.reason == "close" && d.exit_bar == d.entry_bar && ratio > 1.0 + 1e-6) {
                    ++f.at_once;  // the amount lost at the fill: closed on its tick
                  } else {
                    f.worst_beyond = std::max(f.worst_beyond, ratio);
                  }
                  continue;
                }
                f.worst = std::max(f.worst, ratio);
                const double at_market = d.reason == "close" ? tick * rp::kPointValue * d.lot : 0.0;
                if (loss_from_fill(d, rp::kPointValue) > amount * (1.0 + 1e-6) + at_market) ++f.over;
              }
              all[k] = mined;
            }
  }
  for (const auto& [mode, f] : by_mode) {
    std::cout << "[money sweep] " << modes[mode] << " execution: " << f.runs << " runs, " << f.deals
              << " deals, " << f.slipped << " slipped, worst loss " << f.worst
              << " of the amount within the deviation ("
              << f.over << " over it), " << f.beyond << " beyond it (" << f.at_once
              << " of them closed at once, the amount lost at the fill; the others' worst " << f.worst_beyond << "), "
              << f.unexplained << " unexplained differences\n";
    EXPECT_EQ(f.over, 0);
    EXPECT_EQ(f.unexplained, 0);
  }
}

// An advisor destroyed and made again every few bars, the account kept (a terminal restarted, the
// advisor attached again), rebuilds what it holds from the account: the position's entry bar and
// day (time exit, maximum hold), its best price for trailing, the initial stop that measures
// break-even in R (from the opening order, not the stop a step has moved), a waiting pending order
// and its expiry; the trade list is the uninterrupted one.
TEST(Mql5Replay, RestartsKeepTheTradeList) {
  const auto all = rp::cases();
  const rp::Bars bars = rp::generated_bars(rp::kSeed, kBars);
  auto cache = rp::cache_of(bars);
  rp::Conditions every;
  every.restart_every = 7;
  for (const char* strategy : {"market both, RSI cross", "stop order, anchor and range, expiry", "limit order short",
                               "exit rule, no time exit", "trailing stop",
                               "break-even in ATR", "break-even in R, stepped", "hour mask and Friday close", "no entry late Friday, maximum hold",
                               "higher timeframe", "stop pct, target atr, risk sizing"}) {
    SCOPED_TRACE(strategy);
    Tally t;
    const auto r = replay_and_compare(all, index_of(all, strategy), bars, *cache, every, t);
    EXPECT_GT(r.ea.restarts, 300);
    EXPECT_GT(t.agreeing, 10);
    report(std::string("restarted every 7 bars: ") + strategy, t);
  }
}

// Each planted fault, replayed where its strategy is (its broker conditions, if any, or the restarts
// its row names), must fail the replay: a difference no rule explains, a refused request, or an
// advisor that does not start.
TEST(Mql5Replay, EveryPlantedFaultFailsTheReplay) {
  const auto all = rp::cases();
  const auto rows = broker_rows();
  const auto& table = rp::mutations();
  for (std::size_t m = 0; m < table.size(); ++m) {
    const rp::Mutation& mu = table[m];
    SCOPED_TRACE(mu.label);
    const std::size_t k = index_of(all, mu.strategy);
    BrokerRow where{"", mu.strategy, {}, rp::kTick, true};
    bool listed = false;
    for (const auto& row : rows)
      if (row.trades && std::string(row.strategy) == mu.strategy && (!mu.row || std::string(row.label) == mu.row)) {
        where = row;
        listed = true;
        break;
      }
    EXPECT_TRUE(listed || !mu.row) << "no broker row " << mu.row;
    if (mu.restart_every > 0) where.cond.restart_every = mu.restart_every;
    const bool own_bars = all[k].family == "broker" || mu.row;
    const rp::Bars bars = own_bars ? row_bars(where) : rp::generated_bars(rp::kSeed, kBars);
    auto cache = rp::cache_of(bars);
    SecondSeat second;
    seat_second(all, where, bars, cache, second);
    const rp::Outcome ea = rp::run(rp::kMutant + static_cast<int>(m), bars, *cache, all[k].cfg.spread_price(),
                                   where.cond, kStart);
    EXPECT_TRUE(ea.found) << "the planted text is not in the advisor: " << mu.from;
    if (!ea.found) continue;
    std::vector<rp::Refused> refused = ea.refused;
    refused.insert(refused.end(), ea.companion_refused.begin(), ea.companion_refused.end());
    const auto unexplained = std::find_if(refused.begin(), refused.end(),
                                          [&](const rp::Refused& x) { return !refusal_explained(x, where.cond); });
    if (!ea.init_ok || unexplained != refused.end()) {
      std::cout << "[replay] " << mu.label << ": "
                << (ea.init_ok ? "refused " + unexplained->op + " " + std::to_string(unexplained->code) : "not started")
                << "\n";
      continue;
    }
    Tally t;
    std::string why =
        compare(all[k], bars, *cache, bt::run_backtest(*all[k].genome, *cache, all[k].cfg), ea,
                atr_of(all[k], *cache), t, where.cond);
    if (const rp::Companion& co = where.cond.companion; why.empty() && co.advisor >= 0) {
      const auto& c2 = all[static_cast<std::size_t>(co.advisor)];
      rp::Outcome other;
      other.deals = ea.companion_deals;
      other.refused = ea.companion_refused;
      why = compare(c2, *co.bars, *co.cache, bt::run_backtest(*c2.genome, *co.cache, c2.cfg), other,
                    atr_of(c2, *co.cache), t, where.cond);
      if (!why.empty()) why = "the second advisor: " + why;
    }
    EXPECT_FALSE(why.empty()) << "the replay did not see it (" << t.trades_compared << " trades compared)";
    if (!why.empty()) std::cout << "[replay] " << mu.label << ": " << why << "\n";
  }
}

// A reading the terminal could not make never produces a signal. With every other reading of a
// block's indicators missing, each composite strategy (the block rising) compares a missing value
// on every bar, so no advisor may enter; a missing value taken for a number (a close less
// EMPTY_VALUE) enters where one side of the comparison is missing.
TEST(Mql5Replay, MissingReadingsNeverSignal) {
  const auto all = rp::cases();
  const rp::Bars bars = rp::generated_bars(47, kStart + 900);
  auto cache = rp::cache_of(bars);
  rp::Conditions holes;
  holes.holes = true;
  int with_indicators = 0;
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (all[k].family != "composite") continue;
    SCOPED_TRACE(all[k].name);
    const auto ea = rp::run(static_cast<int>(k), bars, *cache, all[k].cfg.spread_price(), holes, kStart);
    ASSERT_TRUE(ea.found && ea.init_ok);
    if (ea.handles <= 1) continue;  // a block of prices alone: no indicator reading to miss
    ++with_indicators;
    EXPECT_TRUE(ea.deals.empty()) << ea.deals.size() << " entries on missing readings";
  }
  EXPECT_GE(with_indicators, 10);
}

// The checks at start: an advisor on a chart other than the mined one, or with an input it would
// divide by set to 0 (the money stop's lot, break-even in R's trigger), refuses to start
// (INIT_PARAMETERS_INCORRECT) and says why in the journal; on the mined chart it starts, and on
// another symbol when the trader allows it, saying so.
TEST(Mql5Replay, StartRefusedOnAnotherChartOrAZeroDivisor) {
  const auto all = rp::cases();
  const rp::Bars bars = rp::generated_bars(43, kStart + 200);
  auto cache = rp::cache_of(bars);
  struct Row {
    const char* strategy;
    bool starts;
    const char* journal;  // a part of the line that says why (the last one printed, when it does not start)
  };
  const Row rows[] = {
      {"mined on this chart", true, ""},
      {"mined on M5", false, "(M5)"},
      {"mined on another symbol", false, "EURUSD"},
      {"mined on another symbol, the trader allows it", true, "EURUSD"},
      {"money stop with a lot of 0", false, "InpLots"},
      {"break-even in R with a trigger of 0", false, "InpBEActivxR"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.strategy);
    const auto ea = rp::run(static_cast<int>(index_of(all, row.strategy)), bars, *cache, 0.0, {}, kStart);
    ASSERT_TRUE(ea.found);
    EXPECT_EQ(ea.init_ok, row.starts);
    if (!row.starts) EXPECT_TRUE(ea.deals.empty());
    if (std::string_view(row.journal).empty()) continue;
    ASSERT_FALSE(ea.printed.empty());
    if (!row.starts) {
      EXPECT_NE(ea.printed.back().find(row.journal), std::string::npos) << ea.printed.back();
    } else {
      EXPECT_TRUE(std::any_of(ea.printed.begin(), ea.printed.end(),
                              [&](const std::string& l) { return l.find(row.journal) != std::string::npos; }));
    }
  }
}

}  // namespace
