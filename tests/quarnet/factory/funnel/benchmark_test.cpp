#include <gtest/gtest.h>

#include "quarnet/factory/funnel/stages.hpp"
#include "quarnet/py/json.hpp"

namespace fn = quarnet::factory::funnel;
namespace data = quarnet::factory::data;
using namespace quarnet::factory::genome;
using quarnet::py::Json;

namespace {

data::Ohlcv closes(const std::vector<double>& c) {
  data::Ohlcv o;
  for (double x : c) {
    o.open.push_back(x);
    o.high.push_back(x + 0.5);
    o.low.push_back(x - 0.5);
    o.close.push_back(x);
    o.volume.push_back(1.0);
  }
  return o;
}

GenomePtr idle(const char* direction) {
  return make_genome(make_compare(make_num(0.0), "GT", make_num(1.0)), direction, 1.5, 2.0, 10);
}

fn::StageResult run(const data::Ohlcv& o, const Genome& g, double bh_min_ratio) {
  fn::FunnelConfig cfg;
  cfg.exec_cfg = cfg.exec_cfg.with([](auto& f) {
    f.point_value = 1.0;
    f.lot_size = 1.0;
  });
  cfg.gates.bh_min_ratio = bh_min_ratio;
  auto ctx = fn::make_context(g, o, cfg);
  return fn::stage_benchmark(g, ctx);
}

Json reason(const fn::StageResult& r) { return Json::parse(r.reason); }

}  // namespace

TEST(BenchmarkStage, TooShortWindowIsSkipped) {
  for (std::size_t n : {0u, 1u}) {
    std::vector<double> c(n, 100.0);
    const auto r = run(closes(c), *idle("long"), 0.8);
    EXPECT_TRUE(r.passed);
    EXPECT_TRUE(r.skipped);
    EXPECT_TRUE(r.metrics.empty());
    EXPECT_EQ(reason(r)["k"], "motivo.benchmark.sem_serie");
  }
}

TEST(BenchmarkStage, BuyAndHoldFiguresAndIdleStrategy) {
  const auto o = closes({100, 110, 105, 120});
  const auto r = run(o, *idle("long"), 0.0);
  EXPECT_TRUE(r.passed);
  EXPECT_FALSE(r.skipped);
  EXPECT_EQ(reason(r)["k"], "motivo.benchmark.resumo");
  EXPECT_EQ(r.metrics["buy_hold_net"], 20.0);
  EXPECT_EQ(r.metrics["buy_hold_dd"], 5.0);
  EXPECT_EQ(r.metrics["buy_hold_retdd"], 4.0);
  EXPECT_EQ(r.metrics["net"], 0.0);
  EXPECT_EQ(r.metrics["exposure_pct"], 0.0);
  EXPECT_EQ(r.metrics.size(), 9u);
  EXPECT_EQ(reason(r)["v"]["bh_net"], 20);

  // With a required share, a strategy without profit fails.
  EXPECT_EQ(reason(run(o, *idle("long"), 0.8))["k"], "motivo.benchmark.sem_lucro");
  // A short-only strategy is compared with selling: falling closes give a positive hold.
  const auto falling = run(closes({120, 110, 100}), *idle("short"), 0.0);
  EXPECT_EQ(falling.metrics["buy_hold_net"], 20.0);
  EXPECT_TRUE(falling.metrics["vs_buy_hold_net"].is_number());
  const auto both_on_falling = run(closes({120, 110, 100}), *idle("both"), 0.0);
  EXPECT_EQ(both_on_falling.metrics["buy_hold_net"], -20.0);
  EXPECT_TRUE(both_on_falling.metrics["vs_buy_hold_net"].is_null());
  EXPECT_TRUE(both_on_falling.metrics["vs_buy_hold_retdd"].is_null());
}

TEST(BenchmarkStage, VerdictAgainstBuyAndHold) {
  // net 30, dd 10 against a hold of 20 net and 5 drawdown.
  const fn::BenchmarkFigures f{.net = 30, .dd = 10, .retdd = 3.0, .exposicao = 50, .bh_net = 20, .bh_dd = 5, .bh_retdd = 4.0};
  const auto lose = fn::judge_benchmark(f, 0.8);
  EXPECT_FALSE(lose.passed);
  EXPECT_EQ(reason(lose)["k"], "motivo.benchmark.perde_do_bh");
  EXPECT_EQ(reason(lose)["v"]["razao"], 75);
  EXPECT_EQ(reason(lose)["v"]["exigido"], 80);
  EXPECT_EQ(lose.metrics["vs_buy_hold_net"], 1.5);
  EXPECT_EQ(lose.metrics["vs_buy_hold_retdd"], 0.75);
  const auto win = fn::judge_benchmark(f, 0.7);
  EXPECT_TRUE(win.passed);
  EXPECT_EQ(reason(win)["k"], "motivo.benchmark.bate_o_bh");
  EXPECT_FALSE(reason(win)["v"].contains("exigido"));
  EXPECT_TRUE(fn::judge_benchmark(f, 0.75).passed);  // equality passes

  auto flat_hold = f;
  flat_hold.bh_retdd = 0.0;
  EXPECT_EQ(reason(fn::judge_benchmark(flat_hold, 0.8))["k"], "motivo.benchmark.bh_sem_retdd");
  // Whole-number phrase values round half to even; ratios keep 2 decimals.
  const fn::BenchmarkFigures halves{.net = 2.5, .dd = 3.5, .retdd = 0.714285, .exposicao = 0.5, .bh_net = 1, .bh_dd = 1, .bh_retdd = 1};
  const auto v = reason(fn::judge_benchmark(halves, 0.0))["v"];
  EXPECT_EQ(v["net"], 2);
  EXPECT_EQ(v["dd"], 4);
  EXPECT_EQ(v["exposicao"], 0);
  EXPECT_EQ(v["retdd"], 0.71);
}

namespace {

quarnet::factory::backtest::Trade trade(int64_t entry, int64_t exit, double pnl) {
  quarnet::factory::backtest::Trade t;
  t.entry_idx = entry;
  t.exit_idx = exit;
  t.pnl_money = pnl;
  return t;
}

}  // namespace

TEST(BenchmarkStage, FiguresFromTradesAndAccount) {
  const std::vector<double> cl = {100, 110, 105, 120};
  quarnet::factory::backtest::ExecConfig ec;
  ec = ec.with([](auto& f) {
    f.point_value = 1.0;
    f.lot_size = 1.0;
  });
  // Without account stamps the drawdown is that of the running sum, the start at 0 a peak.
  const auto closed = fn::benchmark_figures(cl, {trade(0, 1, -50.0), trade(2, 2, 20.0)}, nullptr, ec, 1.0);
  EXPECT_EQ(closed.net, -30.0);
  EXPECT_EQ(closed.dd, 50.0);
  EXPECT_EQ(closed.exposicao, 75.0);  // 2 bars + 1 bar for the trade opened and closed on one bar
  EXPECT_EQ(closed.bh_net, 20.0);
  EXPECT_EQ(closed.bh_retdd, 4.0);
  // The account's own drawdown wins when there is one.
  const auto stamped =
      fn::benchmark_figures(cl, {trade(0, 1, -50.0)}, Json{{"max_dd_flutuante_money", 70.5}}, ec, 1.0);
  EXPECT_EQ(stamped.dd, 70.5);
  // Overlapping trades each count their bars: exposure above 100 %.
  const auto overlap = fn::benchmark_figures(cl, {trade(0, 3, 1.0), trade(1, 3, 1.0)}, nullptr, ec, 1.0);
  EXPECT_EQ(overlap.exposicao, 175.0);
  // The net is numpy's (pairwise) sum: ten results of 0.1 make 1.0, not 0.9999999999999999.
  std::vector<quarnet::factory::backtest::Trade> tenths(10, trade(0, 0, 0.1));
  EXPECT_EQ(fn::benchmark_figures(cl, tenths, nullptr, ec, 1.0).net, 1.0);
  // No trades: all zero. A zero lot counts as 0.01; selling flips the hold.
  const auto none = fn::benchmark_figures(cl, {}, nullptr, ec.with([](auto& f) { f.lot_size = 0.0; }), -1.0);
  EXPECT_EQ(none.net, 0.0);
  EXPECT_EQ(none.dd, 0.0);
  EXPECT_EQ(none.retdd, 0.0);
  EXPECT_EQ(none.exposicao, 0.0);
  EXPECT_DOUBLE_EQ(none.bh_net, -0.2);
  EXPECT_DOUBLE_EQ(none.bh_dd, 0.2);
}
