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
#include "quarnet/factory/indicators/kernels/primitives.hpp"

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
    if (c.prepared > 0) EXPECT_EQ(after_prepare, ahead.test_memo_size()) << "a prepared series was computed again";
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
