/*
 * Tests walk-forward analysis from the bottom up: cutting a series into windows, measuring one
 * window, judging a matrix cell, then running the stage that joins the cells. A window holds bars
 * a to cut for fitting and cut to b for measuring, and the same half-open indexes serve the
 * layout, the trade selection and the reported rows. Expected values are written out or rebuilt
 * from lower-level functions on the same bars. Where random draws matter, a trace attached to the
 * context's generator before the call counts them.
 */
#include <gtest/gtest.h>

#include "quarnet/factory/backtest/ladder.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/funnel/funnel_support.hpp"
#include "quarnet/factory/funnel/robustness.hpp"
#include "quarnet/factory/funnel/stages.hpp"
#include "quarnet/factory/funnel/walkforward.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/time.hpp"

namespace fn = quarnet::factory::funnel;
namespace bt = quarnet::factory::backtest;
namespace gn = quarnet::factory::genome;
namespace py = quarnet::py;
using py::Json;
using namespace quarnet::testing::funnel;

// Each window takes n / runs bars, rounded down, and the last runs on to n: 507 bars in 5 runs
// steps by 101 and ends with 404 to 507. Both parts need 30 bars. A smaller out-of-sample part is
// raised to 30, so 20% of 125 bars cuts at 95, not 100; a window left with a shorter in-sample
// part is dropped. With 719 bars, 10 runs and 60%, windows of 71 bars fail this way and only the
// last, 639 to 719, keeps enough: 32.
TEST(WalkForwardWindows, Layouts) {
  using W = std::vector<fn::Janela>;
  struct Case {
    int64_t n, runs;
    double oos;
    W expected;
  };
  const Case cases[] = {
      {1000, 5, 20, {{0, 160, 200}, {200, 360, 400}, {400, 560, 600}, {600, 760, 800}, {800, 960, 1000}}},
      {507, 5, 40, {{0, 61, 101}, {101, 162, 202}, {202, 263, 303}, {303, 364, 404}, {404, 466, 507}}},
      {500, 4, 20, {{0, 95, 125}, {125, 220, 250}, {250, 345, 375}, {375, 470, 500}}},
      {299, 5, 20, {}},
      {300, 5, 20, {{0, 30, 60}, {60, 90, 120}, {120, 150, 180}, {180, 210, 240}, {240, 270, 300}}},
      {600, 5, 80, {}},
      {719, 10, 60, {{639, 671, 719}}},
      {1000, 5, 0, {{0, 170, 200}, {200, 370, 400}, {400, 570, 600}, {600, 770, 800}, {800, 970, 1000}}},
      {1000, 0, 20, {}},
      {1000, -2, 20, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.n << " bars, " << c.runs << " runs, " << c.oos << "%");
    const auto w = fn::windows(c.n, c.runs, c.oos);
    ASSERT_EQ(w.size(), c.expected.size());
    for (std::size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i], c.expected[i]) << i;
  }
}

TEST(WalkForwardWindows, DatesAndSlices) {
  const auto bars = walk(100);
  const auto v = bars.view();
  EXPECT_EQ(fn::quando(v.time, 0), "2023-01-02");
  EXPECT_EQ(fn::quando(v.time, 30), "2023-01-03");
  for (const int64_t i : {-1, 100}) EXPECT_EQ(fn::quando(v.time, i), "");
  EXPECT_EQ(fn::quando(std::nullopt, 0), "");
  const auto s = fn::slice(v, 10, 40);
  EXPECT_EQ(s.size(), 30u);
  EXPECT_EQ(s.close.data(), v.close.data() + 10);  // a view, not a copy
  EXPECT_EQ(s.time->data(), v.time->data() + 10);
}

// Five checks are worth 20 points each: "only net" passes one and scores 20, "single window" fails
// only the concentration check and scores 80. A window is profitable only above zero, so 50, 30,
// 20, -10 and 0 give 3 of 5, or 60.0%. That same case shows that one trade per window and a
// drawdown of exactly 35.0 still pass.
TEST(WalkForwardCell, Verdicts) {
  fn::Gates g;
  struct Case {
    const char* name;
    std::vector<double> nets;
    std::vector<int64_t> trades;
    std::vector<double> dds;
    bool passed;
    int64_t score;
    double net, pct;
    std::vector<std::string> falhas;
  };
  const Case cases[] = {
      {"all hold", {120.5, -40.0, 80.25, 60.0, -10.0}, {3, 2, 4, 1, 2}, {12.0, 20.5, 8.0, 5.0, 30.0}, true, 100, 210.75, 60.0, {}},
      {"only net", {100.0, -20.0, -30.0}, {2, 0, 1}, {10.0, 40.0, 5.0}, false, 20, 50.0, 33.3,
       {"runs_lucrativas", "sem_concentracao", "trades_run", "dd_run"}},
      {"boundaries hold", {50.0, 30.0, 20.0, -10.0, 0.0}, {1, 1, 1, 1, 1}, {35.0, 1, 1, 1, 1}, true, 100, 90.0, 60.0, {}},
      {"single window", {10.0}, {1}, {1.0}, false, 80, 10.0, 100.0, {"sem_concentracao"}},
      {"nothing profitable", {0.0, -1.0}, {1, 1}, {1.0, 1.0}, false, 40, -1.0, 0.0, {"net", "runs_lucrativas", "sem_concentracao"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cel = fn::cell_verdict(5, Json(20), c.nets, c.trades, c.dds, g);
    EXPECT_EQ(keys_of(cel), (std::vector<std::string>{"runs", "oos_pct", "passed", "score", "net", "pct_profitable",
                                                      "curta", "falhas", "reason", "janelas"}));
    EXPECT_EQ(cel["passed"], c.passed);
    EXPECT_EQ(cel["score"], c.score);
    // JSON equality treats 100 and 100.0 as the same number, so the integer type needs its own
    // check.
    EXPECT_TRUE(cel["score"].is_number_integer());
    EXPECT_EQ(cel["net"], c.net);
    EXPECT_EQ(cel["pct_profitable"], c.pct);
    EXPECT_EQ(cel["falhas"], Json(c.falhas));
    std::string reason;
    for (const auto& f : c.falhas) reason += (reason.empty() ? "falhou: " : ", ") + f;
    EXPECT_EQ(cel["reason"], reason);
  }
  // Without windows the figures are left out altogether, and falhas is empty although the cell did
  // not pass. Code reading a cell must therefore look at passed, not infer success from an empty
  // falhas.
  const auto empty = fn::cell_verdict(10, Json(30), {}, {}, {}, g);
  EXPECT_EQ(empty.dump(),
            R"({"runs":10,"oos_pct":30,"passed":false,"score":0,"curta":true,"falhas":[],"reason":"janelas curtas demais"})");
}

TEST(WalkForwardMeasures, WindowSelectionAndDrawdownPaths) {
  Candidate c(200);
  auto ctx = fn::make_context(*c.g, c.bars, c.cfg);
  bt::BacktestRun run;
  // The entries sit on both edges of the range 10 to 20. Only 50 and -30 count, for a net of 20
  // over two groups; the -100 or the 999 would show at once if either bound slipped.
  run.trades = {trade(9, 0, -100), trade(10, 0, 50), trade(19, 0, -30), trade(20, 0, 999)};
  // Entries in [10, 20): the trade at 19 counts whatever its exit; the one at 9 does not.
  const auto m = fn::medir_janela(run, 10, 20, ctx);
  EXPECT_EQ(m.net, 20.0);
  EXPECT_EQ(m.groups, 2);
  EXPECT_DOUBLE_EQ(m.dd, fn::equity_dd_pct(std::vector<double>{50, -30}, 1000.0));
  EXPECT_EQ(fn::medir_janela(run, 30, 40, ctx), (fn::Medida{0.0, 0, 0.0}));

  // A ladder run: the selected account lines only, on a fresh account.
  Json lines = Json::array();
  for (int i = 0; i < 4; ++i) {
    lines.push_back({{"entry_time", "2023-01-02 0" + std::to_string(i) + ":00:00"},
                     {"exit_time", "2023-01-02 0" + std::to_string(i + 1) + ":00:00"},
                     {"pnl", run.trades[static_cast<std::size_t>(i)].pnl_money},
                     {"mae", -40.0}});
  }
  run.conta = {{"carimbos", lines}};
  const auto ml = fn::medir_janela(run, 10, 20, ctx);
  const auto expected = bt::conta_compartilhada(Json::array({lines[1], lines[2]}), 1000.0);
  EXPECT_EQ(ml.dd, expected["max_dd_flutuante_pct"].get<double>());
  EXPECT_EQ(ml.net, 20.0);
}

TEST(WalkForwardMeasures, SliceMeasureAndReoptimisation) {
  Candidate c(1200);
  auto ctx = fn::make_context(*c.g, c.bars, c.cfg);
  const auto v = c.bars.view();
  EXPECT_EQ(fn::net_and_stats(*c.g, fn::slice(v, 0, 29), ctx), (fn::Medida{}));
  // From 30 bars on it backtests: the measure is the window's trades of a run on the slice.
  const auto m = fn::net_and_stats(*c.g, fn::slice(v, 0, 800), ctx, 400);
  const auto run = bt::backtest_tier2(*c.g, fn::slice(v, 0, 800), c.cfg.exec_cfg);
  EXPECT_EQ(m, fn::medir_janela(run, 400, 800, ctx));
  EXPECT_GT(m.groups, 0);

  // No candidates: the input stands and nothing is drawn.
  std::vector<py::Generator::Draw> trace;
  ctx.rng.trace = &trace;
  fn::FunnelConfig none = c.cfg;
  none.gates.wf_opt_candidates = 0;
  ctx.cfg = &none;
  // A null result means "keep the input genome", so it has to be checked before use.
  EXPECT_EQ(fn::reoptimise(*c.g, fn::slice(v, 0, 800), ctx, 400), nullptr);
  EXPECT_TRUE(trace.empty());
  // Eight candidates: one draw each (one parameter), in order; the best has trades.
  ctx.cfg = &c.cfg;
  const auto best = fn::reoptimise(*c.g, fn::slice(v, 0, 800), ctx, 400);
  EXPECT_EQ(trace.size(), 8u);
  ASSERT_NE(best, nullptr);
  EXPECT_EQ(best->rr, c.g->rr);
  // A prefix too short to measure: no candidate trades, the input stands.
  trace.clear();
  // Twenty bars are below the 30-bar minimum, so every candidate measures as empty. The eight
  // draws are still taken, so an unmeasurable window moves the generator on as far as a measurable
  // one.
  EXPECT_EQ(fn::reoptimise(*c.g, fn::slice(v, 0, 20), ctx, 0), nullptr);
  EXPECT_EQ(trace.size(), 8u);
  // The continuous run of the candidate itself is its kept full run; of another genome a new one.
  EXPECT_EQ(fn::corrida_continua(*c.g, *c.g, ctx), fn::corrida_cheia(*c.g, ctx));
  // This compares the contents of two runs, while the check above compares what the calls return
  // without dereferencing it, and so expects the same kept object.
  EXPECT_EQ(*fn::corrida_continua(*best, *c.g, ctx), bt::backtest_tier2(*best, v, c.cfg.exec_cfg));
}

TEST(WalkForwardStage, ShortHistoryAndAxes) {
  {
    // 250 bars in 5 windows leave 50 each, below the 60 that two parts of 30 need, so no cell fits
    // and the stage fails with a reason of its own.
    Candidate c(250);
    auto ctx = fn::make_context(*c.g, c.bars, c.cfg);
    const auto r = fn::stage_walk_forward(*c.g, ctx);
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(phrase(r.reason)["k"], "motivo.walk_forward.serie_curta");
    EXPECT_EQ(r.metrics.dump(), R"({"mode":"standard","runs":0})");
  }
  // 400 bars hold 5 windows of 80 but not 10 of 40, so only the 5-window cells remain, one per
  // out-of-sample share, and the total is 2 x 5 = 10 runs.
  Candidate c(400);
  c.cfg.gates.wf_mode = "quick";
  auto ctx = fn::make_context(*c.g, c.bars, c.cfg);
  std::vector<py::Generator::Draw> trace;
  ctx.rng.trace = &trace;
  const auto r = fn::stage_walk_forward(*c.g, ctx);
  EXPECT_TRUE(trace.empty());  // quick mode draws nothing
  EXPECT_EQ(keys_of(r.metrics),
            (std::vector<std::string>{"mode", "cells", "runs", "total_oos_net", "pct_profitable_runs",
                                      "min_profitable_runs_pct", "max_profit_by_run_pct", "min_trades_in_run",
                                      "max_dd_by_run_pct", "cells_passed", "cells_total", "matrix", "best_combo_runs",
                                      "best_combo_oos_pct", "best_combo_score"}));
  EXPECT_EQ(r.metrics["cells"], 2);  // only 5 windows fit in 400 bars
  EXPECT_EQ(r.metrics["cells_total"], 2);
  EXPECT_EQ(r.metrics["runs"], 10);
  EXPECT_EQ(r.metrics["mode"], "quick");
  EXPECT_TRUE(r.metrics["best_combo_oos_pct"].is_number_float());
  const auto& cell = r.metrics["matrix"][0];
  EXPECT_EQ(cell["oos_pct"], 10);
  const auto& rows = cell["janelas"];
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0]["i"], 1);
  EXPECT_EQ(keys_of(rows[0]), (std::vector<std::string>{"i", "is_de", "is_ate", "oos_de", "oos_ate", "barras_is",
                                                        "barras_oos", "trades", "net", "dd_pct"}));
  for (const auto& row : rows) EXPECT_EQ(row["is_ate"], row["oos_de"]);
  EXPECT_EQ(rows[4]["oos_ate"], fn::quando(c.bars.view().time, 399));
  EXPECT_EQ(rows[0]["is_de"], "2023-01-02");
  // Quick mode measures the candidate's own full run in every window.
  const auto full = bt::backtest_tier2(*c.g, c.bars.view(), c.cfg.exec_cfg);
  // Window 2 spans bars 160 to 240. Ten percent of 80 bars is 8, raised to 30, so the cut falls at
  // 210 and the net counts entries from 210 to 239.
  const auto w = fn::windows(400, 5, 10)[2];
  EXPECT_EQ(rows[2]["net"], py::round(fn::medir_janela(full, w.cut, w.b, ctx).net, 2));
  const auto k = phrase(r.reason)["k"].get<std::string>();
  EXPECT_EQ(k.rfind("motivo.walk_forward.", 0), 0u);
}

TEST(WalkForwardStage, MatrixAxesAndDrawOrder) {
  struct Case {
    int64_t matrix_runs, matrix_oos;
    std::vector<std::pair<int64_t, int64_t>> cells;  // (runs, oos_pct) in matrix order
  };
  // Run counts go up in fives and vary fastest within each out-of-sample share. Asking for 7 stops
  // at four counts, and 0 or -1 still gives the single count 5. An out-of-sample count of 0 gives
  // 20 and 30 rather than an empty axis.
  const Case cases[] = {
      {2, 2, {{5, 10}, {10, 10}, {5, 20}, {10, 20}}},
      {0, 0, {{5, 20}, {5, 30}}},
      {7, 1, {{5, 10}, {10, 10}, {15, 10}, {20, 10}}},
      {-1, 1, {{5, 10}}},
  };
  Candidate c(1300);  // 20 windows need 1200 bars
  for (const auto& cs : cases) {
    SCOPED_TRACE(::testing::Message() << cs.matrix_runs << " x " << cs.matrix_oos);
    fn::FunnelConfig cfg = c.cfg;
    cfg.gates.wf_mode = "Standard";  // not "standard": quick
    cfg.gates.wf_matrix_runs = cs.matrix_runs;
    cfg.gates.wf_matrix_oos = cs.matrix_oos;
    auto ctx = fn::make_context(*c.g, c.bars, cfg);
    const auto r = fn::stage_walk_forward(*c.g, ctx);
    const auto& matrix = r.metrics["matrix"];
    ASSERT_EQ(matrix.size(), cs.cells.size());
    for (std::size_t i = 0; i < matrix.size(); ++i) {
      EXPECT_EQ(matrix[i]["runs"], cs.cells[i].first);
      EXPECT_EQ(matrix[i]["oos_pct"], cs.cells[i].second);
    }
  }
  // Standard mode draws from the funnel generator: cells, windows, candidates in order (one draw
  // per candidate here), so the same seed re-optimises the same way.
  fn::FunnelConfig cfg = c.cfg;
  cfg.gates.wf_matrix_runs = 1;
  cfg.gates.wf_matrix_oos = 1;
  auto ctx = fn::make_context(*c.g, c.bars, cfg);
  std::vector<py::Generator::Draw> trace;
  ctx.rng.trace = &trace;
  const auto a = fn::stage_walk_forward(*c.g, ctx);
  EXPECT_EQ(trace.size(), 5u * 8u);
  // A new context starts the generator again from the seed. Reusing the first would continue after
  // its 40 draws and could pick other candidates.
  auto ctx2 = fn::make_context(*c.g, c.bars, cfg);
  const auto b = fn::stage_walk_forward(*c.g, ctx2);
  EXPECT_EQ(a.metrics, b.metrics);
  EXPECT_EQ(a.reason, b.reason);
}

// Runs the stage alone through the pipeline, which returns its metrics prefixed with the stage
// name. 1300 bars also fit 10 windows of 130, so all four default cells are filled.
TEST(WalkForwardStage, ThroughTheFunnel) {
  Candidate c(1300);
  c.cfg.enabled = {"walk_forward"};
  const auto r = fn::run_funnel(*c.g, c.bars, &c.cfg);
  ASSERT_EQ(r.stages.size(), 1u);
  EXPECT_EQ(r.stages[0].name, "walk_forward");
  EXPECT_EQ(r.metrics["walk_forward.cells"], 4);
  EXPECT_EQ(r.metrics["walk_forward.mode"], "standard");
}
