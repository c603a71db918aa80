// The exported helper functions that carry the advisor's own rules against a live broker, run on
// the MQL5 stand-in: prices sent beyond the closing side, refusals retried within the bar, chart
// symbols under a broker's suffix, guarded price reads and the higher-timeframe pivot search.
#include <gtest/gtest.h>

#include "mql5_shim/shim.hpp"

namespace mql5_shim {
#include "ea_fns.inc"
}  // namespace mql5_shim

namespace {

using namespace mql5_shim;

constexpr datetime kH = 3600;
constexpr datetime k2024 = 1704067200;  // 2024-01-01 00:00 UTC

// Bars oldest first, `step` seconds apart, as the stand-in keeps them (newest first).
void set_series(ENUM_TIMEFRAMES tf, const std::vector<double>& high, const std::vector<double>& low,
                datetime first, datetime step) {
  Bars_ b;
  const std::size_t n = high.size();
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = n - 1 - k;
    b.time.push_back(first + static_cast<datetime>(i) * step);
    b.high.push_back(high[i]);
    b.low.push_back(low[i]);
    b.close.push_back((high[i] + low[i]) / 2.0);
    b.open.push_back((high[i] + low[i]) / 2.0);
    b.volume.push_back(100);
  }
  series()[tf] = b;
  ++series_changes();
}

// A five-digit quote with a wide spread on an account without stop or freeze levels (ECN).
class AdvisorRules : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = terminal();
    saved_point_ = mql5_point;
    saved_digits_ = mql5_digits;
    auto& t = terminal();
    t.tick_size = 0.00001;
    mql5_point = 0.00001;
    mql5_digits = 5;
    t.stops_level = 0;
    t.freeze_level = 0;
    t.bid = 1.10000;
    t.ask = 1.10050;  // 50 points
    broker() = Broker_{};
    printed().clear();
    set_series(PERIOD_CURRENT, {1.1, 1.1, 1.1}, {1.09, 1.09, 1.09}, k2024, kH);
    for (auto& b : g_logBar) b = 0;
    g_refazer = false;
    g_reentrar = 0;
    InpEntryOrder = 0;
  }
  void TearDown() override {
    terminal() = saved_;
    mql5_point = saved_point_;
    mql5_digits = saved_digits_;
    broker() = Broker_{};
    InpEntryOrder = 1;
  }
  Terminal saved_;
  double saved_point_ = 0.0;
  int saved_digits_ = 0;
};

// With no stops level the broker still refuses a stop or target that is not beyond the price that
// closes the position: a 20-point stop under a 50-point spread lies above a buy's bid. Sent one
// tick beyond that price, the order goes through.
TEST_F(AdvisorRules, EntryStopsAndTargetsOneTickBeyondTheClosingSide) {
  struct Case {
    const char* name;
    int side;
    double sl, tp, want_sl, want_tp;
  };
  const Case cases[] = {
      {"buy: stop inside the spread", 1, 1.10030, 1.10250, 1.09999, 1.10250},
      {"buy: stop on the bid", 1, 1.10000, 1.10250, 1.09999, 1.10250},
      {"buy: target on the bid", 1, 1.09900, 1.10000, 1.09900, 1.10001},
      {"sell: stop inside the spread", -1, 1.10020, 1.09800, 1.10051, 1.09800},
      {"sell: target on the ask", -1, 1.10200, 1.10050, 1.10200, 1.10049},
      {"buy: levels already beyond, left as they are", 1, 1.09800, 1.10300, 1.09800, 1.10300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double px = c.side == 1 ? terminal().ask : terminal().bid;
    double p = px, sl = c.sl, tp = c.tp;
    AjustaOrdem(c.side, p, sl, tp);
    EXPECT_NEAR(sl, c.want_sl, 1e-9);
    EXPECT_NEAR(tp, c.want_tp, 1e-9);
    broker() = Broker_{};
    EXPECT_TRUE(c.side == 1 ? trade.Buy(0.1, mql5_symbol, px, sl, tp)
                            : trade.Sell(0.1, mql5_symbol, px, sl, tp));
    EXPECT_TRUE(broker().refusals.empty());
  }
  // A pending order's levels go at least one tick from its own price.
  InpEntryOrder = 1;
  double p = 1.10500, sl = 1.10500, tp = 1.10800;
  AjustaOrdem(1, p, sl, tp);
  EXPECT_NEAR(sl, 1.10499, 1e-9);
  EXPECT_NEAR(tp, 1.10800, 1e-9);
}

// Requotes, changed prices, off quotes and timeouts mark the bar's entry to be sent again on its
// next ticks, logged once per bar; a final refusal (no money) does not.
TEST_F(AdvisorRules, PassingRefusalsRetryTheEntryWithinTheBar) {
  for (int rc : {10004, 10020, 10021, 10012}) {
    SCOPED_TRACE(rc);
    EXPECT_TRUE(RecusaPassageira(rc));
  }
  for (int rc : {10006, 10014, 10016, 10019, 10029, 10030}) {
    SCOPED_TRACE(rc);
    EXPECT_FALSE(RecusaPassageira(rc));
  }
  broker().requote_share = 1.0;  // every market order requoted
  const datetime b0 = iTime(mql5_symbol, PERIOD_CURRENT, 0);
  EXPECT_FALSE(Anota(trade.Buy(0.1, mql5_symbol, terminal().ask, 1.09000, 1.11000), "Buy", 0));
  EXPECT_EQ(g_reentrar, b0);
  EXPECT_TRUE(g_refazer);
  const std::size_t lines = printed().size();
  g_refazer = false;
  EXPECT_FALSE(Anota(trade.Buy(0.1, mql5_symbol, terminal().ask, 1.09000, 1.11000), "Buy", 0));
  EXPECT_TRUE(g_refazer);
  EXPECT_EQ(printed().size(), lines);  // the retry is not logged again in the bar
  // A lot off the volume grid is refused for good.
  broker().requote_share = 0.0;
  g_reentrar = 0;
  g_refazer = false;
  EXPECT_FALSE(Anota(trade.Buy(0.015, mql5_symbol, terminal().ask, 1.09000, 1.11000), "Buy", 0));
  EXPECT_EQ(trade.ResultRetcode(), 10014);
  EXPECT_EQ(g_reentrar, 0);
  EXPECT_FALSE(g_refazer);
}

// A move blocked because the position's stop or target lies inside the freeze level is tried again
// on the next ticks of the bar (logged once); one blocked by the stops level waits for the next
// bar, as before.
TEST_F(AdvisorRules, MovesInsideTheFreezeLevelRetriedOnTheNextTicks) {
  auto& t = terminal();
  t.bid = 1.10000;
  t.ask = 1.10010;
  t.freeze_level = 30;
  EXPECT_FALSE(PodeMover(1, 1.09900, 1.09980, 0.0));  // stop 20 points from the bid
  EXPECT_TRUE(g_refazer);
  const std::size_t lines = printed().size();
  EXPECT_EQ(lines, 1u);
  g_refazer = false;
  EXPECT_FALSE(PodeMover(1, 1.09900, 1.09980, 0.0));
  EXPECT_TRUE(g_refazer);
  EXPECT_EQ(printed().size(), lines);
  // The price moved away: the same move goes through.
  t.bid = 1.10100;
  t.ask = 1.10110;
  g_refazer = false;
  EXPECT_TRUE(PodeMover(1, 1.09900, 1.09980, 0.0));
  EXPECT_FALSE(g_refazer);
  // Inside the stops level: postponed to the next bar, no retry within this one.
  t.freeze_level = 0;
  t.stops_level = 50;
  EXPECT_FALSE(PodeMover(1, 1.10080, 1.09980, 0.0));
  EXPECT_FALSE(g_refazer);
}

// A moved stop goes beyond the freeze level as well as the stops level: the broker refuses a new stop
// inside either. One inside the freeze level (the position's own stop outside it) waits for a later
// bar with a line, as one inside the stops level does; at the level or beyond it goes, and the
// broker takes what is sent.
TEST_F(AdvisorRules, MovedStopKeptBeyondTheFreezeLevel) {
  auto& t = terminal();
  t.bid = 1.10000;
  t.ask = 1.10010;
  struct Case {
    const char* name;
    long long stops, freeze;
    double nsl;
    bool moves;
  };
  const Case cases[] = {
      {"20 points, freeze level 30", 0, 30, 1.09980, false},
      {"30 points, freeze level 30", 0, 30, 1.09970, true},
      {"50 points, freeze level 30", 0, 30, 1.09950, true},
      {"20 points, stops level 10 and freeze level 30", 10, 30, 1.09980, false},
      {"20 points, stops level 30 and freeze level 10", 30, 10, 1.09980, false},
      {"40 points, stops level 30 and freeze level 10", 30, 10, 1.09960, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& b : g_logBar) b = 0;
    printed().clear();
    g_refazer = false;
    t.stops_level = c.stops;
    t.freeze_level = c.freeze;
    EXPECT_EQ(PodeMover(1, c.nsl, 1.09900, 0.0), c.moves);  // the stop in place 100 points from the bid
    EXPECT_FALSE(g_refazer);
    EXPECT_EQ(printed().size(), c.moves ? 0u : 1u);
    broker() = Broker_{};
    broker().positions.push_back(Position_{7, mql5_symbol, 1, 0.1, 1.09950, 1.09900, 0.0});
    EXPECT_EQ(trade.PositionModify(7, c.nsl, 0.0), c.moves);
  }
}

// A stop move sent with the position's target: a target the price has passed is the broker's to
// fill, one beyond the stops level goes with the move, and one exactly at the price lies
// inside the level (the broker refuses the move), so the move waits.
TEST_F(AdvisorRules, StopMoveWithTheTargetAtThePriceWaits) {
  auto& t = terminal();
  t.bid = 1.10000;
  t.ask = 1.10010;
  t.stops_level = 30;
  struct Case {
    const char* name;
    int side;
    double nsl, tp;
    bool moves;
  };
  const Case cases[] = {
      {"buy: target at the bid", 1, 1.09900, 1.10000, false},
      {"buy: target passed", 1, 1.09900, 1.09990, true},
      {"buy: target beyond the stops level", 1, 1.09900, 1.10040, true},
      {"buy: target inside the stops level", 1, 1.09900, 1.10020, false},
      {"sell: target at the ask", -1, 1.10200, 1.10010, false},
      {"sell: target passed", -1, 1.10200, 1.10020, true},
      {"sell: target beyond the stops level", -1, 1.10200, 1.09970, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& b : g_logBar) b = 0;
    EXPECT_EQ(PodeMover(c.side, c.nsl, 0.0, c.tp), c.moves);
    // What the advisor sends, the broker takes.
    broker() = Broker_{};
    broker().positions.push_back(Position_{7, mql5_symbol, c.side, 0.1, c.side == 1 ? 1.09950 : 1.10060, 0.0, c.tp});
    EXPECT_EQ(trade.PositionModify(7, c.nsl, c.tp), c.moves);
  }
}

// A money stop keeps its amount at the stop sent: the lot comes down on the volume step where the
// broker took the stop further out, or where room for the fill's deviation is kept beside it, the
// amount grows only where the minimum stop widened the backtest's own stop, and where even the
// smallest lot loses more the entry is skipped, with one line naming the amount, the distance, the
// deviation and the broker's rule.
TEST_F(AdvisorRules, MoneyStopSizedOnTheDistanceSent) {
  InpSLval = 50.0;
  InpLots = 1.0;
  g_ptValPerLot = 100.0;  // a stop of 0.5 loses 50 at one lot
  g_escalaMoeda = 1.0;
  g_mesmoContrato = true;
  struct Case {
    const char* name;
    double step, planned, sent, deviation, want;  // want: the lot sent, 0 for a skip
  };
  const Case cases[] = {
      {"the planned stop: the lot as set", 0.01, 0.5, 0.5, 0.0, 1.0},
      {"pushed out: down on the step", 0.01, 0.5, 0.8, 0.0, 0.62},
      {"pushed out, a step of 0.1", 0.1, 0.5, 0.8, 0.0, 0.6},
      {"widened by the minimum stop, as the backtest", 0.01, 1.0, 1.0, 0.0, 1.0},
      {"widened, then pushed out", 0.01, 1.0, 1.6, 0.0, 0.62},
      {"room for the deviation: down on the step", 0.01, 0.5, 0.5, 0.1, 0.83},
      {"no lot fits", 0.01, 0.5, 60.0, 0.0, 0.0},
      {"no lot fits with the deviation", 0.01, 0.5, 55.0, 5.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& b : g_logBar) b = 0;
    printed().clear();
    g_volStep = g_volMin = c.step;
    double lots = 1.0;
    EXPECT_EQ(DinheiroCabe(c.planned, c.sent, c.deviation, lots), c.want > 0.0);
    EXPECT_NEAR(lots, c.want > 0.0 ? c.want : 1.0, 1e-9);
    if (c.want > 0.0) {
      EXPECT_LE((c.sent + c.deviation) * g_ptValPerLot * lots,
                std::max(50.0, 50.0 * c.planned / 0.5) * (1.0 + 1e-6));
    } else {
      ASSERT_EQ(printed().size(), 1u);
      for (const char* part : {"de 50.0", "pontos de desvio", "perde 60.0", "entrada pulada"})
        EXPECT_NE(printed()[0].find(part), std::string::npos) << printed()[0];
    }
  }
  g_volStep = g_volMin = 0.0;
  g_ptValPerLot = 0.0;
}

// A market entry's money stop within the deviation of the broker's minimum distance (one tick
// beyond the closing price where the broker sets none) cannot follow a fill slipped against it, so
// the lot keeps room for the deviation; a stop further out, a pending order's, or no deviation
// allowed keeps none.
TEST_F(AdvisorRules, MoneyStopRoomForTheDeviationNearTheMinimumDistance) {
  auto& t = terminal();
  t.bid = 1.10000;
  t.ask = 1.10010;
  struct Case {
    const char* name;
    int side, order, deviation;
    long long stops;
    double sl, want;  // want: the room, in price
  };
  const Case cases[] = {
      {"buy: a tick beyond the bid", 1, 0, 10, 0, 1.09999, 0.00010},
      {"buy: nine points beyond the minimum", 1, 0, 10, 0, 1.09990, 0.00010},
      {"buy: the deviation beyond the minimum", 1, 0, 10, 0, 1.09989, 0.0},
      {"sell: a tick beyond the ask", -1, 0, 10, 0, 1.10011, 0.00010},
      {"sell: the deviation beyond the minimum", -1, 0, 10, 0, 1.10021, 0.0},
      {"buy: stops level 30, five points beyond it", 1, 0, 10, 30, 1.09965, 0.00010},
      {"buy: stops level 30, ten points beyond it", 1, 0, 10, 30, 1.09960, 0.0},
      {"a pending order's stop", 1, 1, 10, 0, 1.09999, 0.0},
      {"no deviation allowed", 1, 0, 0, 0, 1.09999, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InpEntryOrder = c.order;
    InpDesvioPts = c.deviation;
    t.stops_level = c.stops;
    EXPECT_NEAR(DesvioDoStop(c.side, c.sl), c.want, 1e-12);
  }
  InpDesvioPts = 10;
}

// A position of a market entry filled away from its quote: where the loss at its stop, measured
// from its open price, goes past the amount, the stop moves to the amount's distance from that price
// where the broker's stops and freeze levels allow (the broker takes it); where they do not, it
// stays until the loss reaches the amount, and the position is then closed at market. A stop that
// keeps the amount, one moved forward, another magic number's position and a pending entry's are
// left alone.
TEST_F(AdvisorRules, MoneyStopKeptFromTheFill) {
  InpSLval = 4.0;  // 40 points at 0.1 lot
  InpLots = 0.1;
  g_ptValPerLot = 100000.0;
  g_escalaMoeda = 1.0;
  g_mesmoContrato = true;
  auto& t = terminal();
  struct Case {
    const char* name;
    int side;
    double open, sl, bid;
    long long stops, freeze, magic;
    int order;
    double want_sl;  // the stop afterwards, 0 where the position was closed, -1 where it was gone
  };
  const Case cases[] = {
      {"filled at its quote: the stop stays", 1, 1.10010, 1.09970, 1.10000, 0, 0, 7, 0, 1.09970},
      {"slipped for it: the stop stays", 1, 1.10005, 1.09970, 1.10000, 0, 0, 7, 0, 1.09970},
      {"buy slipped five points against it: the stop follows", 1, 1.10015, 1.09970, 1.10000, 0, 0, 7, 0,
       1.09975},
      {"sell slipped five points against it: the stop follows", -1, 1.09995, 1.10040, 1.10000, 0, 0, 7, 0,
       1.10035},
      {"stops level 20: the stop follows", 1, 1.10015, 1.09970, 1.10000, 20, 0, 7, 0, 1.09975},
      {"stops level 30: the stop waits below the amount", 1, 1.10015, 1.09970, 1.10000, 30, 0, 7, 0, 1.09970},
      {"freeze level 30: the stop waits below the amount", 1, 1.10015, 1.09970, 1.10000, 0, 30, 7, 0,
       1.09970},
      {"stops level 30, the loss at the amount: closed", 1, 1.10015, 1.09970, 1.09975, 30, 0, 7, 0, 0.0},
      {"freeze level 30, the loss at the amount: closed", 1, 1.10015, 1.09940, 1.09975, 0, 30, 7, 0, 0.0},
      {"a stop moved forward: left", 1, 1.10015, 1.10020, 1.10100, 0, 0, 7, 0, 1.10020},
      {"another magic number's position: left", 1, 1.10015, 1.09970, 1.09975, 0, 0, 8, 0, 1.09970},
      {"a pending entry's position: left", 1, 1.10015, 1.09970, 1.09975, 0, 0, 7, 1, 1.09970},
      {"the position gone already (its stop hit, closed by hand): nothing sent", 1, 1.10015, 1.09970, 1.09975,
       0, 0, 7, 0, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& b : g_logBar) b = 0;
    printed().clear();
    t.bid = c.bid;
    t.ask = c.bid + 0.00010;
    t.stops_level = c.stops;
    t.freeze_level = c.freeze;
    InpEntryOrder = c.order;
    InpMagic = 7;
    broker() = Broker_{};
    broker().positions.push_back(Position_{9, mql5_symbol, c.side, 0.1, c.open, c.sl, 0.0, c.magic});
    DinheiroDaExecucao(c.want_sl < 0.0 ? 10 : 9);
    EXPECT_TRUE(broker().refusals.empty()) << broker().refusals.front();
    if (c.want_sl < 0.0) {
      EXPECT_TRUE(broker().deals.empty());
      EXPECT_NEAR(broker().positions[0].sl, c.sl, 1e-9);
      continue;
    }
    if (c.want_sl == 0.0) {
      ASSERT_EQ(broker().deals.size(), 1u);
      const Deal_& d = broker().deals[0];
      EXPECT_LE(c.side * (d.entry - d.exit) * g_ptValPerLot * d.lot, InpSLval + 1e-9);
      continue;
    }
    ASSERT_EQ(broker().positions.size(), 1u);
    EXPECT_NEAR(broker().positions[0].sl, c.want_sl, 1e-9);
    if (c.want_sl != c.sl) EXPECT_LE(c.side * (c.open - c.want_sl) * g_ptValPerLot * 0.1, InpSLval + 1e-9);
  }
  g_ptValPerLot = 0.0;
}

// The same symbol under a broker's suffix starts, with a line; another symbol, or a name that only
// shares a prefix, is still refused unless the trader allows it.
TEST_F(AdvisorRules, ChartSymbolUnderAnotherSuffixStarts) {
  struct Case {
    const char* chart;
    const char* mined;
    bool same;
  };
  const Case cases[] = {
      {"EURUSD.m", "EURUSD", true},   {"EURUSDpro", "EURUSD", true},   {"EURUSD", "EURUSD.r", true},
      {"EURUSD.m", "EURUSDpro", true}, {"GER40Cash", "GER40", true},    {"eurusd_i", "eurusd", true},
      {"US300", "US30", false},        {"EURUSD", "EUR", false},        {"GBPUSD.m", "EURUSD", false},
      {"EURUSDX", "EURUSD", false},    {"XAUUSD", "XAGUSD", false},
  };
  const string saved = mql5_symbol;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chart) + " / " + c.mined);
    EXPECT_EQ(MesmaBase(c.chart, c.mined), c.same);
    mql5_symbol = c.chart;
    printed().clear();
    InpOutroSimbolo = false;
    EXPECT_EQ(GraficoConfere(c.mined, PERIOD_CURRENT, ""), c.same);
    ASSERT_EQ(printed().size(), 1u);  // started with a line, or refused with one
  }
  mql5_symbol = saved;
}

// iHighest/iLowest answer -1 where the bars are missing: the channel and the stochastic read that
// as a missing value, never as the price of a bar that does not exist.
TEST_F(AdvisorRules, PriceExtremesOfMissingBarsAreMissing) {
  set_series(PERIOD_H4, {}, {}, k2024, 4 * kH);
  EXPECT_EQ(QnMaxima(PERIOD_H4, 10, 1), EMPTY_VALUE);
  EXPECT_EQ(QnMinima(PERIOD_H4, 10, 1), EMPTY_VALUE);
  EXPECT_EQ(StochK(PERIOD_H4, 5, 1), EMPTY_VALUE);
  set_series(PERIOD_H4, {1.2, 1.5, 1.3}, {1.0, 1.1, 0.9}, k2024, 4 * kH);
  EXPECT_DOUBLE_EQ(QnMaxima(PERIOD_H4, 3, 0), 1.5);
  EXPECT_DOUBLE_EQ(QnMinima(PERIOD_H4, 3, 0), 0.9);
}

// On a higher timeframe the pivot search reads only the bars the chart's own history covers (the
// backtest forms that timeframe from the chart's bars): a pivot older than the chart is not seen.
TEST_F(AdvisorRules, HigherTimeframePivotSearchBoundedToTheChartsHistory) {
  std::vector<double> high(30, 1.10), low(30, 1.00);
  high[10] = 1.20;  // the only pivot high, at H4 bar 10
  set_series(PERIOD_H4, high, low, k2024, 4 * kH);
  // The chart (H1) covers the last two H4 bars only.
  set_series(PERIOD_CURRENT, std::vector<double>(8, 1.1), std::vector<double>(8, 1.0), k2024 + 28 * 4 * kH, kH);
  EXPECT_EQ(SwingPivot(PERIOD_H4, 2, 1, true, 0), EMPTY_VALUE);
  // A chart whose history reaches back past the pivot finds it.
  set_series(PERIOD_CURRENT, std::vector<double>(120, 1.1), std::vector<double>(120, 1.0), k2024, kH);
  EXPECT_DOUBLE_EQ(SwingPivot(PERIOD_H4, 2, 1, true, 0), 1.20);
}

}  // namespace
