/*
 * Tests how a condition is read as an event on a swing high ("topo") or swing low ("fundo"), with
 * a sign for its direction and the timeframe it was read on. Conditions are built with the small
 * helpers below and passed to evento_estrutural; antagonistas then compares two such events, and
 * sem_antagonismo uses that comparison to thin out a list. The last test runs the reading over the
 * whole block list, so a block added there is covered too.
 */
#include "quarnet/factory/generate/antagonism.hpp"

#include <gtest/gtest.h>

#include <map>

#include "quarnet/factory/genome/blocks.hpp"

namespace gen = quarnet::factory::generate;
using namespace quarnet::factory::genome;

namespace {

NodePtr detector(const std::string& name, const std::string& source = "high", const std::string& tf = "") {
  return make_indicator(name, {5}, source, 0, "value", tf);
}
NodePtr swing(const std::string& output, const std::string& tf = "") {
  return make_indicator("SWING", {5}, "close", 0, output, tf);
}
NodePtr price() { return make_indicator("PRICE", {}, "close"); }
NodePtr num(double v) { return make_num(v); }

}  // namespace

TEST(StructuralEvent, ReadsDetectorsAndSwingComparisons) {
  struct Case {
    const char* what;
    NodePtr cond;
    std::optional<gen::StructuralEvent> expected;
  };
  // The operator is read from the event's side: "0.5 LT detector" counts as "detector GT 0.5", and
  // "swing high LT price" as the price above the high. A detector must be GT or GE a number; LT
  // and CROSS_UP give no event. The source picks the kind, so BREAKCLOSE on "low" is a fundo with
  // sign -1. Logic and Context nodes are not entered, even around a condition that would count
  // alone.
  const std::vector<Case> cases = {
      {"breakclose high GT", make_compare(detector("BREAKCLOSE"), "GT", num(0.5)), gen::StructuralEvent{"topo", 1, ""}},
      {"breakclose low GE", make_compare(detector("BREAKCLOSE", "low"), "GE", num(0.5)), gen::StructuralEvent{"fundo", -1, ""}},
      {"falsebreak high", make_compare(detector("FALSEBREAK", "high", "H4"), "GT", num(0.5)), gen::StructuralEvent{"topo", -1, "H4"}},
      {"detector LT number", make_compare(detector("BOS"), "LT", num(0.5)), std::nullopt},
      {"detector CROSS_UP number", make_compare(detector("BOS"), "CROSS_UP", num(0.5)), std::nullopt},
      {"number LT detector (swapped)", make_compare(num(0.5), "LT", detector("SWEEP")), gen::StructuralEvent{"topo", -1, ""}},
      {"detector vs indicator", make_compare(detector("BOS"), "GT", swing("high")), std::nullopt},
      {"price GT swing high", make_compare(price(), "GT", swing("high", "H1")), gen::StructuralEvent{"topo", 1, "H1"}},
      {"price CROSS_DOWN prev_low", make_compare(price(), "CROSS_DOWN", swing("prev_low")), gen::StructuralEvent{"fundo", -1, ""}},
      {"swing high LT price (swapped)", make_compare(swing("high"), "LT", price()), gen::StructuralEvent{"topo", 1, ""}},
      {"price vs other swing output", make_compare(price(), "GT", swing("trend")), std::nullopt},
      {"not a comparison", make_logic("AND", {make_compare(detector("BOS"), "GT", num(0.5))}), std::nullopt},
      {"inside a context", make_context(make_compare(detector("BOS"), "GT", num(0.5))), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gen::evento_estrutural(c.cond), c.expected) << c.what;
  }
}

TEST(StructuralEvent, AntagonismNeedsSameKindAndTimeframeAndOppositeSigns) {
  const auto above_high = make_compare(price(), "GT", swing("high"));
  const auto false_break = make_compare(detector("FALSEBREAK"), "GT", num(0.5));
  const auto false_break_h4 = make_compare(detector("FALSEBREAK", "high", "H4"), "GT", num(0.5));
  const auto bos = make_compare(detector("BOS"), "GT", num(0.5));
  EXPECT_TRUE(gen::antagonistas(above_high, false_break));
  EXPECT_TRUE(gen::antagonistas(false_break, above_high));
  // Kind and signs match the pair above, topo +1 against topo -1; only the H4 timeframe keeps the
  // two from opposing each other.
  EXPECT_FALSE(gen::antagonistas(above_high, false_break_h4));
  EXPECT_FALSE(gen::antagonistas(above_high, bos));  // same event
  EXPECT_FALSE(gen::antagonistas(above_high, make_compare(price(), "GT", num(1.0))));
}

TEST(StructuralEvent, FilteringKeepsTheEarlierOfTwoOpposites) {
  const auto a = make_compare(price(), "GT", swing("high"));                    // topo +1
  const auto b = make_compare(detector("FALSEBREAK"), "GT", num(0.5));         // topo -1, opposes a
  const auto c = make_compare(detector("BOS"), "GT", num(0.5));                // topo +1, opposes b only
  const auto d = make_compare(detector("RSI", "close"), "GT", num(50.0));      // no event
  // Each condition is tested against those already kept, not against the whole input. Here b falls
  // to a, so c stays although it opposes b; in the next call b comes first and removes both a and
  // c.
  EXPECT_EQ(gen::sem_antagonismo({a, b, c, d}), (Nodes{a, c, d}));
  EXPECT_EQ(gen::sem_antagonismo({b, a, c}), (Nodes{b}));
  EXPECT_TRUE(gen::sem_antagonismo({}).empty());
  // Conditions without an event oppose nothing, and repeats are kept: this filter does not remove
  // duplicates.
  EXPECT_EQ(gen::sem_antagonismo({d, d}), (Nodes{d, d}));
}

// Which blocks are swing detectors, and their sign on the swing high, come from the block list;
// every block reads as it always did: five that break the high, three that reject it, and the
// swing's own levels compared with the price.
TEST(StructuralEvent, EveryBlockOfTheListReadsTheSwingAsItAlwaysDid) {
  const std::map<std::string, int> detectores = {{"BREAKCLOSE", 1}, {"RECLAIM", 1},    {"RETEST", 1},
                                                 {"BOS", 1},        {"CHOCH", 1},      {"FALSEBREAK", -1},
                                                 {"IGUAIS", -1},    {"SWEEP", -1}};
  for (const auto& b : blocks()) {
    const std::string nome(b.name);
    SCOPED_TRACE(nome);
    const auto ev = gen::evento_estrutural(make_compare(detector(nome), "GT", num(0.5)));
    const auto it = detectores.find(nome);
    // A block missing from the map must give no event here, so a new swing detector in the block
    // list fails this test until it is added to the map with its sign.
    if (it == detectores.end()) {
      EXPECT_EQ(ev, std::nullopt);
    } else {
      EXPECT_EQ(ev, (gen::StructuralEvent{"topo", it->second, ""}));
    }
    // The same block is now read as a price level through its "high" output. Only SWING may count
    // as one; for the detectors in the map this second reading is left unchecked.
    const auto nivel = gen::evento_estrutural(
        make_compare(price(), "GT", make_indicator(nome, {5}, "close", 0, "high")));
    if (nome == "SWING") {
      EXPECT_EQ(nivel, (gen::StructuralEvent{"topo", 1, ""}));
    } else if (it == detectores.end()) {
      EXPECT_EQ(nivel, std::nullopt);
    }
  }
}
