/*
 * Tests the emitter that turns genome nodes into MQL5 expressions, against a reference fixture and
 * against literal strings. value writes numbers and indicators, cond writes comparisons, logic and
 * votes on top of it, and handles requested on the way collect in decls as a declaration and an
 * initialisation line. An Emitter keeps its handle keys and numbers for its lifetime, so tests
 * make a new one where numbering has to start at 0. unsupported goes over a whole genome and
 * gathers refusals as text, worded in the language last set, and further tests pin the block
 * tables.
 */
#include <algorithm>
#include "quarnet/factory/codegen/mql5/emitter.hpp"

#include "quarnet/factory/codegen/mql5/contrato.hpp"
#include "quarnet/factory/codegen/mql5/fuso.hpp"
#include "quarnet/factory/codegen/mql5/textos.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <limits>

#include "quarnet/factory/genome/blocks.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/number.hpp"
#include "support/testing.hpp"

namespace mq = quarnet::factory::codegen::mql5;
namespace gn = quarnet::factory::genome;
namespace i18n = quarnet::i18n;
using quarnet::py::Json;

namespace {

gn::Number number_of(const Json& j) {
  if (j.contains("int")) return gn::Number(j["int"].get<int64_t>());
  return gn::Number(quarnet::py::float_of(j["real"].get<std::string>()));
}

// Parsed on first use and then shared by the tests that read it. A case names its expected result
// by the key it carries: expr, refusal or failure.
const Json& expressions() {
  static const Json doc = Json::parse(quarnet::testing::read_text(quarnet::testing::fixture("codegen/mql5/expressions.json")));
  return doc;
}

// What one call of value() gave: the text, or the refusal's message, or the failure's kind.
struct Outcome {
  std::string expr, refusal, failure;
};

// Turns a throw into data, so the caller can compare results and refusals alike. An exception of a
// kind not caught here escapes and fails the test.
Outcome run_value(mq::Emitter& em, const gn::Node& node, std::string_view sh) {
  Outcome o;
  try {
    o.expr = em.value(node, sh);
  } catch (const mq::UnsupportedIndicator& e) {
    o.refusal = std::string(e.what());
  } catch (const quarnet::py::KeyError&) {
    o.failure = "KeyError";
  } catch (const quarnet::py::IndexError&) {
    o.failure = "IndexError";
  } catch (const quarnet::py::TypeError&) {
    o.failure = "TypeError";
  } catch (const quarnet::py::ValueError&) {
    o.failure = "ValueError";
  }
  return o;
}

// Every block of the catalogue and of the emitter's tables, each output, both sides, chart and H4,
// at SHIFT and SHIFT+1: the expression, the handle lines in first-request order, or the refusal.
TEST(Mql5Emitter, ExpressionsOfEveryBlockMatchTheReference) {
  for (const auto& c : expressions()["cases"]) {
    gn::Numbers params;
    for (const auto& p : c["params"]) params.push_back(number_of(p));
    auto node = gn::make_indicator(c["name"], params, c["source"], gn::Number(c["shift"].get<int64_t>()), c["output"],
                                   c["timeframe"]);
    const std::string sh = c["sh"];
    SCOPED_TRACE(gn::debug_string(node) + " at " + sh);
    // With a new emitter per case the handle numbers start at 0 and decls holds this node's lines
    // alone.
    mq::Emitter em;
    Outcome got = run_value(em, *node, sh);
    if (c.contains("expr")) {
      EXPECT_EQ(got.expr, c["expr"].get<std::string>()) << got.refusal << got.failure;
    } else if (c.contains("refusal")) {
      // The fixture stores the message key and its values, not a sentence, so the check works in
      // whatever language is set.
      EXPECT_EQ(got.refusal, i18n::t(c["refusal"].get<std::string>(), c["values"]));
    } else {
      EXPECT_EQ(got.failure, c["failure"].get<std::string>()) << got.expr << got.refusal;
    }
    // Checked after refusals and failures too, so a handle requested before the throw counts as
    // part of the expected result.
    EXPECT_EQ(Json(em.decls()), c["decls"]);
  }
}

TEST(Mql5Emitter, NumberPrintersMatchPython) {
  for (const auto& p : expressions()["printers"]) {
    SCOPED_TRACE(p["value"].dump());
    // Booleans are plain JSON in the fixture while numbers are wrapped in objects, hence the two
    // ways of reading a value.
    gn::Value v = p["value"].is_boolean() ? gn::Value(p["value"].get<bool>()) : gn::Value(number_of(p["value"]));
    EXPECT_EQ(mq::n(v), p["n"].get<std::string>());
    if (p.contains("dbl")) {
      EXPECT_EQ(mq::dbl(v), p["dbl"].get<std::string>());
    }
  }
}

// The contract block's double literals, the string-literal writer and the time-zone note's wrap.
TEST(Mql5Emitter, LiteralWritersMatchTheReference) {
  for (const auto& c : expressions()["dbl_mql"]) {
    SCOPED_TRACE(c["text"].get<std::string>());
    EXPECT_EQ(mq::dbl_mql(gn::Value(number_of(c["value"]))), c["text"].get<std::string>());
  }
  for (const auto& c : expressions()["literals"]) {
    SCOPED_TRACE(c["text"].get<std::string>());
    EXPECT_EQ(mq::literal_mql(c["text"].get<std::string>()), c["literal"].get<std::string>());
  }
  i18n::definir_idioma("pt");
  for (const auto& c : expressions()["notes"]) {
    const std::string text = c["text"];
    SCOPED_TRACE(text);
    // The frame is an empty comment line, then the translated title with the chip, then one line
    // per wrapped piece. The empty third argument must add no line.
    std::string want = "//|\n//| " + i18n::t("mq5.fuso.titulo") + ": chip\n";
    for (const auto& p : c["pieces"]) want += "//| " + p.get<std::string>() + "\n";
    EXPECT_EQ(mq::nota_do_fuso("chip", {text}, ""), want);
  }
}

TEST(Mql5Emitter, PrintersKeepKindsApartAndRefuseWhatMql5CannotRead) {
  // The kind decides the spelling: the integer keeps all its digits, the real takes the exponent
  // form. Turning both into a double before printing would change the exported text.
  EXPECT_EQ(mq::n(1000000), "1000000");
  EXPECT_EQ(mq::n(1000000.0), "1e+06");
  EXPECT_EQ(mq::n(true), "true");
  EXPECT_EQ(mq::n("2.50"), "2.5");  // a text is read as a number
  EXPECT_THROW(mq::n("abc"), quarnet::py::ValueError);
  EXPECT_THROW(mq::n(gn::Value()), quarnet::py::TypeError);
  EXPECT_EQ(mq::dbl(1), "1.0");
  // Infinity and NaN are refused as an unsupported indicator rather than written into the source.
  for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), std::nan("")}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(mq::n(bad), mq::UnsupportedIndicator);
    EXPECT_THROW(mq::dbl(bad), mq::UnsupportedIndicator);
  }
}

// Handles: one per distinct indicator, numbered across kinds, shared by outputs and shifts.
TEST(Mql5Emitter, HandlesAreSharedByKeyAndNumberedInRequestOrder) {
  mq::Emitter em;
  auto upper = gn::make_indicator("BB", {20, 2.0}, "close", 0, "upper");
  auto lower = gn::make_indicator("BB", {20, 2.0}, "close", 0, "lower");
  auto bb_h4 = gn::make_indicator("BB", {20, 2.0}, "close", 0, "upper", "H4");
  EXPECT_EQ(em.value(*upper), "Buf(h_bb_0,1,SHIFT)");
  // upper and lower differ in output only: same handle h_bb_0, buffer 1 against 2. The H4 version
  // is another series and takes the next number.
  EXPECT_EQ(em.value(*lower, "SHIFT+1"), "Buf(h_bb_0,2,SHIFT+1)");
  EXPECT_EQ(em.value(*bb_h4), "(TFOk(PERIOD_H4,SHIFT) ? Buf(h_bb_1,1,TFShift(PERIOD_H4,SHIFT)) : EMPTY_VALUE)");
  // A standard ATR handle and a native ATR block of the same period share one variable.
  EXPECT_EQ(em.atr_handle("", 14), "h_atr_2");
  EXPECT_EQ(em.value(*gn::make_indicator("ATR", {14})), "Buf(h_atr_2,0,SHIFT)");
  // A native RSI never shares with the standard RSI handle (its key has four parts).
  EXPECT_EQ(em.value(*gn::make_indicator("RSI", {14})), "Buf(h_rsi_3,0,SHIFT)");
  EXPECT_EQ(em.rsi_handle("", 14), "h_rsi_4");
  // Five handles were created, each with a declaration and an initialisation line, so handle
  // number 2 sits at indexes 4 and 5. The calls that reused a handle added nothing.
  ASSERT_EQ(em.decls().size(), 10u);
  EXPECT_EQ(em.decls()[4], "int h_atr_2 = INVALID_HANDLE;   // iATR(_Symbol,PERIOD_CURRENT,14)");
  EXPECT_EQ(em.decls()[5], "__INIT__h_atr_2=iATR(_Symbol,PERIOD_CURRENT,14);");
  // An H2 timeframe is not known to the emitter, which raises a KeyError instead of falling back
  // to the chart.
  EXPECT_THROW(em.atr_handle("H2", 14), quarnet::py::KeyError);
  // A new export starts again at 0.
  mq::Emitter fresh;
  EXPECT_EQ(fresh.macd_handle("", 12, 26, 9), "h_macd_0");
  // Unlike RSI, the native MACD block and macd_handle share a key, so both get h_macd_0.
  EXPECT_EQ(fresh.value(*gn::make_indicator("MACD", {12, 26, 9}, "close", 0, "macd")), "Buf(h_macd_0,0,SHIFT)");
}

struct CondCase {
  const char* label;
  gn::NodePtr node;
  const char* shift;
  const char* want;
};

TEST(Mql5Emitter, ConditionsAreGuardedComparisonsAndVotes) {
  auto rsi = gn::make_indicator("RSI", {14});
  auto sma = gn::make_indicator("SMA", {20});
  auto n70 = gn::make_num(70);
  auto gt = gn::make_compare(rsi, "GT", n70);
  auto lt = gn::make_compare(rsi, "LT", gn::make_num(30.0));
  auto up = gn::make_compare(gn::make_indicator("PRICE"), "CROSS_UP", sma);
  // The node's own shift of 2 is appended to the shift in force, so the current side reads SHIFT+2
  // and the earlier side SHIFT+1+2. On H4 each read is also guarded by TFOk, with EMPTY_VALUE when
  // it fails.
  auto h4 = gn::make_compare(gn::make_indicator("EMA", {50}, "close", 2, "value", "H4"), "CROSS_DOWN", n70);
  const std::string a = "Buf(h_rsi_0,0,SHIFT)";
  // A cross takes four values: both operands at the shift, then both one bar earlier, with a
  // constant simply repeated. A vote adds each member's weight when it holds and divides by the
  // weight total: 2.0 and 1 give 3.0, so with a threshold of 0.5 the first member alone passes at
  // 2/3 and the second alone fails at 1/3. Arithmetic over three operands nests from the left, as
  // in (RSI / 2) / hour.
  const std::vector<CondCase> cases = {
      {"GT", gt, "SHIFT", "CmpGT(Buf(h_rsi_0,0,SHIFT),70)"},
      {"GT one bar back", gt, "SHIFT+1", "CmpGT(Buf(h_rsi_0,0,SHIFT+1),70)"},
      {"GE and LE", gn::make_logic("AND", {gn::make_compare(rsi, "GE", n70), gn::make_compare(rsi, "LE", n70)}),
       "SHIFT", "(CmpGE(Buf(h_rsi_0,0,SHIFT),70) && CmpLE(Buf(h_rsi_0,0,SHIFT),70))"},
      {"cross up", up, "SHIFT",
       "CmpXUp(iClose(_Symbol,PERIOD_CURRENT,SHIFT),Buf(h_sma_0,0,SHIFT),iClose(_Symbol,PERIOD_CURRENT,SHIFT+1),"
       "Buf(h_sma_0,0,SHIFT+1))"},
      {"cross up in an edge's older half", up, "SHIFT+1",
       "CmpXUp(iClose(_Symbol,PERIOD_CURRENT,SHIFT+1),Buf(h_sma_0,0,SHIFT+1),iClose(_Symbol,PERIOD_CURRENT,SHIFT+1+1),"
       "Buf(h_sma_0,0,SHIFT+1+1))"},
      {"cross down on H4 with a shift", h4, "SHIFT",
       "CmpXDn((TFOk(PERIOD_H4,SHIFT+2) ? Buf(h_ema_0,0,TFShift(PERIOD_H4,SHIFT+2)) : EMPTY_VALUE),70,"
       "(TFOk(PERIOD_H4,SHIFT+1+2) ? Buf(h_ema_0,0,TFShift(PERIOD_H4,SHIFT+1+2)) : EMPTY_VALUE),70)"},
      {"NOT writes only its first operand", gn::make_logic("NOT", {gt, lt}), "SHIFT", "(!CmpGT(Buf(h_rsi_0,0,SHIFT),70))"},
      {"AND of one", gn::make_logic("AND", {gt}), "SHIFT", "(CmpGT(Buf(h_rsi_0,0,SHIFT),70))"},
      {"OR of three", gn::make_logic("OR", {gt, lt, gt}), "SHIFT",
       "(CmpGT(Buf(h_rsi_0,0,SHIFT),70) || CmpLT(Buf(h_rsi_0,0,SHIFT),30) || CmpGT(Buf(h_rsi_0,0,SHIFT),70))"},
      {"context adds nothing", gn::make_context(gt), "SHIFT", "CmpGT(Buf(h_rsi_0,0,SHIFT),70)"},
      {"vote of three", gn::make_fuzzy({gt, lt, gt}, {1.0, 1.0, 1.0}, 0.6), "SHIFT",
       "((((CmpGT(Buf(h_rsi_0,0,SHIFT),70)?1.0:0.0)+(CmpLT(Buf(h_rsi_0,0,SHIFT),30)?1.0:0.0)+"
       "(CmpGT(Buf(h_rsi_0,0,SHIFT),70)?1.0:0.0))/3.0) >= 0.6)"},
      {"weighted vote", gn::make_fuzzy({gt, lt}, {2.0, 1}, 0.5), "SHIFT",
       "((((CmpGT(Buf(h_rsi_0,0,SHIFT),70)?2.0:0.0)+(CmpLT(Buf(h_rsi_0,0,SHIFT),30)?1.0:0.0))/3.0) >= 0.5)"},
      {"value arithmetic", gn::make_compare(gn::make_value_func("DIV", {rsi, gn::make_num(2), gn::make_time("hour")}),
                                            "GT", gn::make_time("dow")),
       "SHIFT+1", "CmpGT(QnDiv(QnDiv(Buf(h_rsi_0,0,SHIFT+1),2),TimeHour(SHIFT+1)),TimeDow(SHIFT+1))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    mq::Emitter em;
    EXPECT_EQ(em.cond(*c.node, c.shift), c.want);
  }
}

struct RefusalCase {
  const char* label;
  gn::NodePtr node;
  const char* key;
  Json values;
};

TEST(Mql5Emitter, ConditionRefusalsAreTranslated) {
  auto gt = gn::make_compare(gn::make_indicator("RSI", {14}), "GT", gn::make_num(70));
  // Weights 1.0 and -1.0 add up to 0, the divisor of the vote expression, so the vote is refused
  // before such a division is written.
  const std::vector<RefusalCase> cases = {
      {"number as a condition", gn::make_num(3), "erro.export.no_condicao", {{"no", "Num"}}},
      {"indicator as a condition", gn::make_indicator("RSI", {14}), "erro.export.no_condicao", {{"no", "Indicator"}}},
      {"weights summing to zero", gn::make_fuzzy({gt, gt}, {1.0, -1.0}, 0.5), "erro.export.voto_sem_peso", Json::object()},
      {"condition as a value", gn::make_compare(gt, "GT", gn::make_num(1)), "erro.export.no_valor", {{"no", "Compare"}}},
  };
  // Two languages show that the sentence is looked up when the refusal is raised, not fixed once.
  for (const char* lang : {"pt", "en"}) {
    i18n::definir_idioma(lang);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.label) + " in " + lang);
      mq::Emitter em;
      try {
        em.cond(*c.node);
        ADD_FAILURE() << "no refusal";
      } catch (const mq::UnsupportedIndicator& e) {
        EXPECT_EQ(std::string(e.what()), i18n::t(c.key, c.values));
        EXPECT_NE(std::string(e.what()).find(' '), std::string::npos);  // a sentence, not the key's tail
      }
    }
  }
  // The language outlives the loop, so it is put back here.
  i18n::definir_idioma("pt");
  mq::Emitter em;
  // An unknown time field or arithmetic name raises KeyError, not a translated refusal;
  // unsupported reports such faults by kind.
  EXPECT_THROW(em.cond(*gn::make_compare(gn::make_time("week"), "GT", gn::make_num(1))), quarnet::py::KeyError);
  EXPECT_THROW(em.cond(*gn::make_compare(gn::make_value_func("POW", {gn::make_num(1)}), "GT", gn::make_num(1))),
               quarnet::py::KeyError);
}

gn::GenomePtr genome_with(gn::NodePtr entry, gn::NodePtr exit_rule = nullptr, gn::NodePtr anchor = nullptr) {
  auto g = gn::make_genome(std::move(entry), "long", 1.5, 2.0, 20);
  return gn::with(*g, [&](gn::Genome& c) {
    c.exit_rule = exit_rule;
    c.entry_anchor = anchor;
  });
}

TEST(Mql5Emitter, UnsupportedListsEachFailingBlockOnceInOrderOfAppearance) {
  i18n::definir_idioma("pt");
  auto ok = gn::make_compare(gn::make_indicator("RSI", {14}), "GT", gn::make_num(70));
  auto bbpos = gn::make_compare(gn::make_indicator("BB_POS", {20}), "GT", gn::make_num(0.5));
  auto xyz = gn::make_compare(gn::make_indicator("XYZ"), "GT", gn::make_num(0.5));
  auto volhour_h1 = gn::make_compare(gn::make_indicator("VOLHOUR", {120}, "close", 0, "value", "H1"), "GT", gn::make_num(1));
  auto ratio_h1 = gn::make_compare(gn::make_indicator("RATIO", {}, "close", 0, "value", "H1"), "GT", gn::make_num(1));
  auto bb_bad = gn::make_compare(gn::make_indicator("BB", {20, 2.0}, "close", 0, "pos"), "GT", gn::make_num(1));
  // Same block and parameters as bb_bad, with only the output changed from pos to width. The two
  // entries expected below show that merging goes by reason and not by block name alone.
  auto bb_bad2 = gn::make_compare(gn::make_indicator("BB", {20, 2.0}, "close", 0, "width"), "GT", gn::make_num(1));
  // No parameters at all, while the ENVELOPES row reads {p0} and {p1}, which leads to the
  // IndexError checked below.
  auto env_bare = gn::make_compare(gn::make_indicator("ENVELOPES", {}, "close", 0, "middle"), "GT", gn::make_num(1));
  auto sma_h2 = gn::make_compare(gn::make_indicator("SMA", {20}, "close", 0, "value", "H2"), "GT", gn::make_num(1));

  const std::string vh = "VOLHOUR: " + i18n::t("erro.export.mtf_period_current", {{"bloco", "VOLHOUR"}});
  EXPECT_TRUE(mq::unsupported(*genome_with(ok)).empty());
  EXPECT_EQ(mq::unsupported(*genome_with(bbpos)),
            std::vector<std::string>{"BB_POS: " + i18n::t("mq5.nao_emite.bb_pos")});
  EXPECT_EQ(mq::unsupported(*genome_with(xyz)), std::vector<std::string>{"XYZ: " + i18n::t("mq5.nao_emite.padrao")});
  // Three uses in the entry and one in the exit rule give one entry; the exit-only block comes last.
  auto entry = gn::make_logic("AND", {volhour_h1, gn::make_fuzzy({volhour_h1, ok}, {1.0, 1.0}, 0.5), volhour_h1});
  // The comparison is ordered: VOLHOUR comes first from the entry, and its repeat in the exit rule
  // adds nothing after RATIO.
  EXPECT_EQ(mq::unsupported(*genome_with(entry, gn::make_logic("OR", {ratio_h1, volhour_h1}))),
            (std::vector<std::string>{vh, "RATIO: " + i18n::t("erro.export.mtf_vizinho", {{"bloco", "RATIO"}})}));
  // Two reasons for one block give two entries.
  EXPECT_EQ(mq::unsupported(*genome_with(gn::make_logic("AND", {bb_bad, bb_bad2}))).size(), 2u);
  // Blocks inside anchors and arithmetic are tested too.
  auto anchor = gn::make_value_func("ADD", {gn::make_indicator("PRICE"), gn::make_indicator("ROLL_MAX", {10})});
  EXPECT_EQ(mq::unsupported(*genome_with(ok, nullptr, anchor)),
            std::vector<std::string>{"ROLL_MAX: " + i18n::t("mq5.nao_emite.roll_max")});
  // Untranslated faults are reported by kind.
  auto faults = mq::unsupported(*genome_with(gn::make_logic("AND", {env_bare, sma_h2})));
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0].rfind("ENVELOPES: ", 0), 0u);
  EXPECT_NE(faults[0].find("IndexError: "), std::string::npos);
  EXPECT_NE(faults[1].find("KeyError: 'H2'"), std::string::npos);
}

TEST(Mql5Emitter, ChildrenFollowTreeOrder) {
  auto a = gn::make_indicator("RSI", {14});
  auto b = gn::make_num(1);
  auto cmp = gn::make_compare(a, "GT", b);
  // Raw pointers are compared, so these must be the tree's own nodes and not copies.
  EXPECT_EQ(mq::children(*cmp), (std::vector<const gn::Node*>{a.get(), b.get()}));
  EXPECT_TRUE(mq::children(*a).empty());
  auto fz = gn::make_fuzzy({cmp, cmp}, {1.0, 2.0}, 0.5);
  EXPECT_EQ(mq::children(*fz).size(), 2u);
}

// The native rows, the candle patterns and the volume blocks are made from the block list; each
// is what the exporter always wrote ("block function arguments output:buffer...", by block).
TEST(Mql5Emitter, TheTablesMadeFromTheBlockListAreTheOnesTheExporterAlwaysRead) {
  std::vector<std::string> nativos;
  for (const auto& r : mq::NATIVE()) {
    // Empty function or pattern texts still get their separator: AC has two blanks before value:0,
    // and PRICE, with neither text, has three.
    std::string linha = std::string(r.block) + " " + std::string(r.function) + " " + std::string(r.pattern);
    for (std::size_t i = 0; i < r.outputs.size(); ++i)
      linha += " " + std::string(r.outputs[i].name) + ":" + std::to_string(r.outputs[i].buffer);
    nativos.push_back(linha);
  }
  // Sorting takes the table's own order out of the check, so rows may move but not change.
  std::sort(nativos.begin(), nativos.end());
  EXPECT_EQ(nativos, (std::vector<std::string>{
      "AC iAC  value:0",
      "AD iAD VOLUME_TICK value:0",
      "ADX iADXWilder {p0} value:0",
      "ADXW iADXWilder {p0} value:0",
      "AO iAO  value:0",
      "ATR iATR {p0} value:0",
      "BB iBands {p0},0,{p1},PRICE_CLOSE middle:0 upper:1 lower:2",
      "BEARS iBearsPower {p0} value:0",
      "BULLS iBullsPower {p0} value:0",
      "CCI iCCI {p0},PRICE_TYPICAL value:0",
      "CHAIKINOSC iChaikin {p0},{p1},MODE_EMA,VOLUME_TICK value:0",
      "DEM iDeMarker {p0} value:0",
      "DEMA iDEMA {p0},0,PRICE_CLOSE value:0",
      "EMA iMA {p0},0,MODE_EMA,PRICE_CLOSE value:0",
      "ENVELOPES iEnvelopes {p0},0,MODE_SMA,PRICE_CLOSE,{p1} middle:-2 upper:0 lower:1",
      "ICHIMOKU iIchimoku {p0},{p1},{p2} tenkan:0 kijun:1 senkou_a:2 senkou_b:3 chikou:-1",
      "KAMA iAMA {p0},{p1},{p2},0,PRICE_CLOSE value:0",
      "MACD iMACD {p0},{p1},{p2},PRICE_CLOSE macd:0 signal:-1 hist:-1",
      "MFI iMFI {p0},VOLUME_TICK value:0",
      "OBV iOBV VOLUME_TICK value:0",
      "PRICE   value:0",
      "RSI iRSI {p0},PRICE_CLOSE value:0",
      "SAR iSAR {p0},{p1} value:0",
      "SMA iMA {p0},0,MODE_SMA,PRICE_CLOSE value:0",
      "SMMA iMA {p0},0,MODE_SMMA,PRICE_CLOSE value:0",
      "STDDEV iStdDev {p0},0,MODE_SMA,PRICE_CLOSE value:0",
      "TEMA iTEMA {p0},0,PRICE_CLOSE value:0",
      "TRIX iTriX {p0},PRICE_CLOSE value:0",
      "VIDYA iVIDyA {p1},{p0},0,PRICE_CLOSE value:0",
      "WMA iMA {p0},0,MODE_LWMA,PRICE_CLOSE value:0",
      "WPR iWPR {p0} value:0",
  }));
  // Not sorted first, so here the order of the list is fixed as well.
  EXPECT_EQ(mq::CANDLES(), (std::vector<std::string_view>{"DOJI", "HAMMER", "SHOOTINGSTAR", "ENGULFBULL", "ENGULFBEAR",
                                                           "DARKCLOUD", "PIERCING"}));
  EXPECT_EQ(mq::BLOCOS_DE_VOLUME(),
            (std::vector<std::string_view>{"MFI", "OBV", "AD", "FORCE", "CMF", "CHAIKINOSC", "VWAP"}));
}

// Which blocks the exporter refuses on a higher timeframe, and why, comes from the block list;
// every block is refused (or not) as it always was.
TEST(Mql5Emitter, EveryBlockOnAHigherTimeframeIsRefusedAsItAlwaysWas) {
  std::set<std::string> so_no_grafico, do_vizinho;
  for (const auto& b : gn::blocks()) {
    const std::string nome(b.name);
    // One parameter list serves all blocks, with up to three values to read. A block that fails
    // for another reason stays out of both sets.
    const auto no = gn::make_indicator(nome, {14, 2.0, 9}, "close", 0, "value", "H4");
    try {
      mq::Emitter().value(no);
    } catch (const mq::UnsupportedIndicator& e) {
      // The reason is recognised by the full translated sentence, so the message key and the bloco
      // value must both match.
      if (e.what() == i18n::t("erro.export.mtf_period_current", {{"bloco", nome}})) so_no_grafico.insert(nome);
      if (e.what() == i18n::t("erro.export.mtf_vizinho", {{"bloco", nome}})) do_vizinho.insert(nome);
    } catch (const std::exception&) {
    }
  }
  EXPECT_EQ(so_no_grafico, (std::set<std::string>{"SESSION", "VOLHOUR"}));
  EXPECT_EQ(do_vizinho, (std::set<std::string>{"RATIO", "RS"}));
}

TEST(Mql5Emitter, TablesAreWhatOtherAreasRead) {
  std::size_t natives = 0;
  for (const auto& b : gn::blocks()) {
    SCOPED_TRACE(std::string(b.name));
    const bool native = b.mql5 == gn::Mql5Form::Native;
    natives += native ? 1 : 0;
    EXPECT_EQ(mq::is_native(b.name), native);
    EXPECT_EQ(mq::is_composite(b.name), b.mql5 == gn::Mql5Form::Writer);
  }
  // With each block's flag checked above, the equal count rules out extra rows in the table.
  EXPECT_EQ(mq::NATIVE().size(), natives);
  for (auto c : mq::COMPOSITE()) EXPECT_FALSE(mq::is_native(c)) << c;
  for (auto c : mq::CANDLES()) EXPECT_TRUE(mq::is_composite(c)) << c;
  EXPECT_TRUE(std::is_sorted(mq::COMPOSITE().begin(), mq::COMPOSITE().end()));
  EXPECT_TRUE(mq::is_composite("STOCH_K"));
  for (auto s : mq::SEM_EMISSOR()) EXPECT_NE(s, "STOCH_K");
}

// STOCH_K is the engine's STOCH under another name: both export as the same %K call.
TEST(Mql5Emitter, StochKIsWrittenAsStoch) {
  mq::Emitter em;
  EXPECT_EQ(em.value(*gn::make_indicator("STOCH_K", {9})), em.value(*gn::make_indicator("STOCH", {9})));
  // Equality alone would also hold if both names gave the same wrong text, so the call itself is
  // looked for.
  EXPECT_NE(em.value(*gn::make_indicator("STOCH_K", {9})).find("StochK("), std::string::npos);
}

// A ladder trades several stepped positions; the single-position advisor is not that strategy.
TEST(Mql5Emitter, LadderIsNotExportable) {
  i18n::definir_idioma("en");
  auto ok = gn::make_compare(gn::make_indicator("RSI", {14}), "GT", gn::make_num(70));
  // Zero steps is the control: same genome, no ladder, nothing to report. Three steps must give a
  // single entry under the field's name, as no block is at fault.
  for (int degraus : {0, 3}) {
    SCOPED_TRACE(degraus);
    auto g = gn::with(*genome_with(ok), [&](gn::Genome& c) { c.escada_degraus = degraus; });
    auto faltas = mq::unsupported(*g);
    if (degraus == 0) {
      EXPECT_TRUE(faltas.empty());
    } else {
      EXPECT_EQ(faltas, std::vector<std::string>{"escada_degraus: " + i18n::t("mq5.nao_emite.escada")});
    }
  }
  i18n::definir_idioma("pt");
}

}  // namespace
