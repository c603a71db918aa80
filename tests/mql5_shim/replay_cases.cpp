/*
 * Builds the strategies and execution settings used to replay exported advisors, the price series
 * they run on, and a list of text edits that a replay has to notice. cases() joins five groups in
 * a fixed order, each case coupling a genome from genome() with a config from base_cfg().
 * export_args() turns a case into the emitter's arguments, while generated_bars() and cache_of()
 * supply the seeded series on which sampled() filters drawn strategies. Case names work as keys:
 * the rows of mutations() refer to them by exact text, so renaming a case, or changing which draws
 * sampled() keeps, breaks that link.
 */
#include "mql5_shim/replay_cases.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "mql5_shim/replay.hpp"
#include "quarnet/factory/backtest/engine.hpp"
#include "quarnet/factory/catalog/blocks.hpp"
#include "quarnet/factory/codegen/mql5/emitter.hpp"
#include "quarnet/factory/data/fuso.hpp"
#include "quarnet/factory/generate/sampler.hpp"
#include "support/sampler_settings.hpp"

namespace quarnet::testing::replay {

namespace gn = factory::genome;
namespace bt = factory::backtest;
namespace mq = factory::codegen::mql5;

namespace {

gn::NodePtr cmp(gn::NodePtr a, const char* op, gn::NodePtr b) { return gn::make_compare(std::move(a), op, std::move(b)); }
// The shift comes last here, although make_indicator() takes it before the output and the
// timeframe, so that the common call can leave it out. Asking for an earlier bar therefore means
// spelling out source, output and timeframe first, as composites() does.
gn::NodePtr ind(std::string name, gn::Numbers p = {}, std::string source = "close", std::string output = "value",
                std::string tf = "", gn::Number shift = 0) {
  return gn::make_indicator(std::move(name), std::move(p), std::move(source), shift, std::move(output), std::move(tf));
}
gn::NodePtr num(gn::Number v) { return gn::make_num(v); }

// Starts from one set of baseline numbers and applies the change on top, so a field the callback
// sets wins over the baseline and a case only states what makes it different. The callback runs
// before this function returns, which is why the callers' lambdas may capture their locals by
// reference.
gn::GenomePtr genome(gn::NodePtr entry, const char* dir, const std::function<void(gn::Genome&)>& change = {}) {
  auto g = gn::make_genome(std::move(entry), dir, 1.5, 2.0, 20);
  return gn::with(*g, [&](gn::Genome& c) {
    if (change) change(c);
  });
}

// The change runs after the shared defaults and before the ExecConfig is built, so a case can
// replace any of them, such as the tick size or the spread. Fields set in neither place keep the
// defaults of ExecFields.
bt::ExecConfig base_cfg(const std::function<void(bt::ExecFields&)>& change = {}) {
  bt::ExecFields f;
  f.tick_size = kTick;
  f.point_value = kPointValue;
  f.spread_points = kSpreadPoints;
  f.slippage_points = 0.0;  // the stand-in broker fills without slippage
  f.lot_step = 0.01;
  if (change) change(f);
  return bt::ExecConfig(f);
}

// Break-even in R moved up a step at every half stop of favourable move.
void be_in_r_stepped(gn::Genome& g) {
  // A far target and a long time limit leave a trade room to climb several break-even steps before
  // something else closes it.
  g.rr = 5.0;
  g.max_bars = 80;
  g.be_gatilho = "r";
  // With this buffer and a trigger of 0.5, step k puts the stop at 0.1+(k-1)*0.5 times the initial
  // risk: 0.1 after the first half stop of gain, 0.6 after the second, 1.1 after the third. One of
  // the mutations replaces k-1 by k, which makes the first step land on 0.6.
  g.be_buf = 0.1;
  g.be_ativ = 0.5;
  g.be_degrau = true;
}

// Hand-written cases, each turning on one feature or a small group of them, so that a mismatch in
// the replay points at the feature. The strings given to add() are looked up by mutations() and
// must stay in step with it.
void table(std::vector<Case>& out) {
  // The entry nodes are shared between the genomes below. Each case changes only the fields of its
  // own genome and leaves the shared node alone.
  auto rsi_up = cmp(ind("RSI", {14}), "CROSS_UP", num(30));
  auto ema_cross = cmp(ind("PRICE"), "CROSS_UP", ind("EMA", {50}));
  auto swing_high = ind("SWING", {3}, "close", "high");
  // Passes an empty change on to base_cfg() when a case has none, which gives the plain default
  // config.
  auto add = [&](const char* name, gn::GenomePtr g, const std::function<void(bt::ExecFields&)>& change = {}) {
    out.push_back(Case{name, "table", std::move(g), base_cfg(change)});
  };
  add("market both, RSI cross", genome(rsi_up, "both"));
  add("stop order, anchor and range, expiry",
      genome(ema_cross, "long", [&](gn::Genome& g) {
        // A "stop" entry waits at a price instead of filling at once. The expiry of three bars is
        // what the off-by-one mutation targets: with >= the order goes once three bars have
        // passed, with > it would wait for a fourth.
        g.entry_order = "stop";
        g.entry_anchor = swing_high;
        g.entry_range = ind("ATR", {14});
        g.entry_dist_atr = 0.5;
        g.entry_expiry = 3;
      }));
  add("limit order short", genome(rsi_up, "short", [](gn::Genome& g) {
        g.entry_order = "limit";
        g.entry_dist_atr = 0.3;
        g.entry_expiry = 5;
      }));
  // The anchor names only the swing high although the strategy trades both ways, so the short side
  // has to be derived by mirroring it. A long-only case could not show a short side that reuses
  // the long anchor.
  add("stop order both sides, mirrored anchor", genome(rsi_up, "both", [&](gn::Genome& g) {
        g.entry_order = "stop";
        g.entry_anchor = swing_high;
        g.entry_dist_atr = 0.2;
        g.entry_expiry = 4;
      }));
  add("exit rule, no time exit", genome(rsi_up, "both", [](gn::Genome& g) {
        g.exit_rule = cmp(ind("RSI", {14}), "GT", num(60));
        // Without the time exit a position stays open until its stop, its target or the exit rule
        // ends it, so the rule is not hidden behind the bar limit.
        g.use_time_exit = false;
      }));
  // sl_atr and rr carry their numbers in the unit that sl_mode and tp_mode name, despite their own
  // names: here sl_atr of 0.2 is a percentage of price, while the untouched rr is read as a
  // multiple of ATR.
  add("stop pct, target atr, risk sizing", genome(ema_cross, "both", [](gn::Genome& g) { g.sl_atr = 0.2; }),
      [](bt::ExecFields& f) {
        f.sl_mode = "pct";
        f.tp_mode = "atr";
        f.sizing = "risk";
        f.risk_pct = 0.5;
      });
  // The same two fields in another pair of units: a stop of 20 pips and a target of 0.3 percent.
  add("stop pips, target pct, money sizing", genome(ema_cross, "long", [](gn::Genome& g) { g.sl_atr = 20; g.rr = 0.3; }),
      [](bt::ExecFields& f) {
        f.sl_mode = "pips";
        f.tp_mode = "pct";
        f.sizing = "risk_money";
        f.risk_money = 250;
      });
  // The stop is 150 of account money. By the scale of the money cases in broker_cases(), where $1
  // at 0.1 lot is ten points, that makes 1500 points at this lot. The lot is fixed at 0.1 because
  // the distance of a money stop depends on it.
  add("stop money, target pips", genome(rsi_up, "short", [](gn::Genome& g) { g.sl_atr = 150; g.rr = 25; }),
      [](bt::ExecFields& f) {
        f.sl_mode = "money";
        f.tp_mode = "pips";
        f.lot_size = 0.1;
      });
  // The target at 4.0 and the limit of 60 bars are widened so that the trailing stop gets the
  // chance to end trades before they do.
  add("trailing stop", genome(ema_cross, "both", [](gn::Genome& g) { g.trail_atr = 1.0; g.rr = 4.0; g.max_bars = 60; }),
      [](bt::ExecFields& f) { f.trail_activation_atr = 0.5; });
  add("break-even in ATR", genome(ema_cross, "both", [](gn::Genome& g) { g.rr = 4.0; g.max_bars = 60; }),
      [](bt::ExecFields& f) {
        // Break-even is switched on in the execution config here, in ATR units. The next case sets
        // it in the genome in multiples of the initial risk, which is a separate path through the
        // exporter.
        f.use_break_even = true;
        f.be_buffer_atr = 0.1;
        f.be_activation_atr = 1.0;
      });
  add("break-even in R, stepped", genome(ema_cross, "long", be_in_r_stepped));
  add("hour mask and Friday close", genome(rsi_up, "both"), [](bt::ExecFields& f) {
    // One digit for each hour from 0 to 23, with 1 for an hour open to entries: hours 8 to 17 are
    // open. The Friday close at 18 follows directly after the last open hour.
    f.session_hours = "000000001111111111000000";
    f.friday_close = true;
    f.friday_close_hour = 18;
  });
  add("session across midnight", genome(ema_cross, "both"), [](bt::ExecFields& f) {
    // The start lies after the end, so the window wraps past midnight. The end hour is excluded:
    // 22, 23, 0, 1 and 2 are open and 3 is closed, which is the hour where an inclusive comparison
    // would differ.
    f.session_start_hour = 22;
    f.session_end_hour = 3;
  });
  // The time exit is off and both stop and target are far away, so that the two-day holding limit
  // is what ends a good part of the trades.
  add("no entry late Friday, maximum hold", genome(ema_cross, "both", [](gn::Genome& g) {
        g.use_time_exit = false;
        g.rr = 6.0;
        g.sl_atr = 4.0;
      }),
      [](bt::ExecFields& f) {
        f.friday_no_entry_hour = 12;
        f.max_hold_days = 2;
      });
  // The indicators are read on four-hour bars while the generated series has hourly ones, so the
  // advisor has to map each chart bar to a higher bar that is already closed. A shift wrong by one
  // higher bar changes both averages and with them the signal.
  add("higher timeframe", genome(cmp(ind("EMA", {10}, "close", "value", "H4"), "GT", ind("EMA", {30}, "close", "value", "H4")),
                                 "both"));
  add("time gate and value function",
      genome(gn::make_logic("AND", {gn::make_context(cmp(gn::make_time("hour"), "GE", num(6))),
                                    cmp(gn::make_value_func("SUB", {ind("SMA", {10}), ind("SMA", {30})}), "CROSS_UP",
                                        num(0))}),
             "both"));
  // Counterpart of the GE gate above. LE and LT differ at hour 15 alone, so telling them apart
  // depends on signals that fall in that hour.
  add("hour gate at or before", genome(gn::make_logic("AND", {gn::make_context(cmp(gn::make_time("hour"), "LE", num(15))),
                                                           cmp(ind("RSI", {14}), "CROSS_UP", num(45))}),
                                      "both"));
  add("minimum stop distance on a pending order", genome(ema_cross, "both", [&](gn::Genome& g) {
        g.entry_order = "stop";
        g.entry_dist_atr = 0.8;
        g.entry_expiry = 2;
        // A small ATR stop, so that the floor of 100 points set below can be the wider of the two
        // and decide the distance.
        g.sl_atr = 0.5;
      }),
      [](bt::ExecFields& f) { f.min_stop_points = 100; });
  add("risk cap skips wide stops", genome(ema_cross, "both", [](gn::Genome& g) { g.sl_atr = 2.5; }),
      [](bt::ExecFields& f) {
        f.sizing = "risk_money";
        f.risk_money = 200;
        f.max_risk_money = 150;
        f.min_lot = 0.1;
      });
  add("MACD, bands and stochastic blocks",
      genome(gn::make_logic("OR", {cmp(ind("MACD", {12, 26, 9}, "close", "hist"), "CROSS_UP", num(0)),
                                   cmp(ind("PRICE"), "CROSS_UP", ind("BB", {20, 2.0}, "close", "lower")),
                                   cmp(ind("STOCH_K", {14}), "CROSS_UP", num(20))}),
             "both"));
}

// Each composite block in a strategy of its own: the block rising (a pattern appearing); a block
// pinned at its bounds for bars on end (stochastic RSI at 0 or 100) over a level instead, where
// "rising" would compare equal values.
void composites(std::vector<Case>& out) {
  // The output stands before the source in these rows, the reverse of the order that ind() takes.
  // The call in the loop puts them back in order, so a new row must follow the order of this
  // struct.
  struct B {
    const char* name;
    gn::Numbers p;
    const char* output;
    const char* source;
  };
  const std::vector<B> blocks = {
      {"SWING", {3}, "high", "close"},        {"BREAKCLOSE", {3}, "value", "close"}, {"FALSEBREAK", {3, 4}, "value", "low"},
      {"RECLAIM", {3, 4}, "value", "close"},  {"RETEST", {3, 5}, "value", "close"},  {"ESTADO", {3}, "value", "close"},
      {"RANGE", {20}, "value", "close"},      {"INSIDEBAR", {8}, "value", "close"},  {"ABSORCAO", {20, 8}, "value", "low"},
      {"SESSAO", {2, 10}, "high", "close"},   {"NECKLINE", {3}, "value", "close"},   {"SWEEP", {3}, "value", "close"},
      {"IGUAIS", {3, 0.25}, "value", "close"}, {"BOS", {3}, "value", "close"},       {"CHOCH", {3, 8}, "value", "close"},
      {"DISTATR", {3, 14}, "value", "close"}, {"VORTEX", {14}, "plus", "close"},     {"HMA", {20}, "value", "close"},
      {"AROON", {14}, "osc", "close"},        {"VOLREGIME", {14, 100}, "value", "close"},
      {"ULTOSC", {7, 14, 28}, "value", "close"}, {"DPO", {20}, "value", "close"},    {"PPO", {12, 26, 9}, "hist", "close"},
      {"SUPERTREND", {10, 3.0}, "dir", "close"}, {"HEIKEN", {}, "ha_close", "close"}, {"HURST", {100}, "value", "close"},
      {"CRSI", {3, 2, 100}, "value", "close"}, {"CMF", {20}, "value", "close"},     {"VWAP", {20}, "value", "close"},
      {"ROC", {10}, "value", "close"},        {"MOM", {10}, "value", "close"},       {"VOLHOUR", {120}, "value", "close"},
      {"STOCH", {14}, "value", "close"},      {"RVI", {10}, "value", "close"},       {"FORCE", {13}, "value", "close"},
      {"OSMA", {12, 26, 9}, "value", "close"}, {"FRACTALS", {}, "up", "close"},      {"STOCHRSI", {14, 14, 3}, "value", "close"},
      {"SESSION", {}, "high", "close"},       {"DONCHIAN", {20}, "upper", "close"},  {"PCHANNEL", {20}, "lower", "close"},
      {"KELTNER", {20, 2.0, 10}, "upper", "close"},
  };
  for (const B& b : blocks) {
    auto now = ind(b.name, b.p, b.source, b.output);
    // The same block one bar earlier (shift 1). Comparing the two makes an entry condition out of
    // a block without needing a threshold that suits its scale.
    auto before = ind(b.name, b.p, b.source, b.output, "", 1);
    // The comparison goes through string_view because == between two char pointers would compare
    // addresses instead of text.
    if (std::string_view(b.name) == "STOCHRSI") {
      out.push_back(Case{"STOCHRSI over 50", "composite", genome(cmp(now, "GT", num(50)), "both"), base_cfg()});
      continue;
    }
    out.push_back(Case{std::string(b.name) + " rising", "composite", genome(cmp(now, "GT", before), "both"), base_cfg()});
  }
  // These two blocks need the second price series, which generated_bars() fills and cache_of()
  // hands over. RS takes a period of 20, RATIO takes no parameters.
  for (const char* peer_block : {"RATIO", "RS"}) {
    const gn::Numbers p = std::string_view(peer_block) == "RS" ? gn::Numbers{20} : gn::Numbers{};
    out.push_back(Case{std::string(peer_block) + " rising", "composite",
                       genome(cmp(ind(peer_block, p), "GT", ind(peer_block, p, "close", "value", "", 1)), "both"),
                       base_cfg()});
  }
  // One case for each candle pattern the emitter lists, so a pattern added there gets a case
  // without an edit here. A value above 0 means the pattern is present on the bar.
  for (auto c : mq::CANDLES()) {
    out.push_back(Case{std::string(c) + " seen", "composite", genome(cmp(ind(std::string(c)), "GT", num(0)), "both"),
                       base_cfg()});
  }
}

// Strategies drawn by the miner, each trading at least kSampledTrades times after kStart on the
// smooth series.
void sampled(std::vector<Case>& out, int wanted) {
  namespace cat = factory::catalog;
  const cat::Catalog catalog = cat::Catalog::load(cat::default_catalog_path());
  const auto settings = varied_sampler_settings();
  std::vector<factory::generate::Sampler> samplers;
  samplers.reserve(settings.size());
  // Each sampler gets its own seed, 3700 plus its index, so that the settings do not all work from
  // one random sequence. Inserting a settings entry anywhere but at the end shifts the seeds of
  // those after it.
  for (std::size_t k = 0; k < settings.size(); ++k) samplers.emplace_back(catalog, 3700 + k, true, std::nullopt, settings[k]);
  const Bars bars = generated_bars(kSeed, kBars);
  auto cache = cache_of(bars);
  // The config used for counting trades is the one stored in the case, so the minimum number of
  // trades holds for what the replay will run.
  const bt::ExecConfig cfg = base_cfg();
  int kept = 0;
  // The turn passes to the next sampler after a rejected draw as well, since the step belongs to
  // the for statement and runs on continue. A count of 0 ends the loop before the first draw.
  for (std::size_t s = 0; kept < wanted; s = (s + 1) % settings.size()) {
    auto g = samplers[s].sample();
    // Strategies with something the emitter cannot express are dropped before the backtest, which
    // is the costly part of the loop.
    if (!mq::unsupported(*g).empty()) continue;
    const auto run = bt::run_backtest(*g, *cache, cfg);
    const auto after = std::count_if(run.trades.begin(), run.trades.end(), [](const bt::Trade& t) {
      // Strictly after kStart: a trade entered on that very bar does not count.
      return t.entry_idx > static_cast<int64_t>(kStart);
    });
    if (static_cast<std::size_t>(after) < kSampledTrades) continue;
    // The name holds the running number from 0 and the index of the sampler. mutations() refers to
    // "sampled 65 (settings 1)" and "sampled 196 (settings 1)", so at least 197 strategies must be
    // requested for both to exist, and a change to the seeds, the settings or the filters can put
    // another strategy under those names.
    out.push_back(Case{"sampled " + std::to_string(kept) + " (settings " + std::to_string(s) + ")", "sampled", g, cfg});
    ++kept;
  }
}

}  // namespace

// Strategies replayed under broker conditions of their own (see the broker-condition test).
void broker_cases(std::vector<Case>& out) {
  auto ema_cross = cmp(ind("PRICE"), "CROSS_UP", ind("EMA", {50}));
  // The fifth value is the platform, which export_args() passes to the emitter. Cases that leave
  // it out use the default of Case.
  out.push_back(Case{"mined on a netting account", "broker", genome(ema_cross, "both"), base_cfg(), "mt5_netting"});
  out.push_back(Case{"tick of five points", "broker",
                     genome(ema_cross, "both", [](gn::Genome& g) {
                       g.entry_order = "stop";
                       g.entry_dist_atr = 0.3;
                       g.entry_expiry = 3;
                       g.trail_atr = 1.2;
                     }),
                     base_cfg([](bt::ExecFields& f) {
                       f.tick_size = kWideTick;
                       // The spread is counted in ticks, so 3 on a tick of five points comes to 15
                       // points.
                       f.spread_points = 3;
                     })});
  out.push_back(Case{"stops level mined as the minimum distance", "broker",
                     genome(ema_cross, "both", [](gn::Genome& g) {
                       g.entry_order = "stop";
                       g.entry_dist_atr = 0.6;
                       g.entry_expiry = 3;
                       g.trail_atr = 1.0;
                       g.rr = 4.0;
                       g.max_bars = 60;
                     }),
                     base_cfg([](bt::ExecFields& f) { f.min_stop_points = 30; })});
  // Market orders whose stop is always the minimum: mined with the broker's stops level plus the
  // spread (the distance from the entry a level measured from the closing side comes to).
  out.push_back(Case{"stops level of 100 points on market orders", "broker",
                     genome(ema_cross, "both", [](gn::Genome& g) { g.sl_atr = 0.3; }),
                     base_cfg([](bt::ExecFields& f) { f.min_stop_points = 100 + kSpreadPoints; })});
  out.push_back(Case{"pending orders across restarts", "broker", genome(ema_cross, "both", [](gn::Genome& g) {
                       g.entry_order = "stop";
                       g.entry_anchor = ind("SWING", {3}, "close", "high");
                       g.entry_range = ind("ATR", {14});
                       g.entry_dist_atr = 0.5;
                       // Six bars of waiting give an order time to be still pending when the
                       // advisor is restarted.
                       g.entry_expiry = 6;
                     }),
                     base_cfg()});
  out.push_back(Case{"time exit and maximum hold across restarts", "broker",
                     genome(ema_cross, "both", [](gn::Genome& g) {
                       g.rr = 6.0;
                       g.sl_atr = 4.0;
                       // Twelve hourly bars usually pass well before two days do. Over a weekend,
                       // which has no bars, the two days run out after only a few bars, so either
                       // limit can be the one that ends a trade.
                       g.max_bars = 12;
                     }),
                     base_cfg([](bt::ExecFields& f) { f.max_hold_days = 2; })});
  // Trailing past the entry before break-even arms (a stop beyond the entry that is not break-even).
  out.push_back(Case{"trailing and break-even in ATR across restarts", "broker",
                     genome(gn::make_logic("AND", {cmp(ind("DEMA", {60}), "LT", ind("DEMA", {80})),
                                                   cmp(ind("FRACTALS", {}, "close", "down"), "GT", num(0.5))}),
                            "both", [](gn::Genome& g) {
                              // The wide stop keeps trades alive long enough for the trailing to
                              // act. The trail distance of 1.12 and the break-even buffer of 0.75
                              // differ, so a stop placed by one can be told from a stop placed by
                              // the other.
                              g.sl_atr = 4.0;
                              g.rr = 3.0;
                              g.max_bars = 10;
                              g.trail_atr = 1.12;
                              g.be_buf = 0.75;
                            }),
                     base_cfg()});
  out.push_back(Case{"break-even in R across restarts", "broker", genome(ema_cross, "long", be_in_r_stepped),
                     base_cfg()});
  out.push_back(Case{"attached in the middle of a bar", "broker",
                     genome(cmp(ind("RSI", {14}), "GT", num(50)), "both", [](gn::Genome& g) { g.sl_atr = 0.3; }),
                     base_cfg()});
  // Market orders whose minimum stop is the broker's stops level itself: measured from the entry
  // (a buy's ask) the backtest's stop keeps it, measured from the side that closes the position it
  // does not, and the broker measures from there.
  out.push_back(Case{"minimum stop of the stops level on market orders", "broker",
                     genome(ema_cross, "both", [](gn::Genome& g) { g.sl_atr = 0.3; }),
                     base_cfg([](bt::ExecFields& f) { f.min_stop_points = 100; })});
  // Mined on a named chart, replayed where the broker gives the symbol a suffix.
  Case named{"mined on EURUSD", "broker", genome(cmp(ind("RSI", {14}), "CROSS_UP", num(30)), "both"), base_cfg()};
  // Symbol and timeframe reach the advisor through export_args() as the chart it was mined on,
  // which is what it compares with the chart it finds itself on.
  named.symbol = "EURUSD";
  named.timeframe = "H1";
  out.push_back(std::move(named));
  // Another advisor on the same account and symbol, with a magic number of its own.
  Case second{"second advisor on the account", "broker",
              genome(cmp(ind("PRICE"), "CROSS_UP", ind("SMA", {30})), "both", [](gn::Genome& g) { g.max_bars = 30; }),
              base_cfg()};
  // Inputs are pairs of an input's name and its value as text, set on the advisor without changing
  // the exported source. The extra advisors in this function use three different magic numbers so
  // that none can be mistaken for another.
  second.inputs = {{"InpMagic", "5000777"}};
  out.push_back(std::move(second));
  Case second_netting{"second advisor on a netting account", "broker",
                      genome(cmp(ind("PRICE"), "CROSS_UP", ind("SMA", {30})), "both"), base_cfg(), "mt5_netting"};
  second_netting.inputs = {{"InpMagic", "5000778"}};
  out.push_back(std::move(second_netting));
  // A money stop of $1 at 0.1 lot: a ten-point stop, inside the spread and any stops level, so the
  // broker's distance always pushes it out (the lot must come down, or the entry go).
  out.push_back(Case{"money stop of ten points", "broker",
                     genome(cmp(ind("RSI", {14}), "CROSS_UP", num(30)), "both", [](gn::Genome& g) {
                       g.sl_atr = 1.0;
                       // A target of 400 pips is practically out of reach, which leaves the
                       // outcome to the stop and the time exit.
                       g.rr = 400;
                     }),
                     base_cfg([](bt::ExecFields& f) {
                       f.sl_mode = "money";
                       f.tp_mode = "pips";
                       f.lot_size = 0.1;
                     })});
  // Money stops that are no whole number of ticks at their lot, under a spread that leaves them
  // where they are sent (7.83 points, 12.5 points, 2.5 ticks of five points; spreads of five points),
  // for a trader who allows market entries no deviation: the lot is sized on the stop alone, where
  // its rounding to the tick shows.
  auto money_at = [&](const char* name, double amount, double lot, double tick, double spread,
                      const char* deviation = nullptr) {
    // emplace_back() returns a reference into the vector, which is used for the inputs below
    // before another element is added. A later insertion may move the elements and leave such a
    // reference dangling.
    Case& c = out.emplace_back(Case{name, "broker",
                       genome(cmp(ind("RSI", {14}), "CROSS_UP", num(30)), "both", [&](gn::Genome& g) {
                         g.sl_atr = amount;
                         g.rr = 400;
                       }),
                       base_cfg([&](bt::ExecFields& f) {
                         f.sl_mode = "money";
                         f.tp_mode = "pips";
                         f.lot_size = lot;
                         f.tick_size = tick;
                         f.spread_points = spread;  // in ticks
                       })});
    // Without a deviation the inputs stay empty and the advisor runs with the value it was
    // exported with.
    if (deviation) c.inputs = {{"InpDesvioPts", deviation}};
  };
  // At $1 per point and lot the stop is 2.35/0.3 = 7.83 points, which rounds to 8 on the tick.
  // Eight points at 0.3 lot cost $2.40, more than the amount, while 0.29 lot costs $2.32. A check
  // made before the rounding would miss this.
  money_at("money stop of $2.35 at 0.3 lot", 2.35, 0.3, kTick, 5, "0");
  money_at("money stop of $1.25 at 0.1 lot", 1.25, 0.1, kTick, 5, "0");
  // The stop of 12.5 points is 2.5 ticks here. If it rounds to three ticks, 15 points at 0.1 lot
  // cost $1.50 against the $1.25 allowed. The spread of one tick equals the five points of the two
  // cases before.
  money_at("money stop of $1.25 at 0.1 lot on a tick of five points", 1.25, 0.1, kWideTick, 1, "0");
  // A money stop of 40 points at 0.1 lot under a spread of five: far enough beyond the broker's
  // distance to follow a fill slipped within the deviation (on a tick of one point, and of five).
  money_at("money stop of $4 at 0.1 lot", 4.0, 0.1, kTick, 5);
  money_at("money stop of $4 at 0.1 lot on a tick of five points", 4.0, 0.1, kWideTick, 1);
  // A money stop of 50 points at a spread of 50, no deviation allowed: the buy's stop lands on the
  // bid and goes a tick beyond it, so the lot comes down a step.
  money_at("money stop of $50 at 1 lot, spread 50", 50, 1.0, kTick, 50, "0");
  // Stop orders of 0.1 lot (a lot the broker can fill in two parts) on both kinds of account, with
  // a stop close enough that some positions close in the bar they opened in.
  auto pending_tenth = [&](gn::Genome& g) {
    g.entry_order = "stop";
    g.entry_dist_atr = 0.3;
    g.entry_expiry = 6;
    g.sl_atr = 0.4;
  };
  out.push_back(Case{"stop orders of a tenth of a lot", "broker", genome(ema_cross, "both", pending_tenth),
                     base_cfg([](bt::ExecFields& f) { f.lot_size = 0.1; })});
  out.push_back(Case{"stop orders of a tenth of a lot mined on a netting account", "broker",
                     genome(ema_cross, "both", pending_tenth), base_cfg([](bt::ExecFields& f) { f.lot_size = 0.1; }),
                     "mt5_netting"});
  // Another advisor's stop orders on the same symbol, with a magic number of its own.
  Case second_pending{"second advisor with stop orders", "broker",
                      genome(cmp(ind("PRICE"), "CROSS_UP", ind("SMA", {30})), "both", [](gn::Genome& g) {
                        g.entry_order = "stop";
                        g.entry_dist_atr = 0.4;
                        g.entry_expiry = 8;
                      }),
                      base_cfg()};
  second_pending.inputs = {{"InpMagic", "5000779"}};
  out.push_back(std::move(second_pending));
  // The platform is spelled out at the end only because the clock flag after it is set by
  // position. With that flag export_args() selects the New York time-zone scheme, and the hour
  // mask and the Friday close are there because they depend on the clock.
  out.push_back(Case{"mined on the New York-close clock", "broker", genome(cmp(ind("RSI", {14}), "CROSS_UP", num(30)), "both"),
                     base_cfg([](bt::ExecFields& f) {
                       f.session_hours = "000000001111111111000000";
                       f.friday_close = true;
                       f.friday_close_hour = 18;
                     }),
                     "mt5_hedge", true});
}

// Advisors that must not start, and one on the chart it was mined on that must.
void start_cases(std::vector<Case>& out) {
  auto rsi_up = cmp(ind("RSI", {14}), "CROSS_UP", num(30));
  auto money = base_cfg([](bt::ExecFields& f) { f.sl_mode = "money"; });
  // Returns the stored case so that a caller can adjust it further. The reference holds only until
  // the next add(), which may reallocate the vector.
  auto add = [&](const char* name, bt::ExecConfig cfg, std::string symbol, std::string tf,
                 std::optional<double> lots = std::nullopt) -> Case& {
    Case c{name, "start", genome(rsi_up, "both"), std::move(cfg)};
    c.symbol = std::move(symbol);
    c.timeframe = std::move(tf);
    c.lots = lots;
    return out.emplace_back(std::move(c));
  };
  add("mined on this chart", base_cfg(), "TEST", "H1");
  add("mined on M5", base_cfg(), "TEST", "M5");
  add("mined on another symbol", base_cfg(), "EURUSD__BROKER", "H1");
  add("mined on another symbol, the trader allows it", base_cfg(), "EURUSD__BROKER", "H1").inputs = {
      {"InpOutroSimbolo", "true"}};
  // A lot of 0 given here counts as a value that is present, so export_args() uses it instead of
  // the lot from the config. With no lot, a money stop has no distance: the amount would be
  // divided by 0.
  add("money stop with a lot of 0", money, "", "", 0.0);
  Case& be = add("break-even in R with a trigger of 0", base_cfg(), "", "");
  be.genome = genome(rsi_up, "both", be_in_r_stepped);
  // The exported strategy carries a trigger of 0.5. The 0 arrives only as an input, so it is the
  // advisor's own check at the start that has to catch it.
  be.inputs = {{"InpBEActivxR", "0"}};
}

// The sampled group goes last, so its size does not move the positions of the cases before it.
// Asking for 0 sampled strategies still loads the catalog and runs the generator.
std::vector<Case> cases(int n_sampled) {
  std::vector<Case> out;
  table(out);
  composites(out);
  broker_cases(out);
  start_cases(out);
  sampled(out, n_sampled);
  return out;
}

// Copies the settings of the case's config into the arguments of the emitter, field by field, so a
// new execution setting reaches the exported advisor only if a line is added here. The spread and
// the slippage are not passed on: they enter the backtest through the config alone.
mq::ExportArgs export_args(const Case& c) {
  const bt::ExecConfig& f = c.cfg;
  mq::ExportArgs a;
  // The lot of the case wins whenever it is set, 0 included; value_or() falls back to the config
  // only when there is none.
  a.lots = c.lots.value_or(f.lot_size);
  a.sl_mode = f.sl_mode;
  a.tp_mode = f.tp_mode;
  a.session_start_hour = f.session_start_hour;
  a.session_end_hour = f.session_end_hour;
  a.session_hours = f.session_hours;
  a.friday_close = f.friday_close;
  a.friday_close_hour = f.friday_close_hour;
  a.trail_activation_atr = f.trail_activation_atr;
  a.be_activation_atr = f.be_activation_atr;
  a.use_trailing = f.use_trailing;
  // The exec_ prefix marks the trailing distance, and below it the break-even buffer, as coming
  // from the execution config. The genome has fields of its own for both.
  a.exec_trail_atr = f.trail_atr;
  a.use_break_even = f.use_break_even;
  a.exec_be_buffer_atr = f.be_buffer_atr;
  a.sizing = f.sizing;
  a.capital = f.capital;
  a.risk_pct = f.risk_pct;
  a.risk_money = f.risk_money;
  a.min_lot = f.min_lot;
  a.max_lot = f.max_lot;
  a.floor_lot = f.floor_lot;
  a.lot_step = f.lot_step;
  a.min_stop_points = f.min_stop_points;
  a.max_risk_money = f.max_risk_money;
  a.max_hold_days = f.max_hold_days;
  a.friday_no_entry_hour = f.friday_no_entry_hour;
  a.tick_size = f.tick_size;
  a.point_value = f.point_value;
  a.account_currency = "USD";
  a.platform = c.platform;
  a.peer_symbol = "US500";  // the replay's peer symbol
  if (c.ny_close) a.fuso_esquema = std::string(factory::data::ESQUEMA_NY);
  a.origem_symbol = c.symbol;
  a.origem_timeframe = c.timeframe;
  return a;
}

// Makes n hourly bars by a random walk from the seed. Each value depends on the number of draws
// before it, so adding, removing or reordering a draw changes the rest of the series and with it
// the strategies that sampled() keeps. The standard fixes the output of mt19937_64 but not that of
// the distributions, so another standard library may give other bars. The tick must be above 0.
Bars generated_bars(uint64_t seed, std::size_t n, double tick, bool gaps) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> step(0.0, 0.0009);
  std::uniform_real_distribution<double> wick(0.0, 0.0006);
  std::uniform_int_distribution<int> vol(50, 900);
  // Gapped series only: a daily break in the last hour, now and then a closed day or an hour without
  // a trade, and the open away from the last close after every missing hour (and on a few bars).
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  std::normal_distribution<double> jump(0.0, 0.0025);
  // Rounds to the nearest multiple of the tick: with a tick of 0.00005, 1.100237 becomes 1.10025.
  auto grid = [tick](double x) { return std::round(x / tick) * tick; };
  Bars b;
  int64_t t = 1704067200;  // Monday 2024-01-01 00:00 UTC
  double px = 1.1, peer = 5000.0;
  bool closed_day = false;
  // Counts bars and not hours, so the time covered is longer than n hours once weekends or gaps
  // are skipped.
  while (b.c.size() < n) {
    // Day 0 of Unix time was a Thursday, and adding 3 moves the count so that Monday is 0. The
    // start is day 19723, and 19726 is divisible by 7, so it is a Monday.
    const int64_t dow = (t / 86400 + 3) % 7;  // 0 Monday
    bool open_hour = dow < 5;
    // Testing the flag first means the smooth series makes none of the extra draws, so changes to
    // the gap rules leave it as it was.
    if (gaps && open_hour) {
      const int64_t hour = t / 3600 % 24;
      // Drawn once, at midnight of a weekday, and kept for the rest of that day, so a closed day
      // is missing as a whole.
      if (hour == 0) closed_day = chance(rng) < 0.03;
      open_hour = !closed_day && hour != 23 && chance(rng) >= 0.03;
    }
    if (open_hour) {
      // The peer walks on its own draw, independent of the main price, and is rounded to cents.
      // The factor turns a typical step of 0.0009 into about 3.6 on a level of 5000.
      peer = std::round((peer + 4000.0 * step(rng)) * 100.0) / 100.0;
      // The size is read before the bar is added, so it is the index of the bar being made: bars
      // 3, 10, 17 and so on have no peer bar. The peer's price has moved all the same, which makes
      // the next one differ, and the gaps make the replay align the two series by time and not by
      // index.
      if (b.c.size() % 7 != 3) {  // every seventh hour the peer has no bar
        b.peer_c.push_back(peer);
        b.peer_t.push_back(t);
      }
      // The draw for a random jump is made only when no hour is missing, because || stops at the
      // first true side. A weekend counts as missing hours too. The floor of 0.5 keeps the price
      // positive.
      if (gaps && ((!b.t.empty() && t - b.t.back() > 3600) || chance(rng) < 0.02)) px = std::max(0.5, px + jump(rng));
      // The walk itself is never rounded, so rounding errors do not add up. Without a jump the
      // open equals the previous close, since both come from the same unrounded price.
      const double open = grid(px);
      px = std::max(0.5, px + step(rng));
      const double close = grid(px);
      b.o.push_back(open);
      b.c.push_back(close);
      // The wick is never negative and is added to the higher of open and close, and taken from
      // the lower for the low, so each bar contains its own open and close after rounding as well.
      b.h.push_back(grid(std::max(open, close) + wick(rng)));
      b.l.push_back(grid(std::min(open, close) - wick(rng)));
      b.v.push_back(vol(rng));
      b.t.push_back(t);
    }
    // Stands outside the test so that hours without a bar pass as well. Inside it, the first
    // closed hour would repeat forever.
    t += 3600;
  }
  return b;
}

// Copies the bars into the form the indicators use, so the cache does not depend on the Bars it
// was made from. With no peer bars the cache is built on the main series alone.
std::unique_ptr<factory::indicators::IndicatorCache> cache_of(const Bars& b) {
  factory::data::Ohlcv o;
  o.open = b.o;
  o.high = b.h;
  o.low = b.l;
  o.close = b.c;
  o.volume = b.v;
  o.time.emplace();
  // Bars hold seconds and the indicator data nanoseconds. A time of 1704067200 becomes about
  // 1.7e18, which fits a signed 64-bit integer with its limit near 9.2e18.
  for (int64_t t : b.t) o.time->push_back(t * 1'000'000'000LL);
  if (b.peer_c.empty()) return std::make_unique<factory::indicators::IndicatorCache>(std::move(o));
  auto peer = std::make_shared<factory::data::Ohlcv>();
  // Only closes are generated for the peer, so they stand in for all four prices, with a constant
  // volume of 1. Its bars have no range, and a block that needs the peer's high or low would find
  // them equal to the close.
  peer->open = peer->high = peer->low = peer->close = b.peer_c;
  peer->volume.assign(b.peer_c.size(), 1.0);
  peer->time.emplace();
  // The peer keeps its own times because it lacks some of the main series' bars. The same index
  // does not mean the same hour in both.
  for (int64_t t : b.peer_t) peer->time->push_back(t * 1'000'000'000LL);
  return std::make_unique<factory::indicators::IndicatorCache>(std::make_shared<const factory::data::Ohlcv>(std::move(o)), peer);
}

// Each mutation a fault an exported advisor once had or could have: the replay must see every one.
const std::vector<Mutation>& mutations() {
  // Built once on the first call and kept for the life of the program, so callers may hold on to
  // the reference. The case is chosen so that the edit shows: for DPO(20) the look-back is 20/2+1
  // = 11 bars, and the first row reads the close 12 bars back instead. When adding a row, choose a
  // case whose trades reach the edited line.
  static const std::vector<Mutation> table = {
      {"DPO look-back off by one", "DPO rising", "iClose(_Symbol,PERIOD_CURRENT,SHIFT+11)",
       "iClose(_Symbol,PERIOD_CURRENT,SHIFT+12)"},
      {"inside-bar tie broken the other way", "INSIDEBAR rising",
       "iHigh(_Symbol,tf,i)<=iHigh(_Symbol,tf,i+1) && iLow(_Symbol,tf,i)>=iLow(_Symbol,tf,i+1)",
       "iHigh(_Symbol,tf,i)<iHigh(_Symbol,tf,i+1) && iLow(_Symbol,tf,i)>iLow(_Symbol,tf,i+1)"},
      {"trailing measured from the close", "trailing stop", "MathMax(g_best,hi) : MathMin(g_best,lo)",
       "MathMax(g_best,iClose(_Symbol,PERIOD_CURRENT,SHIFT)) : MathMin(g_best,iClose(_Symbol,PERIOD_CURRENT,SHIFT))"},
      {"pending expiry off by a bar", "stop order, anchor and range, expiry",
       "iBarShift(_Symbol,PERIOD_CURRENT,g_pendTime)>=InpEntryExpiry",
       "iBarShift(_Symbol,PERIOD_CURRENT,g_pendTime)>InpEntryExpiry"},
      {"higher-timeframe shift off by one", "higher timeframe", "return (s<0) ? -1 : s+1;",
       "return (s<0) ? -1 : s;"},
      {"hour window end inclusive", "session across midnight", "|| h<InpSessEnd", "|| h<=InpSessEnd"},
      {"Friday close an hour late", "hour mask and Friday close", "TimeHour(0)>=InpFridayHour",
       "TimeHour(0)>InpFridayHour"},
      {"prices off the tick grid", "tick of five points", "if(ts>0.0) p=MathRound(p/ts)*ts;", ""},
      {"the short side's anchor taken from the long side", "stop order both sides, mirrored anchor",
       R"(double anchor=\(side==1\) \? \((.*)\) : \((.*)\);)", "double anchor=(side==1) ? ($1) : ($1);", true},
      {"break-even a step further", "break-even in R, stepped", "(InpBEbufxR+(k-1)*InpBEActivxR)",
       "(InpBEbufxR+k*InpBEActivxR)"},
      {"risk sizing ten times", "stop pct, target atr, risk sizing", "double lots=NormLot(",
       "double lots=NormLot(10.0*"},
      {"<= emitted as <", "hour gate at or before", "a<=b; }", "a<b; }"},
      {"the time-zone offset's sign", "mined on the New York-close clock", "return b+DeslocEm(b);",
       "return b-DeslocEm(b);"},
      {"a waiting pending order forgotten at a restart", "pending orders across restarts", "   AdotaPendente();\n", ""},
      {"the entry bar forgotten at a restart", "time exit and maximum hold across restarts",
       "int esh=iBarShift(_Symbol,PERIOD_CURRENT,(datetime)PositionGetInteger(POSITION_TIME));", "int esh=SHIFT;"},
      {"the initial risk read from the stop the break-even moved", "break-even in R across restarts",
       "      if(sl0!=0.0) sl=sl0;\n", ""},
      {"the server expiry at the bar count in time", "stop order, anchor and range, expiry", "3*vao+4*86400",
       "vao"},
      {"an entry in the bar the advisor was attached in", "attached in the middle of a bar",
       "   if(b0==g_barraInicio) return;\n", ""},
      // A higher bar the trailing was not armed on, kept in its best price: the sampled strategy
      // where the restarts every 13 bars showed it.
      {"the trailing's best price taken from every bar at a restart", "sampled 65 (settings 1)",
       R"(for\(int i=esh-1;i>SHIFT;i--\)([^\n]*\n[^\n]*\n[^\n]*\n)\s*if\(ai!=EMPTY_VALUE[^\n]*\n)",
       "for(int i=esh-1;i>=SHIFT;i--)$1            if(true)\n", true, 13},
      {"a stop beyond the entry taken for break-even at a restart", "trailing and break-even in ATR across restarts",
       "if(esh>=SHIFT && InpBEbufxATR>=0.0)", "if(sl0!=0.0 && (compra ? sl0>=po : sl0<=po)) g_beDone=1;\n         if(false)"},
      {"a position of the bar in progress taken for one of the bar before at a restart",
       "time exit and maximum hold across restarts", "(datetime)PositionGetInteger(POSITION_TIME))==0)\n",
       "(datetime)PositionGetInteger(POSITION_TIME))<0)\n", false, 0, "advisor restarted in the bar its position opened in"},
      {"the stops level measured from the other side", "stops level mined as the minimum distance",
       R"(double px=\(side==1\) \? SymbolInfoDouble\(_Symbol,SYMBOL_BID\) : SymbolInfoDouble\(_Symbol,SYMBOL_ASK\);(\n   double (st|m)=))",
       "double px=(side==1) ? SymbolInfoDouble(_Symbol,SYMBOL_ASK) : SymbolInfoDouble(_Symbol,SYMBOL_BID);$1", true},
      // The broker's own rules, each broken once where the replay's broker applies it.
      {"a lot off the volume step", "stop pct, target atr, risk sizing", "double lots=NormLot(LotFor(risk));",
       "double lots=1.005*NormLot(LotFor(risk));"},
      {"a lot below the volume minimum", "stop money, target pips", "double lots=NormLot(", "double lots=0.5*NormLot(",
       false, 0, "volume minimum and step of 0.1"},
      // (After the money stop's own check, which would bring a lot over its amount back down.)
      {"a lot above the volume maximum", "stop money, target pips",
       "if(!DinheiroCabe(riskPlano,MathAbs(p-sl),DesvioDoStop(side,sl),lots)) return;",
       "if(!DinheiroCabe(riskPlano,MathAbs(p-sl),DesvioDoStop(side,sl),lots)) return;\n      lots=2.0*lots;", false, 0,
       "volume maximum of 0.1"},
      {"a market order's stop measured from its entry", "minimum stop of the stops level on market orders",
       "if(InpEntryOrder==0) ref=", "if(false) ref=", false, 0,
       "stops level of 100 points, minimum stop of 100 from the entry"},
      // (With the new stop's distance from the freeze level, which a stop inside it would also fail.)
      {"a stop move sent inside the freeze level", "trailing and break-even in ATR across restarts",
       R"(double st=\(double\)MathMax\((SymbolInfoInteger\(\w+,SYMBOL_TRADE_STOPS_LEVEL\)),SymbolInfoInteger\(\w+,SYMBOL_TRADE_FREEZE_LEVEL\)\)(\*\w+;[^\n]*\n[^\n]*\n[^\n]*\n)   if\(ok && fz>0\.0 &&)",
       "double st=(double)$1$2   if(false && fz>0.0 &&", true,
       0, "freeze level of 30 points, trailing"},
      {"a requoted entry not sent again", "market both, RSI cross", "g_reentrar=iTime(_Symbol,PERIOD_CURRENT,0);",
       "g_reentrar=0;", false, 0, "requotes on 30% of market orders"},
      {"a requote taken for a final refusal", "market both, RSI cross",
       "return rc==10004 || rc==10020 || rc==10021 || rc==10012;", "return rc==10012;", false, 0,
       "requotes on 30% of market orders"},
      {"another magic number's position taken for its own", "market both, RSI cross",
       "PositionGetSymbol(i)==_Symbol &&\n         PositionGetInteger(POSITION_MAGIC)==InpMagic)\n         return",
       "PositionGetSymbol(i)==_Symbol)\n         return", false, 0,
       "a second advisor with another magic number on the symbol"},
      {"another symbol's position taken for its own", "market both, RSI cross",
       "PositionGetSymbol(i)==_Symbol &&\n         PositionGetInteger(POSITION_MAGIC)==InpMagic)\n         return",
       "PositionGetInteger(POSITION_MAGIC)==InpMagic)\n         return", false, 0, "the same advisor on a second symbol"},
      // Made again every seven bars while the other advisor holds a position on its own symbol (the
      // start would delete the stop order that waits).
      {"a netting account's position on another symbol taken for one on its own",
       "stop orders of a tenth of a lot mined on a netting account",
       "if(PositionGetSymbol(i)!=_Symbol || PositionGetInteger(POSITION_MAGIC)==InpMagic) continue;",
       "if(PositionGetInteger(POSITION_MAGIC)==InpMagic) continue;", false, 0,
       "netting account, stop orders beside a second advisor on a second symbol, restarted every seven bars"},
      {"GMT read from the server's clock, server on the New York-close clock", "mined on the New York-close clock",
       "long gmt=(long)TimeGMT();", "long gmt=(long)TimeTradeServer();", false, 0,
       "server on the New York-close clock, mined on it"},
      {"GMT read from the server's clock, server two hours ahead of it", "mined on the New York-close clock",
       "long gmt=(long)TimeGMT();", "long gmt=(long)TimeTradeServer();", false, 0,
       "server clock two hours ahead of GMT, mined on the New York-close clock"},
      {"a broker's suffix taken for another symbol", "mined on EURUSD", "if(MesmaBase(_Symbol,simbolo))", "if(false)",
       false, 0, "chart symbol with a suffix"},
      // The money stop against the distance the broker takes (the spread pushes every stop out).
      {"a money stop's lot kept on the stop the broker pushed out", "money stop of ten points",
       "   if(custo<=teto*(1.0+1e-6)) return true;\n", "   return true;\n"},
      // (Where the trader allows no deviation, the lot kept no room for it.)
      {"a money stop measured on the planned distance", "money stop of $50 at 1 lot, spread 50",
       "double custo=(enviado+desvio)*g_ptValPerLot*lots;", "double custo=(planejado+desvio)*g_ptValPerLot*lots;"},
      {"a money stop's lot rounded up off the stop amount", "money stop of $50 at 1 lot, spread 50",
       "v=NormalizeDouble(MathFloor(v/passo+1e-9)*passo,8);", "v=NormalizeDouble(MathCeil(v/passo-1e-9)*passo,8);"},
      // What is left of a pending order filled in part, left at the server beside the position.
      {"the rest of a partly filled order left live, hedging", "stop orders of a tenth of a lot",
       "      ApagaRestos(true);", "      if(false) ApagaRestos(true);", false, 0,
       "pending orders filled in two parts on a hedging account"},
      {"the rest of a partly filled order left live, netting", "stop orders of a tenth of a lot mined on a netting account",
       "      ApagaRestos(true);", "      if(false) ApagaRestos(true);", false, 0,
       "pending orders filled in two parts on a netting account"},
      {"the rest of a partly filled order kept once its position closed", "stop orders of a tenth of a lot",
       "if(!comPosicao && resto>=pedido-1e-12) continue;", "if(!comPosicao) continue;", false, 0,
       "pending orders filled in two parts on a hedging account"},
      {"another magic number's pending order adopted at a restart", "pending orders across restarts",
       // The symbol's check kept as the advisor spells it, only the magic number's dropped.
       R"(if\(tk==0 \|\| OrderGetString\(ORDER_SYMBOL\)!=(\w+) \|\| OrderGetInteger\(ORDER_MAGIC\)!=InpMagic\) continue;)",
       "if(tk==0 || OrderGetString(ORDER_SYMBOL)!=$1) continue;", true, 0,
       "another advisor's stop orders on the symbol across restarts"},
      {"a stop move sent with the target exactly at the price", "sampled 196 (settings 1)", "side*(curTP-px)<0.0 ||",
       "side*(curTP-px)<=0.0 ||", false, 0, "stops level of 100 points on the gapped series"},
      {"a netting position opened by hand taken for its own", "mined on a netting account",
       "if(tk!=g_posTicket && PositionSelectByTicket(tk) && PositionGetInteger(POSITION_MAGIC)!=InpMagic)", "if(false)",
       false, 0, "netting account, a trade opened by hand while the advisor is flat"},
      // The trade by hand on a netting account, met while the advisor's stop order waits.
      {"a netting trade by hand left beside the advisor's pending order",
       "stop orders of a tenth of a lot mined on a netting account", "         ApagaPendentes();", "", false, 0,
       "netting account, trades by hand every 40 bars while the advisor's order waits"},
      // The money stop against its distance rounded to the tick.
      {"a money stop measured before the tick rounding", "money stop of $2.35 at 0.3 lot",
       "if(!DinheiroCabe(riskPlano,MathAbs(p-sl),", "if(!DinheiroCabe(riskPlano,risk,"},
      {"a money stop measured before the tick rounding, a tick of five points",
       "money stop of $1.25 at 0.1 lot on a tick of five points", "if(!DinheiroCabe(riskPlano,MathAbs(p-sl),",
       "if(!DinheiroCabe(riskPlano,risk,"},
      // The stricter broker: stops beyond the freeze level, deletions refused, fills slipped.
      {"the freeze level left out of the minimum distance", "money stop of ten points",
       R"(long lv=MathMax\((SymbolInfoInteger\(\w+,SYMBOL_TRADE_STOPS_LEVEL\)),SymbolInfoInteger\(\w+,SYMBOL_TRADE_FREEZE_LEVEL\)\);)", "long lv=$1;", true, 0,
       "freeze level of 30 points, money stop of ten points"},
      {"a refused deletion of an expired order not sent again", "stop order, anchor and range, expiry",
       "if(Anota(trade.OrderDelete(g_pendTicket),\"OrderDelete\",3) || !OrderSelect(g_pendTicket))",
       "if(Anota(trade.OrderDelete(g_pendTicket),\"OrderDelete\",3) || true)", false, 0,
       "deletions refused on 30% of requests"},
      {"the request's deviation left unset", "market both, RSI cross", "   trade.SetDeviationInPoints(InpDesvioPts);\n",
       "", false, 0, "market fills slipped within the deviation on 30% of orders"},
      // The money stop against a fill away from its quote, and the start and the late deletion beside
      // what the broker refused.
      {"a money stop left where it was sent after a slipped fill", "money stop of $4 at 0.1 lot",
       "if(InpEntryOrder!=0 || tk==0 || g_ptValPerLot<=0.0 || !PositionSelectByTicket(tk)) return;", "return;", false, 0,
       "market fills slipped within the deviation on half the orders, money stop of 40 points"},
      {"a money stop's lot sized without room for the deviation", "money stop of ten points",
       "return (folga<dv-1e-12) ? dv : 0.0;", "return 0.0;", false, 0,
       "market fills slipped within the deviation on half the orders, money stop of ten points"},
      {"a slipped fill left open past its money stop's amount", "money stop of ten points",
       "if(perda<teto*(1.0-1e-9)) return;", "return;", false, 0,
       "market execution, fills slipped up to three times the deviation, money stop of ten points"},
      {"a start beside a trade by hand refused", "stop orders of a tenth of a lot mined on a netting account",
       R"((ApagaPendentes\(\);[^\n]*\n)      break;)", "$1      return INIT_FAILED;", true, 0,
       "netting account, trades by hand every 40 bars while the advisor's order waits, deletions refused, restarted "
       "every seven bars"},
      {"an expired order deleted late costing that bar's entry", "stop order, anchor and range, expiry",
       "if(g_pendTicket!=0 || iBarShift(_Symbol,PERIOD_CURRENT,g_pendTime)<=InpEntryExpiry) return;", "return;", false,
       0, "deletions refused on half the requests"},
      {"a moved stop measured against the stops level alone", "trailing and break-even in ATR across restarts",
       R"(double st=\(double\)MathMax\((SymbolInfoInteger\(\w+,SYMBOL_TRADE_STOPS_LEVEL\)),SymbolInfoInteger\(\w+,SYMBOL_TRADE_FREEZE_LEVEL\)\)(\*\w+;))", "double st=(double)$1$2", true, 0,
       "freeze level of 30 points, trailing"},
  };
  return table;
}

}  // namespace quarnet::testing::replay
