// Preparation of a tier-2 run: rules, anchors, ranges, calendar and spread become plain per-bar
// arrays once, before the bar loop.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quarnet/factory/backtest/engine.hpp"
#include "quarnet/factory/eval/evaluator.hpp"
#include "quarnet/factory/genome/mirror.hpp"
#include "quarnet/factory/indicators/cache.hpp"

namespace quarnet::factory::backtest {

namespace {

using eval::Flags;

// Keeps the first bar of each run of true bars.
void rising_edges(Flags& sig) {
  // Starting from 0 makes a signal that is already true on bar 0 count as an edge. Flags 1,1,0,1,1
  // become 1,0,0,1,0.
  uint8_t prev = 0;
  for (auto& v : sig) {
    const uint8_t cur = v ? 1 : 0;
    v = (cur && !prev) ? 1 : 0;
    prev = cur;
  }
}

// A mask counts only with exactly 24 characters, each '0' or '1'. Anything else is treated as no
// mask, without an error, and the start/end hours alone decide whether a session applies.
bool mask_usable(const std::string& m) {
  if (m.size() != 24) return false;
  for (char ch : m)
    if (ch != '0' && ch != '1') return false;
  return true;
}

}  // namespace

SpreadSeries spread_series_for(const ExecConfig& cfg, const indicators::IndicatorCache& cache) {
  return spread_series_for(cfg, cache.spread);
}

std::optional<std::vector<int64_t>> day_numbers(const indicators::IndicatorCache& cache, bool ativo) {
  return day_numbers(cache.t, ativo);
}

BacktestRun run_backtest(const genome::Genome& genome, indicators::IndicatorCache& cache,
                         const std::optional<ExecConfig>& cfg_in) {
  const ExecConfig cfg = cfg_in ? *cfg_in : ExecConfig();
  const std::size_t n = cache.n;

  const eval::Series atr = cache.get("ATR", {static_cast<double>(cfg.atr_period)}, "close");

  const bool both = genome.direction == "both";
  // Any direction other than "both" or "long" takes the short branches below.
  const bool long_only = genome.direction == "long";

  // Anchor, range and exit rule, per side.
  std::vector<double> anchor_long, anchor_short, range_series;
  if (genome.entry_anchor) {
    if (both) {
      anchor_long = eval::evaluate(genome.entry_anchor, cache).to_float();
      // In a two-sided run the genome states the long side only; the short side evaluates the
      // mirrored expression. A one-sided short run evaluates its expressions as written, without
      // mirroring.
      anchor_short = eval::evaluate(genome::mirror_anchor(genome.entry_anchor), cache).to_float();
    } else if (long_only) {
      anchor_long = eval::evaluate(genome.entry_anchor, cache).to_float();
    } else {
      anchor_short = eval::evaluate(genome.entry_anchor, cache).to_float();
    }
  }
  if (genome.entry_range) range_series = eval::evaluate(genome.entry_range, cache).to_float();
  Flags exit_long, exit_short;
  if (genome.exit_rule) {
    if (both) {
      exit_long = eval::evaluate(genome.exit_rule, cache).to_flags();
      exit_short = eval::evaluate(genome::mirror(genome.exit_rule), cache).to_flags();
    } else if (long_only) {
      exit_long = eval::evaluate(genome.exit_rule, cache).to_flags();
    } else {
      exit_short = eval::evaluate(genome.exit_rule, cache).to_flags();
    }
  }

  // Entry signals, reduced to their rising edges.
  Flags long_sig, short_sig;
  if (both) {
    long_sig = eval::evaluate(genome.entry, cache).to_flags();
    short_sig = eval::evaluate(genome::mirror(genome.entry), cache).to_flags();
  } else if (long_only) {
    long_sig = eval::evaluate(genome.entry, cache).to_flags();
    // The unused side gets n zeros instead of staying empty, so both signal arrays have a value
    // for each bar.
    short_sig.assign(n, 0);
  } else {
    short_sig = eval::evaluate(genome.entry, cache).to_flags();
    long_sig.assign(n, 0);
  }
  // Only entries are reduced to edges. The exit flags keep their full runs, so an exit rule that
  // stays true is seen as true on each of those bars.
  rising_edges(long_sig);
  rising_edges(short_sig);

  // Calendar: hours and weekdays only when a session or Friday rule needs them.
  const bool mask_ok = mask_usable(cfg.session_hours);
  // A session restricts trading when the mask has at least one '0', or when the hour window is
  // neither the whole day nor empty. Hours 9 to 17 are active, 0 to 24 are not, and 8 to 8 counts
  // as no window. A usable mask of all ones does not switch off an active window.
  const bool session_active =
      (mask_ok && cfg.session_hours.find('0') != std::string::npos) ||
      (!(cfg.session_start_hour == 0 && cfg.session_end_hour >= 24) && cfg.session_start_hour != cfg.session_end_hour);
  const bool fri_noentry = cfg.friday_no_entry_hour < 24;
  const bool need_dow = cfg.friday_close || fri_noentry;
  eval::Series hours, dows;
  // Without a time index the hour and weekday series are left unset, even when a session or Friday
  // rule asks for them.
  if ((cfg.friday_close || session_active || fri_noentry) && cache.t) {
    hours = cache.time_field("hour");
    if (need_dow) dows = cache.time_field("dow");
  }
  const bool swap_on = cfg.swap_long_points != 0.0 || cfg.swap_short_points != 0.0;
  // Day numbers serve two rules, swap charges and the limit on days held; with both off they are
  // not requested.
  const bool need_days = swap_on || cfg.max_hold_days > 0;
  const auto day_num = day_numbers(cache, need_days);

  Tier2Inputs in;
  in.o = cache.o;
  in.h = cache.h;
  in.l = cache.l;
  in.c = cache.c;
  in.atr = *atr;
  in.long_sig = long_sig;
  in.short_sig = short_sig;
  in.anchor_long = anchor_long;
  in.anchor_short = anchor_short;
  in.range_series = range_series;
  in.exit_long = exit_long;
  in.exit_short = exit_short;
  // The optional series are assigned only when present, so the inputs keep their default for a
  // series that was not built.
  if (hours) in.hours = *hours;
  if (dows) in.dows = *dows;
  if (day_num) in.day_num = *day_num;
  in.spread_series = spread_series_for(cfg, cache);
  return run_prepared(genome, cfg, in);
}

}  // namespace quarnet::factory::backtest
