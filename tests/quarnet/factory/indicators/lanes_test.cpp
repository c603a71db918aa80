// Lane groups against the scalar kernels, bit for bit: every lane of every group size (one series
// up to more than two passes of the widest lanes), every tail length, on the kernel fixtures' series
// (gaps of NaN, runs of equal values) and on series with infinities and a missing start. And the
// batch's requests computed ahead in lanes give the values and memo entries get() gives.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kernels1_support.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/factory/indicators/kernels/lanes.hpp"
#include "quarnet/factory/indicators/kernels/oscillators.hpp"
#include "quarnet/factory/indicators/kernels/primitives.hpp"
#include "quarnet/factory/indicators/kernels/rangepos.hpp"
#include "quarnet/factory/indicators/kernels/momentum.hpp"
#include "quarnet/factory/indicators/kernels/volatility.hpp"
#include "quarnet/factory/indicators/kernels/volume.hpp"

namespace k = quarnet::factory::indicators::kernels;
namespace lanes = quarnet::factory::indicators::kernels::lanes;
namespace ind = quarnet::factory::indicators;
namespace g = quarnet::factory::genome;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The fixtures' series, and a few made to reach the chains' other branches.
const std::vector<std::vector<double>>& inputs() {
  static const std::vector<std::vector<double>> all = [] {
    std::vector<std::vector<double>> v;
    std::vector<std::string> seen;
    for (const auto& c : quarnet::k1test::load_reference("k1_reference.txt"))
      for (const auto& x : c.inputs)
        if (x.size() >= 2 && (v.empty() || v.back() != x)) {
          bool dup = false;
          for (const auto& y : v) dup = dup || (y.size() == x.size() && std::equal(y.begin(), y.end(), x.begin(), [](double a, double b) {
                                                  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
                                                }));
          if (!dup) v.push_back(x);
        }
    std::vector<double> odd;
    for (int i = 0; i < 300; ++i) odd.push_back(1.0 + 0.01 * std::sin(i * 0.37));
    for (int i : {0, 1, 2, 40, 41, 90}) odd[static_cast<std::size_t>(i)] = std::nan("");
    odd[120] = kInf;
    odd[121] = -kInf;
    for (int i = 150; i < 170; ++i) odd[static_cast<std::size_t>(i)] = 1.25;  // equal values
    v.push_back(odd);
    v.push_back(std::vector<double>(64, std::nan("")));
    return v;
  }();
  return all;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b, std::string* where) {
  if (a.size() != b.size()) {
    *where = "length " + std::to_string(a.size()) + " != " + std::to_string(b.size());
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::bit_cast<uint64_t>(a[i]) != std::bit_cast<uint64_t>(b[i])) {
      *where = "bar " + std::to_string(i);
      return false;
    }
  return true;
}

// Group sizes from one series to more than two passes of the widest lanes; tails from none to the
// whole series (and lengths that end inside a gap).
const int kSizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11};
const std::size_t kTails[] = {0, 1, 2, 3, 5, 17, 44, 121, 100000};
const double kSpans[] = {1, 2, 3, 5, 8, 13, 14, 21, 34, 50, 200};

std::span<const double> cut(const std::vector<double>& x, std::size_t tail) {
  return std::span<const double>(x).first(std::min(tail, x.size()));
}

TEST(LaneGroups, EwmChainsEqualTheScalarKernelsBitForBit) {
  struct Case {
    const char* kernel;
    int depth;
    bool wilder;
  };
  const Case cases[] = {{"ema", 1, false}, {"rma", 1, true}, {"dema", 2, false}, {"tema", 3, false}};
  std::size_t compared = 0;
  for (const Case& c : cases)
    for (int width : {2, 4})
      for (int size : kSizes)
        for (std::size_t tail : kTails)
          for (std::size_t shift = 0; shift < inputs().size(); shift += 7) {
            std::vector<lanes::EwmSeries> group;
            std::vector<std::vector<double>> want;
            for (int j = 0; j < size; ++j) {
              // Each lane its own series and span, one length across the group.
              const auto x = cut(inputs()[(shift + static_cast<std::size_t>(j)) % inputs().size()], tail);
              if (x.size() != cut(inputs()[shift], tail).size()) continue;
              const double span = kSpans[(shift + static_cast<std::size_t>(j) * 3) % std::size(kSpans)];
              group.push_back({x, c.wilder ? k::wilder_com(span) : k::span_com(span)});
              if (c.depth == 1) want.push_back(c.wilder ? k::rma(x, span) : k::ema(x, span));
              else if (c.depth == 2) want.push_back(k::dema(x, span));
              else want.push_back(k::tema(x, span));
            }
            const auto got = lanes::ewm(group, c.depth, width);
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t j = 0; j < got.size(); ++j) {
              SCOPED_TRACE(std::string(c.kernel) + " width " + std::to_string(width) + " group " +
                           std::to_string(group.size()) + " lane " + std::to_string(j) + " tail " +
                           std::to_string(tail) + " series " + std::to_string(shift));
              std::string where;
              EXPECT_TRUE(same_bits(got[j], want[j], &where)) << where;
              ++compared;
            }
          }
  RecordProperty("outputs_compared", static_cast<int>(compared));
}

// MACD's and PPO's lines and OSMA, as the dispatch table's rows compute them (through a cache's
// compute).
TEST(LaneGroups, MacdAndPpoLinesEqualTheScalarRowsBitForBit) {
  std::size_t compared = 0;
  const double fasts[] = {12, 2, 5, 1, 8}, slows[] = {26, 3, 13, 1, 21}, sigs[] = {9, 2, 4, 1, 5};
  for (int width : {2, 4})
    for (int size : kSizes)
      for (std::size_t tail : kTails)
        for (std::size_t shift = 0; shift < inputs().size(); shift += 9) {
          const auto x = cut(inputs()[shift], tail);
          if (x.empty()) continue;
          ind::IndicatorCache cache(ind::Ohlcv{.open = std::vector<double>(x.begin(), x.end()),
                                               .high = std::vector<double>(x.begin(), x.end()),
                                               .low = std::vector<double>(x.begin(), x.end()),
                                               .close = std::vector<double>(x.begin(), x.end()),
                                               .volume = std::vector<double>(x.size(), 1.0)});
          std::vector<lanes::MacdSeries> group;
          for (int j = 0; j < size; ++j) {
            const std::size_t p = static_cast<std::size_t>(j) % std::size(fasts);
            // Lanes alternate between every line and one line alone.
            const int only = j % 4 == 0 ? -1 : (j % 4) - 1;
            group.push_back({x, fasts[p], slows[p], sigs[p], only < 0 || only == 0, only < 0 || only == 1,
                             only < 0 || only == 2});
          }
          const auto got = lanes::macd(group, width);
          const auto got_ppo = lanes::ppo(group, width);
          for (std::size_t j = 0; j < group.size(); ++j) {
            SCOPED_TRACE("width " + std::to_string(width) + " group " + std::to_string(size) + " lane " +
                         std::to_string(j) + " tail " + std::to_string(tail) + " series " + std::to_string(shift));
            const double params[] = {group[j].fast, group[j].slow, group[j].signal};
            const bool asked[3] = {group[j].macd, group[j].sig, group[j].hist};
            // Each line asked for equals the row's output of its name; a line not asked for is empty.
            auto lines_equal = [&](const char* row, const char* label, const lanes::MacdLines& lanes_lines,
                                   const char* const (&names)[3]) {
              const auto whole = cache.test_compute(row, params, "close", "");
              const std::vector<double>* lines[3] = {&lanes_lines.macd, &lanes_lines.signal, &lanes_lines.hist};
              for (int l = 0; l < 3; ++l) {
                std::string where;
                if (!asked[l]) {
                  EXPECT_TRUE(lines[l]->empty()) << names[l];
                  continue;
                }
                EXPECT_TRUE(same_bits(*lines[l], **whole.find(names[l]), &where))
                    << label << names[l] << " " << where;
                ++compared;
              }
            };
            lines_equal("MACD", "", got[j], {"macd", "signal", "hist"});
            lines_equal("PPO", "ppo ", got_ppo[j], {"ppo", "signal", "hist"});
            const auto osma = cache.test_compute("OSMA", params, "close", "value");
            if (asked[2]) {
              std::string where;
              EXPECT_TRUE(same_bits(got[j].hist, *osma.single(), &where)) << "osma " << where;
              ++compared;
            }
          }
        }
  RecordProperty("outputs_compared", static_cast<int>(compared));
}

// Finite series the window lanes take: the fixtures' finite ones, and a level far from zero with
// runs of equal values (a deviation of exactly 0 and variances rounding can make negative).
std::vector<std::vector<double>> finite_inputs() {
  std::vector<std::vector<double>> v;
  for (const auto& x : inputs())
    if (k::all_finite(x)) v.push_back(x);
  std::vector<double> flat;
  for (int i = 0; i < 260; ++i) flat.push_back(1e6 + (i % 40 < 15 ? 0.0 : 1e-9 * std::cos(i * 0.9)));
  v.push_back(flat);
  return v;
}

// The window lanes' series (finite ones first, then those with gaps and infinities), and every
// group of them: fn(width, size, tail, shift) for each lane width, group size, tail and first series.
std::vector<std::vector<double>> window_inputs() {
  std::vector<std::vector<double>> series = finite_inputs();
  for (const auto& x : inputs()) series.push_back(x);
  return series;
}
template <class Fn>
void for_each_group(std::size_t count, Fn&& fn) {
  for (int width : {2, 4})
    for (int size : kSizes)
      for (std::size_t tail : kTails)
        for (std::size_t shift = 0; shift < count; shift += 5) fn(width, size, tail, shift);
}

// Means and deviations of every lane against sma, stddev and sma_stddev: windows across the lanes'
// limits (1 and below, 2, the length and beyond go to the scalar kernels), each lane asking for the
// mean, the deviation or both; on finite series and on those with gaps and infinities.
TEST(LaneGroups, WindowMeansAndDeviationsEqualTheScalarKernelsBitForBit) {
  const k::Period windows[] = {2, 3, 5, 14, 20, 1, 50, 200, 0, -3, 7};
  const auto series = window_inputs();
  std::size_t compared = 0;
  for_each_group(series.size(), [&](int width, int size, std::size_t tail, std::size_t shift) {
    std::vector<lanes::WindowSeries> group;
    for (int j = 0; j < size; ++j) {
      const auto x = cut(series[(shift + static_cast<std::size_t>(j)) % series.size()], tail);
      const k::Period n = windows[(shift + static_cast<std::size_t>(j) * 3) % std::size(windows)];
      const int lines = j % 3;  // the mean, the deviation, both
      group.push_back({x, n, lines != 1, lines != 0});
    }
    const auto got = lanes::window(group, width);
    ASSERT_EQ(got.size(), group.size());
    for (std::size_t j = 0; j < got.size(); ++j) {
      const auto& g = group[j];
      SCOPED_TRACE("width " + std::to_string(width) + " group " + std::to_string(size) + " lane " +
                   std::to_string(j) + " window " + std::to_string(g.n) + " tail " + std::to_string(tail) +
                   " series " + std::to_string(shift));
      std::string where;
      if (g.mean) EXPECT_TRUE(same_bits(got[j].mean, k::sma(g.x, g.n), &where)) << "mean " << where;
      else EXPECT_TRUE(got[j].mean.empty());
      if (g.sd) EXPECT_TRUE(same_bits(got[j].sd, k::stddev(g.x, g.n), &where)) << "sd " << where;
      else EXPECT_TRUE(got[j].sd.empty());
      if (g.mean && g.sd) {
        const auto pair = k::sma_stddev(g.x, g.n);
        EXPECT_TRUE(same_bits(got[j].mean, pair[0], &where)) << "pair mean " << where;
        EXPECT_TRUE(same_bits(got[j].sd, pair[1], &where)) << "pair sd " << where;
      }
      ++compared;
    }
  });
  RecordProperty("outputs_compared", static_cast<int>(compared));
}

// The ATR of several periods over one running sum: each the ATR kernel's, bit for bit (periods read
// as it reads them, those reaching the length all NaN, a NaN true range carried on), and its errors.
TEST(LaneGroups, AtrOfSeveralPeriodsEqualsTheAtrKernelBitForBit) {
  const double periods[] = {14, 1, 2, 0.5, -3, 7.9, 100, 300, 5};
  std::size_t compared = 0;
  for (std::size_t tail : kTails)
    for (std::size_t shift = 0; shift < inputs().size(); shift += 3) {
      const auto c = cut(inputs()[shift], tail);
      if (c.empty()) continue;
      std::vector<double> h(c.begin(), c.end()), l(c.begin(), c.end());
      for (std::size_t i = 0; i < c.size(); ++i) {
        h[i] += 0.002 * std::fabs(std::sin(static_cast<double>(i)));
        l[i] -= 0.001 * std::fabs(std::cos(static_cast<double>(i)));
      }
      for (std::size_t size = 1; size <= std::size(periods); size += 4) {
        const std::span<const double> ps(periods, size);
        const auto got = k::atr_periods(h, l, c, ps);
        ASSERT_EQ(got.size(), ps.size());
        for (std::size_t j = 0; j < ps.size(); ++j) {
          SCOPED_TRACE("period " + std::to_string(ps[j]) + " tail " + std::to_string(tail) + " series " +
                       std::to_string(shift));
          std::string where;
          EXPECT_TRUE(same_bits(got[j], k::atr(h, l, c, ps[j]), &where)) << where;
          ++compared;
        }
      }
    }
  RecordProperty("outputs_compared", static_cast<int>(compared));
  const std::vector<double> none, three{1, 2, 3}, two{1, 2};
  const double bad[] = {14, std::nan("")};
  EXPECT_THROW(k::atr_periods(none, none, none, bad), std::out_of_range);
  EXPECT_THROW(k::atr_periods(three, three, three, bad), std::exception);
  EXPECT_THROW(k::atr(three, three, three, bad[1]), std::exception);
  EXPECT_THROW(k::atr_periods(three, two, three, std::span<const double>(bad, 1)), std::exception);
}

// Window sums of every lane against rsum, on finite series (the lanes) and on those with gaps and
// infinities and windows below 2 (the scalar kernel).
TEST(LaneGroups, WindowSumsEqualTheScalarKernelBitForBit) {
  const k::Period windows[] = {2, 3, 14, 1, 5, 300, 0, 20, 4};
  const auto series = window_inputs();
  std::size_t compared = 0;
  for_each_group(series.size(), [&](int width, int size, std::size_t tail, std::size_t shift) {
    std::vector<lanes::SumSeries> group;
    for (int j = 0; j < size; ++j)
      group.push_back({cut(series[(shift + static_cast<std::size_t>(j)) % series.size()], tail),
                       windows[(shift + static_cast<std::size_t>(j) * 5) % std::size(windows)]});
    const auto got = lanes::rsum(group, width);
    ASSERT_EQ(got.size(), group.size());
    for (std::size_t j = 0; j < got.size(); ++j) {
      SCOPED_TRACE("width " + std::to_string(width) + " group " + std::to_string(size) + " lane " +
                   std::to_string(j) + " window " + std::to_string(group[j].n) + " tail " +
                   std::to_string(tail) + " series " + std::to_string(shift));
      std::string where;
      EXPECT_TRUE(same_bits(got[j], k::rsum(group[j].x, group[j].n), &where)) << where;
      ++compared;
    }
  });
  RecordProperty("outputs_compared", static_cast<int>(compared));
}

// Rolling means of every lane against roll_mean: gaps, infinities and equal runs are left out lane by
// lane as the scalar walk leaves them; windows below 2 go to the scalar kernel.
TEST(LaneGroups, RollingMeansEqualTheScalarKernelBitForBit) {
  const k::Period windows[] = {3, 2, 14, 1, 5, 300, 0, 20, 4};
  auto series = window_inputs();
  std::vector<double> signs;  // negative, positive and signed zeros, as the mean's clamps read them
  for (int i = 0; i < 90; ++i) signs.push_back(i % 9 == 4 ? -0.0 : (i % 30 < 15 ? -1e-3 : 1e-3) * (1 + i % 4));
  signs[40] = std::nan("");
  series.push_back(signs);
  // Runs of a value whose sums round (0.1), broken by gaps: the run counts across a gap.
  std::vector<double> runs(120, 0.1);
  for (std::size_t i : {10, 21, 22, 50, 77}) runs[i] = std::nan("");
  for (std::size_t i = 60; i < 70; ++i) runs[i] = 0.7;
  series.push_back(runs);
  std::size_t compared = 0;
  for_each_group(series.size(), [&](int width, int size, std::size_t tail, std::size_t shift) {
    // Every window reaches every series: the lanes' windows turn with the offset.
    for (std::size_t turn = 0; turn < std::size(windows); ++turn) {
      std::vector<lanes::SumSeries> group;
      for (int j = 0; j < size; ++j)
        group.push_back({cut(series[(shift + static_cast<std::size_t>(j)) % series.size()], tail),
                         windows[(turn + static_cast<std::size_t>(j) * 5) % std::size(windows)]});
      const auto got = lanes::roll_mean(group, width);
      ASSERT_EQ(got.size(), group.size());
      for (std::size_t j = 0; j < got.size(); ++j) {
        SCOPED_TRACE("width " + std::to_string(width) + " group " + std::to_string(size) + " lane " +
                     std::to_string(j) + " window " + std::to_string(group[j].n) + " tail " + std::to_string(tail) +
                     " series " + std::to_string(shift));
        std::string where;
        EXPECT_TRUE(same_bits(got[j], k::roll_mean(group[j].x, group[j].n), &where)) << where;
        ++compared;
      }
    }
  });
  RecordProperty("outputs_compared", static_cast<int>(compared));
}

// The money-flow blocks, the stochastic and ULTOSC's averages of several windows over one set of bars, each its scalar
// kernel's (flat bars, equal volumes and a gap included), with that kernel's errors.
TEST(LaneGroups, BarKernelsOfSeveralWindowsEqualTheirKernelsBitForBit) {
  using Kernel = k::Series (*)(std::span<const double>, std::span<const double>, std::span<const double>,
                               std::span<const double>, k::Period);
  using Periods = std::vector<k::Series> (*)(std::span<const double>, std::span<const double>,
                                             std::span<const double>, std::span<const double>,
                                             std::span<const k::Period>, int);
  struct Case {
    const char* name;
    Kernel one;
    Periods many;
  };
  using Bars = std::span<const double>;
  const Case cases[] = {
      {"cmf", k::cmf, k::cmf_periods},
      {"vwap", k::vwap, k::vwap_periods},
      {"mfi", k::mfi, k::mfi_periods},
      {"stoch", [](Bars h, Bars l, Bars c, Bars, k::Period n) { return k::stoch_k(h, l, c, n); },
       [](Bars h, Bars l, Bars c, Bars, std::span<const k::Period> ns, int width) {
         return k::stoch_k_periods(h, l, c, ns, width);
       }},
      {"ultosc averages", [](Bars h, Bars l, Bars c, Bars, k::Period n) { return k::ultosc_avg(h, l, c, n); },
       [](Bars h, Bars l, Bars c, Bars, std::span<const k::Period> ns, int width) {
         return k::ultosc_avg_periods(h, l, c, ns, width);
       }},
  };
  const k::Period windows[] = {14, 2, 1, 20, 0, 3, 500, 9, 5};
  std::size_t compared = 0;
  for (const Case& c : cases)
    for (int width : {2, 4})
      for (std::size_t tail : kTails)
        for (std::size_t shift = 0; shift < inputs().size(); shift += 4) {
          const auto close = cut(inputs()[shift], tail);
          if (close.empty()) continue;
          std::vector<double> h(close.begin(), close.end()), l(close.begin(), close.end()), v;
          for (std::size_t i = 0; i < close.size(); ++i) {
            if (i % 7 != 3) h[i] += 0.002 * std::fabs(std::sin(static_cast<double>(i)));  // some flat bars
            l[i] -= 0.001 * std::fabs(std::cos(static_cast<double>(i)));
            v.push_back(i % 5 == 0 ? 100.0 : 100.0 + static_cast<double>((i * 37) % 11));
          }
          for (std::size_t size = 1; size <= std::size(windows); size += 2) {
            const std::span<const k::Period> ns(windows, size);
            const auto got = c.many(h, l, close, v, ns, width);
            ASSERT_EQ(got.size(), ns.size());
            for (std::size_t j = 0; j < ns.size(); ++j) {
              SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(width) + " window " +
                           std::to_string(ns[j]) + " tail " + std::to_string(tail) + " series " + std::to_string(shift));
              std::string where;
              EXPECT_TRUE(same_bits(got[j], c.one(h, l, close, v, ns[j]), &where)) << where;
              ++compared;
            }
          }
        }
  RecordProperty("outputs_compared", static_cast<int>(compared));
  const std::vector<double> none, three{1, 2, 3}, two{1, 2};
  const k::Period ns[] = {3, 5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.many(three, two, three, three, std::span<const k::Period>(ns), 4), std::exception);
    EXPECT_THROW(c.one(three, two, three, three, 3), std::exception);
  }
  EXPECT_THROW(k::mfi_periods(none, none, none, none, std::span<const k::Period>(ns), 4), std::out_of_range);
}

ind::Ohlcv fixture_bars() {
  const auto& x = inputs()[3];
  ind::Ohlcv o;
  o.close = x;
  for (double v : x) {
    o.open.push_back(v);
    o.high.push_back(v + 0.001);
    o.low.push_back(v - 0.001);
    o.volume.push_back(100.0);
  }
  return o;
}

g::GenomePtr strategy(std::vector<g::NodePtr> indicators) {
  g::Nodes compares;
  for (auto& n : indicators) compares.push_back(g::make_compare(n, ">", g::make_num(0.0)));
  return g::make_genome(g::make_logic("AND", compares), "long", 2.0, 2.0, 20);
}

// Requests computed ahead in lanes: the same values get() computes, and get() then finds them;
// requests that would fail, lone ones, higher timeframes and the previous path are left to get().
TEST(LaneGroups, PreparedRequestsGiveWhatGetGives) {
  const auto ind_node = [](std::string name, g::Numbers params, std::string source = "close",
                           std::string output = "value") {
    return g::make_indicator(std::move(name), std::move(params), std::move(source), 0, std::move(output));
  };
  struct Case {
    std::string name;
    std::vector<g::NodePtr> nodes;
    std::size_t prepared;  // memo entries after prepare
    std::size_t added = 0;  // entries get() adds beside them (the bands' own results, over their part)
  };
  const std::vector<Case> cases = {
      {"three EMA, one SMMA", {ind_node("EMA", {5}), ind_node("EMA", {14}, "high"), ind_node("SMMA", {9}), ind_node("EMA", {30})}, 4},
      {"DEMA and TEMA pairs", {ind_node("DEMA", {5}), ind_node("DEMA", {8}), ind_node("TEMA", {3}), ind_node("TEMA", {21}, "low")}, 4},
      {"MACD lines and OSMA",
       {ind_node("MACD", {12, 26, 9}, "close", "signal"), ind_node("MACD", {12, 26, 9}, "close", "hist"),
        ind_node("MACD", {5, 13, 4}, "close", "macd"), ind_node("OSMA", {3, 10, 16}), ind_node("MACD", {}, "open", "other")},
       4},
      {"PPO lines", {ind_node("PPO", {12, 26, 9}, "close", "ppo"), ind_node("PPO", {5, 13, 4}, "low", "hist"),
                     ind_node("PPO", {3, 8, 2}, "close", "nope"), ind_node("PPO", {0, 8, 2})}, 3},
      {"means, deviations and the bands' parts",
       {ind_node("SMA", {5}), ind_node("SMA", {20}, "high"), ind_node("STDDEV", {14}), ind_node("STDDEV", {3}, "low"),
        ind_node("BB", {20, 2}, "close", "upper"), ind_node("BB", {20, 3}, "close", "lower"), ind_node("BB_POS", {14}),
        ind_node("SMA", {1}), ind_node("STDDEV", {0})},
       8, 3},
      {"a window the bands do not keep, and the middle alone",
       {ind_node("SMA", {9}), ind_node("BB", {0, 2}, "close", "upper"), ind_node("BB", {12, 2}, "close", "middle"),
        ind_node("BB_POS", {}), ind_node("SMA", {4})},
       2, 2},
      {"ATR of several periods", {ind_node("ATR", {14}), ind_node("ATR", {3}), ind_node("ATR", {0}), ind_node("ATR", {500})}, 4},
      {"the ATR the channels, trailing stops and regimes read",
       {ind_node("KELTNER", {20, 2, 10}, "close", "upper"), ind_node("SUPERTREND", {7, 3}), ind_node("VOLREGIME", {14, 100}),
        ind_node("ATR", {10}), ind_node("KELTNER", {20, 2, 5}, "close", "middle"), ind_node("SUPERTREND", {0, 3}),
        ind_node("VOLREGIME", {9, std::nan("")})},
       3, 6},
      {"money flows of several windows",
       {ind_node("CMF", {20}), ind_node("CMF", {5}), ind_node("VWAP", {14}), ind_node("VWAP", {3}, "high"),
        ind_node("MFI", {14}), ind_node("MFI", {2}), ind_node("MFI", {0}), ind_node("CMF", {std::nan("")})},
       7},
      {"stochastics of several windows",
       {ind_node("STOCH_K", {14}), ind_node("STOCH_K", {5}), ind_node("STOCH", {14}), ind_node("STOCH_K", {0}),
        ind_node("STOCH", {})},
       4},
      {"ULTOSC's averages",
       {ind_node("ULTOSC", {7, 14, 28}), ind_node("ULTOSC", {5, 14, 30}), ind_node("ULTOSC", {0, 14, 28}),
        ind_node("ULTOSC", {}), ind_node("ULTOSC", {9, 9, 9})},
       6, 5},
      {"a lone SMA and a lone ATR", {ind_node("SMA", {5}), ind_node("ATR", {14}), ind_node("RSI", {14})}, 0},
      {"a lone EMA", {ind_node("EMA", {5}), ind_node("RSI", {14})}, 0},
      {"a span below one", {ind_node("EMA", {0}), ind_node("EMA", {7})}, 0},
      {"one repeated key", {ind_node("EMA", {7}), ind_node("EMA", {7.0})}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ind::IndicatorCache ahead(fixture_bars());
    ind::IndicatorCache plain(fixture_bars());
    const auto s = strategy(c.nodes);
    const g::Genome* draws[] = {s.get()};
    ahead.prepare(draws);
    EXPECT_EQ(ahead.test_memo_size(), c.prepared);
    const std::size_t after_prepare = ahead.test_memo_size();
    for (const auto& n : c.nodes) {
      const auto& node = *n->as<g::Indicator>();
      ind::Series want, got;
      std::string want_error, got_error;
      try {
        want = plain.get(node);
      } catch (const std::exception& e) {
        want_error = e.what();
      }
      try {
        got = ahead.get(node);
      } catch (const std::exception& e) {
        got_error = e.what();
      }
      EXPECT_EQ(got_error, want_error) << node.name;
      if (!want) continue;
      ASSERT_TRUE(got);
      std::string where;
      EXPECT_TRUE(same_bits(*got, *want, &where)) << node.name << " " << node.output << " " << where;
    }
    EXPECT_EQ(ahead.test_memo_size(), plain.test_memo_size());
    if (c.prepared > 0) EXPECT_EQ(after_prepare + c.added, ahead.test_memo_size()) << "a prepared series was computed again";
  }
  // The previous path computes nothing ahead.
  ind::IndicatorCache ahead(fixture_bars());
  ahead.test_previous_path(true);
  const auto s = strategy({ind_node("EMA", {5}), ind_node("EMA", {9})});
  const g::Genome* draws[] = {s.get()};
  ahead.prepare(draws);
  EXPECT_EQ(ahead.test_memo_size(), 0u);
}

}  // namespace
