/*
 * Checks two audits of a strategy: whether its values change when later bars are cut away, and
 * what share of its pending orders is refused. Each is tested first on its small parts with
 * hand-made input, then on generated bars, and last through its funnel stage, whose metrics must
 * equal those of the direct call. The look-ahead audit draws its sample bars from a seeded
 * generator, so equal seeds must give equal reports.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <tuple>

#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/funnel/audits.hpp"
#include "quarnet/factory/funnel/funnel_support.hpp"
#include "quarnet/factory/funnel/robustness.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/json.hpp"

namespace fn = quarnet::factory::funnel;
namespace bt = quarnet::factory::backtest;
namespace gn = quarnet::factory::genome;
namespace py = quarnet::py;
using py::Json;
using namespace quarnet::testing::funnel;

// The tolerance grows with the size of the values: near 100 a gap of 0.0001 agrees and 0.0002 does
// not, while near 0 the limit is 1e-06. Two NaNs agree, a NaN against a number does not, and two
// infinities agree even with opposite signs.
TEST(LookAheadAudit, NumberTolerance) {
  struct Case {
    double cut, whole;
    bool differs;
  };
  const Case cases[] = {
      {100.0001, 100.0, false}, {100.0002, 100.0, true}, {0.0000009, 0.0, false}, {0.0000015, 0.0, true},
      {1e-06, 0.0, false},  // a gap exactly at the tolerance agrees
      {kNaN, kNaN, false},       {kNaN, 1.0, true},      {1.0, kNaN, true},       {kInf, -kInf, false},
      {kInf, 1.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cut << " vs " << c.whole);
    EXPECT_EQ(fn::valores_divergem(c.cut, c.whole), c.differs);
  }
}

// The counting over sample bars, with evaluations that disagree, agree or throw on the cut.
TEST(LookAheadAudit, DisagreementsCountOncePerBar) {
  namespace ev = quarnet::factory::eval;
  // An index at or past n leaves every flag off, which is how flags(20, 99) builds a condition
  // that never holds.
  const auto flags = [](std::size_t n, std::size_t on) {
    ev::Evaluated e;
    e.is_bool = true;
    e.flags.assign(n, 0);
    if (on < n) e.flags[on] = 1;
    return e;
  };
  const auto number = [](std::size_t n, std::size_t at, double v) {
    std::vector<double> x(n, 1.0);
    x[at] = v;
    ev::Evaluated e;
    e.num = std::make_shared<const std::vector<double>>(std::move(x));
    return e;
  };
  // Target 0 is a condition that is off on every bar and target 1 a series of 1.0 throughout; k in
  // avaliar picks between them.
  const std::vector<ev::Evaluated> whole = {flags(20, 99), number(20, 0, 1.0)};
  const std::vector<int64_t> bars = {10, 12, 15};
  std::vector<int64_t> prepared;
  const auto preparar = [&](int64_t i) { prepared.push_back(i); };
  // Bar 10: both targets disagree (one count); bar 12: the condition throws, the number disagrees;
  // bar 15: both agree within the tolerance.
  const auto avaliar = [&](int64_t i, std::size_t k) -> ev::Evaluated {
    const auto at = static_cast<std::size_t>(i);
    if (i == 10) return k == 0 ? flags(20, at) : number(20, at, 2.0);
    if (i == 12) {
      if (k == 0) throw quarnet::py::ValueError("too short");
      return number(20, at, kNaN);
    }
    return k == 0 ? flags(20, 99) : number(20, at, 1.0 + 1e-7);
  };
  // An evaluation that throws is skipped for its target only, so bar 12 still counts through its
  // number, NaN against 1.0. Bars 10 and 12 give 2 mismatches. The text is compared, so key order
  // matters too.
  EXPECT_EQ(fn::comparar_cortes(bars, whole, preparar, avaliar).dump(),
            R"({"leaked":true,"checked":3,"mismatches":2,"first_bar":10})");
  EXPECT_EQ(prepared, bars);
  // Every evaluation on a cut throws: nothing is reported.
  const auto throws = [](int64_t, std::size_t) -> ev::Evaluated { throw std::runtime_error("no"); };
  EXPECT_EQ(fn::comparar_cortes(bars, whole, preparar, throws).dump(),
            R"({"leaked":false,"checked":3,"mismatches":0,"first_bar":null})");
  // Readying a cut is not an evaluation: its error leaves the audit.
  const auto broken = [](int64_t) { throw std::runtime_error("cache"); };
  EXPECT_THROW(fn::comparar_cortes(bars, whole, broken, avaliar), std::runtime_error);
}

TEST(LookAheadAudit, SampleBarsAndCausalRules) {
  auto g = gn::with(*rsi_genome(), [](gn::Genome& c) {
    c.exit_rule = gn::make_compare(gn::make_indicator("EMA", {10}), "LT", gn::make_indicator("EMA", {30}));
    c.entry_anchor = gn::make_indicator("ATR", {14});
  });
  struct Case {
    int n;
    int64_t samples;
    int64_t lo;  // first bar that may be drawn
    std::size_t draws;
  };
  // Draws start at half the bars but not below 10, and there are at most as many as bars from
  // there on. With 21 bars the start is 10 and 21 - 10 = 11 draws are made; with 100 it is 50 and
  // all 24 fit. Eleven bars draw nothing, so that row's lo is never compared.
  const Case cases[] = {{11, 24, 0, 0}, {12, 24, 10, 2}, {21, 24, 10, 11}, {100, 24, 50, 24}, {100, 0, 50, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.n << " bars, " << c.samples << " samples");
    const auto bars = walk(c.n);
    py::Generator rng(5);
    std::vector<py::Generator::Draw> trace;
    rng.trace = &trace;
    const auto r = fn::look_ahead_leak(*g, bars, c.samples, &rng);
    ASSERT_EQ(trace.size(), c.draws);
    // The same bar can be drawn twice but is checked once, so checked must equal the number of
    // distinct results and not the number of draws.
    std::set<int64_t> distinct;
    for (const auto& d : trace) {
      EXPECT_EQ(d.a, c.lo);
      EXPECT_EQ(d.b, c.n);
      distinct.insert(static_cast<int64_t>(d.result));
    }
    EXPECT_EQ(r.dump(), Json({{"leaked", false},
                              {"checked", static_cast<int64_t>(distinct.size())},
                              {"mismatches", 0},
                              {"first_bar", nullptr}})
                            .dump());
  }
  // A negative sample count is an error, while zero, in the table above, is a valid request that
  // checks nothing.
  EXPECT_THROW(fn::look_ahead_leak(*g, walk(100), -1), py::ValueError);
}

TEST(LookAheadAudit, StageIsRepeatable) {
  const auto bars = walk(600);
  const auto g = rsi_genome();
  fn::FunnelConfig cfg;
  auto a = fn::make_context(*g, bars, cfg);
  auto b = fn::make_context(*g, bars, cfg);
  b.rng.random();  // the funnel generator plays no part
  const auto ra = fn::stage_look_ahead(*g, a);
  const auto rb = fn::stage_look_ahead(*g, b);
  EXPECT_TRUE(ra.passed);
  EXPECT_EQ(ra.reason, "");
  EXPECT_EQ(ra.metrics, rb.metrics);
  EXPECT_GT(ra.metrics["checked"].get<int64_t>(), 10);
  // The same bars as a generator seeded for this genome, data and label.
  auto rng = fn::rng_da_ea(*g, a, "look_ahead");
  EXPECT_EQ(fn::look_ahead_leak(*g, bars, 24, &rng), ra.metrics);
}

TEST(PendingOrderAudit, RefusedShareAndVerdict) {
  // The share is a percentage rounded to 2 decimals, and no placements at all give 0.0 instead of
  // a division by zero. 1 of 800 is exactly 0.125, a tie that goes to the even digit, 0.12.
  const std::tuple<int64_t, int64_t, double> shares[] = {
      {0, 0, 0.0}, {1, 20, 5.0}, {2, 39, 5.13}, {100, 1999, 5.0}, {1, 800, 0.12}, {7, 7, 100.0}};
  for (const auto& [rec, arm, pct] : shares) {
    SCOPED_TRACE(::testing::Message() << rec << " of " << arm);
    EXPECT_EQ(fn::pct_recusadas(rec, arm), pct);
  }
  struct Case {
    int64_t rec, arm;
    double teto;
    bool passed;
  };
  // The rounded share is what meets the limit, and equality passes: 100 of 1999 is 5.0025 % but
  // rounds to 5.0 and passes under 5.0. A limit of 0 allows no refusal.
  const Case cases[] = {{1, 20, 5.0, true},  {2, 39, 5.0, false}, {100, 1999, 5.0, true}, {0, 10, 0.0, true},
                        {1, 50, 0.0, false}, {7, 7, 100.0, true},  {7, 7, 99.9, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rec << " of " << c.arm << " under " << c.teto);
    const Json audit = {{"armacoes", c.arm}, {"recusadas", c.rec}, {"pct", fn::pct_recusadas(c.rec, c.arm)}};
    const auto r = fn::julgar_pendente_legal(audit, c.teto);
    EXPECT_EQ(r.passed, c.passed);
    EXPECT_EQ(r.metrics, audit);
    if (!c.passed) {
      EXPECT_EQ(phrase(r.reason)["k"], "motivo.pendente_legal.recusadas");
      EXPECT_EQ(phrase(r.reason)["v"].dump(),
                Json({{"pct", fn::pct_recusadas(c.rec, c.arm)}, {"recusadas", c.rec}, {"armacoes", c.arm}, {"teto", c.teto}})
                    .dump());
    } else {
      EXPECT_EQ(r.reason, "");
    }
  }
}

TEST(PendingOrderAudit, CountsTheRunsPlacements) {
  const auto bars = walk(1500);
  // Market entries: nothing placed.
  const auto market = fn::pendente_ilegal_pct(*rsi_genome(), bars);
  EXPECT_EQ(market.dump(), R"({"armacoes":0,"recusadas":0,"pct":0.0})");
  // Stop orders half an ATR away: the audit reports the engine's own counts.
  const auto stop = gn::with(*rsi_genome(), [](gn::Genome& c) {
    c.entry_order = "stop";
    c.entry_dist_atr = 0.5;
    c.entry_expiry = 3;
  });
  const bt::ExecConfig ec;
  const auto run = bt::backtest_tier2(*stop, bars.view(), ec);
  const auto audit = fn::pendente_ilegal_pct(*stop, bars, ec);
  EXPECT_EQ(audit["recusadas"], run.n_pendente_ilegal);
  // Refused orders are part of the total, so the share is refused / (refused + armed) and cannot
  // pass 100 %.
  EXPECT_EQ(audit["armacoes"], run.n_pendente_ilegal + run.n_pendente_armada);
  // Without at least one placement the comparisons above could hold as 0 == 0 and prove nothing.
  EXPECT_GT(audit["armacoes"].get<int64_t>(), 0);
  // Through the stage, with the funnel's settings.
  fn::FunnelConfig cfg;
  auto ctx = fn::make_context(*stop, bars, cfg);
  const auto r = fn::stage_pendente_legal(*stop, ctx);
  EXPECT_EQ(r.metrics, audit);
  EXPECT_EQ(r.name, "pendente_legal");
}
