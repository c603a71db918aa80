// The exported helper functions, compiled against the MQL5 stand-in and run as tables.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "mql5_shim/as_cpp.hpp"
#include "mql5_shim/shim.hpp"
#include "support/testing.hpp"
#include "quarnet/factory/data/fuso.hpp"
#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/factory/indicators/kernels/adaptive.hpp"
#include "quarnet/factory/indicators/kernels/candles.hpp"
#include "quarnet/factory/indicators/kernels/oscillators.hpp"
#include "quarnet/factory/indicators/kernels/primitives.hpp"
#include "quarnet/factory/indicators/kernels/ranges.hpp"
#include "quarnet/factory/indicators/kernels/trend.hpp"
#include "quarnet/factory/indicators/kernels/volatility.hpp"
#include "quarnet/factory/indicators/kernels/volume.hpp"

#include <functional>
#include <random>

namespace mql5_shim {
#include "ea_fns.inc"
}  // namespace mql5_shim

namespace {

using namespace mql5_shim;

constexpr datetime kH = 3600, kD = 86400;

// 2024-01-01 00:00 UTC (a Monday).
constexpr datetime k2024 = 1704067200;

// Chart bars oldest first; `step` seconds apart; series are stored newest first.
void set_chart(ENUM_TIMEFRAMES tf, const std::vector<double>& high, const std::vector<double>& low,
               const std::vector<double>& close, datetime first = k2024, datetime step = kH,
               const std::vector<long long>& volume = {}, const std::string& sym = "TEST") {
  Bars_ b;
  const std::size_t n = high.size();
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t i = n - 1 - k;  // oldest first in the arguments
    b.time.push_back(first + static_cast<datetime>(i) * step);
    b.high.push_back(high[i]);
    b.low.push_back(low[i]);
    b.close.push_back(close[i]);
    b.open.push_back(close[i]);
    b.volume.push_back(volume.empty() ? 100 : volume[i]);
  }
  series(sym)[tf] = b;
}

void reset_zone() {
  ZeraFuso();
  g_fusoLog = "";
  g_fusoAnterior = QN_FUSO_SEM;
  g_fusoDia = -1;
  g_fusoTentado = 0;
  printed().clear();
}

TEST(Mql5Shim, CalendarMatchesTheExportContextHourlyFrom2000To2040) {
  EXPECT_EQ(DomingoQN(2024, 3, 2), 1710028800);            // 10 March 2024
  EXPECT_EQ(DomingoQN(2024, 11, 1), 1730592000);           // 3 November 2024
  EXPECT_EQ(DomingoQN(2024, 4, 1) - 7 * kD, 1711843200);   // 31 March 2024
  const datetime mar10_7 = 1710054000;                     // 10 March 2024 07:00 UTC
  EXPECT_EQ(FusoNY(mar10_7 - 1), -18000);
  EXPECT_EQ(FusoNY(mar10_7), -14400);
  const datetime mar31_1 = 1711846800;                     // 31 March 2024 01:00 UTC
  EXPECT_FALSE(VeraoEU(mar31_1 - 1));
  EXPECT_TRUE(VeraoEU(mar31_1));
  for (datetime t = 946684800; t < 2208988800; t += kH) {  // 2000-01-01 .. 2040-01-01
    ASSERT_EQ(FusoNY(t), quarnet::factory::data::fuso_ny(t)) << t;
    ASSERT_EQ(VeraoEU(t), quarnet::factory::data::eu_em_verao(t)) << t;
    ASSERT_EQ(EstacaoQN(t), quarnet::factory::data::estacao(t)) << t;
  }
}

TEST(Mql5Shim, BreakMethodPieces) {
  struct D {
    int m, mined, want;
  };
  for (const auto& c : std::vector<D>{{30, 1410, 60}, {16, 0, 30}, {-16, 0, -30}, {14, 0, 0}, {-720, 0, 720}}) {
    SCOPED_TRACE(std::to_string(c.m) + " vs " + std::to_string(c.mined));
    EXPECT_EQ(DesvioQN(c.m, c.mined), c.want);
  }
  // QN_CORTE of this build: season 0 breaks 23:00 to 00:00 (60 minutes).
  for (long gap : {45L, 60L, 75L}) EXPECT_TRUE(CorteValido(gap, 0)) << gap;
  for (long gap : {44L, 76L}) EXPECT_FALSE(CorteValido(gap, 0)) << gap;
  EXPECT_EQ(ClasseQN(1), 0);
  EXPECT_EQ(ClasseQN(3), 2);
  struct V {
    std::vector<int> v;
    bool decided;
    int moda;
  };
  for (const auto& c : std::vector<V>{{{60, 60, 0}, false, 0}, {{60, 60, 60, 0, 0}, true, 60},
                                      {{60, 60, 60, 0, 0, 0}, false, 0}, {{60, 0, 60, 0}, false, 0}}) {
    int moda = -1;
    std::vector<int> v = c.v;
    EXPECT_EQ(DecideQN(v.data(), static_cast<int>(v.size()), moda), c.decided);
    if (c.decided) EXPECT_EQ(moda, c.moda);
  }
  int v4[] = {60, 0, 60, 0};
  EXPECT_EQ(ModaQN(v4, 4), 60);
}

TEST(Mql5Shim, TypedZoneAndLabels) {
  struct Z {
    const char* in;
    int want;
  };
  const std::vector<Z> cases = {{"+3", 10800},    {"-3:30", -12600}, {"UTC+5.5", 19800}, {"5:50", 21600},
                                {"5,8", 21600},   {"3:5", 10800},    {"NY", 88888},      {"+14", 50400},
                                {"+14:30", -99999}, {"-12:30", -99999}, {"GMT", -99999}, {"+", -99999},
                                {"3:", -99999},   {":30", -99999},   {"+-3", -99999},    {"abc", -99999}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    InpFusoCorretora = c.in;
    EXPECT_EQ(FusoDigitado(), c.want);
  }
  for (const char* a : {"", " AUTO ", "auto"}) {
    InpFusoCorretora = a;
    EXPECT_TRUE(FusoAuto()) << a;
  }
  InpFusoCorretora = "au to";
  EXPECT_FALSE(FusoAuto());
  EXPECT_EQ(RotuloFuso(10800), "+3");
  EXPECT_EQ(RotuloFuso(-12600), "-3:30");
  EXPECT_EQ(RotuloFuso(0), "+0");
  EXPECT_EQ(RotuloFuso(20700), "+5:45");
  EXPECT_EQ(RotuloFuso(-19800), "-5:30");
  EXPECT_EQ(NormalQN("  Broker \"Ltd\"\\ é "), "broker ltd");
}

// This build is group 2 and reads H1 bars: a half-hour offset blocks, a whole hour applies.
TEST(Mql5Shim, ApplyingAnOffset) {
  reset_zone();
  AplicaFuso(-1800, -1800, 0);
  EXPECT_TRUE(g_fusoBloqueia);
  EXPECT_EQ(g_fusoDesloc, 0);
  EXPECT_FALSE(g_fusoAviso.empty());
  reset_zone();
  AplicaFuso(0, 3600, 1000);
  EXPECT_FALSE(g_fusoBloqueia);
  EXPECT_EQ(DeslocEm(999), 3600);
  EXPECT_EQ(DeslocEm(1000), 0);
  EXPECT_EQ(HoraDaMineracao(999), 999 + 3600);
  ASSERT_EQ(printed().size(), 1u);
  AplicaFuso(0, 3600, 1000);  // the same line again is not printed twice
  EXPECT_EQ(printed().size(), 1u);
  reset_zone();
}

TEST(Mql5Shim, PivotsAndEvents) {
  reset_zone();
  // Highs with one clear top at the 4th bar and equal neighbours later.
  set_chart(PERIOD_CURRENT, {1, 2, 3, 9, 3, 2, 5, 5, 1, 1, 1}, {0, 1, 2, 8, 2, 1, 4, 4, 0, 0, 0},
            {1, 2, 3, 9, 3, 2, 5, 5, 1, 1, 1});
  EXPECT_EQ(SwingPivot(PERIOD_CURRENT, 0, 1, true, 0), EMPTY_VALUE);
  // From shift 1, the top at shift 7 (the 4th bar, value 9); the equal highs 5,5 are no top.
  EXPECT_EQ(SwingPivot(PERIOD_CURRENT, 2, 1, true, 0), 9.0);
  EXPECT_EQ(SwingPivotPos(PERIOD_CURRENT, 2, 1, true, 0), 7);
  // The advisor's touch helper (mql5_Tocou here): within 1% of the anchor.
  set_chart(PERIOD_CURRENT, {101, 101, 101}, {99.0, 101.0, 98.99}, {100, 100, 100});
  EXPECT_TRUE(mql5_Tocou(PERIOD_CURRENT, 2, 100.0, true));   // low 99.0
  EXPECT_TRUE(mql5_Tocou(PERIOD_CURRENT, 1, 100.0, true));   // low 101.0
  EXPECT_FALSE(mql5_Tocou(PERIOD_CURRENT, 0, 100.0, true));  // low 98.99
  EXPECT_DOUBLE_EQ(DistAtr(103, 100, 2), 1.5);
  EXPECT_DOUBLE_EQ(DistAtr(97, 100, 2), -1.5);
  EXPECT_EQ(DistAtr(97, EMPTY_VALUE, 2), EMPTY_VALUE);
}

TEST(Mql5Shim, WindowHelpers) {
  reset_zone();
  // RangeAmp over highs 10,12,11 and lows 9,8,10 (shifts 1..3), ATR 1: 4/sqrt(3).
  set_chart(PERIOD_CURRENT, {11, 12, 10, 50}, {10, 8, 9, 49}, {10, 10, 10, 50});
  EXPECT_DOUBLE_EQ(RangeAmp(PERIOD_CURRENT, 3, 0, 1.0), 4.0 / std::sqrt(3.0));
  EXPECT_EQ(RangeAmp(PERIOD_CURRENT, 1, 0, 1.0), EMPTY_VALUE);
  // InHourWin on the mining clock (no offset here): 22 to 2 accepts 23 and 1, rejects 2.
  set_chart(PERIOD_CURRENT, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, k2024 + 1 * kH, 22 * kH);  // 01:00, 23:00 next day...
  struct H {
    int hour;
    bool in;
  };
  for (const auto& c : std::vector<H>{{23, true}, {1, true}, {2, false}, {12, false}}) {
    series()[PERIOD_CURRENT].time = {k2024 + c.hour * kH};
    EXPECT_EQ(InHourWin(PERIOD_CURRENT, 22, 2, 0), c.in) << c.hour;
    EXPECT_TRUE(InHourWin(PERIOD_CURRENT, 5, 29, 0)) << c.hour;  // 5 to 5: the whole day
  }
  // Aroon: two equal highest highs report the older one.
  set_chart(PERIOD_CURRENT, {1, 9, 2, 9, 3}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1});
  EXPECT_DOUBLE_EQ(Aroon(PERIOD_CURRENT, 5, 0, 0), 100.0 * 2 / 5);
  // Hurst of equal prices has no value; Heiken's close needs no history.
  set_chart(PERIOD_CURRENT, std::vector<double>(10, 5), std::vector<double>(10, 5), std::vector<double>(10, 5));
  EXPECT_EQ(Hurst(PERIOD_CURRENT, 3, 5, 0), EMPTY_VALUE);
  EXPECT_DOUBLE_EQ(Heiken(PERIOD_CURRENT, 9, 1), 5.0);
  // Cmf: no range with volume gives 0.0, no volume at all no value.
  set_chart(PERIOD_CURRENT, std::vector<double>(5, 5), std::vector<double>(5, 5), std::vector<double>(5, 5), k2024, kH,
            {0, 0, 0, 0, 0});
  EXPECT_EQ(Cmf(PERIOD_CURRENT, 3, 0), EMPTY_VALUE);
  set_chart(PERIOD_CURRENT, std::vector<double>(5, 5), std::vector<double>(5, 5), std::vector<double>(5, 5));
  EXPECT_DOUBLE_EQ(Cmf(PERIOD_CURRENT, 3, 0), 0.0);
  // StochRSI without RSI data has no value (a reading taken as 50 made a level the backtest never saw).
  EXPECT_EQ(StochRSI(12345, 14, 3, 0), EMPTY_VALUE);
}

// VolHour answers no value, not 0.0, where fewer than 10 earlier bars share the time of day.
TEST(Mql5Shim, VolHourHasNoValueWithoutHistory) {
  reset_zone();
  std::vector<double> h(10, 2.0), l(10, 1.0), c(10, 1.5);
  set_chart(PERIOD_CURRENT, h, l, c, k2024, kD);  // one bar a day at 00:00: 9 earlier matches for the newest
  EXPECT_EQ(VolHour(120, 0), EMPTY_VALUE);
  h.push_back(3.0), l.push_back(1.0), c.push_back(2.0);
  set_chart(PERIOD_CURRENT, h, l, c, k2024, kD);
  EXPECT_DOUBLE_EQ(VolHour(120, 0), 2.0);
}

// TFShift: the last H4 bar closed when the chart's bar opened.
TEST(Mql5Shim, HigherTimeframeProjection) {
  reset_zone();
  std::vector<double> x(12, 1.0);
  set_chart(PERIOD_CURRENT, x, x, x, k2024, kH);            // H1 bars 00:00 .. 11:00
  set_chart(PERIOD_H4, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, k2024, 4 * kH);  // 00:00, 04:00, 08:00
  // Chart shift 1 is 10:00, inside the H4 bar of 08:00 (shift 0): the closed one is shift 1.
  EXPECT_EQ(TFShift(PERIOD_H4, 1), 1);
  // Chart shift 4 is 07:00, inside 04:00 (H4 shift 1): closed is 00:00 (shift 2).
  EXPECT_EQ(TFShift(PERIOD_H4, 4), 2);
}

// While the H4 history does not reach the chart's bar there is no reading: TFOk is false and
// TFShift answers -1, which Buf reads as missing (never the unfinished H4 bar).
TEST(Mql5Shim, HigherTimeframeWithoutHistoryHasNoReading) {
  reset_zone();
  std::vector<double> x(12, 1.0);
  set_chart(PERIOD_CURRENT, x, x, x, k2024, kH);                                  // H1 00:00 .. 11:00
  set_chart(PERIOD_H4, {1, 1}, {1, 1}, {1, 1}, k2024 + 8 * kH, 4 * kH);           // H4 from 08:00 only
  buffers()[9] = {5.0, 4.0, 3.0};
  EXPECT_TRUE(TFOk(PERIOD_H4, 1));    // 10:00 lies in the loaded 08:00 bar
  EXPECT_FALSE(TFOk(PERIOD_H4, 6));   // 05:00 precedes the loaded history
  EXPECT_EQ(TFShift(PERIOD_H4, 6), -1);
  EXPECT_EQ(Buf(9, 0, TFShift(PERIOD_H4, 6)), EMPTY_VALUE);
  EXPECT_FALSE(CmpGT(Buf(9, 0, TFShift(PERIOD_H4, 6)), 0.0));
}

// A missing operand (or a zero divisor) gives a missing result, so no comparison on it is true.
TEST(Mql5Shim, ArithmeticPropagatesMissingReadings) {
  struct Case {
    const char* name;
    double got, want;
  };
  const double E = EMPTY_VALUE;
  const Case cases[] = {
      {"2 x missing", QnMul(2.0, E), E},          {"missing - missing", QnSub(E, E), E},
      {"missing / missing", QnDiv(E, E), E},      {"x / 0", QnDiv(3.0, 0.0), E},
      {"missing + x", QnAdd(E, 1.0), E},          {"1 + 2", QnAdd(1.0, 2.0), 3.0},
      {"6 / 3", QnDiv(6.0, 3.0), 2.0},            {"nested", QnSub(QnAdd(1.0, E), 1.0), E},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
  // Before the guard 2 x EMPTY overflowed to infinity and compared greater than any level.
  EXPECT_FALSE(CmpGT(QnMul(2.0, E), 1.0));
}

// ROC over a bar that does not exist is missing, never a division by zero.
TEST(Mql5Shim, RocWithoutItsBarIsMissing) {
  reset_zone();
  set_chart(PERIOD_CURRENT, {2, 2, 2, 2}, {1, 1, 1, 1}, {100, 0, 100, 110});
  EXPECT_NEAR(RocQN(PERIOD_CURRENT, 1, 0), 10.0, 1e-9);
  EXPECT_EQ(RocQN(PERIOD_CURRENT, 3, 1), EMPTY_VALUE);  // the bar 3 back from shift 1 is not there
  EXPECT_EQ(RocQN(PERIOD_CURRENT, 1, 1), EMPTY_VALUE);  // a zero close
  EXPECT_EQ(RocQN(PERIOD_CURRENT, 1, -1), EMPTY_VALUE);
}

// Orders as the broker accepts them: prices on the tick grid (tick larger than the point), stop and
// target widened to the stops level, pending prices kept that far from the market, and stop moves
// inside the stops or freeze level skipped and logged once per bar.
TEST(Mql5Shim, OrdersRespectTheSymbolsGridAndDistances) {
  reset_zone();
  set_chart(PERIOD_CURRENT, {2, 2}, {1, 1}, {1.5, 1.5});
  auto& t = terminal();
  const Terminal saved = t;
  t.tick_size = 0.05;
  mql5_point = 0.01;
  mql5_digits = 2;
  struct Case {
    const char* name;
    double in, want;
  };
  for (const Case& c : {Case{"1.5 ticks up", 1.0375, 1.05}, Case{"below half a tick", 1.0124, 1.0},
                        Case{"on the grid", 1.1, 1.1}, Case{"zero stays zero", 0.0, 0.0}}) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(PrecoNaGrade(c.in), c.want);
  }
  // Stops level 12 points = 0.12, rounded up to the grid: 0.15.
  t.stops_level = 12;
  double p = 1.0, sl = 0.97, tp = 1.26;
  AjustaOrdem(1, p, sl, tp);
  EXPECT_DOUBLE_EQ(sl, 0.85);
  EXPECT_DOUBLE_EQ(tp, 1.25);  // already farther than the minimum: only rounded
  p = 1.0, sl = 1.02, tp = 0.9;
  AjustaOrdem(-1, p, sl, tp);
  EXPECT_DOUBLE_EQ(sl, 1.15);
  EXPECT_DOUBLE_EQ(tp, 0.85);
  t.stops_level = 0;
  p = 1.0, sl = 0.97, tp = 1.03;
  AjustaOrdem(1, p, sl, tp);
  EXPECT_DOUBLE_EQ(sl, 0.95);  // no level: rounding only
  // Pending orders: a buy stop 0.05 over the ask moves out to 0.15; a buy limit goes below.
  t.stops_level = 12;
  t.ask = 1.0, t.bid = 0.98;
  EXPECT_DOUBLE_EQ(PendenteLonge(1, 1, 1.05), 1.15);
  EXPECT_DOUBLE_EQ(PendenteLonge(1, 1, 1.5), 1.5);
  EXPECT_DOUBLE_EQ(PendenteLonge(1, 2, 0.95), 0.85);
  EXPECT_DOUBLE_EQ(PendenteLonge(-1, 1, 0.9), 0.83);
  // Without a level, a trigger that the tick grid would put on the market (or past it) goes one
  // tick beyond it; one that rounds beyond the market is left as it is.
  t.stops_level = 0;
  t.ask = 1.0, t.bid = 0.95;
  struct Trigger {
    const char* name;
    int side, kind;
    double in, want;
  };
  for (const Trigger& c : {Trigger{"buy stop rounding onto the ask", 1, 1, 1.02, 1.05},
                           Trigger{"buy limit rounding onto the ask", 1, 2, 0.98, 0.95},
                           Trigger{"sell stop rounding onto the bid", -1, 1, 0.93, 0.9},
                           Trigger{"sell limit rounding onto the bid", -1, 2, 0.97, 1.0},
                           Trigger{"buy stop rounding beyond the ask", 1, 1, 1.04, 1.04}}) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(PendenteLonge(c.side, c.kind, c.in), c.want);
  }
  t.stops_level = 12;
  t.ask = 1.0, t.bid = 0.98;
  // Moves: inside the stops level refused (logged once per bar), outside allowed; a stop inside the
  // freeze level cannot be moved.
  printed().clear();
  EXPECT_FALSE(PodeMover(1, 0.9, 0.5, 0.0));
  EXPECT_FALSE(PodeMover(1, 0.9, 0.5, 0.0));
  EXPECT_EQ(printed().size(), 1u);
  EXPECT_TRUE(PodeMover(1, 0.8, 0.5, 0.0));
  t.stops_level = 0;
  t.freeze_level = 5;
  EXPECT_FALSE(PodeMover(1, 0.9, 0.95, 0.0));
  EXPECT_TRUE(PodeMover(1, 0.9, 0.8, 0.0));
  EXPECT_FALSE(PodeMover(1, 0.9, 0.8, 1.0));  // the target is within the freeze level
  t = saved;
  mql5_point = 0.01;
}

// A market order's stop and target are measured by the broker from the price that closes the
// position (a buy's from the bid, a sell's from the ask). With a stops level large against the
// spread, levels pushed out from the order's own price are still short by the spread and refused;
// the advisor's levels are accepted.
TEST(Mql5Shim, MarketStopsMeasuredFromTheClosingSide) {
  reset_zone();
  set_chart(PERIOD_CURRENT, {2, 2}, {1, 1}, {1.5, 1.5});
  auto& t = terminal();
  const Terminal saved = t;
  t.tick_size = 0.01;
  mql5_point = 0.01;
  mql5_digits = 2;
  t.stops_level = 30;  // 0.30 against a spread of 0.05
  t.bid = 1.00;
  t.ask = 1.05;
  InpEntryOrder = 0;
  struct Case {
    const char* name;
    int side;
    double sl, tp;  // as the strategy asks, from the order's price
    double want_sl, want_tp;
  };
  const Case cases[] = {
      {"buy: stop and target inside the level", 1, 0.95, 1.15, 0.70, 1.30},
      {"buy: target already far enough", 1, 0.95, 1.40, 0.70, 1.40},
      {"sell: stop and target inside the level", -1, 1.10, 0.90, 1.35, 0.75},
      {"sell: stop already far enough", -1, 1.50, 0.90, 1.50, 0.75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double px = c.side == 1 ? t.ask : t.bid;
    // Pushed out from the order's own price: the stop lies 0.25 from the closing side.
    broker() = Broker_{};
    const double m = 0.30;
    const double old_sl = PrecoNaGrade(px - c.side * m), old_tp = PrecoNaGrade(px + c.side * m);
    EXPECT_FALSE(c.side == 1 ? trade.Buy(0.1, mql5_symbol, px, old_sl, old_tp)
                             : trade.Sell(0.1, mql5_symbol, px, old_sl, old_tp));
    EXPECT_EQ(trade.ResultRetcode(), 10016);
    // The advisor's adjustment.
    double p = px, sl = c.sl, tp = c.tp;
    AjustaOrdem(c.side, p, sl, tp);
    EXPECT_NEAR(sl, c.want_sl, 1e-9);
    EXPECT_NEAR(tp, c.want_tp, 1e-9);
    broker() = Broker_{};
    EXPECT_TRUE(c.side == 1 ? trade.Buy(0.1, mql5_symbol, px, sl, tp)
                            : trade.Sell(0.1, mql5_symbol, px, sl, tp));
    EXPECT_TRUE(broker().refusals.empty());
  }
  // A pending order's levels stay measured from its own price.
  InpEntryOrder = 1;
  double p = 1.20, sl = 1.10, tp = 1.30;
  AjustaOrdem(1, p, sl, tp);
  EXPECT_NEAR(sl, 0.90, 1e-9);
  EXPECT_NEAR(tp, 1.50, 1e-9);
  broker() = Broker_{};
  t = saved;
  mql5_point = 0.01;
}

// A pending order's expiry on the server is a backstop: sent only where the symbol allows a
// specified expiry, and so late that the advisor's own bar count always deletes the order first,
// even when the counted bars run across a long weekend or a chart with a daily break. The broker
// refuses an expiry the symbol does not allow or one already past, and removes an order at its
// expiry.
// The stand-in broker refuses what a live server refuses: a volume off the symbol's minimum, maximum
// or step (10014), a market order on a drawn requote (10004, 10020, 10021, and the next request drawn
// again), a modify whose target lies short of the price by less than the stops level; positions carry
// their symbol, and a netting account reduces only the same symbol's opposite position.
TEST(Mql5Shim, BrokerRefusesAsALiveServer) {
  reset_zone();
  set_chart(PERIOD_CURRENT, {2, 2}, {1, 1}, {1.5, 1.5});
  auto& t = terminal();
  const Terminal saved = t;
  const string chart = mql5_symbol;
  t.tick_size = 0.01;
  mql5_point = 0.01;
  t.bid = 1.00;
  t.ask = 1.01;
  t.vol_min = 0.1;
  t.vol_step = 0.1;
  t.vol_max = 2.0;
  struct Case {
    const char* name;
    double lot;
    bool accepted;
  };
  for (const Case& c : {Case{"on the step", 0.3, true}, Case{"below the minimum", 0.05, false},
                        Case{"above the maximum", 2.1, false}, Case{"off the step", 0.25, false},
                        Case{"at the maximum", 2.0, true}}) {
    SCOPED_TRACE(c.name);
    broker() = Broker_{};
    EXPECT_EQ(trade.Buy(c.lot, mql5_symbol, t.ask, 0.0, 0.0), c.accepted);
    EXPECT_EQ(trade.ResultRetcode(), c.accepted ? 10009 : 10014);
  }
  // Every request requoted while the share is 1; each is drawn anew.
  broker() = Broker_{};
  broker().requote_share = 1.0;
  EXPECT_FALSE(trade.Sell(0.1, mql5_symbol, t.bid, 0.0, 0.0));
  const int code = trade.ResultRetcode();
  EXPECT_TRUE(code == 10004 || code == 10020 || code == 10021) << code;
  broker().requote_share = 0.0;
  EXPECT_TRUE(trade.Sell(0.1, mql5_symbol, t.bid, 0.0, 0.0));
  EXPECT_EQ(broker().requotes, 1);
  // A target 0.05 short of the bid under a stops level of 0.10: refused; one the price passed is the
  // bar's to fill.
  broker() = Broker_{};
  t.stops_level = 10;
  ASSERT_TRUE(trade.Buy(0.1, mql5_symbol, t.ask, 0.80, 1.20));
  const auto tk = trade.ResultOrder();
  t.bid = 1.15;
  t.ask = 1.16;
  EXPECT_FALSE(trade.PositionModify(tk, 0.90, 1.20));
  EXPECT_EQ(trade.ResultRetcode(), 10016);
  t.bid = 1.25;
  t.ask = 1.26;
  EXPECT_TRUE(trade.PositionModify(tk, 0.90, 1.20));
  // Positions of two symbols on a netting account: a sell of the second symbol leaves the first's buy.
  t.stops_level = 0;
  t.hedging = false;
  mql5_symbol = "EURUSD.m";
  EXPECT_TRUE(trade.Sell(0.1, mql5_symbol, t.bid, 0.0, 0.0));
  ASSERT_EQ(PositionsTotal(), 2);
  EXPECT_EQ(PositionGetSymbol(0), chart);
  EXPECT_EQ(PositionGetSymbol(1), "EURUSD.m");
  EXPECT_TRUE(trade.Buy(0.1, mql5_symbol, t.ask, 0.0, 0.0));  // closes the second symbol's sell only
  ASSERT_EQ(PositionsTotal(), 2);
  EXPECT_EQ(PositionGetSymbol(0), chart);
  mql5_symbol = chart;
  broker() = Broker_{};
  t = saved;
}

// A quote of two decimals (bid 1.00, ask 1.01) on volumes of `step`, the step the minimum too;
// returns the terminal as it was.
Terminal cent_quote(double step) {
  auto& t = terminal();
  const Terminal saved = t;
  t.tick_size = 0.01;
  mql5_point = 0.01;
  t.bid = 1.00;
  t.ask = 1.01;
  t.vol_min = t.vol_step = step;
  return saved;
}

// A pending order the broker fills in two parts: the first at the trigger, the rest left in the book
// under the same ticket (its current volume below its initial one) and filled when a later bar
// reaches it: a position of its own on a hedging account, added to the position on a netting one
// (at the average price). A lot that cannot split into two of the minimum fills whole.
TEST(Mql5Shim, PendingOrdersFilledInTwoParts) {
  reset_zone();
  auto& t = terminal();
  const Terminal saved = cent_quote(0.1);
  const string chart = mql5_symbol;
  struct Case {
    const char* name;
    bool hedging;
    double lot;
    int positions;                  // after the rest fills
    double first, open;             // the first part's volume (the whole lot: no split); the last position's open
  };
  const Case cases[] = {
      {"hedging: the rest a position of its own", true, 0.4, 2, 0.2, 1.16},
      {"netting: the rest joins the position", false, 0.4, 1, 0.2, 1.13},
      {"a lot of the minimum fills whole", true, 0.1, 1, 0.1, 1.10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    broker() = Broker_{};
    broker().spread = 0.01;
    broker().partial_share = 1.0;
    t.hedging = c.hedging;
    ASSERT_TRUE(trade.BuyStop(c.lot, 1.10, mql5_symbol, 1.00, 1.40));
    const auto tk = trade.ResultOrder();
    settle_bar(1.05, 1.12, 1.04);  // the ask reaches 1.13: triggered
    ASSERT_EQ(PositionsTotal(), 1);
    EXPECT_NEAR(broker().positions[0].lot, c.first, 1e-9);
    EXPECT_EQ(OrderSelect(tk), c.first < c.lot);
    if (c.first < c.lot) {
      EXPECT_NEAR(OrderGetDouble(ORDER_VOLUME_CURRENT), c.lot - c.first, 1e-9);
      EXPECT_NEAR(OrderGetDouble(ORDER_VOLUME_INITIAL), c.lot, 1e-9);
      EXPECT_NEAR(broker().partly_filled.at(tk), c.first, 1e-9);
    }
    broker().bar = 1;
    settle_bar(1.15, 1.16, 1.14);  // opens past the trigger: the rest fills at the ask of the open
    EXPECT_EQ(PositionsTotal(), c.positions);
    EXPECT_EQ(OrdersTotal(), 0);
    EXPECT_NEAR(broker().positions.back().open, c.open, 1e-9);
    double volume = 0.0;
    for (const auto& p : broker().positions) volume += p.lot;
    EXPECT_NEAR(volume, c.lot, 1e-9);
  }
  // Deleted after the first part, the rest never fills.
  broker() = Broker_{};
  broker().spread = 0.01;
  broker().partial_share = 1.0;
  t.hedging = true;
  ASSERT_TRUE(trade.BuyStop(0.4, 1.10, mql5_symbol, 1.00, 1.40));
  settle_bar(1.05, 1.12, 1.04);
  EXPECT_TRUE(trade.OrderDelete(trade.ResultOrder()));
  broker().bar = 1;
  settle_bar(1.15, 1.16, 1.14);
  EXPECT_EQ(PositionsTotal(), 1);
  mql5_symbol = chart;
  broker() = Broker_{};
  t = saved;
}

// On a netting account a pending order fills into the symbol's position whoever opened it: it joins
// one on its side (at the average price), reduces, closes or reverses one on the other, and the
// broker notes each fill into a position of another owner; on a hedging account it is a position
// of its own.
TEST(Mql5Shim, NettingFillsJoinTheSymbolsPositionWhoeverOpenedIt) {
  reset_zone();
  auto& t = terminal();
  const Terminal saved = cent_quote(0.01);
  struct Case {
    const char* name;
    bool hedging;
    int side;
    double lot;
    int positions;       // after the fill
    double by_hand;      // the volume left of the trade by hand (0: closed)
    double advisors;     // the volume of the advisor's own position (0: none)
    std::size_t deals;   // round trips recorded
  };
  const Case cases[] = {
      {"netting: a buy joins the buy by hand", false, 1, 0.10, 1, 0.15, 0.0, 0},
      {"netting: a smaller sell reduces it", false, -1, 0.03, 1, 0.02, 0.0, 1},
      {"netting: an equal sell closes it", false, -1, 0.05, 0, 0.0, 0.0, 1},
      {"netting: a larger sell reverses it", false, -1, 0.10, 1, 0.0, 0.05, 1},
      {"hedging: a position of its own", true, -1, 0.10, 2, 0.05, 0.10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    broker() = Broker_{};
    broker().spread = 0.01;
    t.hedging = c.hedging;
    broker().positions.push_back(Position_{90, mql5_symbol, 1, 0.05, 1.01, 0.0, 0.0, 0});
    broker().positions.back().owner = 9;  // a trade by hand
    ASSERT_TRUE(c.side == 1 ? trade.BuyStop(c.lot, 1.10, mql5_symbol, 0.0, 0.0)
                            : trade.SellStop(c.lot, 0.90, mql5_symbol, 0.0, 0.0));
    settle_bar(1.00, c.side == 1 ? 1.12 : 1.00, c.side == 1 ? 1.00 : 0.88);
    EXPECT_EQ(PositionsTotal(), c.positions);
    EXPECT_EQ(OrdersTotal(), 0);
    double by_hand = 0.0, advisors = 0.0;
    for (const auto& p : broker().positions) (p.owner == 9 ? by_hand : advisors) += p.lot;
    EXPECT_NEAR(by_hand, c.by_hand, 1e-9);
    EXPECT_NEAR(advisors, c.advisors, 1e-9);
    EXPECT_EQ(broker().deals.size(), c.deals);
    EXPECT_EQ(broker().into_foreign.size(), c.hedging ? 0u : 1u);
  }
  broker() = Broker_{};
  t = saved;
}

// The stricter server: a new or moved stop or target inside the freeze level is refused (10016) as
// one inside the stops level is (one at it is taken, and freezes the position); a drawn share of
// deletions is refused (10024) with the order kept; a drawn share of market orders fills within the
// request's deviation, the deal keeping the quote it was sent at, and one that allows none is
// requoted.
TEST(Mql5Shim, StrictServerRefusesInsideTheFreezeLevelDeletionsAndSlips) {
  reset_zone();
  set_chart(PERIOD_CURRENT, {2, 2}, {1, 1}, {1.5, 1.5});
  auto& t = terminal();
  const Terminal saved = cent_quote(0.1);
  t.freeze_level = 10;
  struct Case {
    const char* name;
    double sl, tp;
    bool accepted;
  };
  for (const Case& c : {Case{"stop inside the freeze level", 0.95, 0.0, false},
                        Case{"stop at the freeze level", 0.90, 0.0, true},
                        Case{"target inside the freeze level", 0.0, 1.05, false},
                        Case{"both beyond it", 0.80, 1.20, true}}) {
    SCOPED_TRACE(c.name);
    broker() = Broker_{};
    EXPECT_EQ(trade.Buy(0.1, mql5_symbol, t.ask, c.sl, c.tp), c.accepted);
    EXPECT_EQ(trade.ResultRetcode(), c.accepted ? 10009 : 10016);
  }
  broker() = Broker_{};
  ASSERT_TRUE(trade.Buy(0.1, mql5_symbol, t.ask, 0.80, 1.20));
  const auto tk = trade.ResultOrder();
  EXPECT_FALSE(trade.PositionModify(tk, 0.95, 1.20));  // moved inside it
  EXPECT_EQ(trade.ResultRetcode(), 10016);
  EXPECT_TRUE(trade.PositionModify(tk, 0.85, 1.20));   // moved beyond it
  EXPECT_FALSE(trade.PositionModify(tk, 0.85, 1.05));  // the target moved inside it
  EXPECT_EQ(trade.ResultRetcode(), 10016);
  EXPECT_TRUE(trade.PositionModify(tk, 0.90, 1.20));   // the stop moved to it
  EXPECT_FALSE(trade.PositionModify(tk, 0.90, 1.30));  // now the position itself is frozen
  EXPECT_EQ(trade.ResultRetcode(), 10029);
  // Deletions: every one refused while the share is 1, the order kept; then deleted.
  broker() = Broker_{};
  ASSERT_TRUE(trade.BuyStop(0.1, 1.20, mql5_symbol, 1.00, 1.40));
  const auto order = trade.ResultOrder();
  broker().delete_refusal_share = 1.0;
  EXPECT_FALSE(trade.OrderDelete(order));
  EXPECT_EQ(trade.ResultRetcode(), 10024);
  EXPECT_TRUE(OrderSelect(order));
  broker().delete_refusal_share = 0.0;
  EXPECT_TRUE(trade.OrderDelete(order));
  EXPECT_EQ(broker().delete_refusals, 1);
  // Slippage: within three points of the quote either way, never none; no deviation: a requote.
  broker() = Broker_{};
  broker().slip_share = 1.0;
  trade.SetDeviationInPoints(0);
  EXPECT_FALSE(trade.Buy(0.1, mql5_symbol, t.ask, 0.0, 0.0));
  EXPECT_EQ(trade.ResultRetcode(), 10004);
  trade.SetDeviationInPoints(3);
  for (int k = 0; k < 20; ++k) {
    ASSERT_TRUE(trade.Buy(0.1, mql5_symbol, t.ask, 0.0, 0.0));
    const Position_& p = broker().positions.back();
    EXPECT_NEAR(p.price, t.ask, 1e-12);
    EXPECT_GT(std::fabs(p.open - t.ask), 0.005);
    EXPECT_LE(std::fabs(p.open - t.ask), 0.03 + 1e-9);
    EXPECT_NEAR(p.deviation, 0.03, 1e-12);
  }
  EXPECT_EQ(broker().slips, 20);
  // Market execution: the server ignores the deviation, slipping up to three times it (three ticks
  // with none allowed), and never requotes for it.
  t.exec_mode = SYMBOL_TRADE_EXECUTION_MARKET;
  for (int deviation : {0, 3}) {
    SCOPED_TRACE(deviation);
    broker() = Broker_{};
    broker().slip_share = 1.0;
    trade.SetDeviationInPoints(deviation);
    bool past = false;
    for (int k = 0; k < 40; ++k) {
      ASSERT_TRUE(trade.Buy(0.1, mql5_symbol, t.ask, 0.0, 0.0));
      const double slip = std::fabs(broker().positions.back().open - t.ask);
      EXPECT_LE(slip, 0.09 + 1e-9);
      past = past || slip > deviation * 0.01 + 1e-9;
    }
    EXPECT_TRUE(past);
    EXPECT_EQ(broker().requotes, 0);
  }
  // Every stop a position is given after its fill is kept, with its bar, and the stop it closed with.
  broker() = Broker_{};
  broker().bar = 7;
  ASSERT_TRUE(trade.Buy(0.1, mql5_symbol, t.ask, 0.80, 1.20));
  const auto moved = trade.ResultOrder();
  ASSERT_TRUE(trade.PositionModify(moved, 0.85, 1.20));
  broker().bar = 9;
  ASSERT_TRUE(trade.PositionModify(moved, 0.88, 1.20));
  ASSERT_TRUE(trade.PositionClose(moved));
  const Deal_& d = broker().deals.back();
  EXPECT_NEAR(d.sl, 0.80, 1e-12);
  EXPECT_NEAR(d.last_sl, 0.88, 1e-12);
  ASSERT_EQ(d.moves.size(), 2u);
  EXPECT_EQ(d.moves[0].first, 7);
  EXPECT_EQ(d.moves[1].first, 9);
  EXPECT_NEAR(d.moves[1].second, 0.88, 1e-12);
  trade.SetDeviationInPoints(0);
  broker() = Broker_{};
  t = saved;
}

TEST(Mql5Shim, PendingServerExpiryComesAfterTheBarCount) {
  reset_zone();
  auto& t = terminal();
  const Terminal saved = t;
  const int saved_expiry = InpEntryExpiry;
  t.tick_size = 0.01;
  mql5_point = 0.01;
  mql5_digits = 2;
  t.stops_level = 0;
  t.bid = 1.00;
  t.ask = 1.01;
  t.chart_period = PERIOD_H1;
  // Hourly bars of a session chart: eight bars a day, 08:00 to 15:00, weekdays only, from a Monday.
  std::vector<datetime> session;
  for (datetime day = k2024; session.size() < 100; day += kD)
    if ((day / kD + 4) % 7 < 5)  // 1970-01-01 was a Thursday
      for (int h = 8; h < 16; ++h) session.push_back(day + h * kH);
  auto chart_of = [](const std::vector<datetime>& times) {
    Bars_ b;
    for (auto it = times.rbegin(); it != times.rend(); ++it) {
      b.time.push_back(*it);
      b.open.push_back(1.0);
      b.high.push_back(1.0);
      b.low.push_back(1.0);
      b.close.push_back(1.0);
      b.volume.push_back(1);
    }
    return b;
  };
  std::vector<datetime> hourly;
  for (int i = 0; i < 60; ++i) hourly.push_back(k2024 + i * kH);
  struct Case {
    const char* name;
    int modes, bars;
    const std::vector<datetime>* chart;
    bool sent;
  };
  const Case cases[] = {
      {"symbol forbids a specified expiry", SYMBOL_EXPIRATION_GTC | SYMBOL_EXPIRATION_DAY, 6, &hourly, false},
      {"no expiry in bars", 15, 0, &hourly, false},
      {"hourly bars without a break", 15, 6, &hourly, true},
      // forty bars are a week here: longer than three times their hours
      {"session chart with a daily break", SYMBOL_EXPIRATION_GTC | SYMBOL_EXPIRATION_SPECIFIED, 40, &session, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    series()[PERIOD_CURRENT] = chart_of(*c.chart);
    t.server_now = c.chart->back() + 60;
    t.expiration_mode = c.modes;
    InpEntryExpiry = c.bars;
    const datetime exp = ExpiraServidor();
    broker() = Broker_{};
    EXPECT_TRUE(trade.BuyStop(0.1, 1.10, mql5_symbol, 0.9, 1.3,
                              exp > 0 ? ORDER_TIME_SPECIFIED : ORDER_TIME_GTC, exp));
    if (!c.sent) {
      EXPECT_EQ(exp, 0);
      EXPECT_EQ(OrderSelect(trade.ResultOrder()) ? OrderGetInteger(ORDER_TIME_EXPIRATION) : -1, 0);
      continue;
    }
    // The count ends no sooner than its bars laid on the chart's own spacing; a Friday-to-Tuesday
    // weekend (four days) after that still leaves the order on the server.
    const datetime span = std::max<datetime>(c.bars * kH, iTime(mql5_symbol, PERIOD_CURRENT, 0) -
                                                              iTime(mql5_symbol, PERIOD_CURRENT, c.bars));
    EXPECT_GT(exp, t.server_now + span + 4 * kD);
    ASSERT_TRUE(OrderSelect(trade.ResultOrder()));
    EXPECT_EQ(OrderGetInteger(ORDER_TYPE_TIME), ORDER_TIME_SPECIFIED);
    t.server_now = exp - 1;
    expire_orders();
    EXPECT_EQ(OrdersTotal(), 1);
    t.server_now = exp;
    expire_orders();
    EXPECT_EQ(OrdersTotal(), 0);
    EXPECT_EQ(broker().history.size(), 1u);
  }
  // Requests the broker refuses: a specified expiry on a symbol that allows none, or one past.
  broker() = Broker_{};
  t.server_now = k2024;
  t.expiration_mode = SYMBOL_EXPIRATION_GTC;
  EXPECT_FALSE(trade.SellLimit(0.1, 1.10, mql5_symbol, 1.3, 0.9, ORDER_TIME_SPECIFIED, k2024 + kD));
  EXPECT_EQ(trade.ResultRetcode(), 10022);
  t.expiration_mode = 15;
  EXPECT_FALSE(trade.SellLimit(0.1, 1.10, mql5_symbol, 1.3, 0.9, ORDER_TIME_SPECIFIED, k2024));
  EXPECT_EQ(trade.ResultRetcode(), 10022);
  EXPECT_TRUE(trade.SellLimit(0.1, 1.10, mql5_symbol, 1.3, 0.9, ORDER_TIME_SPECIFIED, k2024 + 1));
  broker() = Broker_{};
  InpEntryExpiry = saved_expiry;
  t = saved;
  mql5_point = 0.01;
}

// The chart at start: a timeframe other than the mined one never starts; a symbol other than the
// mined one starts only when the trader allows it, and the journal says which it was.
TEST(Mql5Shim, ChartCheckedAgainstTheMinedOne) {
  struct Case {
    const char* name;
    const char* chart_symbol;
    ENUM_TIMEFRAMES chart_tf;
    const char* mined_symbol;
    ENUM_TIMEFRAMES mined_tf;
    bool allow_other;
    bool starts;
    const char* journal;  // a part of the one line printed; "" when nothing is printed
  };
  const Case cases[] = {
      {"the mined chart", "EURUSD", PERIOD_H1, "EURUSD", PERIOD_H1, false, true, ""},
      {"another timeframe", "EURUSD", PERIOD_M5, "EURUSD", PERIOD_H1, false, false, "(H1)"},
      {"another timeframe, other symbols allowed", "EURUSD", PERIOD_M5, "EURUSD", PERIOD_H1, true, false,
       "(H1)"},
      {"another symbol", "GBPUSD", PERIOD_H1, "EURUSD", PERIOD_H1, false, false, "GBPUSD"},
      {"another symbol, allowed", "GBPUSD", PERIOD_H1, "EURUSD", PERIOD_H1, true, true, "GBPUSD"},
      {"symbol not recorded", "GBPUSD", PERIOD_H1, "", PERIOD_H1, false, true, ""},
      {"timeframe not recorded", "EURUSD", PERIOD_M5, "EURUSD", PERIOD_CURRENT, false, true, ""},
  };
  const string saved_symbol = mql5_symbol;
  const Terminal saved = terminal();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    printed().clear();
    mql5_symbol = c.chart_symbol;
    terminal().chart_period = c.chart_tf;
    InpOutroSimbolo = c.allow_other;
    EXPECT_EQ(GraficoConfere(c.mined_symbol, c.mined_tf, c.mined_tf == PERIOD_H1 ? "H1" : ""), c.starts);
    if (std::string(c.journal).empty()) {
      EXPECT_TRUE(printed().empty());
    } else {
      ASSERT_EQ(printed().size(), 1u);
      EXPECT_NE(printed()[0].find(c.journal), std::string::npos) << printed()[0];
    }
  }
  InpOutroSimbolo = false;
  mql5_symbol = saved_symbol;
  terminal() = saved;
  printed().clear();
}

// TFShift against the engine's projection of a higher timeframe onto the chart's bars: on
// generated H1 charts, the H4 or D1 bar the exported code reads is the one the engine reads
// wherever both have one. The terminal's higher series are built from its own H1 history, which
// may begin before the chart's first bar; every H1 close is distinct, so a higher bar is known by
// its close (the last H1 close of its bin).
TEST(Mql5Shim, HigherTimeframeShiftMatchesTheEngineProjection) {
  struct Caso {
    const char* label;
    ENUM_TIMEFRAMES tf;
    const char* nome;
    datetime inicio;       // first bar of the terminal's history
    int antes;             // bars of that history before the chart's first bar
    int horas;             // length of the history in hours
    std::vector<std::pair<int, int>> lacunas;  // [from, to) hours of the history without bars
  };
  const datetime sexta = k2024 + 4 * kD;  // Friday 2024-01-05
  const std::vector<std::pair<int, int>> fins_de_semana = {{4 * 24 + 22, 7 * 24}, {11 * 24 + 22, 14 * 24}};
  const Caso casos[] = {
      {"H4 over week-ends", PERIOD_H4, "H4", k2024, 0, 20 * 24, fins_de_semana},
      {"D1 over week-ends", PERIOD_D1, "D1", k2024, 0, 20 * 24, fins_de_semana},
      {"H4 with a whole H4 bar missing", PERIOD_H4, "H4", k2024, 0, 5 * 24, {{28, 36}, {50, 51}}},
      {"D1 with a whole day missing", PERIOD_D1, "D1", k2024, 0, 6 * 24, {{48, 72}}},
      {"H4 from a chart that starts mid-bar", PERIOD_H4, "H4", k2024, 2, 6 * 24, {}},
      {"D1 from a chart that starts mid-day, a Friday", PERIOD_D1, "D1", sexta, 13, 12 * 24, {{10, 72}}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.label);
    reset_zone();
    // The terminal's H1 history: distinct closes, the gaps left out.
    std::vector<datetime> tempos;
    std::vector<double> fechos;
    for (int h = 0; h < c.horas; ++h) {
      bool falta = false;
      for (const auto& [de, ate] : c.lacunas) falta = falta || (h >= de && h < ate);
      if (falta) continue;
      tempos.push_back(c.inicio + h * kH);
      fechos.push_back(1.0 + 0.001 * h);
    }
    // Higher bars of the history: bins of the period from midnight, closes of each bin's last bar.
    const datetime periodo = c.tf == PERIOD_H4 ? 4 * kH : kD;
    Bars_ alto;
    for (std::size_t k = 0; k < tempos.size(); ++k) {
      const datetime bin = tempos[k] - tempos[k] % periodo;
      if (alto.time.empty() || alto.time.front() != bin) {
        alto.time.insert(alto.time.begin(), bin);
        alto.close.insert(alto.close.begin(), fechos[k]);
      } else {
        alto.close.front() = fechos[k];
      }
    }
    alto.open = alto.high = alto.low = alto.close;
    alto.volume.assign(alto.time.size(), 100);
    // The chart: the history from bar `antes` on.
    const std::vector<datetime> t_grafico(tempos.begin() + c.antes, tempos.end());
    const std::vector<double> c_grafico(fechos.begin() + c.antes, fechos.end());
    set_chart(PERIOD_CURRENT, c_grafico, c_grafico, c_grafico);
    Bars_& grafico = series()[PERIOD_CURRENT];
    grafico.time.assign(t_grafico.rbegin(), t_grafico.rend());
    series()[c.tf] = alto;

    quarnet::factory::data::Ohlcv o;
    o.open = o.high = o.low = o.close = c_grafico;
    o.volume.assign(c_grafico.size(), 100.0);
    o.time.emplace();
    for (datetime t : t_grafico) o.time->push_back(t * 1'000'000'000LL);
    quarnet::factory::indicators::IndicatorCache cache(std::move(o));
    const auto& vista = cache.test_tf_view(c.nome);
    const int n = static_cast<int>(t_grafico.size());
    int comparados = 0;
    for (int i = 0; i < n; ++i) {
      const int sh = n - 1 - i;  // the chart's shift of bar i
      const int64_t j = vista.idx_map[static_cast<std::size_t>(i)];
      const int alvo = TFShift(c.tf, sh);
      const bool no_terminal = alvo >= 0 && alvo < Bars(mql5_symbol, c.tf);
      if (j < 0 || !no_terminal) continue;
      SCOPED_TRACE(i);
      EXPECT_EQ(iClose(mql5_symbol, c.tf, alvo), vista.bars.close[static_cast<std::size_t>(j)]);
      ++comparados;
    }
    // Only the chart's first higher bar (nothing closed yet) goes uncompared.
    EXPECT_GT(comparados, n / 2);
  }
  series().clear();
}

// The peer's close is the last peer bar opened at or before the chart bar; none before its history.
TEST(Mql5Shim, PeerMatchedByTime) {
  reset_zone();
  set_chart(PERIOD_CURRENT, {1, 1, 1, 1}, {1, 1, 1, 1}, {10, 11, 12, 13}, k2024, kH);  // 00:00 .. 03:00
  // The peer opens at 00:30 and 02:00 only.
  Bars_ p;
  p.time = {k2024 + 2 * kH, k2024 + kH / 2};
  p.close = {2.0, 4.0};
  p.open = p.high = p.low = p.close;
  p.volume = {1, 1};
  series("PEER")[PERIOD_CURRENT] = p;
  g_par = "PEER";
  EXPECT_EQ(PeerClose(1), 2.0);          // chart 02:00: the peer bar of exactly that time
  EXPECT_EQ(PeerClose(2), 4.0);          // chart 01:00: the 00:30 bar, the last one opened before
  EXPECT_EQ(PeerClose(3), EMPTY_VALUE);  // chart 00:00: before the peer's history
  EXPECT_DOUBLE_EQ(PeerRatio(1), 12.0 / 2.0);
  EXPECT_EQ(PeerRatio(3), EMPTY_VALUE);
  EXPECT_EQ(PeerRS(1, 2), EMPTY_VALUE);  // the base bar 00:00 has no peer close
  all_series().erase("PEER");
}

// ---- Helpers against the engine's kernels on generated series ------------------------------------

namespace k = quarnet::factory::indicators::kernels;

struct Generated {
  std::vector<double> o, h, l, c, v;  // oldest first
};

Generated generated(unsigned seed, std::size_t n) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> step(0.0, 1.0);
  std::uniform_real_distribution<double> wick(0.0, 0.8);
  std::uniform_int_distribution<int> vol(1, 500);
  Generated g;
  double px = 100.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double open = px;
    px += step(rng);
    g.o.push_back(open);
    g.c.push_back(px);
    g.h.push_back(std::max(open, px) + wick(rng));
    g.l.push_back(std::min(open, px) - wick(rng));
    g.v.push_back(static_cast<double>(vol(rng)));
  }
  return g;
}

void load(const Generated& g) {
  Bars_ b;
  const std::size_t n = g.c.size();
  for (std::size_t k2 = 0; k2 < n; ++k2) {
    const std::size_t i = n - 1 - k2;
    b.time.push_back(k2024 + static_cast<datetime>(i) * kH);
    b.open.push_back(g.o[i]);
    b.high.push_back(g.h[i]);
    b.low.push_back(g.l[i]);
    b.close.push_back(g.c[i]);
    b.volume.push_back(static_cast<long long>(g.v[i]));
  }
  series()[PERIOD_CURRENT] = b;
}

// The helper at every bar from `from` on (oldest first index) against the kernel's series:
// EMPTY_VALUE exactly where the kernel has NaN, otherwise equal within `tol` (relative).
void expect_same(const char* what, const std::vector<double>& kernel, const std::function<double(int)>& helper,
                 std::size_t from, double tol = 1e-9) {
  const std::size_t n = kernel.size();
  std::size_t compared = 0;
  for (std::size_t t = from; t < n; ++t) {
    const double want = kernel[t];
    const double got = helper(static_cast<int>(n - 1 - t));
    SCOPED_TRACE(std::string(what) + " at bar " + std::to_string(t));
    if (std::isnan(want)) {
      ASSERT_EQ(got, EMPTY_VALUE);
    } else {
      ASSERT_NE(got, EMPTY_VALUE);
      ASSERT_NEAR(got, want, tol * std::max(1.0, std::fabs(want)));
      ++compared;
    }
  }
  EXPECT_GT(compared, 0u) << what;
}

TEST(Mql5Shim, HelpersEqualTheEngineKernelsPastTheirSeedWindows) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Generated g = generated(seed, 700);
    load(g);
    const auto tf = PERIOD_CURRENT;
    const auto vx = k::vortex(g.h, g.l, g.c, 14);
    // The helper needs the bar before its window's oldest bar, so it starts one bar after the kernel.
    expect_same("VI+", vx.plus, [&](int sh) { return Vortex(tf, 14, sh, true); }, 15);
    expect_same("VI-", vx.minus, [&](int sh) { return Vortex(tf, 14, sh, false); }, 15);
    const auto ar = k::aroon(g.h, g.l, 25);
    expect_same("aroon up", ar.up, [&](int sh) { return Aroon(tf, 25, sh, 0); }, 0);
    expect_same("aroon down", ar.down, [&](int sh) { return Aroon(tf, 25, sh, 1); }, 0);
    expect_same("aroon osc", ar.osc, [&](int sh) { return Aroon(tf, 25, sh, 2); }, 0);
    expect_same("ultosc", k::ultosc(g.h, g.l, g.c, 7, 14, 28), [&](int sh) { return UltOsc(tf, 7, 14, 28, sh); }, 0);
    expect_same("cmf", k::cmf(g.h, g.l, g.c, g.v, 20), [&](int sh) { return Cmf(tf, 20, sh); }, 0);
    expect_same("vwap", k::vwap(g.h, g.l, g.c, g.v, 20), [&](int sh) { return Vwap(tf, 20, sh); }, 0);
    expect_same("hurst", k::hurst(g.c, 100), [&](int sh) { return Hurst(tf, 3, 100, sh); }, 0);
    expect_same("rvi", k::rvi(g.o, g.h, g.l, g.c, 10), [&](int sh) { return RviQN(tf, 10, sh); }, 10);
    // Recursive helpers: equal once their seed window lies inside the history.
    expect_same("crsi", k::crsi(g.c, 3, 2, 100), [&](int sh) { return Crsi(tf, 3, 3, 2, 100, sh); }, 0);
    expect_same("hma", k::hma(g.c, 16), [&](int sh) { return HmaQN(tf, 3, 16, sh); }, 0);
    // Heikin-Ashi open: seeded 128 bars back, the seed's weight 2^-128.
    const auto ha = k::heiken(g.o, g.h, g.l, g.c);
    expect_same("ha_open", ha.ha_open, [&](int sh) { return Heiken(tf, sh, 0); }, 130);
    expect_same("ha_close", ha.ha_close, [&](int sh) { return Heiken(tf, sh, 1); }, 0);
    expect_same("ha_high", ha.ha_high, [&](int sh) { return Heiken(tf, sh, 2); }, 130);
    // Helpers over the terminal's ATR: the kernel's ATR stands in for the handle's buffer.
    const auto atr = k::atr(g.h, g.l, g.c, 10);
    std::vector<double> as_series(atr.rbegin(), atr.rend());
    for (auto& x : as_series)
      if (std::isnan(x)) x = EMPTY_VALUE;
    buffers()[7] = as_series;
    const auto st = k::supertrend(g.h, g.l, g.c, 10, 3.0);
    expect_same("supertrend", st.value, [&](int sh) { return SuperT(tf, 7, 10, 3.0, sh, 0); }, 450);
    expect_same("supertrend dir", st.dir, [&](int sh) { return SuperT(tf, 7, 10, 3.0, sh, 1); }, 450);
    expect_same("range_amp", k::range_amp(g.h, g.l, atr, 20), [&](int sh) { return RangeAmp(tf, 20, sh, Buf(7, 0, sh)); },
                20);
    expect_same("inside_count", k::inside_count(g.h, g.l, 8), [&](int sh) { return InsideCount(tf, 8, sh); }, 8);
    buffers().erase(7);
    // ForceQN seeds 8 periods back: the seed keeps a weight of about 1e-7, hence the wider tolerance.
    expect_same("force", k::force(g.c, g.v, 13), [&](int sh) { return ForceQN(tf, 13, sh); }, 200, 1e-4);
  }
}

// ---- Lot grid, contract scaling and peer resolution -------------------------------------------------

void grid(double vmin, double step, double vmax, bool igual) {
  g_volMin = vmin;
  g_volStep = step;
  g_volMax = vmax;
  g_volIgual = igual;
  for (auto& b : g_logBar) b = -1;
  printed().clear();
}

TEST(Mql5Shim, LotGrid) {
  series()[PERIOD_CURRENT].time = {k2024};
  grid(0.0, 0.01, 0.0, false);
  EXPECT_DOUBLE_EQ(NaGrade(0.057), 0.05);
  EXPECT_DOUBLE_EQ(NaGrade(0.07), 0.07);
  grid(0.1, 0.01, 0.0, false);
  EXPECT_EQ(NaGrade(0.05), 0.0);
  grid(0.01, 0.01, 1.0, false);
  EXPECT_TRUE(LoteAceito(0.07 + 1e-10));
  EXPECT_FALSE(LoteAceito(0.075));
  EXPECT_FALSE(LoteAceito(1.0 + 1e-11));
  EXPECT_TRUE(LoteAceito(1.0 + 1e-13));
  // Equal grids skip a lot the broker refuses; different grids snap it down. Each logs once per bar.
  grid(0.01, 0.01, 1.0, true);
  EXPECT_EQ(NormLot(2.0), 0.0);
  EXPECT_EQ(NormLot(3.0), 0.0);
  EXPECT_EQ(printed().size(), 1u);
  grid(0.01, 0.01, 1.0, false);
  EXPECT_EQ(NormLot(2.0), 1.0);
  EXPECT_EQ(printed().size(), 1u);
  // A dearer contract shrinks the fixed lot; a cheaper one never enlarges it, but the money stop's lot does.
  grid(0.0, 0.01, 0.0, false);
  g_mesmoContrato = false;
  g_escalaMoeda = 1.0;
  InpLots = 1.0;
  g_ptValPerLot = 400.0;  // four times the mined 100
  EXPECT_DOUBLE_EQ(LoteFixo(), 0.25);
  g_ptValPerLot = 25.0;
  EXPECT_DOUBLE_EQ(LoteFixo(), 1.0);
  EXPECT_DOUBLE_EQ(LotDinheiro(), 4.0);
  InpMaxLot = 3.0;
  EXPECT_DOUBLE_EQ(LotDinheiro(), 3.0);
  InpMaxLot = 100.0;
  g_mesmoContrato = true;
  g_ptValPerLot = 0.0;
}

TEST(Mql5Shim, PeerSymbolParts) {
  struct P {
    const char* s;
    const char* pre;
    const char* raiz;
    const char* suf;
  };
  const std::vector<P> cases = {{"US30Cash", "", "US30", "Cash"},     {"EURUSDm", "", "EURUSD", "m"},
                                {"#US500.pro", "#", "US500", ".pro"}, {"US500micro", "", "US500", "micro"},
                                {"us500", "", "us500", ""},           {"US30CASH", "", "US30", "CASH"},
                                {"ABCCASH", "", "ABC", "CASH"},       {"XYCASH", "", "XYCASH", ""},
                                {"US30CASHPRO", "", "US30CASH", "PRO"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s);
    string pre, raiz, suf;
    PartesQN(c.s, pre, raiz, suf);
    EXPECT_EQ(pre, c.pre);
    EXPECT_EQ(raiz, c.raiz);
    EXPECT_EQ(suf, c.suf);
  }
  EXPECT_EQ(CanonQN("Gold.m"), "XAUUSD");
  EXPECT_EQ(CanonQN("SPX500_x"), "US500");
  EXPECT_EQ(CanonQN("abc.x"), "ABC");
}

TEST(Mql5Shim, PeerResolution) {
  struct R {
    const char* label;
    std::vector<std::string> symbols;
    const char* requested;
    int result;
    const char* chosen;
  };
  const std::vector<R> cases = {
      {"canonical name with the chart's decoration", {"EURUSD.m", "US500.m", "SPX500"}, "SP500", 1, "US500.m"},
      {"one candidate with the chart's decoration", {"EURUSD.m", "USTEC.m", "NAS100.pro"}, "US100", 1, "USTEC.m"},
      {"ambiguous", {"EURUSD.m", "USTEC.pro", "NAS100.raw"}, "US100", 2, ""},
      {"foreign prefix or suffix never taken", {"EURUSD.m", "_US100", "US100micro"}, "US100", 0, ""},
      {"the exact name typed", {"EURUSD.m", "Nasdaq-Cash"}, "Nasdaq-Cash", 1, "Nasdaq-Cash"},
  };
  mql5_symbol = "EURUSD.m";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    server_symbols() = c.symbols;
    InpPeerSymbol = c.requested;
    EXPECT_EQ(ResolvePar(), c.result);
    if (c.result == 1) EXPECT_EQ(g_par, c.chosen);
    if (c.result == 2) EXPECT_EQ(g_candidatos, "USTEC.pro, NAS100.raw");
  }
  mql5_symbol = "TEST";
  server_symbols().clear();
}

}  // namespace

// The advisor's text as the generators hand it to g++: the names C++ reserves become ours as whole
// tokens, and strings, character constants and comments keep what the exporter wrote. The cases are
// MQL5 text, so they live in a fixture file beside the golden advisors, not in this C++.
TEST(Mql5ShimText, ReservedNamesBecomeOursOutsideStringsAndComments) {
  struct Case {
    std::string name, mq5, cpp;
  };
  std::vector<Case> cases;
  std::istringstream in(quarnet::testing::read_text(quarnet::testing::fixture("mql5_shim/reserved_names.txt")));
  std::string* into = nullptr;
  bool first = true;  // of the text being read
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("=== ", 0) == 0) {
      cases.push_back({line.substr(4), "", ""});
      into = &cases.back().mq5;
      first = true;
    } else if (line == "---" && into) {
      into = &cases.back().cpp;
      first = true;
    } else if (into) {
      if (!first) *into += '\n';
      *into += line;
      first = false;
    }
  }
  ASSERT_GE(cases.size(), 13u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.cpp == "(refused)")
      EXPECT_THROW(cpp_names(c.mq5), std::runtime_error);
    else
      EXPECT_EQ(cpp_names(c.mq5), c.cpp);
  }
}
