/*
 * Exercises the choice of timeframes and the multi_tf stage built on it. The ladder tests pin how
 * a base timeframe is read from bar times, what lies above or below it, and how bars are grouped
 * into buckets or loaded from stored minutes. The stage tests send a candidate with hourly bars
 * through that chain: higher timeframes are resampled from its own bars, lower ones come from the
 * asset store, so an M1.csv is written before the stage runs. Further tests compare records with
 * and without a shared memo, and check the outcomes when nothing can be tested.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "funnel_support.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/factory/funnel/comparacao.hpp"
#include "quarnet/factory/funnel/multitf.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "support/testing.hpp"

namespace fn = quarnet::factory::funnel;
namespace mt = quarnet::factory::funnel::multitf;
namespace data = quarnet::factory::data;
namespace bt = quarnet::factory::backtest;
namespace py = quarnet::py;
using quarnet::py::Json;
using namespace quarnet::testing::funnel;

namespace {

constexpr py::TimeNs kMin = py::kNsPerMinute;
// Midnight matters as well as the weekday: H4 and D1 buckets then begin exactly at the first bar,
// which the bucket times expected below depend on.
const py::TimeNs kT0 = py::days_from_civil(2024, 1, 1) * py::kNsPerDay;  // a Monday

// Turns gaps into times, so n gaps give n + 1 times; steps({15, 30}) is kT0, kT0 + 15 min, kT0 +
// 45 min.
std::vector<py::TimeNs> steps(const std::vector<int64_t>& minutes) {
  std::vector<py::TimeNs> t = {kT0};
  for (int64_t m : minutes) t.push_back(t.back() + m * kMin);
  return t;
}

// n bars `step` apart from kT0, prices 1..n.
data::Ohlcv bars(std::size_t n, py::TimeNs step) {
  // Open, high, low and close differ within a bar and rise from bar to bar, so each value of a
  // bucket can be traced to the one bar it must come from.
  data::Ohlcv o;
  o.time.emplace();
  for (std::size_t i = 0; i < n; ++i) {
    const double p = 1.0 + static_cast<double>(i);
    o.open.push_back(p);
    o.high.push_back(p + 0.5);
    o.low.push_back(p - 0.5);
    o.close.push_back(p + 0.25);
    o.volume.push_back(2.0);
    o.time->push_back(kT0 + static_cast<int64_t>(i) * step);
  }
  return o;
}

}  // namespace

// The base comes from the median gap between times, so a few long gaps do not move it. Two times
// are too few for an answer; three are enough.
TEST(TimeframeLadder, BaseNeighboursBelow) {
  struct Base {
    const char* name;
    std::vector<py::TimeNs> t;
    std::optional<std::string> want;
  };
  // Gaps of 630 s are 10.5 minutes, just past the midpoint of 5 and 15, and M5 is still expected.
  std::vector<py::TimeNs> tenhalf = {kT0, kT0 + 630 * py::kNsPerSecond, kT0 + 1260 * py::kNsPerSecond};
  std::vector<py::TimeNs> m15_weeks;
  // A week holds 5 * 96 = 480 bars, so i / 480 picks the week and i % 480 the bar within it. The
  // two weekend gaps are outvoted by more than 1,400 gaps of 15 minutes.
  for (int i = 0; i < 96 * 5 * 3; ++i) m15_weeks.push_back(kT0 + (i / 480) * 7 * py::kNsPerDay + (i % 480) * 15 * kMin);
  // Several medians sit exactly halfway between two steps of the ladder: 22.5 between 15 and 30,
  // 150 between 60 and 240, 840 between 240 and 1440. The lower step is expected each time.
  // Medians beyond the ends give the end itself: one minute gives M5, a week gives D1.
  const std::vector<Base> cases = {
      {"two times", steps({1}), std::nullopt},
      {"one minute", steps({1, 1}), "M5"},
      {"10m30s", tenhalf, "M5"},
      {"median 22.5", steps({15, 15, 30, 30}), "M15"},
      {"median 32.5", steps({5, 5, 60, 60}), "M30"},
      {"median 150", steps({150, 150, 150}), "H1"},
      {"median 840", steps({840, 840, 840}), "H4"},
      {"weekly", steps({10080, 10080}), "D1"},
      {"M15 with weekends", m15_weeks, "M15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mt::base_timeframe(std::span<const py::TimeNs>(c.t)), c.want);
  }
  EXPECT_EQ(mt::base_timeframe(std::nullopt), std::nullopt);

  using V = std::vector<std::string>;
  // Without a count up to two higher timeframes come back, nearest first, and fewer near the top
  // of the ladder.
  EXPECT_EQ(mt::neighbours("M5"), (V{"M15", "M30"}));
  EXPECT_EQ(mt::neighbours("H4"), (V{"D1"}));
  // D1 is the top, M1 is not on the ladder, and the lower-case name is not recognised at this
  // level.
  for (const char* none : {"D1", "M1", "h1"}) EXPECT_TRUE(mt::neighbours(none).empty()) << none;
  EXPECT_EQ(mt::neighbours("M15", 3), (V{"M30", "H1", "H4"}));
  EXPECT_TRUE(mt::neighbours("M15", 0).empty());

  EXPECT_TRUE(mt::is_below("M15", "H1"));
  // The comparison is strict, so a timeframe is not below itself, and a name off the ladder
  // compares as false instead of failing.
  for (const auto& [a, b] : std::vector<std::pair<const char*, const char*>>{{"H1", "H1"}, {"D1", "H4"}, {"M1", "H1"}, {"m15", "H1"}}) {
    EXPECT_FALSE(mt::is_below(a, b)) << a << " " << b;
  }
}

TEST(TimeframeLadder, AggregateBuckets) {
  // H1 to H4: the bars of 00:00..03:00 form the 00:00 bucket; a day starting at 01:00 still has one.
  data::Ohlcv h1 = bars(900, py::kNsPerHour);
  // A spread is filled in to show that resampling drops the column instead of combining it.
  h1.spread = std::vector<double>(h1.size(), 3.0);
  const auto h4 = mt::aggregate(h1, *h1.time, "H4");
  ASSERT_TRUE(h4);
  EXPECT_FALSE(h4->spread.has_value());
  // 900 hours make 225 buckets of four. The first takes bars 1 to 4: open 1, close 4 + 0.25, high
  // 4 + 0.5, low 1 - 0.5, volume 4 * 2.
  EXPECT_EQ(h4->size(), 225u);
  EXPECT_EQ(h4->open[0], 1.0);
  EXPECT_EQ(h4->close[0], 4.25);
  EXPECT_EQ(h4->high[0], 4.5);
  EXPECT_EQ(h4->low[0], 0.5);
  EXPECT_EQ(h4->volume[0], 8.0);
  EXPECT_EQ((*h4->time)[1], kT0 + 4 * py::kNsPerHour);

  data::Ohlcv late = bars(3, py::kNsPerHour);
  for (auto& t : *late.time) t += py::kNsPerHour;  // 01:00, 02:00, 03:00
  // 200 such buckets are needed; check the bucket itself through a longer copy of the pattern.
  data::Ohlcv days;
  days.time.emplace();
  // Each day has bars at 01:00, 02:00 and 03:00, which share the 00:00 bucket. The other five H4
  // buckets of the day stay empty, so 200 days give just the 200 buckets that are required.
  for (int d = 0; d < 200; ++d) {
    for (int hr = 1; hr <= 3; ++hr) {
      days.open.push_back(hr);
      days.high.push_back(hr + 1);
      days.low.push_back(hr - 1);
      days.close.push_back(hr + 0.5);
      days.volume.push_back(kNaN);  // all-missing volume sums to 0
      days.time->push_back(kT0 + d * py::kNsPerDay + hr * py::kNsPerHour);
    }
  }
  const auto four = mt::aggregate(days, *days.time, "H4");
  ASSERT_TRUE(four);
  // A bucket carries the time at which it starts, not the time of its first bar, which is 01:00
  // here.
  EXPECT_EQ((*four->time)[0], kT0);
  EXPECT_EQ(four->open[0], 1.0);
  EXPECT_EQ(four->volume[0], 0.0);
  // D1 over weeks: weekend buckets without bars are dropped.
  data::Ohlcv weekdays;
  weekdays.time.emplace();
  // 41 weeks with five weekdays each leave 205 daily buckets, enough to pass the minimum of 200.
  for (int d = 0; d < 7 * 41; ++d) {
    if (d % 7 >= 5) continue;  // kT0 is a Monday
    weekdays.open.push_back(1);
    weekdays.high.push_back(2);
    weekdays.low.push_back(0.5);
    weekdays.close.push_back(1.5);
    weekdays.volume.push_back(1);
    weekdays.time->push_back(kT0 + d * py::kNsPerDay + 10 * py::kNsPerHour);
  }
  const auto d1 = mt::aggregate(weekdays, *weekdays.time, "D1");
  ASSERT_TRUE(d1);
  EXPECT_EQ(d1->size(), 205u);
  // Index 5 is the sixth filled day, the second Monday. With weekend buckets kept it would be the
  // first Saturday.
  EXPECT_EQ((*d1->time)[5], kT0 + 7 * py::kNsPerDay);

  // Exactly 200 filled buckets are enough, 199 are not.
  const auto b200 = bars(800, py::kNsPerHour);
  // 800 hours fill 200 buckets of four, and 796 hours fill 199.
  EXPECT_TRUE(mt::aggregate(b200, *b200.time, "H4"));
  const auto b199 = bars(796, py::kNsPerHour);
  EXPECT_FALSE(mt::aggregate(b199, *b199.time, "H4"));
  // A name without a rule, and times of another length, are caller errors.
  EXPECT_THROW(mt::aggregate(b200, *b200.time, "M1"), py::KeyError);
  // Bars and times are matched by position, so 10 times for 800 bars cannot be paired.
  EXPECT_THROW(mt::aggregate(b200, std::span<const py::TimeNs>(*b200.time).first(10), "H4"), py::ValueError);
}

TEST(TimeframeLadder, FromStoredMinutes) {
  // No folder is named in the configuration below, so the lookups go to this data folder, which
  // has to outlive them.
  DataFolder folder;
  // 300 stored M1 bars from 10:00.
  data::Ohlcv m1 = bars(300, kMin);
  for (auto& t : *m1.time) t += 10 * py::kNsPerHour;
  const auto d = data::asset_dir("EURUSD", "Demo", folder.path());
  std::filesystem::create_directories(d);
  data::write_ohlcv(m1, d / "M1.csv");
  fn::FunnelConfig cfg;
  cfg.mtf_symbol = "EURUSD";
  cfg.mtf_broker = "Demo";
  const py::TimeNs start = kT0 + 10 * py::kNsPerHour;
  // a and b are the first and last time of the window; want is the number of bars expected, or
  // nothing when the load gives no series.
  struct Case {
    const char* name;
    const char* tf;
    py::TimeNs a, b;
    std::optional<std::size_t> want;
  };
  // The file covers 300 minutes and the window cuts it with both ends included, so minutes 0 to
  // 250 give 251 bars. The minimum of 200 applies here too: a window of 199 bars is refused, and
  // 300 minutes make a mere 20 bars of M15. An unknown timeframe gives nothing, whereas aggregate
  // throws.
  const std::vector<Case> cases = {
      {"exact ends kept", "M1", start, start + 199 * kMin, 200},
      {"199 bars", "M1", start + kMin, start + 199 * kMin, std::nullopt},
      {"the last bar opens later", "M1", start, start + 250 * kMin, 251},
      {"unknown timeframe", "W1", start, start + 299 * kMin, std::nullopt},
      {"too few resampled", "M15", start, start + 299 * kMin, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two times suffice as a window, since the bars returned are the stored ones between its ends.
    const std::vector<py::TimeNs> t = {c.a, c.b};
    const auto got = mt::from_m1(c.tf, cfg, t);
    EXPECT_EQ(got ? std::optional<std::size_t>(got->size()) : std::nullopt, c.want);
    if (got) {
      EXPECT_EQ(got->time->front(), c.a);
      EXPECT_EQ(got->time->back(), c.b);
    }
  }
  fn::FunnelConfig no_broker = cfg;
  no_broker.mtf_broker = "";
  const std::vector<py::TimeNs> t = {start, start + 299 * kMin};
  EXPECT_FALSE(mt::from_m1("M1", no_broker, t));
  fn::FunnelConfig missing = cfg;
  missing.mtf_symbol = "GBPUSD";
  EXPECT_FALSE(mt::from_m1("M1", missing, t));
  // A folder outside the data folder is refused even though symbol and broker are valid, and no
  // cache file may be left behind in it.
  fn::FunnelConfig outside = cfg;
  outside.mtf_data_dir = "/tmp";
  EXPECT_FALSE(mt::from_m1("M1", outside, t));
  EXPECT_FALSE(std::filesystem::exists("/tmp/_cache/EURUSD__Demo_M5.csv"));
}

// The stage: targets, informative timeframes below the base, the count at the gate, the reasons.
TEST(MultiTimeframe, StageOutcomes) {
  DataFolder folder;
  Candidate c = winner();  // hourly bars
  // Stored M1 data over the candidate's span for the timeframes below H1: the candidate's hours
  // written at 15-minute steps would not cover the span, so store its own bars as "minutes".
  const auto d = data::asset_dir("EURUSD", "Demo", folder.path());
  std::filesystem::create_directories(d);
  // Each hourly bar falls into an M15 or M30 bucket of its own, so the lower timeframes get as
  // many bars as the candidate has and clear the minimum.
  data::write_ohlcv(c.bars, d / "M1.csv");
  c.cfg.mtf_symbol = "EURUSD";
  c.cfg.mtf_broker = "Demo";

  // passed and skipped are separate: a stage with nothing to judge reports both as true, so it
  // does not stop the run.
  struct Case {
    const char* name;
    std::vector<std::string> tfs;
    Json params;
    const char* key;
    bool passed, skipped;
  };
  // The thresholds make the verdict independent of how profitable the runs are: 0 is met by any
  // result, and 5 is out of reach for lists of at most two names. M30 with H4 appears twice to
  // show that a lower timeframe is merely informative until mtf_gate_below is set.
  const std::vector<Case> cases = {
      // Default neighbours of H1: H4 and D1 (D1 has 125 bars: not enough).
      {"neighbours", {}, Json{{"mtf_min_profitable", 0}}, "motivo.multi_tf.ok", true, false},
      {"h4 and the base", {"h4", "H1"}, Json{{"mtf_min_profitable", 0}}, "motivo.multi_tf.ok", true, false},
      {"too few", {"H4"}, Json{{"mtf_min_profitable", 5}}, "motivo.multi_tf.poucos_lucrativos", false, false},
      {"only below", {"M15", "M30"}, Json::object(), "motivo.multi_tf.so_abaixo", true, true},
      {"below counts", {"M30", "H4"}, Json{{"mtf_gate_below", true}, {"mtf_min_profitable", 5}},
       "motivo.multi_tf.poucos_lucrativos", false, false},
      {"with informative", {"M30", "H4"}, Json{{"mtf_min_profitable", 0}}, "motivo.multi_tf.ok.com_informativos", true,
       false},
      {"nothing to test", {"D1"}, Json::object(), "motivo.multi_tf.sem_barras.faltou", true, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fn::FunnelConfig cfg = c.cfg;
    cfg.mtf_timeframes = k.tfs;
    // The is_oos stage runs first in any pipeline and a failure there ends the run, so a lenient
    // one is put in to let the candidate reach multi_tf.
    cfg.pipeline = Json::array({lenient_is_oos(), Json{{"key", "multi_tf"}, {"params", k.params}}});
    const auto r = fn::run_funnel(*c.g, c.bars, &cfg);
    ASSERT_EQ(r.stages.size(), 2u) << r.reason;
    const auto& sr = r.stages[1];
    EXPECT_EQ(sr.name, "multi_tf");
    // The reason is a stored phrase: k holds the message key and v the values that go into it.
    EXPECT_EQ(phrase(sr.reason)["k"], k.key);
    EXPECT_EQ(sr.passed, k.passed);
    EXPECT_EQ(sr.skipped, k.skipped);
    EXPECT_EQ(sr.metrics["base_tf"], "H1");
  }

  // A configured name off the ladder is never below the base and has no bucket rule: an error.
  fn::FunnelConfig off = c.cfg;
  off.mtf_timeframes = {"M1"};
  auto cx = fn::make_context(*c.g, c.bars, off);
  // The stage passes the error on instead of listing the name among the missing timeframes.
  EXPECT_THROW(fn::stage_multi_tf(*c.g, cx), py::KeyError);

  // The record of H4 is the run on the candidate's own bars resampled, and the keys come in order.
  fn::FunnelConfig cfg = c.cfg;
  cfg.mtf_timeframes = {"M30", "H4"};
  auto ctx = fn::make_context(*c.g, c.bars, cfg);
  const auto sr = fn::stage_multi_tf(*c.g, ctx);
  // The expected record is built here step by step, without the stage: resample, backtest,
  // measure. The cache works on a view, so h4 has to stay alive until the backtest is done.
  const auto h4 = mt::aggregate(c.bars, *c.bars.time, "H4");
  quarnet::factory::indicators::IndicatorCache cache(h4->view());
  const auto want = fn::medir_corrida(bt::backtest_tier2(*c.g, cache, cfg.exec_cfg).trades);
  EXPECT_EQ(sr.metrics["net_H4"], want.net_json());
  EXPECT_EQ(sr.metrics["pf_H4"], want.pf_json());
  EXPECT_EQ(sr.metrics["abaixo_M30"], true);
  EXPECT_EQ(sr.metrics["abaixo_H4"], false);
  // Both timeframes are tested, but M30 lies below H1, so H4 alone counts at the gate.
  EXPECT_EQ(sr.metrics["contam_no_portao"], 1);
  // Keys are grouped by measure first and by timeframe within it, in the order of the configured
  // list.
  EXPECT_EQ(keys_of(sr.metrics),
            (std::vector<std::string>{"base_tf", "tested", "profitable", "contam_no_portao", "faltando", "net_M30",
                                      "net_H4", "trades_M30", "trades_H4", "pf_M30", "pf_H4", "dd_M30", "dd_H4",
                                      "abaixo_M30", "abaixo_H4"}));
  const auto v = phrase(sr.reason)["v"];
  // The summary covers the timeframes that count; the informative M30 has its own text.
  EXPECT_EQ(v["resumo"], fn::linha_de_resumo("H4", want));
  EXPECT_TRUE(v["informativos"].get<std::string>().starts_with("M30: "));
}

// A configuration's memo of the window's other timeframes: every candidate gets the record it gets
// without one, on two windows in turn, and the memo keeps one window's series at a time.
TEST(MultiTimeframe, MemoOfTheWindowChangesNothing) {
  DataFolder folder;
  Candidate c = winner();
  const auto d = data::asset_dir("EURUSD", "Demo", folder.path());
  std::filesystem::create_directories(d);
  data::write_ohlcv(c.bars, d / "M1.csv");
  c.cfg.mtf_symbol = "EURUSD";
  c.cfg.mtf_broker = "Demo";
  // A second window: the candidate's bars without their first 300.
  const data::Ohlcv later = c.bars.view().slice(300, c.bars.size()).to_owned();
  // One memo serves all the memoed configurations of the loop, so whatever a list or window leaves
  // in it is met by the next one.
  const auto memo = std::make_shared<fn::FunnelConfig::MtfMemo>();
  // The lists cover the default neighbours, lower timeframes alone, a mix, one with too few bars,
  // and lower case together with the base.
  const std::vector<std::vector<std::string>> lists = {{}, {"M15", "M30"}, {"M30", "H4"}, {"D1"}, {"h4", "H1"}};
  // Reduces a stage result to the parts that must agree, in a form that compares as one value.
  const auto record = [](const fn::StageResult& r) {
    return Json{{"passed", r.passed}, {"skipped", r.skipped}, {"reason", r.reason}, {"metrics", r.metrics}};
  };
  // Going back to the first window makes the memo change its series twice; a series left over from
  // the other window would show up as a different record.
  for (const data::Ohlcv* bars : std::vector<const data::Ohlcv*>{&c.bars, &later, &c.bars}) {
    for (const auto& tfs : lists) {
      SCOPED_TRACE(std::to_string(bars->size()) + " bars, " + std::to_string(tfs.size()) + " timeframes");
      fn::FunnelConfig plain = c.cfg;
      plain.mtf_timeframes = tfs;
      fn::FunnelConfig memoed = plain;
      memoed.mtf_memo = memo;
      // The second round finds what the first one stored for the same list and window.
      for (int candidate = 0; candidate < 2; ++candidate) {
        auto a = fn::make_context(*c.g, *bars, plain);
        auto b = fn::make_context(*c.g, *bars, memoed);
        EXPECT_EQ(record(fn::stage_multi_tf(*c.g, b)), record(fn::stage_multi_tf(*c.g, a)));
      }
      // The memo's fields are read under its mutex, and the lock ends with this iteration, before
      // the next stage call.
      std::lock_guard<std::mutex> lk(memo->mu);
      EXPECT_EQ(memo->serie.n, bars->size());
      EXPECT_EQ(memo->base, "H1");
      EXPECT_LE(memo->por_tf.size(), 4u);  // M15 and M30 below, H4, D1
    }
  }
  // Candidates on several threads at once, as a job's stage runs them, on a fresh memo.
  fn::FunnelConfig plain = c.cfg;
  plain.mtf_timeframes = {"M30", "H4"};
  fn::FunnelConfig shared = plain;
  shared.mtf_memo = std::make_shared<fn::FunnelConfig::MtfMemo>();
  auto alone = fn::make_context(*c.g, c.bars, plain);
  const Json want = record(fn::stage_multi_tf(*c.g, alone));
  // Sized before the threads start, so the vector does not move and each thread writes to its own
  // element.
  std::vector<Json> got(4);
  {
    // The threads join when this block ends, so all four records are complete before they are
    // compared.
    std::vector<std::jthread> threads;
    for (auto& r : got)
      threads.emplace_back([&] {
        auto cx = fn::make_context(*c.g, c.bars, shared);
        r = record(fn::stage_multi_tf(*c.g, cx));
      });
  }
  for (const auto& r : got) EXPECT_EQ(r, want);

  // A name without a bucket rule still fails every time, and nothing is kept for it.
  fn::FunnelConfig off = c.cfg;
  off.mtf_timeframes = {"M1"};
  off.mtf_memo = memo;
  // The second call shows that the first failure left no entry that would change the outcome.
  for (int i = 0; i < 2; ++i) {
    auto cx = fn::make_context(*c.g, c.bars, off);
    EXPECT_THROW(fn::stage_multi_tf(*c.g, cx), py::KeyError);
  }
  EXPECT_FALSE(memo->por_tf.contains({"M1", false}));
}

TEST(MultiTimeframe, NoClockNoPartnerAndSummaryLine) {
  Candidate c = winner();
  data::Ohlcv untimed = c.bars;
  // Without times no base timeframe can be found, so the metrics hold the two zero counts and no
  // base_tf.
  untimed.time.reset();
  auto ctx = fn::make_context(*c.g, untimed, c.cfg);
  const auto sr = fn::stage_multi_tf(*c.g, ctx);
  EXPECT_TRUE(sr.passed);
  EXPECT_TRUE(sr.skipped);
  EXPECT_EQ(sr.metrics, (Json{{"tested", 0}, {"profitable", 0}}));
  EXPECT_EQ(phrase(sr.reason), (Json{{"k", "motivo.multi_tf.sem_relogio"}, {"v", Json::object()}}));

  namespace gn = quarnet::factory::genome;
  // This genome needs a peer series and the configuration has none, so no timeframe can be run for
  // it.
  auto rel = gn::make_genome(gn::make_compare(gn::make_indicator("RS", {10}), "GT", gn::make_num(1.0)), "long", 1.5,
                             2.0, 12);
  auto c2 = fn::make_context(*rel, c.bars, c.cfg);
  const auto sv = fn::stage_multi_tf(*rel, c2);
  EXPECT_TRUE(sv.skipped);
  // D1 is missing for another reason, too few bars, so the phrase names H4 alone while faltando
  // lists both.
  EXPECT_EQ(phrase(sv.reason), (Json{{"k", "motivo.multi_tf.sem_vizinho"}, {"v", {{"tfs", "H4"}}}}));
  EXPECT_EQ(sv.metrics["falta_H4"], "sem_vizinho");
  EXPECT_EQ(sv.metrics["faltando"], Json::array({"H4", "D1"}));

  // "+.0f" of the rounded net: half to even, a small loss shows as -0.
  struct Line {
    double net;
    int64_t trades;
    const char* want;
  };
  // 56.5 lies halfway and goes to the even 56, while -0.3 rounds to zero but keeps its sign.
  for (const auto& l : std::vector<Line>{{1523.4, 42, "H4: +1523 (42t)"}, {-87.2, 9, "H4: -87 (9t)"},
                                         {-0.3, 1, "H4: -0 (1t)"}, {0.004, 1, "H4: +0 (1t)"},
                                         {56.5, 7, "H4: +56 (7t)"}, {0.0, 0, "H4: +0 (0t)"}}) {
    fn::MedidaDeCorrida m;
    m.net = l.net;
    m.trades = l.trades;
    EXPECT_EQ(fn::linha_de_resumo("H4", m), l.want);
  }
  // Run measures: winners only have no profit factor, losers only 0.0, exact zeros count nowhere.
  const auto only_wins = fn::medir_corrida(std::vector<bt::Trade>{trade(0, 1, 5.0), trade(1, 1, 0.0)});
  // With no losses there is nothing to divide by, so the factor is null and not a huge number.
  EXPECT_TRUE(only_wins.pf_json().is_null());
  const auto only_losses = fn::medir_corrida(std::vector<bt::Trade>{trade(0, 1, -5.0), trade(1, 1, -1.0)});
  EXPECT_EQ(only_losses.pf_json(), 0.0);
  // The running total goes 0, -5, -6, so the deepest fall is 6, counted from the start at zero.
  EXPECT_EQ(only_losses.dd_json(), 6.0);
  const auto empty = fn::medir_corrida({});
  EXPECT_EQ(empty.net_json(), 0.0);
  EXPECT_EQ(empty.dd_json(), 0.0);
}
