// Whole exported advisors, compiled against the MQL5 stand-in and replayed bar by bar, trade the
// trades the backtest takes on the same bars: entry and exit bars, sides, prices to the tick and
// exit reasons as the account shows them. A difference passes only under a rule that allows it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>

#include "mql5_shim/replay.hpp"
#include "mql5_shim/replay_cases.hpp"
#include "quarnet/factory/backtest/engine.hpp"

namespace rp = quarnet::testing::replay;
namespace bt = quarnet::factory::backtest;

namespace {

constexpr std::size_t kBars = 3000;
// The advisor is attached on this bar, the bars before it its chart's history; the engine's trades
// from before it (and those its handles, calculating on the first bar, cannot see) are not compared.
constexpr std::size_t kStart = 300;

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
// the first of the two exits by a stop or target happened on a bar whose extreme lies within a tick
// of that level, one side saw a touch the other did not: allowed, and the lists part there.
bool touched_on_the_grid(const bt::Trade& t, const rp::ShimDeal& d, const rp::Bars& bars, double spread, double tol) {
  const bool engine_first = t.exit_idx <= d.exit_bar;
  const std::string reason = engine_first ? account_reason(t.exit_reason) : d.reason;
  if (reason != "sl" && reason != "moved_sl" && reason != "tp") return false;
  const auto b = static_cast<std::size_t>(engine_first ? t.exit_idx : d.exit_bar);
  const double level = engine_first ? account_price(t.side, t.exit_price, spread) : d.exit;
  const bool low_side = (t.side == 1) == (reason != "tp");
  const double extreme = (low_side ? bars.l[b] : bars.h[b]) + (t.side == 1 ? 0.0 : spread);
  return std::fabs(extreme - level) <= tol;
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

// Drops what cannot be compared before both sides are flat at once after bar `busy` (a position
// either side still held, and what the other traded meanwhile), then starts at the first trade both
// take (same entry bar and side) among the first few of each: either side may still have held a
// pending order. False when no such trade follows.
bool synchronise(std::deque<bt::Trade>& trades, std::deque<rp::ShimDeal>& deals, int64_t busy) {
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
      if (j < deals.size() && trades[i].entry_idx == deals[j].entry_bar && trades[i].side == deals[j].side) {
        trades.erase(trades.begin(), trades.begin() + static_cast<std::ptrdiff_t>(i));
        deals.erase(deals.begin(), deals.begin() + static_cast<std::ptrdiff_t>(j));
        return true;
      }
    }
  return trades.empty() && deals.empty();
}

// Compares one case's trade lists into `tally`; returns "" or an unexplained difference. After a
// difference an allowed rule explains, the lists are compared again from where they meet.
std::string compare(const rp::Case& c, const rp::Bars& bars, const bt::BacktestRun& engine, const rp::Outcome& ea,
                    Tally& tally) {
  const double spread = c.cfg.spread_price();
  const bool be_in_r = c.genome->be_gatilho.is_text() && c.genome->be_gatilho.text() == "r";
  const bool pending = !(c.genome->entry_order.is_text() && c.genome->entry_order.text() == "market");
  std::deque<bt::Trade> trades(engine.trades.begin(), engine.trades.end());
  std::deque<rp::ShimDeal> deals;
  for (const auto& d : ea.deals)  // the engine opens nothing on the last bar
    if (d.entry_bar < static_cast<int64_t>(bars.c.size()) - 1) deals.push_back(d);
  int64_t busy = static_cast<int64_t>(kStart);
  bool apart = true;  // at the start, and after each allowed difference
  while (true) {
    if (apart && !synchronise(trades, deals, busy)) {
      std::ostringstream why;
      why << "no common trade after bar " << busy << ": engine " << trades.size() << " more, advisor " << deals.size()
          << " more";
      if (!trades.empty()) why << "; engine next " << trades.front().entry_idx << " " << trades.front().exit_reason;
      if (!deals.empty()) why << "; advisor next " << deals.front().entry_bar << " " << deals.front().reason;
      return why.str();
    }
    apart = false;
    if (trades.empty() && deals.empty()) return "";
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
    busy = std::max(t.exit_idx, d.exit_bar);
    if (same_entry && same_exit) {
      ++tally.agreeing;
      continue;
    }
    const char* rule = nullptr;
    if (same_entry && touched_on_the_grid(t, d, bars, spread, tol)) rule = kTickGrid;
    else if (same_entry && be_in_r && t.exit_reason == "be" && d.reason == "moved_sl" &&
             whole_steps_apart(c, t, account_price(t.side, t.exit_price, spread) - d.exit, tol))
      rule = kStepInR;
    else if (!same_entry && pending && entered_on_the_grid(t, d, bars, spread, tol))
      rule = kTickGrid;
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
// adds bars i..i+7): what a difference is read from.
void dump(const rp::Case& c, const rp::Bars& bars, const bt::BacktestRun& engine, const rp::Outcome& ea) {
  const char* wanted = std::getenv("QUARNET_REPLAY_DUMP");
  if (!wanted || c.name != wanted) return;
  std::cout << std::setprecision(10) << quarnet::factory::genome::debug_string(c.genome) << "\n";
  for (const auto& x : engine.trades)
    std::cout << "engine " << x.side << " " << x.entry_idx << "@" << x.entry_price << " sl " << x.sl_price << " tp "
              << x.tp_price << " -> " << x.exit_idx << "@" << x.exit_price << " " << x.exit_reason << "\n";
  for (const auto& x : ea.deals)
    std::cout << "advisor " << x.side << " " << x.entry_bar << "@" << x.entry << " -> " << x.exit_bar << "@" << x.exit
              << " " << x.reason << "\n";
  for (const auto& x : ea.printed) std::cout << "print " << x << "\n";
  for (const auto& x : ea.refusals) std::cout << "refused " << x << "\n";
  if (const char* from = std::getenv("QUARNET_REPLAY_BARS"))
    for (std::size_t i = std::stoul(from); i < std::stoul(from) + 8 && i < bars.c.size(); ++i)
      std::cout << "bar " << i << " o " << bars.o[i] << " h " << bars.h[i] << " l " << bars.l[i] << " c " << bars.c[i]
                << "\n";
}

struct Replayed {
  bt::BacktestRun engine;
  rp::Outcome ea;
};

// Case k by the engine and as an advisor on the same bars, compared into `tally`.
Replayed replay_and_compare(const std::vector<rp::Case>& all, std::size_t k, const rp::Bars& bars,
                            quarnet::factory::indicators::IndicatorCache& cache, const rp::Conditions& cond,
                            Tally& tally) {
  const auto& c = all[k];
  Replayed r{bt::run_backtest(*c.genome, cache, c.cfg),
             rp::run(static_cast<int>(k), bars, cache, c.cfg.spread_price(), cond, kStart)};
  dump(c, bars, r.engine, r.ea);
  EXPECT_TRUE(r.ea.found) << "the export refused this case";
  EXPECT_TRUE(r.ea.init_ok) << (r.ea.printed.empty() ? "" : r.ea.printed.back());
  if (!r.ea.found || !r.ea.init_ok) return r;
  ++tally.strategies;
  if (const std::string why = compare(c, bars, r.engine, r.ea, tally); !why.empty())
    tally.unexplained.push_back(c.name + ": " + why);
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

// The table, every composite block and 200 strategies drawn by the miner.
TEST(Mql5Replay, ExportedAdvisorsTradeAsTheBacktest) {
  const auto all = rp::cases();
  const rp::Bars bars = rp::generated_bars(37, kBars);
  auto cache = rp::cache_of(bars);
  std::map<std::string, Tally> by_family;
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (all[k].family == "broker" || all[k].family == "start") continue;
    SCOPED_TRACE(all[k].name);
    replay_and_compare(all, k, bars, *cache, {}, by_family[all[k].family]);
  }
  for (const auto& [family, t] : by_family) report(family, t);
}

// The same under broker conditions: each request must be accepted as sent (prices on a tick larger
// than the point, stops beyond the stops level, the symbol's filling mode) and the trades agree; an
// advisor mined on a hedging account does nothing on a netting one.
TEST(Mql5Replay, BrokerConditions) {
  const auto all = rp::cases();
  struct Row {
    const char* label;
    const char* strategy;
    rp::Conditions cond;
    double grid;
    bool trades;
  };
  rp::Conditions netting, ioc, wide, level;
  netting.hedging = false;
  ioc.filling_allowed = 2;  // immediate-or-cancel only
  wide.tick_size = rp::kWideTick;
  level.stops_level = 30;
  const Row rows[] = {
      {"netting account, mined on netting", "mined on a netting account", netting, rp::kTick, true},
      {"netting account, mined on hedging", "market both, RSI cross", netting, rp::kTick, false},
      {"filling mode: immediate-or-cancel only, market", "market both, RSI cross", ioc, rp::kTick, true},
      {"filling mode: immediate-or-cancel only, pending", "stop order, anchor and range, expiry", ioc, rp::kTick, true},
      {"tick of five points", "tick of five points", wide, rp::kWideTick, true},
      {"stops level of 30 points", "stops level mined as the minimum distance", level, rp::kTick, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const rp::Bars bars = rp::generated_bars(41, kBars, row.grid);
    auto cache = rp::cache_of(bars);
    Tally t;
    const auto r = replay_and_compare(all, index_of(all, row.strategy), bars, *cache, row.cond, t);
    EXPECT_TRUE(r.ea.refusals.empty()) << r.ea.refusals.front();
    if (row.trades) {
      EXPECT_GT(t.agreeing, 10);
      report(row.label, t);
    } else {
      EXPECT_TRUE(r.ea.deals.empty());
      EXPECT_FALSE(r.engine.trades.empty());
    }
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

// The checks at start: an advisor on a chart other than the mined one, or with a lot input the
// money stop would divide by, refuses to start (INIT_PARAMETERS_INCORRECT) and says why in the
// journal; on the mined chart it starts.
TEST(Mql5Replay, StartRefusedOnAnotherChartOrAZeroDivisor) {
  const auto all = rp::cases();
  const rp::Bars bars = rp::generated_bars(43, kStart + 200);
  auto cache = rp::cache_of(bars);
  struct Row {
    const char* strategy;
    bool starts;
    const char* journal;  // a part of the last line printed, when it does not start
  };
  const Row rows[] = {
      {"mined on this chart", true, ""},
      {"mined on M5", false, "(M5)"},
      {"mined on another symbol", false, "EURUSD"},
      {"money stop with a lot of 0", false, "InpLots"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.strategy);
    const auto ea = rp::run(static_cast<int>(index_of(all, row.strategy)), bars, *cache, 0.0, {}, kStart);
    ASSERT_TRUE(ea.found);
    EXPECT_EQ(ea.init_ok, row.starts);
    if (row.starts) continue;
    EXPECT_TRUE(ea.deals.empty());
    ASSERT_FALSE(ea.printed.empty());
    EXPECT_NE(ea.printed.back().find(row.journal), std::string::npos) << ea.printed.back();
  }
}

}  // namespace
