// Arming groups: one basket is one arming, a trade without a basket an arming by itself.
#include <gtest/gtest.h>

#include <vector>

#include "quarnet/factory/backtest/ladder_groups.hpp"
#include "quarnet/py/errors.hpp"

namespace bt = quarnet::factory::backtest;

namespace {

// Builds a trade from the fields the grouping functions are tested on; the others keep their
// defaults. A `cesta` of 0 stands for no basket, and another number, even a negative one, names a
// basket.
bt::Trade trade(int64_t cesta, int side = 1, double pnl = 0.0, double r = 0.0) {
  bt::Trade t;
  t.cesta_id = cesta;
  t.side = side;
  t.pnl_money = pnl;
  t.r = r;
  return t;
}

using Groups = std::vector<bt::GrupoDeArmacao>;

TEST(LadderGroups, GroupsKeepTheOrderOfTheirFirstTrade) {
  const std::vector<bt::Trade> none;
  EXPECT_TRUE(bt::grupos_de_armacao(none).empty());
  EXPECT_EQ(bt::n_armacoes(none), 0);
  EXPECT_TRUE(bt::soma_por_armacao(none).empty());
  EXPECT_TRUE(bt::lado_por_armacao(none).empty());
  EXPECT_FALSE(bt::lados_desbalanceados(none, 0.2));

  // Basket 5 is met first, so its trades 0 and 2 form the first group even though trade 1 lies
  // between them. The two trades with id 0 are not joined to each other, which makes four armings
  // out of five trades.
  const std::vector<bt::Trade> mixed{trade(5), trade(0), trade(5), trade(7), trade(0)};
  EXPECT_EQ(bt::grupos_de_armacao(mixed), (Groups{{0, 2}, {1}, {3}, {4}}));
  EXPECT_EQ(bt::n_armacoes(mixed), 4);

  const std::vector<bt::Trade> plain{trade(0, 1, 1.0), trade(0, -1, -2.0), trade(0, 1, 3.0)};
  EXPECT_EQ(bt::grupos_de_armacao(plain), (Groups{{0}, {1}, {2}}));
  EXPECT_EQ(bt::soma_por_armacao(plain), (std::vector<double>{1.0, -2.0, 3.0}));
  EXPECT_EQ(bt::lado_por_armacao(plain), (std::vector<int64_t>{1, -1, 1}));

  // Only 0 means "no basket"; a test for ids above 0 would wrongly split this pair.
  EXPECT_EQ(bt::grupos_de_armacao(std::vector<bt::Trade>{trade(-3), trade(-3)}), (Groups{{0, 1}}));
}

TEST(LadderGroups, SumsAreCompensatedAndPickTheField) {
  // Basket 1 mixes sides on purpose: its second step is short, yet the arming counts as long. Its
  // r values give 1.0 + 2.0 - 0.5 = 2.5.
  const std::vector<bt::Trade> steps{trade(1, 1, 0.1, 1.0), trade(1, -1, 0.2, 2.0), trade(1, 1, 0.3, -0.5),
                                     trade(2, -1, 5.0, 0.25)};
  const auto pnl = bt::soma_por_armacao(steps);
  ASSERT_EQ(pnl.size(), 2u);
  EXPECT_EQ(pnl[0], 0.6);  // plain left-to-right addition gives 0.6000000000000001
  EXPECT_EQ(pnl[1], 5.0);
  EXPECT_EQ(bt::soma_por_armacao(steps, "r"), (std::vector<double>{2.5, 0.25}));
  // An unknown field name must throw instead of falling back to the money field.
  EXPECT_THROW(bt::soma_por_armacao(steps, "nope"), quarnet::py::KeyError);
  // The first trade of an arming gives its side.
  EXPECT_EQ(bt::lado_por_armacao(steps), (std::vector<int64_t>{1, -1}));
}

TEST(LadderGroups, BalanceOfSides) {
  // Each trade gets a fresh id, so the number of trades equals the number of armings.
  auto armings = [](int longs, int shorts, int others = 0) {
    std::vector<bt::Trade> out;
    int64_t id = 1;
    for (int i = 0; i < longs; ++i) out.push_back(trade(id++, 1));
    for (int i = 0; i < shorts; ++i) out.push_back(trade(id++, -1));
    for (int i = 0; i < others; ++i) out.push_back(trade(id++, 0));
    return out;
  };
  struct Case {
    int longs, shorts, others;
    double frac;
    bool expect;
  };
  // The smaller side's share must be strictly below the fraction: 2 of 10 is exactly 0.2 and
  // passes, 1 of 10 does not. Trades with side 0 stay out of the total; counted in, the last case
  // would give 2/15, about 0.13, and be flagged.
  for (const auto& c : std::vector<Case>{{8, 2, 0, 0.2, false},
                                         {9, 1, 0, 0.2, true},
                                         {5, 0, 0, 0.2, true},
                                         {5, 0, 0, 0.0, false},
                                         {0, 0, 3, 0.2, false},
                                         {8, 2, 5, 0.2, false}}) {
    EXPECT_EQ(bt::lados_desbalanceados(armings(c.longs, c.shorts, c.others), c.frac), c.expect)
        << c.longs << "/" << c.shorts << "/" << c.others;
  }
  // A basket cut by a window still counts once.
  std::vector<bt::Trade> cut{trade(3, 1), trade(3, 1)};
  EXPECT_EQ(bt::n_armacoes(std::span<const bt::Trade>(cut).subspan(1)), 1);
}

}  // namespace
