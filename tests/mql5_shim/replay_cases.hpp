#pragma once
// The strategies the replay runs as exported advisors and as backtests: a table that covers entry
// orders, stop and target modes, break-even, trailing, time exits, sessions, a higher timeframe
// and every composite block, then strategies drawn by the miner with fixed seeds. The generator of
// the advisors' sources and the replay test both read this one list, so case k is advisor k.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/codegen/mql5/render.hpp"
#include "quarnet/factory/genome/nodes.hpp"

namespace quarnet::testing::replay {

struct Case {
  std::string name;
  std::string family;  // "table", "composite", "sampled", "broker" (replayed under its own conditions) or
                       // "start" (the checks at start)
  factory::genome::GenomePtr genome;
  factory::backtest::ExecConfig cfg;
  std::string platform = "mt5_hedge";  // the account the strategy was mined for
  bool ny_close = false;               // mined on the New York-close clock (the export names the scheme)
  std::string symbol, timeframe;       // the mined chart as the export names it ("": not recorded)
  std::optional<double> lots;          // the lot input, when it is not the backtest's
  std::vector<std::pair<std::string, std::string>> inputs;  // inputs the trader set: name, value
};

// The tick of the broker-condition case whose tick is larger than the point.
inline constexpr double kWideTick = 0.00005;

// The contract every case is mined and replayed on: a five-digit quote.
inline constexpr double kTick = 0.00001;
inline constexpr double kPointValue = 100000.0;
inline constexpr int kDigits = 5;
inline constexpr double kSpreadPoints = 15.0;

// The replayed bars: how many, the seed of the smooth series, and the bar the advisor is attached
// on (the bars before it its chart's history).
inline constexpr std::size_t kBars = 3000;
inline constexpr uint64_t kSeed = 37;
inline constexpr std::size_t kStart = 300;
// Trades a sampled strategy's backtest takes after kStart on the smooth series, at least: enough
// that each compares twenty or more after the lists are synchronised.
inline constexpr std::size_t kSampledTrades = 30;

// Every case, in a fixed order. Sampled strategies the exporter refuses, or that trade fewer than
// kSampledTrades times, are left out (drawing on until `sampled` are kept).
std::vector<Case> cases(int sampled = 200);

// A fault planted in one case's advisor text: the first `from` becomes `to`. The generator writes
// each mutant as advisor kMutant + m (none where `from` is missing); the replay of each must fail.
struct Mutation {
  const char* label;
  const char* strategy;  // the case's name
  const char* from;
  const char* to;
  bool pattern = false;  // `from` a regular expression, `to` its replacement ($1...)
  std::size_t restart_every = 0;  // replayed with the advisor made again every so many bars
  const char* row = nullptr;      // the broker conditions' row it is replayed under (else the first of its case)
};
inline constexpr int kMutant = 100000;
const std::vector<Mutation>& mutations();

// The export settings that match a case's backtest settings.
factory::codegen::mql5::ExportArgs export_args(const Case& c);

// How many source files the advisors are spread over (one object each, compiled in parallel).
inline constexpr int kParts = 8;

}  // namespace quarnet::testing::replay
