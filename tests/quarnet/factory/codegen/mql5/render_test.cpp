/*
 * Turns a fixed table of strategy genomes into MQL5 advisor source and checks the text, as whole
 * pinned files and by searching for fragments. goldens() supplies the rows; render() applies a
 * row's settings, pins the clock and runs the full export, while the last three tests call
 * montar_mq5 directly. Several tests pick rows by position, so the order of the table is part of
 * their contract. The message language is shared state: the fixture sets Portuguese before each
 * test, and a test that switches it sets it back. Fragment checks compare exact spacing, so a
 * change of layout in the emitter shows up here too.
 */
#include "quarnet/factory/codegen/mql5/render.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "quarnet/factory/codegen/mql5/emitter.hpp"
#include "quarnet/factory/codegen/mql5/fragments.hpp"
#include "support/mql5_checker.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/factory/codegen/fuso_testing.hpp"
#include "support/testing.hpp"

namespace mq = quarnet::factory::codegen::mql5;
namespace gn = quarnet::factory::genome;
namespace chk = quarnet::testing::mql5;
namespace i18n = quarnet::i18n;

namespace {

gn::NodePtr cmp(gn::NodePtr a, const char* op, gn::NodePtr b) { return gn::make_compare(std::move(a), op, std::move(b)); }
gn::NodePtr ind(std::string name, gn::Numbers p = {}, std::string source = "close", std::string output = "value",
                std::string tf = "") {
  return gn::make_indicator(std::move(name), std::move(p), std::move(source), 0, std::move(output), std::move(tf));
}
gn::NodePtr num(gn::Number v) { return gn::make_num(v); }

// Starts from one set of defaults (1.5, 2.0, 20) and lets the row edit the genome inside gn::with.
// An empty change is skipped because calling an empty std::function throws std::bad_function_call.
gn::GenomePtr genome(gn::NodePtr entry, const char* dir, std::function<void(gn::Genome&)> change = {}) {
  auto g = gn::make_genome(std::move(entry), dir, 1.5, 2.0, 20);
  return gn::with(*g, [&](gn::Genome& c) {
    if (change) change(c);
  });
}

// Every composite block read once, with the outputs that have a text.
gn::NodePtr every_composite() {
  gn::Nodes parts;
  // Wraps each block as "block > 0", so that its value is read once in the entry rule. Output
  // comes before source here, the reverse of ind: the last text of SWING picks the output "high",
  // while the last one of FALSEBREAK picks the source "low".
  auto add = [&](const char* name, gn::Numbers p, const char* output = "value", const char* source = "close") {
    parts.push_back(cmp(ind(name, std::move(p), source, output), "GT", num(0)));
  };
  add("SWING", {3}, "high");
  add("BREAKCLOSE", {3});
  add("FALSEBREAK", {3, 4}, "value", "low");
  add("RECLAIM", {3, 4});
  add("RETEST", {3, 5});
  add("ESTADO", {3});
  add("RANGE", {20});
  add("INSIDEBAR", {8});
  add("ABSORCAO", {20, 8}, "value", "low");
  add("SESSAO", {2, 10}, "high");
  add("NECKLINE", {3});
  add("SWEEP", {3});
  add("IGUAIS", {3, 0.25});
  add("BOS", {3});
  add("CHOCH", {3, 8});
  add("DISTATR", {3, 14});
  add("VORTEX", {14}, "plus");
  add("HMA", {20});
  add("AROON", {14}, "osc");
  add("VOLREGIME", {14, 100});
  add("ULTOSC", {7, 14, 28});
  add("DPO", {20});
  add("PPO", {12, 26, 9}, "hist");
  add("SUPERTREND", {10, 3.0}, "dir");
  add("HEIKEN", {}, "ha_close");
  add("HURST", {100});
  add("CRSI", {3, 2, 100});
  add("CMF", {20});
  add("VWAP", {20});
  add("ROC", {10});
  add("MOM", {10});
  add("VOLHOUR", {120});
  add("STOCH", {14});
  add("RVI", {10});
  add("FORCE", {13});
  add("OSMA", {12, 26, 9});
  add("FRACTALS", {}, "up");
  add("STOCHRSI", {14, 14, 3});
  add("SESSION", {}, "high");
  add("DONCHIAN", {20}, "upper");
  add("PCHANNEL", {20}, "lower");
  add("KELTNER", {20, 2.0, 10}, "upper");
  // RATIO is refused without a peer symbol, which is why the every_composite row sets one.
  add("RATIO", {});
  add("RS", {20});
  // The temporary string lives until the call ends, and ind takes the name as its own std::string,
  // so no pointer to it is left behind.
  for (auto c : mq::CANDLES()) add(std::string(c).c_str(), {});
  return gn::make_logic("AND", parts);
}

// One row: file is both the stem of the pinned .mq5 and the trace label, genome is the finished
// strategy, and args edits a default ExportArgs just before rendering.
struct Golden {
  const char* file;
  gn::GenomePtr genome;
  std::function<void(mq::ExportArgs&)> args;
};

// Tests address these rows by index (0 is market_both, 8 the netting row, 11 and 12 the time-zone
// rows, 15 the last), so a new row goes at the end or those indexes must move with it. The args
// callbacks run after this function has returned and therefore capture nothing; the genome edits
// capture locals by reference and count on running while the row is built.
std::vector<Golden> goldens() {
  // With direction "both" the short side is derived from this rule: crossing up through 30 becomes
  // crossing down through 70, that is 100-30.
  auto rsi_up = cmp(ind("RSI", {14}), "CROSS_UP", num(30));
  auto ema_cross = cmp(ind("PRICE"), "CROSS_UP", ind("EMA", {50}));
  auto hour_gate = gn::make_context(cmp(gn::make_time("hour"), "GE", num(8)));
  // For a short entry the mirrored anchor is the swing low, seen in the output as the fourth
  // SwingPivot argument going from true to false.
  auto anchor = ind("SWING", {3}, "close", "high");
  auto range = ind("ATR", {14});
  auto exit = cmp(ind("RSI", {14}), "GT", num(70));
  // A callable that does nothing, not an empty function, because render() calls args without
  // testing it.
  auto none = [](mq::ExportArgs&) {};
  return {
      {"market_both", genome(rsi_up, "both"), none},
      {"stop_long_anchor_range",
       genome(ema_cross, "long",
              [&](gn::Genome& g) {
                g.entry_order = "stop";
                g.entry_anchor = anchor;
                g.entry_range = range;
                g.entry_dist_atr = 0.5;
                g.entry_expiry = 3;
              }),
       none},
      {"limit_short_no_anchor", genome(rsi_up, "short", [](gn::Genome& g) { g.entry_order = "limit"; }), none},
      {"stop_both_anchor_mirrored",
       genome(rsi_up, "both",
              [&](gn::Genome& g) {
                g.entry_order = "stop";
                g.entry_anchor = anchor;
              }),
       none},
      {"exit_rule_no_time_exit",
       genome(rsi_up, "both",
              [&](gn::Genome& g) {
                g.exit_rule = exit;
                // With the time exit off, the comparison with InpMaxBars has to vanish from the
                // text, not just be switched off by an input.
                g.use_time_exit = false;
              }),
       none},
      {"hour_mask_friday", genome(rsi_up, "long"),
       [](mq::ExportArgs& a) {
         // 24 characters: eight zeros, ten ones, six zeros, so positions 8 to 17 counted from 0
         // are set.
         a.session_hours = "000000001111111111000000";
         a.friday_close = true;
         a.friday_close_hour = 18;
       }},
      {"hours_across_midnight", genome(rsi_up, "long"),
       [](mq::ExportArgs& a) {
         // Start is greater than end, so the window wraps past midnight instead of being empty.
         a.session_start_hour = 22;
         a.session_end_hour = 3;
       }},
      {"modes_pct_atr_risk", genome(rsi_up, "long"),
       [](mq::ExportArgs& a) {
         a.sl_mode = "pct";
         a.tp_mode = "atr";
         a.sizing = "risk";
         a.risk_pct = 0.5;
       }},
      {"modes_pips_money_netting", genome(rsi_up, "short"),
       [](mq::ExportArgs& a) {
         a.sl_mode = "money";
         a.tp_mode = "pips";
         // Asks for risk sizing together with a money stop; the stop wins, and the export is
         // expected to write InpSizing = 0 and take the lot from LotDinheiro().
         a.sizing = "risk";
         a.platform = "mt5_netting";
       }},
      {"peer_ratio_idea", genome(cmp(ind("RATIO"), "GT", ind("SMA", {20})), "both"),
       [](mq::ExportArgs& a) {
         // Ends up as US500: the line feed is removed, and so is everything from the double
         // underscore on.
         a.peer_symbol = "US\n500__Broker \"X\"";  // stored texts lose control characters
         // Quotes, the backslash and the line feed are dropped, not escaped. Removing the
         // backslash leaves its two neighbouring spaces, hence the double space in the expected
         // "rompimento da  aberturaresto".
         a.ideia_base = "rompimento \"da\" \\ abertura\nresto";
       }},
      {"unknown_contract_known_grid", genome(rsi_up, "long"),
       [](mq::ExportArgs& a) {
         // A null tick means unknown, unlike 0, which is refused. The advisor then uses
         // g_tickSize, read at run time, in place of a mined constant.
         a.tick_size = nullptr;
         // Trimmed and put in capitals on the way out: "USD".
         a.account_currency = " usd ";
         a.vol_min_corretora = 0.01;
         a.vol_passo_corretora = 0.01;
       }},
      {"tz_group1_h4", genome(cmp(ind("EMA", {20}, "close", "value", "H4"), "GT", ind("EMA", {50}, "close", "value", "H4")), "long"),
       [](mq::ExportArgs& a) {
         a.fuso_esquema = "ny_close";
         a.fuso_minerado_s = 10800;
         // The last cut is text on purpose: stored values may be numbers or numeric strings, and
         // both must come out as 1385.
         a.fuso_corte = {1435, 1435, 1375, 1375, 5, 5, 1385, "1385"};
         // The empty name is dropped, the quotes are removed and the rest is put in lower case,
         // leaving two servers: "broker-live" and "broker-demo 2".
         a.fuso_servidores = {"Broker-Live", "", "Broker-Demo \"2\""};
         a.fuso_empresa = " Broker Ltd. ";
         // The hex escape ends at U, which is not a hex digit, so this holds one vertical tab and
         // comes out as XAUUSD. In the same way the timeframe below loses its carriage return and
         // becomes M15.
         a.origem_symbol = "XAU\x0bUSD";
         a.origem_timeframe = "m1\r5";
         a.origem_de = "2020-01-01\n";
       }},
      {"tz_group2_h1", genome(gn::make_logic("AND", {hour_gate, rsi_up}), "long"),
       [](mq::ExportArgs& a) {
         a.fuso_esquema = "ny_close";
         a.origem_timeframe = "H1";
         // The fifth cut, 1440, is written as -1, while 1435 passes through unchanged. This row is
         // expected in group 2, the one above in group 1.
         a.fuso_corte = {1435, 1435, 1375, 1375, 1440, 5, 1385, 1385};
         // The minimum volume as text and the step as a number: both forms have to be read, and
         // the text comes out as a bare 0.01.
         a.vol_min_corretora = "0.01";
         a.vol_passo_corretora = 0.01;
       }},
      {"be_r_stepped", genome(rsi_up, "long",
                              [](gn::Genome& g) {
                                // Trigger "r" selects the InpBEbufxR input; its ATR counterpart,
                                // InpBEbufxATR, must then be absent from the file.
                                g.be_gatilho = "r";
                                g.be_buf = 0.1;
                                g.be_ativ = 1.0;
                                g.be_degrau = true;
                              }),
       none},
      {"every_composite", genome(every_composite(), "long"), [](mq::ExportArgs& a) { a.peer_symbol = "US500"; }},
      {"modes_pips_pct_risk_money", genome(rsi_up, "long"),
       [](mq::ExportArgs& a) {
         a.sl_mode = "pips";
         a.tp_mode = "pct";
         a.sizing = "risk_money";
         a.risk_money = 250;
       }},
  };
}

// Every case goes through the whole export, the time-zone note included, as the export route does.
std::string render(const Golden& c, const quarnet::platform::Clock& relogio) {
  mq::ExportArgs a;
  c.args(a);
  // Set after the row's own settings, so no row can replace the pinned clock. Only the address is
  // stored, so the clock has to outlive the render call.
  a.relogio = &relogio;
  return mq::render_mq5(*c.genome, a);
}

// GoogleTest builds a new fixture for each test, so every test starts with a fresh clock and in
// Portuguese, even if the one before it stopped half way in another language.
class Mql5Render : public ::testing::Test {
 protected:
  void SetUp() override { i18n::definir_idioma("pt"); }
  // The time-zone note reads today's New York season: pinned, or the files change twice a year.
  fuso_testing::RelogioFixo relogio{fuso_testing::utc(2026, 1, 15, 12)};
};

// Whole files, pinned. QUARNET_UPDATE_GOLDEN=1 writes them again (then read the diff).
TEST_F(Mql5Render, GoldenFilesAndStructure) {
  // Tests for presence, not value: QUARNET_UPDATE_GOLDEN=0 also rewrites the files.
  const bool update = std::getenv("QUARNET_UPDATE_GOLDEN") != nullptr;
  for (const auto& c : goldens()) {
    SCOPED_TRACE(c.file);
    const std::string text = render(c, relogio);
    chk::Report r = chk::check_ea(text);
    // EXPECT lets the test go on, so in update mode a text the checker rejects is still written
    // and the failure is still reported.
    EXPECT_TRUE(r.ok()) << r.text();
    const auto path = quarnet::testing::fixture(std::string("codegen/mql5/golden/") + c.file + ".mq5");
    // Written before the comparison, which then reads the new file back and passes. In update mode
    // the structure check above is the part that can still fail on the text itself.
    if (update) quarnet::testing::write_text(path, text);
    EXPECT_EQ(text, quarnet::testing::read_text(path));
  }
}

// What every advisor does for the broker, whatever the strategy: filling mode set before any order,
// each handle checked at start and released at the end, every price sent on the tick grid, a
// refused deletion or close retried on the next tick (entries still once per bar).
TEST_F(Mql5Render, EveryAdvisorTradesAsTheBrokerAccepts) {
  auto has = [](const std::string& t, std::string_view s) { return t.find(s) != std::string::npos; };
  for (const auto& c : goldens()) {
    SCOPED_TRACE(c.file);
    const std::string t = render(c, relogio);
    const std::size_t init = t.find("int OnInit()"), deinit = t.find("void OnDeinit(const int reason)");
    // Both positions are used below as offsets for substr and find, so the test stops here if
    // either function is absent.
    ASSERT_NE(init, std::string::npos);
    ASSERT_NE(deinit, std::string::npos);
    // If the filling-mode call is missing, find gives npos, the largest size_t, and the comparison
    // fails as it should.
    EXPECT_LT(t.find("trade.SetTypeFillingBySymbol(_Symbol);", init), t.find("return INIT_SUCCEEDED;", init));
    // Everything from OnInit up to OnDeinit, which relies on the advisor defining them in that
    // order.
    const std::string init_body = t.substr(init, deinit - init);
    // Every handle created in OnInit is checked there and released in OnDeinit.
    for (std::size_t p = init_body.find("   h_"); p != std::string::npos; p = init_body.find("   h_", p + 1)) {
      const std::size_t eq = init_body.find('=', p);
      if (init_body.compare(eq, 2, "==") == 0) continue;
      const std::string h = init_body.substr(p + 3, eq - p - 3);
      SCOPED_TRACE(h);
      EXPECT_TRUE(has(init_body, "if(" + h + "==INVALID_HANDLE)\n     {\n      Print("));
      EXPECT_TRUE(has(t.substr(deinit), "IndicatorRelease(" + h + ");"));
    }
    EXPECT_EQ(init_body.find("return INIT_FAILED;") != std::string::npos, true);
    // Prices: orders go through AjustaOrdem, moves through PodeMover and the grid.
    EXPECT_FALSE(has(t, "PositionModify(tk,be,") || has(t, "PositionModify(tk,nsl,"));
    EXPECT_TRUE(has(t, "AjustaOrdem(side,p,sl,tp);"));
    // Retries: a refused deletion keeps the ticket; entries only on a new bar.
    EXPECT_TRUE(has(t, "if(Anota(trade.OrderDelete(g_pendTicket),\"OrderDelete\",3) || !OrderSelect(g_pendTicket))\n"
                       "               g_pendTicket=0;"));
    EXPECT_TRUE(has(t, "if(b0==g_lastBar && !g_refazer) return;"));
    // The gate for a new bar or a requested re-entry stands before the signals are read, so ticks
    // in the middle of a bar cannot open a trade by themselves.
    EXPECT_LT(t.find("if(!nova && g_reentrar!=b0) return;"), t.find("bool wantLong=LongSignal();"));
    EXPECT_TRUE(has(t, "if(!ok && motivo==3) g_refazer=true;"));
    // Pending entries: no order without anchor or range, the distance at least the minimum stop.
    EXPECT_TRUE(has(t, "if(anchor==EMPTY_VALUE || rng==EMPTY_VALUE || rng<=0.0) return;"));
    // Raises a distance that is too short: with 10 points on a tick of 0.01, a computed 0.05
    // becomes 0.10.
    EXPECT_TRUE(has(t, "if(InpMinStopPts>0.0) d=MathMax(d,InpMinStopPts*QN_TICK_MINERADO);"));
  }
}

TEST_F(Mql5Render, VariantsPlaceWhatTheSettingsAsk) {
  auto g = goldens();
  // Renders again on every call, which is why rows examined several times are kept in named
  // strings below.
  auto text = [&](std::size_t i) { return render(g[i], relogio); };
  auto has = [](const std::string& t, std::string_view s) { return t.find(s) != std::string::npos; };
  // Counts occurrences, moving one character past each match, so that a fragment emitted once too
  // often is noticed as well as a missing one.
  auto count = [](const std::string& t, std::string_view s) {
    std::size_t k = 0;
    for (std::size_t p = t.find(s); p != std::string::npos; p = t.find(s, p + 1)) ++k;
    return k;
  };
  const std::string both = text(0), stop = text(1), shrt = text(2), mirrored = text(3), noexit = text(4);
  // A cross counts on its first bar only: the condition must hold at SHIFT and must not hold one
  // bar earlier, at SHIFT+1.
  EXPECT_TRUE(has(both, "return ((CmpXUp(Buf(h_rsi_0,0,SHIFT),30,Buf(h_rsi_0,0,SHIFT+1),30)) && "
                        "!(CmpXUp(Buf(h_rsi_0,0,SHIFT+1),30,Buf(h_rsi_0,0,SHIFT+1+1),30)));"));
  EXPECT_TRUE(has(both, "CmpXDn(Buf(h_rsi_0,0,SHIFT),70,"));  // the mirrored short side
  EXPECT_TRUE(has(stop, "InpEntryOrder     = 1;"));
  // Long only, so nothing is mirrored and both branches of the anchor choice are the same pivot.
  // The "both" row below has true on one side and false on the other.
  EXPECT_TRUE(has(stop, "(SwingPivot(PERIOD_CURRENT,3,SHIFT,true,0)) : (SwingPivot(PERIOD_CURRENT,3,SHIFT,true,0))"));
  EXPECT_TRUE(has(stop, "double rng=(Buf(h_atr_"));
  EXPECT_TRUE(has(mirrored, "(SwingPivot(PERIOD_CURRENT,3,SHIFT,true,0)) : (SwingPivot(PERIOD_CURRENT,3,SHIFT,false,0))"));
  // A short-only genome still gets a LongSignal function, with a constant false, because OnTick
  // calls both.
  EXPECT_TRUE(has(shrt, "bool LongSignal()\n  {\n   return false;"));
  // Without an anchor the closing price stands in on either side, and without a range the next
  // check expects the plain atr variable.
  EXPECT_TRUE(has(shrt, "(iClose(_Symbol,PERIOD_CURRENT,SHIFT)) : (iClose(_Symbol,PERIOD_CURRENT,SHIFT))"));
  EXPECT_TRUE(has(shrt, "double rng=(atr);"));
  EXPECT_TRUE(has(noexit, "ExitLong()\n  {\n   return CmpGT(Buf(h_rsi_0,0,SHIFT),70);"));
  EXPECT_FALSE(has(noexit, "InpMaxBars)\n"));
  EXPECT_TRUE(has(both, "iBarShift(_Symbol,PERIOD_CURRENT,g_entryTime)>=InpMaxBars"));
  EXPECT_TRUE(has(text(5), "input string InpSessMask = \"000000001111111111000000\";"));
  EXPECT_TRUE(has(text(5), "input int    InpFridayHour = 18;"));
  EXPECT_TRUE(has(text(6), "input int    InpSessStart = 22;"));
  const std::string money = text(8);
  EXPECT_TRUE(has(money, "InpSizing         = 0;"));
  EXPECT_TRUE(has(money, "NormLot(LotDinheiro())"));
  EXPECT_TRUE(has(money, "if(!DinheiroCabe(riskPlano,MathAbs(p-sl),DesvioDoStop(side,sl),lots)) return;"));
  // Netting: the position on the symbol is the advisor's own, so none of another magic may be there
  // at start.
  const std::size_t pos_fn = money.find("ulong PosTicket()");
  EXPECT_FALSE(has(money.substr(pos_fn, money.find("bool HasPosition()") - pos_fn), "POSITION_MAGIC"));
  EXPECT_TRUE(has(money, "PositionGetInteger(POSITION_MAGIC)==InpMagic) continue;"));
  EXPECT_FALSE(has(both, "PositionGetInteger(POSITION_MAGIC)==InpMagic) continue;"));
  // Netting only: its own pending orders deleted while a position of another magic is open.
  EXPECT_TRUE(has(money, "void ApagaPendentes()"));
  EXPECT_TRUE(has(money, "         ApagaPendentes();"));
  EXPECT_FALSE(has(both, "ApagaPendentes"));
  const std::string peer = text(9);
  EXPECT_TRUE(has(peer, "input string InpPeerSymbol = \"US500\";"));
  EXPECT_TRUE(has(peer, "#define QN_IDEIA_BASE \"rompimento da  aberturaresto\""));
  EXPECT_TRUE(has(text(10), "#define QN_TICK_MINERADO   g_tickSize"));
  EXPECT_TRUE(has(text(10), "#define QN_VOL_MIN_CORRETORA   0.01"));
  EXPECT_TRUE(has(text(10), "#define QN_MOEDA_MINERADA  \"USD\""));
  const std::string g1 = text(11), g2 = text(12);
  EXPECT_TRUE(has(g1, "int    QN_CORTE[8] = {1435,1435,1375,1375,5,5,1385,1385};"));
  EXPECT_TRUE(has(g1, "#define QN_FUSO_GRUPO     1"));
  EXPECT_TRUE(has(g1, "#define QN_FUSO_EMPRESA   \"broker ltd.\""));
  EXPECT_TRUE(has(g1, "string QN_FUSO_SERVIDORES[] = {\"broker-live\",\"broker-demo 2\"};"));
  // The row gives a start date and no end, so the header says "até o fim". The date has also lost
  // its trailing line feed.
  EXPECT_TRUE(has(g1, "//| Minerado em XAUUSD M15 de 2020-01-01 até o fim"));
  EXPECT_TRUE(has(g2, "#define QN_FUSO_GRUPO     2"));
  EXPECT_TRUE(has(g2, "#define QN_FUSO_H1        true"));
  EXPECT_TRUE(has(g2, "int    QN_CORTE[8] = {1435,1435,1375,1375,-1,5,1385,1385};"));
  EXPECT_TRUE(has(g2, "#define QN_VOL_MIN_CORRETORA   0.01"));
  const std::string r = text(13);
  EXPECT_TRUE(has(r, "input double InpBEbufxR       = 0.1;"));
  EXPECT_TRUE(has(r, "input int    InpBEDegrau      = 1;"));
  EXPECT_FALSE(has(r, "InpBEbufxATR"));
  // Every file carries the time-zone paragraph, and SESSION puts the candles on the broker's day.
  for (std::size_t i = 0; i < g.size(); ++i) {
    SCOPED_TRACE(g[i].file);
    EXPECT_TRUE(has(text(i), "//|\n//| " + i18n::t("mq5.fuso.titulo") + ": "));
  }
  EXPECT_TRUE(has(text(14), "#define QN_FUSO_GRUPO     1"));
  // The stop in mined ticks, the target in percent of the entry, the lot from a money risk.
  const std::string pips = text(15);
  // Two occurrences, one for each entry block of the advisor; one would mean that the blocks had
  // drifted apart in how they size the stop.
  EXPECT_EQ(count(pips, "double risk=InpSLval*QN_TICK_MINERADO;"), 2u);
  EXPECT_EQ(count(pips, "double tpd=p*InpTPval/100.0;"), 2u);
  EXPECT_TRUE(has(pips, "input int    InpSizing         = 2;"));
  EXPECT_TRUE(has(pips, "input double InpRiskMoney      = 250;"));
  EXPECT_EQ(count(pips, "double lots=NormLot(LotFor(risk));"), 2u);
}

// The checks at start come before anything is created: the chart named by the origin (none without
// one), and the lot input the money stop divides by.
TEST_F(Mql5Render, StartChecksWhereTheyApply) {
  auto g = goldens();
  auto text = [&](std::size_t i) { return render(g[i], relogio); };
  // Returns what OnInit does before its first trade call, so a check emitted later is not found
  // here. For a row with no checks that is just the function's opening lines.
  auto init_start = [](const std::string& t) {
    const std::size_t p = t.find("int OnInit()\n  {\n");
    return t.substr(p, t.find("   trade.SetExpertMagicNumber(InpMagic);", p) - p);
  };
  EXPECT_EQ(init_start(text(0)), "int OnInit()\n  {\n");
  EXPECT_EQ(text(0).find("InpOutroSimbolo"), std::string::npos);
  const std::string mined = init_start(text(11));
  EXPECT_NE(
      mined.find("   if(!GraficoConfere(\"XAUUSD\",PERIOD_M15,\"M15\")) return INIT_PARAMETERS_INCORRECT;"),
      std::string::npos)
      << mined;
  EXPECT_NE(text(11).find("input bool   InpOutroSimbolo = false;"), std::string::npos);
  const std::string money = init_start(text(8));
  EXPECT_NE(money.find("   if(InpLots<=0.0)"), std::string::npos) << money;
  EXPECT_NE(money.find("return INIT_PARAMETERS_INCORRECT;"), std::string::npos);
  // A timeframe the terminal does not have, or an asset id, is named as the terminal knows it.
  mq::ExportArgs a;
  a.relogio = &relogio;
  // The name is cut at the double underscore, giving EURUSD. "tick" matches no terminal period, so
  // the check gets PERIOD_CURRENT and an empty label.
  a.origem_symbol = "EURUSD__BROKER";
  a.origem_timeframe = "tick";
  const std::string t = mq::render_mq5(*g[0].genome, a);
  EXPECT_NE(t.find("GraficoConfere(\"EURUSD\",PERIOD_CURRENT,\"\")"), std::string::npos);
  EXPECT_TRUE(chk::check_ea(t).ok()) << chk::check_ea(t).text();
}

// A magic number formed from the bank is explained in the header, with the bank and the number it
// came from; one given as it stands is not.
TEST_F(Mql5Render, MagicNumberExplainedWhenFormedFromTheBank) {
  auto g = goldens();
  mq::ExportArgs a;
  g[0].args(a);
  a.relogio = &relogio;
  const std::string plain = mq::render_mq5(*g[0].genome, a);
  // A literal Portuguese text, so this check has meaning only under the language set by the
  // fixture.
  EXPECT_EQ(plain.find("Número mágico"), std::string::npos);
  a.banco = "0123456789abcdef0123456789abcdef";
  a.numero = 812;
  // Passed in ready-made: the export writes and explains the number, it does not compute it here.
  // The value is beyond 32 bits, hence the long input expected below.
  a.magic = 2985238000000812;
  const std::string t = mq::render_mq5(*g[0].genome, a);
  EXPECT_NE(t.find("input long   InpMagic          = 2985238000000812;"), std::string::npos);
  EXPECT_NE(t.find("//| " +
                   i18n::t("mq5.magico.nota", {{"magico", "2985238000000812"},
                                               {"banco", "0123456789abcdef0123456789abcdef"},
                                               {"numero", "812"}}) +
                   "\n//|\n"),
            std::string::npos);
}

// A bank whose identity could not be read falls back to the old numbering: said in the header and,
// while InpMagic keeps that number, in the journal at start.
TEST_F(Mql5Render, MagicNumberFallbackSaid) {
  auto g = goldens();
  mq::ExportArgs a;
  g[0].args(a);
  a.relogio = &relogio;
  a.numero = 77;
  a.magic = 5000077;
  const std::string given = mq::render_mq5(*g[0].genome, a);
  // The one setting that differs between the two renders, so the note and the journal line found
  // in the second can come from nothing else.
  a.magico_sem_banco = true;
  const std::string fallback = mq::render_mq5(*g[0].genome, a);
  const std::string note = "//| " + i18n::t("mq5.magico.sem_banco", {{"magico", "5000077"}}) + "\n";
  EXPECT_EQ(given.find(note), std::string::npos);
  EXPECT_NE(fallback.find(note), std::string::npos);
  // Being above the first #property puts the note in the header comment.
  EXPECT_LT(fallback.find(note), fallback.find("#property"));
  // Comparing with the literal number makes the message stop once the user types another magic
  // number.
  const std::string journal = "   if(InpMagic==5000077) Print(";
  EXPECT_EQ(given.find(journal), std::string::npos);
  const std::size_t at = fallback.find(journal);
  ASSERT_NE(at, std::string::npos);
  EXPECT_GT(at, fallback.find("int OnInit()"));
  EXPECT_LT(at, fallback.find("return INIT_SUCCEEDED;"));
  EXPECT_TRUE(chk::check_ea(fallback).ok()) << chk::check_ea(fallback).text();
}

// Against a live broker: the deviation and the spread guard are inputs (the guard off, as the
// backtest has none); both entries size the lot and check the cap from the stop actually sent,
// after the broker's adjustment; a passing refusal brings the entry back within the bar.
TEST_F(Mql5Render, EntriesSizedFromTheStopSentAndRetriedWithinTheBar) {
  auto g = goldens();
  for (std::size_t i : {std::size_t{0}, std::size_t{1}}) {  // a market entry, a stop order
    const std::string t = render(g[i], relogio);
    SCOPED_TRACE(i);
    EXPECT_NE(t.find("input int    InpDesvioPts      = 10;"), std::string::npos);
    EXPECT_NE(t.find("input int    InpSpreadMaxPts   = 0;"), std::string::npos);
    EXPECT_NE(t.find("   trade.SetDeviationInPoints(InpDesvioPts);\n"), std::string::npos);
    EXPECT_NE(t.find("if(InpSpreadMaxPts>0 && spr>InpSpreadMaxPts+1e-6)"), std::string::npos);
    // Each entry: adjustment, then the distance sent, then the lot, the risk and the cap.
    std::size_t from = 0;
    // Each pass finds one entry block and checks the order inside it. The second pass must find a
    // block of its own, or the ASSERT on the adjustment stops the test.
    for (int entry = 0; entry < 2; ++entry) {
      SCOPED_TRACE(entry);
      const std::size_t adj = t.find("AjustaOrdem(side,p,sl,tp);", from);
      ASSERT_NE(adj, std::string::npos);
      // The distance is recomputed only when the broker's limits moved the stop. Entry 100 with a
      // planned stop at 98 risks 2; if the stop is moved to 97 the risk is 3, and a lot sized
      // before this line would be one and a half times too large.
      const std::size_t sent = t.find("if(sl!=slPlano) risk=MathAbs(p-sl);", adj);
      const std::size_t lot = t.find("double lots=NormLot(", adj);
      const std::size_t fits = t.find("if(!RiscoCabe(riskPlano,risk,lots)) return;", adj);
      const std::size_t cap = t.find("risk*g_ptValPerLot*lots>InpMaxRiskMoney", adj);
      EXPECT_LT(sent, lot);
      EXPECT_LT(lot, fits);
      EXPECT_LT(fits, cap);
      EXPECT_LT(t.find("double slPlano=PrecoNaGrade(sl)", from), adj);
      // The next search starts after this block's last check, so the second pass cannot match the
      // first block again.
      from = cap;
    }
    EXPECT_NE(t.find("if(!nova && g_reentrar!=b0) return;"), std::string::npos);
    EXPECT_LT(t.find("g_reentrar=0;"), t.find("bool wantLong=LongSignal();"));
    EXPECT_TRUE(chk::check_ea(t).ok()) << chk::check_ea(t).text();
  }
}

// The helpers' notes are Portuguese: a Portuguese export keeps them, one in another language
// carries none (its own comments come from the catalogue).
TEST_F(Mql5Render, HelperNotesOnlyInTheirLanguage) {
  auto g = goldens();
  std::size_t every = 0;  // every composite block
  while (every < g.size() && std::string_view(g[every].file) != "every_composite") ++every;
  ASSERT_LT(every, g.size());
  const std::string pt = render(g[every], relogio);
  i18n::definir_idioma("en");
  const std::string en = render(g[every], relogio);
  // Put back before any assertion, so the checks below run in Portuguese and the English text has
  // to be asked for by name.
  i18n::definir_idioma("pt");
  for (const char* note : {"// SwingPivot: preco do pivo confirmado", "// Comparacoes protegidas",
                           "// Maxima e minima de n barras"}) {
    SCOPED_TRACE(note);
    EXPECT_NE(pt.find(note), std::string::npos);
    EXPECT_EQ(en.find(note), std::string::npos);
  }
  // The helper itself must still be there in English; just its note is left out.
  EXPECT_NE(en.find("double SwingPivot(ENUM_TIMEFRAMES tf,int k,int sh,bool topo,int qual)"), std::string::npos);
  EXPECT_NE(en.find("// " + i18n::t("mq5.corpo.barra_nova", i18n::Valores::object(), "en")), std::string::npos);
  EXPECT_TRUE(chk::check_ea(en).ok()) << chk::check_ea(en).text();
}

// Settings that change nothing but a default leave the structure alone; a time exit and a
// hedge filter appear only when asked.
TEST_F(Mql5Render, SessionWindowRules) {
  auto g = genome(cmp(ind("RSI", {14}), "GT", num(70)), "long");
  struct Case {
    const char* label;
    // Values, not fixed types, so that a row can hold the mask as text and the hours as numbers.
    gn::Value mask, start, end;
    const char* want;  // "", "mask" or "hours"
  };
  // What the rows pin down: a mask counts only with exactly 24 characters of 0 and 1, and then it
  // beats the hours. An all-ones mask gives no gate for a whole day, yet keeps the mask gate when
  // the hours say 8 to 17. Without a usable mask the hours decide, and equal hours or 0 to 30 mean
  // no window at all.
  const std::vector<Case> cases = {
      {"all ones, whole day", "111111111111111111111111", 0, 24, ""},
      {"all ones, hours 8-17", "111111111111111111111111", 8, 17, "mask"},
      {"23 characters, hours decide", "11111111111111111111111", 8, 17, "hours"},
      {"start equals end", "", 5, 5, ""},
      {"whole day", "", 0, 30, ""},
      {"a zero in the mask", "011111111111111111111111", 0, 24, "mask"},
      {"not a mask", "2x1111111111111111111111", 0, 24, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    mq::ExportArgs a;
    a.session_hours = c.mask;
    a.session_start_hour = c.start;
    a.session_end_hour = c.end;
    const std::string t = mq::montar_mq5(*g, a, {});
    // The gate and its inputs go together: a window gives the early return and exactly one of the
    // two kinds of input, and no window gives none of the three.
    const bool gate = t.find("if(!InSession()) return;") != std::string::npos;
    EXPECT_EQ(gate, *c.want != '\0');
    EXPECT_EQ(t.find("InpSessMask") != std::string::npos, std::string(c.want) == "mask");
    EXPECT_EQ(t.find("InpSessStart") != std::string::npos, std::string(c.want) == "hours");
    EXPECT_TRUE(chk::check_ea(t).ok()) << chk::check_ea(t).text();
  }
}

TEST_F(Mql5Render, RefusalsComeTranslatedAndInOrder) {
  auto ok = cmp(ind("RSI", {14}), "GT", num(70));
  auto ratio = cmp(ind("RATIO"), "GT", num(1));
  struct Case {
    const char* label;
    gn::GenomePtr genome;
    std::function<void(mq::ExportArgs&)> args;
    std::function<std::string()> want;  // translated when the case runs
  };
  // Each row has one reason to be refused, except the last. A peer of "  __Broker" is blank once
  // cut at the double underscore, so it counts as no peer. A tick of 0 is reported as "0.0" beside
  // the default value "100.0"; an unreadable tick turns both numbers into nan.
  const std::vector<Case> cases = {
      {"block without emitter", genome(cmp(ind("BB_POS", {20}), "GT", num(0.5)), "long"), [](mq::ExportArgs&) {},
       [] { return i18n::t("erro.export.sem_fidelidade", {{"blocos", "BB_POS: " + i18n::t("mq5.nao_emite.bb_pos")}}); }},
      {"peer block without a peer", genome(ratio, "long"), [](mq::ExportArgs&) {},
       [] { return i18n::t("erro.export.sem_vizinho"); }},
      {"peer name of blanks only", genome(ratio, "long"), [](mq::ExportArgs& a) { a.peer_symbol = "  __Broker"; },
       [] { return i18n::t("erro.export.sem_vizinho"); }},
      {"zero tick", genome(ok, "long"), [](mq::ExportArgs& a) { a.tick_size = 0; },
       [] { return i18n::t("erro.export.spec_minerada", {{"tick", "0.0"}, {"valor", "100.0"}}); }},
      {"unreadable tick", genome(ok, "long"), [](mq::ExportArgs& a) { a.tick_size = "abc"; },
       [] { return i18n::t("erro.export.spec_minerada", {{"tick", "nan"}, {"valor", "nan"}}); }},
      {"stop mode", genome(ok, "long"), [](mq::ExportArgs& a) { a.sl_mode = "rr"; },
       [] { return i18n::t("erro.export.sl_mode", {{"modo", "rr"}}); }},
      {"target mode", genome(ok, "long"), [](mq::ExportArgs& a) { a.tp_mode = "money"; },
       [] { return i18n::t("erro.export.tp_mode", {{"modo", "money"}}); }},
      {"platform", genome(ok, "long"), [](mq::ExportArgs& a) { a.platform = "mt4"; },
       [] { return i18n::t("erro.export.plataforma", {{"plataforma", "mt4"}}); }},
      {"stop mode before target mode", genome(ok, "long"),
       [](mq::ExportArgs& a) {
         // Both modes are wrong, and the message must name x: the stop mode is examined first.
         a.sl_mode = "x";
         a.tp_mode = "y";
       },
       [] { return i18n::t("erro.export.sl_mode", {{"modo", "x"}}); }},
  };
  // Every refusal runs in both languages, with the expected text built after the switch, so a
  // message fixed in one language fails in the other.
  for (const char* lang : {"pt", "en"}) {
    i18n::definir_idioma(lang);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.label) + " in " + lang);
      mq::ExportArgs a;
      c.args(a);
      try {
        mq::montar_mq5(*c.genome, a, {});
        // Reached when nothing was thrown. An exception of another type is not caught here and
        // fails the test through GoogleTest.
        ADD_FAILURE() << "exported";
      } catch (const mq::UnsupportedIndicator& e) {
        EXPECT_EQ(e.what(), c.want());
      }
    }
  }
  i18n::definir_idioma("pt");
  // Without RATIO or RS a given peer adds nothing.
  mq::ExportArgs a;
  a.peer_symbol = "US500";
  const std::string t = mq::montar_mq5(*genome(ok, "long"), a, {});
  EXPECT_EQ(t.find("InpPeerSymbol"), std::string::npos);
  EXPECT_EQ(t.find("ResolvePar"), std::string::npos);
}

// Stored texts lose control characters: a line feed never ends a comment or literal early.
TEST_F(Mql5Render, StoredTextsCannotBreakOutOfCommentsOrLiterals) {
  // RATIO makes the export write the peer symbol; without it that text would not reach the file
  // and its check would prove nothing.
  auto g = genome(cmp(ind("RATIO"), "GT", num(1)), "long");
  mq::ExportArgs a;
  // Each text below carries a line break followed by something that would be a statement or
  // directive of its own if the break survived.
  a.peer_symbol = "US500\nint x=1;";
  a.ideia_base = "ideia\r\nvoid OnTick(){}";
  a.origem_symbol = "EURUSD\nbool hack=true;";
  a.origem_timeframe = "h1\n";
  a.origem_de = "2020\n#define X";
  a.name = "QN_7\nvoid F(){}";
  const std::string t = mq::montar_mq5(*g, a, {});
  chk::Report r = chk::check_ea(t);
  EXPECT_TRUE(r.ok()) << r.text();
  // The searches begin with a line feed because the characters may remain inside a comment or
  // literal; what must not happen is that they start a line.
  EXPECT_EQ(t.find("\nint x=1;"), std::string::npos);
  EXPECT_EQ(t.find("\nvoid OnTick(){}"), std::string::npos);
  EXPECT_EQ(t.find("\nbool hack"), std::string::npos);
  EXPECT_EQ(t.find("\n#define X"), std::string::npos);
  EXPECT_EQ(t.find("\nvoid F(){}"), std::string::npos);
}

}  // namespace
