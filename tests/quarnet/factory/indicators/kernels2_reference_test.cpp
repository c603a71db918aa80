// Every kernel against numpy/pandas values of the same definitions (tests/fixtures/kernels/k2_gen.py).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "quarnet/factory/indicators/kernels/adaptive.hpp"
#include "quarnet/factory/indicators/kernels/bands.hpp"
#include "quarnet/factory/indicators/kernels/candles.hpp"
#include "quarnet/factory/indicators/kernels/momentum.hpp"
#include "quarnet/factory/indicators/kernels/oscillators.hpp"
#include "quarnet/factory/indicators/kernels/rangepos.hpp"
#include "quarnet/factory/indicators/kernels/trend.hpp"
#include "quarnet/factory/indicators/kernels/volume.hpp"
#include "quarnet/py/json.hpp"
#include "support/testing.hpp"
#include "kernels2_support.hpp"

namespace quarnet::factory::indicators::kernels {
namespace {

using k2test::series_near;

// JSON has no NaN, so the fixture writes a missing value as null, and it becomes k2test::N here.
// Positions are kept: [1, null, 3] gives {1, N, 3}, so index i is still bar i. Inputs and expected
// values both pass through this function, so a missing bar has the same form on either side of a
// comparison.
std::vector<double> decode(const py::Json& a) {
  std::vector<double> v;
  v.reserve(a.size());
  for (const auto& x : a) v.push_back(x.is_null() ? k2test::N : x.get<double>());
  return v;
}

// Holds the parsed fixture for the whole test program. The input columns are decoded once, in the
// constructor, so tests can keep references to them. Expected results stay as JSON, and series()
// and line() decode a fresh vector on each call.
struct Reference {
  std::map<std::string, std::vector<double>> in;
  py::Json doc;
  Reference() {
    doc = py::Json::parse(quarnet::testing::read_text(quarnet::testing::fixture("kernels/k2_reference.json")));
    for (auto it = doc["inputs"].begin(); it != doc["inputs"].end(); ++it) in[it.key()] = decode(it.value());
  }
  std::vector<double> series(const std::string& k) const { return decode(doc["series"].at(k)); }
  // Expected values of multi-line kernels are nested two deep: first the case name, then the name
  // of the line within that result.
  std::vector<double> line(const std::string& k, const std::string& key) const {
    return decode(doc["lines"].at(k).at(key));
  }
};

// The function-local static is built on the first call, so the file is read and parsed once
// however many tests use it. The object lives until the program ends, which is why the tests may
// hold plain references into it. If the constructor throws, nothing is stored and the next call
// tries again.
const Reference& ref() {
  static const Reference r;
  return r;
}

using One = std::function<Series(const Reference&)>;

TEST(Kernels2Reference, SingleLineKernels) {
  const auto& o = ref().in.at("open");
  const auto& h = ref().in.at("high");
  const auto& l = ref().in.at("low");
  const auto& c = ref().in.at("close");
  const auto& v = ref().in.at("volume");
  // These two columns feed the _nan cases. Such a case swaps in one of them and leaves its other
  // inputs as the ordinary columns, so the series reaching the kernel can disagree about which
  // bars are present.
  const auto& cn = ref().in.at("close_nan");
  const auto& hn = ref().in.at("high_nan");
  // Each name is the lookup key into the expected series as well as the failure label. The numbers
  // in it are never parsed, so the name and the arguments in the lambda have to be changed
  // together: "cci_200" is checked against whatever period the lambda passes, here 200. The
  // lambdas capture the columns by reference and run before this test returns.
  const std::vector<std::pair<std::string, std::function<Series()>>> table = {
      {"rsi_14", [&] { return rsi(c, 14); }},
      {"rsi_nan_5", [&] { return rsi(cn, 5); }},
      {"adx_14", [&] { return adx(h, l, c, 14); }},
      {"macd_hist_12", [&] { return macd_hist(c, 12); }},
      {"demarker_14", [&] { return demarker(h, l, 14); }},
      {"mfi_14", [&] { return mfi(h, l, c, v, 14); }},
      {"roc_10", [&] { return roc(c, 10); }},
      {"roc_nan_3", [&] { return roc(cn, 3); }},
      {"trix_15", [&] { return trix(c, 15); }},
      {"rvi_10", [&] { return rvi(o, h, l, c, 10); }},
      {"ao", [&] { return ao(h, l); }},
      {"ac", [&] { return ac(h, l); }},
      {"bulls_13", [&] { return bulls(h, c, 13); }},
      {"bears_13", [&] { return bears(l, c, 13); }},
      {"ultosc_7_14_28", [&] { return ultosc(h, l, c, 7, 14, 28); }},
      {"dpo_20", [&] { return dpo(c, 20); }},
      {"crsi_3_2_100", [&] { return crsi(c, 3, 2, 100); }},
      {"crsi_nan_3_2_20", [&] { return crsi(cn, 3, 2, 20); }},
      {"kama_10_2_30", [&] { return kama(c, 10, 2, 30); }},
      {"sar_002_02", [&] { return sar(h, l, 0.02, 0.2); }},
      {"sar_005_03", [&] { return sar(h, l, 0.05, 0.3); }},
      {"vidya_14_9", [&] { return vidya(c, 14, 9); }},
      {"bb_pos_20", [&] { return bb_pos(c, 20); }},
      {"bb_pos_nan_20", [&] { return bb_pos(cn, 20); }},
      {"mfv", [&] { return mfv(h, l, c, v); }},
      {"obv", [&] { return obv(c, v); }},
      {"ad", [&] { return ad(h, l, c, v); }},
      {"force_13", [&] { return force(c, v, 13); }},
      {"cmf_20", [&] { return cmf(h, l, c, v, 20); }},
      {"chaikin_osc_3_10", [&] { return chaikin_osc(h, l, c, v, 3, 10); }},
      {"vwap_20", [&] { return vwap(h, l, c, v, 20); }},
      {"stoch_k_14", [&] { return stoch_k(h, l, c, 14); }},
      {"stoch_k_nan_14", [&] { return stoch_k(hn, l, c, 14); }},
      {"wpr_14", [&] { return wpr(h, l, c, 14); }},
      {"stochrsi_14_14_3", [&] { return stochrsi(c, 14, 14, 3); }},
      {"cci_20", [&] { return cci(h, l, c, 20); }},
      {"cci_nan_20", [&] { return cci(hn, l, c, 20); }},
      {"cci_200", [&] { return cci(h, l, c, 200); }},
      {"cci_nan_150", [&] { return cci(hn, l, c, 150); }},
      {"adx_nan_14", [&] { return adx(hn, l, c, 14); }},
      {"mfi_nan_14", [&] { return mfi(hn, l, c, v, 14); }},
      {"kama_nan_10_2_30", [&] { return kama(cn, 10, 2, 30); }},
      {"vidya_nan_14_9", [&] { return vidya(cn, 14, 9); }},
      {"ultosc_nan_7_14_28", [&] { return ultosc(hn, l, c, 7, 14, 28); }},
      {"cmf_nan_20", [&] { return cmf(hn, l, c, v, 20); }},
      {"vwap_nan_20", [&] { return vwap(hn, l, c, v, 20); }},
      {"stochrsi_nan_14_14_3", [&] { return stochrsi(cn, 14, 14, 3); }},
      {"trix_nan_15", [&] { return trix(cn, 15); }},
      {"dpo_nan_20", [&] { return dpo(cn, 20); }},
  };
  // The kernel runs here, not when the table is built. EXPECT keeps the loop going after a
  // mismatch, so one run reports every row that differs.
  for (const auto& [name, fn] : table) EXPECT_TRUE(series_near(fn(), ref().series(name))) << name;
  // Candle names come from kCandles instead of the table, so a name added there needs a matching
  // "candle_" entry in the fixture. The tolerance passed is 0.0, not the default the rows above
  // use.
  for (auto name : kCandles) {
    const std::string key = "candle_" + std::string(name);
    EXPECT_TRUE(series_near(candle(name, o, h, l, c), ref().series(key), 0.0)) << key;
  }
}

// Works for any result type that has a static keys list and a lines() method giving pointers in
// the same order. The two are paired by index alone, so a type listing its keys in another order
// than its lines would be compared against the wrong reference series.
template <class Lines>
void expect_lines(const Lines& got, const std::string& name, double tol = 1e-9) {
  // The callers pass temporaries. A temporary lives until the end of the full call expression, so
  // the result outlasts every use of these pointers.
  const auto ptrs = got.lines();
  for (std::size_t i = 0; i < Lines::keys.size(); ++i) {
    const std::string key(Lines::keys[i]);
    EXPECT_TRUE(series_near(*ptrs[i], ref().line(name, key), tol)) << name << "." << key;
  }
}

TEST(Kernels2Reference, MultiLineKernels) {
  const auto& o = ref().in.at("open");
  const auto& h = ref().in.at("high");
  const auto& l = ref().in.at("low");
  const auto& c = ref().in.at("close");
  const auto& hn = ref().in.at("high_nan");
  expect_lines(ppo(c, 12, 26, 9), "ppo_12_26_9");
  expect_lines(vortex(h, l, c, 14), "vortex_14");
  expect_lines(vortex(hn, l, c, 14), "vortex_nan_14");
  // Aroon and fractals are compared with tolerance 0.0; the other results in this test use the
  // 1e-9 default of expect_lines.
  expect_lines(aroon(h, l, 25), "aroon_25", 0.0);
  expect_lines(aroon(hn, l, 10), "aroon_nan_10", 0.0);
  expect_lines(ichimoku(h, l, c, 9, 26, 52), "ichimoku_9_26_52");
  expect_lines(supertrend(h, l, c, 10, 3.0), "supertrend_10_3");
  const auto& cn = ref().in.at("close_nan");
  expect_lines(supertrend(hn, l, c, 10, 3.0), "supertrend_nan_10_3");
  expect_lines(ichimoku(hn, l, c, 9, 26, 52), "ichimoku_nan_9_26_52");
  expect_lines(bb(cn, 20, 2.0), "bb_nan_20_2");
  // Here the gaps are in the close only, while high and low are complete. The supertrend,
  // ichimoku, vortex, aroon and heiken _nan cases have them in the high instead.
  expect_lines(keltner(h, l, cn, 20, 2.0, 10), "keltner_nan_20_2_10");
  expect_lines(heiken(o, hn, l, c), "heiken_nan");
  expect_lines(bb(c, 20, 2.0), "bb_20_2");
  expect_lines(donchian(h, l, 20), "donchian_20");
  expect_lines(pchannel(h, l, 20), "pchannel_20");
  expect_lines(keltner(h, l, c, 20, 2.0, 10), "keltner_20_2_10");
  expect_lines(envelopes(c, 20, 1.0), "envelopes_20_1");
  expect_lines(heiken(o, h, l, c), "heiken");
  expect_lines(fractals(h, l), "fractals", 0.0);
}

}  // namespace
}  // namespace quarnet::factory::indicators::kernels

namespace quarnet::factory::indicators::kernels {
namespace {

// Small edge-case series (missing values in every column, flat, short, zero-range and zero-volume
// bars, a single bar): every kernel against the same definitions in numpy/pandas.
struct EdgeIn {
  // The order of the fields matters: the test fills this struct by position, and since all five
  // have the same type, a swap would still compile and feed kernels the wrong columns.
  std::vector<double> o, h, l, c, v;
};

// Copies each line into a map under its key, so the values outlive the temporary result they came
// from. It also gives the different result types one common type, which lets a single table hold
// all their kernels.
template <class Lines>
std::map<std::string, std::vector<double>> as_map(const Lines& r) {
  std::map<std::string, std::vector<double>> m;
  const auto ptrs = r.lines();
  for (std::size_t i = 0; i < Lines::keys.size(); ++i) m[std::string(Lines::keys[i])] = *ptrs[i];
  return m;
}

// The fixture drives this test. Its rows choose the kernel and the parameters, and the two tables
// only translate a kernel name into a call, so a table entry that no row names is never run.
TEST(Kernels2Reference, EdgeSets) {
  using P = std::vector<double>;
  // Parameters arrive as doubles because one row can mix periods and factors. For supertrend with
  // {10, 3.0}, I(p, 0) gives the period 10 while p.at(1) passes 3.0 on unconverted. A row with too
  // few parameters makes at() throw, which fails the test instead of reading past the end.
  auto I = [](const P& p, std::size_t i) { return static_cast<Period>(p.at(i)); };
  const std::map<std::string, std::function<Series(const EdgeIn&, const P&)>> one = {
      {"rsi", [&](const EdgeIn& s, const P& p) { return rsi(s.c, I(p, 0)); }},
      {"adx", [&](const EdgeIn& s, const P& p) { return adx(s.h, s.l, s.c, I(p, 0)); }},
      {"macd_hist", [&](const EdgeIn& s, const P& p) { return macd_hist(s.c, I(p, 0)); }},
      {"demarker", [&](const EdgeIn& s, const P& p) { return demarker(s.h, s.l, I(p, 0)); }},
      {"mfi", [&](const EdgeIn& s, const P& p) { return mfi(s.h, s.l, s.c, s.v, I(p, 0)); }},
      {"roc", [&](const EdgeIn& s, const P& p) { return roc(s.c, I(p, 0)); }},
      {"trix", [&](const EdgeIn& s, const P& p) { return trix(s.c, I(p, 0)); }},
      {"rvi", [&](const EdgeIn& s, const P& p) { return rvi(s.o, s.h, s.l, s.c, I(p, 0)); }},
      {"ao", [&](const EdgeIn& s, const P&) { return ao(s.h, s.l); }},
      {"ac", [&](const EdgeIn& s, const P&) { return ac(s.h, s.l); }},
      {"bulls", [&](const EdgeIn& s, const P& p) { return bulls(s.h, s.c, I(p, 0)); }},
      {"bears", [&](const EdgeIn& s, const P& p) { return bears(s.l, s.c, I(p, 0)); }},
      {"ultosc", [&](const EdgeIn& s, const P& p) { return ultosc(s.h, s.l, s.c, I(p, 0), I(p, 1), I(p, 2)); }},
      {"dpo", [&](const EdgeIn& s, const P& p) { return dpo(s.c, I(p, 0)); }},
      {"crsi", [&](const EdgeIn& s, const P& p) { return crsi(s.c, I(p, 0), I(p, 1), I(p, 2)); }},
      {"kama", [&](const EdgeIn& s, const P& p) { return kama(s.c, I(p, 0), I(p, 1), I(p, 2)); }},
      {"vidya", [&](const EdgeIn& s, const P& p) { return vidya(s.c, I(p, 0), I(p, 1)); }},
      {"stoch_k", [&](const EdgeIn& s, const P& p) { return stoch_k(s.h, s.l, s.c, I(p, 0)); }},
      {"wpr", [&](const EdgeIn& s, const P& p) { return wpr(s.h, s.l, s.c, I(p, 0)); }},
      {"stochrsi", [&](const EdgeIn& s, const P& p) { return stochrsi(s.c, I(p, 0), I(p, 1), I(p, 2)); }},
      {"cci", [&](const EdgeIn& s, const P& p) { return cci(s.h, s.l, s.c, I(p, 0)); }},
      {"bb_pos", [&](const EdgeIn& s, const P& p) { return bb_pos(s.c, I(p, 0)); }},
      {"mfv", [&](const EdgeIn& s, const P&) { return mfv(s.h, s.l, s.c, s.v); }},
      {"obv", [&](const EdgeIn& s, const P&) { return obv(s.c, s.v); }},
      {"ad", [&](const EdgeIn& s, const P&) { return ad(s.h, s.l, s.c, s.v); }},
      {"force", [&](const EdgeIn& s, const P& p) { return force(s.c, s.v, I(p, 0)); }},
      {"cmf", [&](const EdgeIn& s, const P& p) { return cmf(s.h, s.l, s.c, s.v, I(p, 0)); }},
      {"chaikin_osc", [&](const EdgeIn& s, const P& p) { return chaikin_osc(s.h, s.l, s.c, s.v, I(p, 0), I(p, 1)); }},
      {"vwap", [&](const EdgeIn& s, const P& p) { return vwap(s.h, s.l, s.c, s.v, I(p, 0)); }},
  };
  using M = std::map<std::string, std::vector<double>>;
  // The position of a factor differs from kernel to kernel: in keltner it sits at index 1, between
  // two periods, so the second period is read from index 2.
  const std::map<std::string, std::function<M(const EdgeIn&, const P&)>> many = {
      {"ppo", [&](const EdgeIn& s, const P& p) { return as_map(ppo(s.c, I(p, 0), I(p, 1), I(p, 2))); }},
      {"vortex", [&](const EdgeIn& s, const P& p) { return as_map(vortex(s.h, s.l, s.c, I(p, 0))); }},
      {"aroon", [&](const EdgeIn& s, const P& p) { return as_map(aroon(s.h, s.l, I(p, 0))); }},
      {"ichimoku",
       [&](const EdgeIn& s, const P& p) { return as_map(ichimoku(s.h, s.l, s.c, I(p, 0), I(p, 1), I(p, 2))); }},
      {"supertrend", [&](const EdgeIn& s, const P& p) { return as_map(supertrend(s.h, s.l, s.c, I(p, 0), p.at(1))); }},
      {"bb", [&](const EdgeIn& s, const P& p) { return as_map(bb(s.c, I(p, 0), p.at(1))); }},
      {"donchian", [&](const EdgeIn& s, const P& p) { return as_map(donchian(s.h, s.l, I(p, 0))); }},
      {"pchannel", [&](const EdgeIn& s, const P& p) { return as_map(pchannel(s.h, s.l, I(p, 0))); }},
      {"keltner",
       [&](const EdgeIn& s, const P& p) { return as_map(keltner(s.h, s.l, s.c, I(p, 0), p.at(1), I(p, 2))); }},
      {"envelopes", [&](const EdgeIn& s, const P& p) { return as_map(envelopes(s.c, I(p, 0), p.at(1))); }},
      {"heiken", [&](const EdgeIn& s, const P&) { return as_map(heiken(s.o, s.h, s.l, s.c)); }},
      {"fractals", [&](const EdgeIn& s, const P&) { return as_map(fractals(s.h, s.l)); }},
  };
  const auto& edge = ref().doc.at("edge");
  // With no sets the loops below would run zero times and the test would pass without checking
  // anything.
  ASSERT_FALSE(edge.empty());
  for (auto it = edge.begin(); it != edge.end(); ++it) {
    const auto& set = it.value();
    const auto& in = set.at("inputs");
    const EdgeIn s{decode(in.at("open")), decode(in.at("high")), decode(in.at("low")), decode(in.at("close")),
                   decode(in.at("volume"))};
    for (const auto& row : set.at("series")) {
      const std::string k = row.at("kernel").get<std::string>();
      const P p = row.at("params").get<P>();
      const std::string label = it.key() + "/" + k;
      Series got;
      // rfind with start position 0 can match only at the very beginning, so this is a prefix
      // test. The prefix has 7 characters, and substr(7) leaves the bare candle name. Candle rows
      // ignore their parameters.
      if (k.rfind("candle_", 0) == 0)
        got = candle(k.substr(7), s.o, s.h, s.l, s.c);
      else if (one.count(k))
        got = one.at(k)(s, p);
      else
        ADD_FAILURE() << "no kernel for " << label;
      // This also runs after an unknown kernel name, because ADD_FAILURE does not leave the loop.
      // In that case got is still empty, and the test has already been marked as failed.
      EXPECT_TRUE(series_near(got, decode(row.at("values")))) << label;
    }
    for (const auto& row : set.at("lines")) {
      const std::string k = row.at("kernel").get<std::string>();
      const std::string label = it.key() + "/" + k;
      // A fatal check, unlike the one for single series: it leaves the test at once, so the
      // remaining rows and sets are not run. It comes before many.at(k), which would throw for an
      // unknown name.
      ASSERT_TRUE(many.count(k)) << label;
      const M got = many.at(k)(s, row.at("params").get<P>());
      const auto& want = row.at("values");
      // The loop below visits only the expected keys, so on its own it would miss an extra line in
      // the result. Equal sizes, together with every expected key being found, mean that both
      // sides have exactly the same keys.
      ASSERT_EQ(got.size(), want.size()) << label;
      for (auto w = want.begin(); w != want.end(); ++w) {
        // Must come before got.at() in the next line, so that a missing line is reported by name
        // and not as an exception.
        ASSERT_TRUE(got.count(w.key())) << label << "." << w.key();
        EXPECT_TRUE(series_near(got.at(w.key()), decode(w.value()))) << label << "." << w.key();
      }
    }
  }
}

}  // namespace
}  // namespace quarnet::factory::indicators::kernels
