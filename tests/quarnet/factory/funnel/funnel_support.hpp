#pragma once
// Price series and strategies shared by the funnel stage tests.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/time.hpp"
#include "support/testing.hpp"

namespace quarnet::testing::funnel {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// n hourly bars of a random walk (seeded), with wicks, volume and times from 2023-01-02.
inline factory::data::Ohlcv walk(int n, uint64_t seed = 7, bool with_time = true) {
  factory::data::Ohlcv s;
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> step(0.0, 0.002);
  std::uniform_real_distribution<double> wick(0.0, 0.0015);
  std::vector<py::TimeNs> t;
  double price = 1.10;
  const py::TimeNs t0 = py::days_from_civil(2023, 1, 2) * py::kNsPerDay;
  for (int i = 0; i < n; ++i) {
    const double open = price;
    price *= std::exp(step(rng));
    s.open.push_back(open);
    s.close.push_back(price);
    s.high.push_back(std::max(open, price) * (1.0 + wick(rng)));
    s.low.push_back(std::min(open, price) * (1.0 - wick(rng)));
    s.volume.push_back(100.0);
    t.push_back(t0 + static_cast<int64_t>(i) * py::kNsPerHour);
  }
  if (with_time) s.time = t;
  return s;
}

// An RSI threshold strategy that trades often on a random walk.
inline factory::genome::GenomePtr rsi_genome(int64_t period = 14, double level = 55.0, const char* dir = "both") {
  namespace gn = factory::genome;
  return gn::make_genome(gn::make_compare(gn::make_indicator("RSI", {period}), "GT", gn::make_num(level)), dir, 1.5,
                         2.0, 12);
}

inline factory::backtest::Trade trade(int64_t entry_idx, double r, double pnl, int64_t cesta = 0, int side = 1,
                                      double lot = 0.01) {
  factory::backtest::Trade t;
  t.entry_idx = entry_idx;
  t.exit_idx = entry_idx + 1;
  t.r = r;
  t.pnl_money = pnl;
  t.cesta_id = cesta;
  t.side = side;
  t.lot = lot;
  return t;
}

// Points the data folder at a fresh temporary folder for one test.
class DataFolder {
 public:
  DataFolder() {
    const char* old = std::getenv("QUARNET_DATA");
    if (old) old_ = old;
    ::setenv("QUARNET_DATA", dir_.path().c_str(), 1);
  }
  ~DataFolder() {
    if (old_) ::setenv("QUARNET_DATA", old_->c_str(), 1);
    else ::unsetenv("QUARNET_DATA");
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  quarnet::testing::TempDir dir_;
  std::optional<std::string> old_;
};

// A candidate on a random walk: its bars, its genome and a default configuration.
struct Candidate {
  factory::data::Ohlcv bars;
  factory::genome::GenomePtr g = rsi_genome();
  factory::funnel::FunnelConfig cfg;
  explicit Candidate(int n = 3000) : bars(walk(n)) {}
};

// A candidate that earns on its walk with forex-like costs (net about +1,390 over 103 trades).
inline Candidate winner() {
  Candidate c(0);
  c.bars = walk(3000, 4);
  c.g = rsi_genome(14, 55.0, "long");
  c.cfg.exec_cfg = factory::backtest::ExecConfig(
      {.spread_points = 5, .slippage_points = 0, .tick_size = 0.00001, .point_value = 100000, .lot_size = 0.1});
  return c;
}

// A pipeline entry that lets every candidate through the mandatory in-sample stage.
inline py::Json lenient_is_oos() {
  return py::Json{{"key", "is_oos"},
                  {"params",
                   {{"min_trades", 0}, {"min_pf_is", 0}, {"min_pf_oos", 0}, {"min_pf", 0}, {"min_retdd", -1e9},
                    {"max_consec_losses", 100000}, {"require_oos_positive", false}, {"min_trades_oos", 0}}}};
}

// A frozen phrase read back ({"k": key, "v": values}); null for none.
inline py::Json phrase(const std::string& s) { return py::Json::parse(s); }
inline py::Json phrase(const std::optional<std::string>& s) { return s ? phrase(*s) : py::Json(nullptr); }

// The keys of a metrics dictionary, in order.
inline std::vector<std::string> keys_of(const py::Json& m) {
  std::vector<std::string> k;
  for (auto it = m.begin(); it != m.end(); ++it) k.push_back(it.key());
  return k;
}

}  // namespace quarnet::testing::funnel
