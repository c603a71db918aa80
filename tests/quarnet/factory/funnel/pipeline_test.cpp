/*
 * Checks the funnel's run logic: configuration records, the stage registry, the window cuts, and
 * the order, labels and gates with which stages run. Recording stages are registered before the
 * tests start; they note their calls and the gates they saw in one shared record, which a test
 * clears before a run it wants to inspect. The registered is_oos is replaced as well, so these
 * runs need no backtest. The last tests cover cutting a peer series to the window of a context.
 */
#include "quarnet/factory/funnel/pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "quarnet/factory/funnel/stages.hpp"
#include "quarnet/py/errors.hpp"

namespace fn = quarnet::factory::funnel;
namespace data = quarnet::factory::data;
using namespace quarnet::factory::genome;
using quarnet::py::Json;

namespace {

// Hourly bars from time zero with closes 100, 101, 102 and so on, so a close tells which bar it
// came from.
data::Ohlcv bars(std::size_t n, bool with_time = true) {
  data::Ohlcv o;
  for (std::size_t i = 0; i < n; ++i) {
    const double c = 100.0 + static_cast<double>(i);
    o.open.push_back(c);
    o.high.push_back(c + 1);
    o.low.push_back(c - 1);
    o.close.push_back(c);
    o.volume.push_back(1.0);
  }
  if (with_time) {
    o.time.emplace();
    for (std::size_t i = 0; i < n; ++i) o.time->push_back(static_cast<int64_t>(i) * 3600'000'000'000LL);
  }
  return o;
}

// The entry condition is 0 > 1, which does not hold on any bar. The genome is mere input here;
// verdicts come from the recording stages.
GenomePtr never_trades() {
  return make_genome(make_compare(make_num(0.0), "GT", make_num(1.0)), "long", 1.5, 2.0, 10);
}

// Stages registered by these tests; each records the gates it saw.
struct Seen {
  std::vector<std::string> calls;
  // The throwing stage adds its gate here but no name to calls, so the two lists can differ in
  // length.
  std::vector<int64_t> min_trades;
};
Seen& seen() {
  // Built on first use, so it is ready whenever a stage or test asks for it.
  static Seen s;
  return s;
}

fn::StageFn recording(const std::string& name, bool pass, bool skip = false) {
  // The values are captured by copy because the registry keeps the function long after this call
  // has returned.
  return [name, pass, skip](const Genome&, fn::Context& ctx) {
    seen().calls.push_back(name);
    seen().min_trades.push_back(ctx.gates().min_trades);
    fn::StageResult r{.name = name, .passed = pass, .reason = pass ? "" : "why-" + name, .skipped = skip};
    // The metric is the position of the call, counted from 1, so a label's value shows which call
    // produced it.
    r.metrics = Json{{"m", static_cast<int>(seen().calls.size())}};
    return r;
  };
}

// Initialising this constant registers the stages before any test runs. The registry is global, so
// the replaced is_oos holds for the whole test program.
const bool kRegistered = [] {
  fn::register_stage("is_oos", recording("is_oos", true));
  fn::register_stage("t.pass", recording("t.pass", true));
  fn::register_stage("t.skip", recording("t.skip", true, true));
  fn::register_stage("t.fail", recording("t.fail", false));
  // Notes the gate before throwing, which proves that the override was in force when the error
  // left the stage.
  fn::register_stage("t.throw", [](const Genome&, fn::Context& ctx) -> fn::StageResult {
    seen().min_trades.push_back(ctx.gates().min_trades);
    throw std::runtime_error("boom");
  });
  return true;
}();

fn::FunnelConfig with_pipeline(Json pipeline) {
  fn::FunnelConfig cfg;
  cfg.pipeline = std::move(pipeline);
  return cfg;
}

std::vector<std::string> labels(const std::vector<fn::ResolvedStage>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs) out.push_back(r.label);
  return out;
}

}  // namespace

TEST(FunnelRecords, DefaultsAndIndependentInstances) {
  fn::Gates g;
  // The count has to be raised or lowered together with the gates themselves.
  EXPECT_EQ(fn::Gates::field_names().size(), 53u);
  EXPECT_EQ(g.min_trades, 30);
  EXPECT_EQ(g.wf_oos_pcts, (std::vector<int64_t>{20, 30}));
  EXPECT_EQ(g.wfm_max_dd_run, 35.0);
  fn::FunnelConfig a, b;
  EXPECT_EQ(a.is_fraction, 0.6);
  EXPECT_EQ(a.oos2_fraction, 0.2);
  a.gates.min_trades = 5;
  EXPECT_EQ(b.gates.min_trades, 30);
  // Each configuration gets its own store of peers per timeframe, so one does not see what another
  // has loaded.
  EXPECT_NE(a.peer_por_tf, b.peer_por_tf);
}

TEST(FunnelRecords, GateOverridesConvertAndIgnoreUnknownNames) {
  const fn::Gates g;
  // 12.0 is a whole number and becomes the integer 12, the integer 1 becomes 1.0 or true as the
  // gate requires, and the unknown name is dropped without an error.
  const auto o = g.with_overrides(Json{{"min_trades", 12.0}, {"bh_min_ratio", 1}, {"nope", 3}, {"cen_um_lado", 1}});
  EXPECT_EQ(o.min_trades, 12);
  EXPECT_EQ(o.bh_min_ratio, 1.0);
  EXPECT_TRUE(o.cen_um_lado);
  EXPECT_EQ(g.min_trades, 30);
  // 2.5 has no exact integer, so it is refused and not cut to 2.
  EXPECT_THROW(g.with_overrides(Json{{"min_trades", 2.5}}), quarnet::py::TypeError);
  EXPECT_THROW(g.with_overrides(Json{{"wf_mode", 3}}), quarnet::py::TypeError);
}

TEST(FunnelRecords, StatusSkippedAndRow) {
  fn::FunnelResult r;
  // Stages passed but some were skipped, which gives a status of its own. A failure outranks it,
  // as the change of approved below shows.
  r.stages = {{.name = "stability", .passed = true, .skipped = true},
              {.name = "stability", .passed = true, .skipped = true},
              {.name = "stress", .passed = true}};
  EXPECT_EQ(r.status(), "PULADO");
  auto row = r.as_row();
  // Repeated names are kept, one for each skipped stage.
  EXPECT_EQ(row["skipped"], "stability,stability");
  EXPECT_EQ(row.begin().key(), "status");
  r.approved = false;
  EXPECT_EQ(r.status(), "FALHOU");
  r.stages.clear();
  r.approved = true;
  EXPECT_EQ(r.status(), "APROVADO");
  EXPECT_EQ(r.as_row()["skipped"], "");
  // Metrics are laid over the row's own columns, so a metric with the same name wins.
  r.metrics = Json{{"status", "from-metric"}};
  EXPECT_EQ(r.as_row()["status"], "from-metric");
}

TEST(FunnelRegistry, OrderAndRemovedStages) {
  const auto names = fn::registered_stages();
  const std::vector<std::string> builtin = {"is_oos",     "oos2",     "look_ahead", "pendente_legal", "stability",
                                            "mc_shuffle", "mc_jitter", "whatif",    "stress",         "benchmark",
                                            "multi_tf",   "cross_market", "walk_forward"};
  // Guards the range below, which takes 13 names from the start of the list.
  ASSERT_GE(names.size(), builtin.size());
  // The built-in stages come first and in this order, which is also the run order when no pipeline
  // is given. Stages registered later follow them.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 13), builtin);
  // These tests register is_oos once more: it is listed twice, and the run uses the newer function
  // (a recording stand-in, so that these tests see every call without running a backtest).
  EXPECT_EQ(std::count(names.begin(), names.end(), "is_oos"), 2);
  auto cfg = with_pipeline(Json::array({{{"key", "is_oos"}}}));
  seen() = {};
  EXPECT_TRUE(fn::run_funnel(*never_trades(), bars(20), &cfg).approved);
  EXPECT_EQ(seen().calls, (std::vector<std::string>{"is_oos"}));
  // Recognises a stage that no longer exists, with or without the number of a repeat. The name
  // must match exactly: other case, a leading space or a missing name before the # does not count.
  for (const char* yes : {"deflated", "deflated#2"}) EXPECT_TRUE(fn::etapa_que_saiu(yes)) << yes;
  for (const char* no : {"is_oos", "stability#2", "Deflated", " deflated", "#deflated", ""}) {
    EXPECT_FALSE(fn::etapa_que_saiu(no)) << no;
  }
}

TEST(FunnelWindows, CutPoints) {
  struct Case {
    int64_t n;
    double is, oos2;
    int64_t is_cut, oos2_cut;
  };
  // With 1000 bars, 0.6 and 0.2 cut at 600 and 800, and a last share of 0 puts the second cut at
  // the end. The second cut stays at least one past the first, hence 700 and 701. A share of 1.5
  // is held to 8 of 10 bars, and a negative one to 1. For a single bar the second cut is 2, beyond
  // the data, so a user of the cuts must limit them to n.
  const std::vector<Case> cases = {{1000, 0.6, 0.2, 600, 800}, {1000, 0.6, 0, 600, 1000}, {1000, 0.7, 0.3, 700, 701},
                                   {10, 0.6, 0.2, 6, 8},       {3, 0.6, 0.2, 1, 2},        {2, 0.6, 0.2, 1, 2},
                                   {1, 0.6, 0.2, 1, 2},        {10, 1.5, 0.0, 8, 10},      {10, -1.0, 0.0, 1, 10}};
  for (const auto& c : cases) {
    EXPECT_EQ(fn::cortes(c.n, c.is, c.oos2), std::make_pair(c.is_cut, c.oos2_cut)) << c.n << " " << c.is << " " << c.oos2;
  }
}

TEST(FunnelWindows, SplitCachesAreViewsOfTheWindows) {
  const auto o = bars(10);
  auto s = fn::split_cache3(o, 0.6, 0.2);
  EXPECT_EQ(s.full->n, 10u);
  EXPECT_EQ(s.is->n, 6u);
  EXPECT_EQ(s.oos->n, 2u);
  ASSERT_TRUE(s.oos2);
  EXPECT_EQ(s.oos2->n, 2u);
  // The windows point into the columns of o, so o must outlive the caches.
  EXPECT_EQ(s.oos->c.data(), o.close.data() + 6);  // no copy
  EXPECT_FALSE(fn::split_cache3(o, 0.6, 0.0).oos2);
  const auto one = bars(1);
  auto s1 = fn::split_cache3(one, 0.6, 0.2);
  // The single bar goes to the first window; the second is empty and the third is absent.
  EXPECT_EQ(s1.oos->n, 0u);
  EXPECT_FALSE(s1.oos2);
  // The temporary bars live until the end of the statement, which is long enough to read the size
  // of the view. With two windows a share of 1.0 still leaves one bar for the second, and 0.0
  // leaves one for the first.
  EXPECT_EQ(fn::split_cache(bars(10), 1.0).is->n, 9u);
  EXPECT_EQ(fn::split_cache(bars(10), 0.0).is->n, 1u);
  EXPECT_EQ(fn::split_cache(one, 0.5).oos->n, 0u);
}

TEST(FunnelRun, ResolvedStagesOrderLabelsAndParams) {
  // is_oos moves to the front wherever the pipeline lists it, and the second use of a key gets #2
  // so that its metrics keep a label of their own.
  EXPECT_EQ(labels(fn::resolved_stages(with_pipeline(Json::array({{{"key", "t.pass"}}, {{"key", "is_oos"}}, {{"key", "t.pass"}}})))),
            (std::vector<std::string>{"is_oos", "t.pass", "t.pass#2"}));
  EXPECT_EQ(labels(fn::resolved_stages(with_pipeline(Json::array({{{"key", "t.fail"}}, {{"key", "is_oos"}}, {{"key", "is_oos"}}})))),
            (std::vector<std::string>{"is_oos", "is_oos#2", "t.fail"}));
  // An unknown key and an entry without a key are dropped, and is_oos is added even though it was
  // not listed.
  EXPECT_EQ(labels(fn::resolved_stages(with_pipeline(Json::array({{{"key", "gone"}}, {{"nokey", 1}}})))),
            (std::vector<std::string>{"is_oos"}));
  const auto rs = fn::resolved_stages(
      with_pipeline(Json::array({{{"key", "t.pass"}, {"params", {{"min_trades", 3}, {"not_a_gate", 1}}}}})));
  // The added is_oos comes first, so the listed stage is at index 1. Of its parameters just the
  // names of gates remain.
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[1].params, (Json{{"min_trades", 3}}));

  fn::FunnelConfig enabled;
  // An enabled list is a filter on the registry: the result follows registry order, not list
  // order, and is_oos is not added.
  enabled.enabled = {"t.pass", "benchmark"};
  EXPECT_EQ(labels(fn::resolved_stages(enabled)), (std::vector<std::string>{"benchmark", "t.pass"}));
}

TEST(FunnelRun, StopsAtFirstFailureAndCollectsMetricsUnderLabels) {
  const auto o = bars(50);
  const auto g = never_trades();
  // The override of 7 belongs to the first t.pass alone, and the last t.pass stands behind the
  // failing stage to show that it is not reached.
  auto cfg = with_pipeline(Json::array({{{"key", "t.pass"}, {"params", {{"min_trades", 7}}}},
                                        {{"key", "t.skip"}},
                                        {{"key", "t.pass"}},
                                        {{"key", "t.fail"}},
                                        {{"key", "t.pass"}}}));
  seen() = {};
  const auto r = fn::run_funnel(*g, o, &cfg);
  EXPECT_FALSE(r.approved);
  EXPECT_EQ(r.failed_at, "t.fail");
  EXPECT_EQ(r.reason, "why-t.fail");
  EXPECT_EQ(r.stages.size(), 5u);
  EXPECT_EQ(seen().calls, (std::vector<std::string>{"is_oos", "t.pass", "t.skip", "t.pass", "t.fail"}));
  // The gate is 7 for one stage and back at 30 for the next, including the second t.pass.
  EXPECT_EQ(seen().min_trades, (std::vector<int64_t>{30, 7, 30, 30, 30}));
  // Call 1 is is_oos, 2 the first t.pass, 3 t.skip and 4 the repeated t.pass, which writes under
  // its own label.
  EXPECT_EQ(r.metrics["t.pass#2.m"], 4);
  EXPECT_EQ(r.metrics["t.skip.m"], 3);
  EXPECT_EQ(r.status(), "FALHOU");
  // Overrides do not reach the caller's configuration.
  EXPECT_EQ(cfg.gates.min_trades, 30);
}

TEST(FunnelRun, AllStagesPassAndEveryRegisteredStageRunsWithoutAPipeline) {
  const auto o = bars(50);
  const auto g = never_trades();
  auto cfg = with_pipeline(Json::array({{{"key", "t.pass"}}, {{"key", "t.skip"}}}));
  seen() = {};
  const auto r = fn::run_funnel(*g, o, &cfg);
  EXPECT_TRUE(r.approved);
  EXPECT_FALSE(r.failed_at.has_value());
  EXPECT_EQ(r.reason, "");
  EXPECT_EQ(r.stages.size(), 3u);
  EXPECT_EQ(r.metrics, (Json{{"is_oos.m", 1}, {"t.pass.m", 2}, {"t.skip.m", 3}}));
  // The run is approved, but the skipped stage still shows in the status.
  EXPECT_EQ(r.status(), "PULADO");

  // Neither a pipeline nor enabled stages: every registered stage once, in registry order, without
  // overrides.
  const auto all = fn::resolved_stages(fn::FunnelConfig{});
  // The labels are the plain registered names, so is_oos, registered twice, has no #2 here, unlike
  // a repeat in a pipeline. The stages are resolved and not run, because the registry also holds
  // the throwing one.
  EXPECT_EQ(labels(all), fn::registered_stages());
  for (const auto& s : all) EXPECT_TRUE(s.params.empty()) << s.label;
}

TEST(FunnelRun, GatesComeBackWhenAStageThrows) {
  const auto o = bars(20);
  const auto g = never_trades();
  fn::FunnelConfig cfg;
  auto ctx = fn::make_context(*g, o, cfg);
  seen() = {};
  const auto& registry = fn::registry();
  // The stage is taken from the registry and run directly, so the context can be examined after
  // the error.
  const auto thrower = std::find_if(registry.begin(), registry.end(), [](const auto& s) { return s.name == "t.throw"; });
  ASSERT_NE(thrower, registry.end());
  EXPECT_THROW(fn::run_stage(*g, ctx, thrower->fn, Json{{"min_trades", 1}}, cfg), std::runtime_error);
  EXPECT_EQ(seen().min_trades, (std::vector<int64_t>{1}));
  // Compares addresses: the context must refer to the configuration's own gates again, not to an
  // equal copy.
  EXPECT_EQ(&ctx.gates(), &cfg.gates);
}

TEST(FunnelRun, ContextsFromOneConfigurationDrawTheSameFirstValues) {
  const auto o = bars(20);
  const auto g = never_trades();
  fn::FunnelConfig cfg;
  cfg.seed = 9;
  auto a = fn::make_context(*g, o, cfg);
  auto b = fn::make_context(*g, o, cfg);
  EXPECT_EQ(a.rng.random(), b.rng.random());
  EXPECT_EQ(a.shared.count("ohlcv"), 1u);
  // The context keeps a pointer, so the configuration has to outlive it.
  EXPECT_EQ(a.cfg, &cfg);
  cfg.seed = -1;  // numpy's default_rng refuses a negative seed
  EXPECT_THROW(fn::make_context(*g, o, cfg), quarnet::py::ValueError);
}

TEST(FunnelPeer, CutToTheWindowSpan) {
  auto peer = std::make_shared<data::Ohlcv>(bars(10));  // times 0h .. 9h
  const auto hours = [](std::vector<int64_t> h) {
    std::vector<int64_t> t;
    for (auto x : h) t.push_back(x * 3600'000'000'000LL);
    return t;
  };
  struct Case {
    const char* what;
    std::vector<int64_t> window;
    std::size_t first, count;
  };
  // The cut begins at the last bar at or before the window's start and ends at the last bar at or
  // before its end. From 3h + 1 ns to 5h - 1 ns that is bars 3 and 4. The window 3, 5, 4 shows
  // that its smallest and largest times count, not the first and last. A window wholly outside
  // still gives one bar, the nearest end of the peer.
  const std::vector<Case> cases = {
      {"inside, exact ends", hours({3, 5, 4}), 3, 3},
      {"between bars", hours({3, 4}) , 3, 2},
      {"ends between bars", {3 * 3600'000'000'000LL + 1, 5 * 3600'000'000'000LL - 1}, 3, 2},
      {"starts before the peer", hours({-5, 2}), 0, 3},
      {"entirely before", hours({-5, -2}), 0, 1},
      {"after the end", hours({20, 30}), 9, 1},
  };
  for (const auto& c : cases) {
    const auto cut = fn::vizinho_recortado(peer, std::span<const int64_t>(c.window));
    ASSERT_TRUE(cut) << c.what;
    ASSERT_EQ(cut->close.size(), c.count) << c.what;
    EXPECT_EQ(cut->close.front(), peer->close[c.first]) << c.what;
    EXPECT_EQ(cut->time->size(), c.count);
    // The cut leaves the open column out, so code that reads a peer must not rely on it.
    EXPECT_TRUE(cut->open.empty());
  }
  // Whole peer back: no window, empty window, unordered or missing peer times.
  EXPECT_EQ(fn::vizinho_recortado(peer, std::nullopt), peer);
  const std::vector<int64_t> none;
  EXPECT_EQ(fn::vizinho_recortado(peer, std::span<const int64_t>(none)), peer);
  auto unordered = std::make_shared<data::Ohlcv>(bars(3));
  (*unordered->time)[1] = 99;
  (*unordered->time)[2] = 5;
  const auto w = hours({0, 1});
  EXPECT_EQ(fn::vizinho_recortado(unordered, std::span<const int64_t>(w)), unordered);
  EXPECT_EQ(fn::vizinho_recortado(nullptr, std::span<const int64_t>(w)), nullptr);
  auto missing = std::make_shared<data::Ohlcv>(bars(3));
  (*missing->time)[1] = quarnet::py::NaT;
  EXPECT_EQ(fn::vizinho_recortado(missing, std::span<const int64_t>(w)), missing);
  const std::vector<int64_t> with_missing = {0, quarnet::py::NaT};
  // A missing time in the window leaves its span unknown, so the peer stays whole.
  EXPECT_EQ(fn::vizinho_recortado(peer, std::span<const int64_t>(with_missing)), peer);
  // Equal neighbouring times are in order; the cut ends at the last bar at or before the end.
  auto repeated = std::make_shared<data::Ohlcv>(bars(4));
  (*repeated->time)[2] = (*repeated->time)[1];
  const auto cut = fn::vizinho_recortado(repeated, std::span<const int64_t>(w));
  ASSERT_NE(cut, repeated);
  // The times are 0h, 1h, 1h and 3h, and the window ends at 1h. Both bars at 1h are kept, giving
  // closes 100, 101 and 102.
  EXPECT_EQ(cut->close, (std::vector<double>{100, 101, 102}));
  // A peer without a high column: the cut has none either.
  auto no_high = std::make_shared<data::Ohlcv>(bars(3));
  no_high->high.clear();
  const auto cut2 = fn::vizinho_recortado(no_high, std::span<const int64_t>(w));
  EXPECT_TRUE(cut2->high.empty());
  EXPECT_EQ(cut2->low.size(), 2u);
}

TEST(FunnelPeer, WindowPeerIsCutOncePerContext) {
  const auto o = bars(6);
  const auto g = never_trades();
  fn::FunnelConfig cfg;
  auto ctx = fn::make_context(*g, o, cfg);
  // The null answer is stored in the context as well, so the absence of a peer is also worked out
  // once.
  EXPECT_EQ(fn::vizinho_da_esteira(ctx), nullptr);
  EXPECT_EQ(ctx.shared.count("vizinho_janela"), 1u);
  cfg.peer_ohlcv = std::make_shared<data::Ohlcv>(bars(20));
  // The first context has already remembered that there is no peer, so the new one needs a fresh
  // context.
  auto ctx2 = fn::make_context(*g, o, cfg);
  const auto first = fn::vizinho_da_esteira(ctx2);
  ASSERT_TRUE(first);
  // The window runs from 0h to 5h, so 6 of the peer's 20 bars remain.
  EXPECT_EQ(first->close.size(), 6u);
  EXPECT_EQ(fn::vizinho_da_esteira(ctx2), first);
}
