#include "quarnet/factory/codegen/mql5/fragments.hpp"

#include <gtest/gtest.h>

#include "quarnet/factory/codegen/mql5/emitter.hpp"
#include "quarnet/factory/genome/blocks.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "support/mql5_checker.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/number.hpp"
#include "support/testing.hpp"

namespace mq = quarnet::factory::codegen::mql5;
namespace chk = quarnet::testing::mql5;
using quarnet::py::Json;

namespace {

// What the template defines for the fragments (runtime helpers and globals).
const std::set<std::string> kRuntime = {"Buf", "HoraDaMineracao", "TimeHour", "TimeMinute", "TimeDow", "TimeDom",
                                        "TimeMonth", "VolHour"};

std::vector<std::string_view> all_fragments() {
  std::vector<std::string_view> out = {mq::CMP_FN, mq::PRECO_FN, mq::STOCHRSI_FN, mq::SESSION_FN};
  for (const auto& row : mq::FRAGMENT_TABLE()) out.push_back(row.text);
  return out;
}

TEST(Mql5Fragments, EachIsCompleteAndTheirCallsResolve) {
  std::string all;
  std::set<std::string_view> seen;
  for (auto f : all_fragments()) {
    if (!seen.insert(f.substr(0, 40)).second) continue;  // PRECO_FN is also a table row
    SCOPED_TRACE(std::string(f.substr(0, f.find('\n'))));
    EXPECT_EQ(f.rfind("//", 0), 0u);
    EXPECT_EQ(f.back(), '\n');
    all += f;
  }
  chk::Report r = chk::check(all, kRuntime);
  EXPECT_TRUE(r.ok()) << r.text();
  // The functions the emitter's expressions call are all defined by some fragment.
  for (auto name : {"SwingPivot", "BreakClose", "FalseBreak", "Reclaim", "Retest", "Estado", "Iguais", "Neckline", "Bos",
                    "Choch", "Sweep", "DistAtr", "RangeAmp", "InsideCount", "AbsorbCount", "SessionExt", "Vortex",
                    "HmaQN", "Aroon", "VolRegime", "UltOsc", "PpoQN", "PpoSig", "SuperT", "Heiken", "Hurst", "Crsi",
                    "Cmf", "Vwap", "StochK", "RviQN", "ForceQN", "StochRSI", "SessHigh", "SessLow", "SessOpen",
                    "SessClose", "PeerRatio", "PeerRS", "PeerClose", "TFShift", "MacdSig", "PrecoQN", "CmpGT",
                    "CmpLT", "CmpGE", "CmpLE", "CmpXUp", "CmpXDn"})
    EXPECT_NE(std::find(r.defined.begin(), r.defined.end(), name), r.defined.end()) << name;
}

// A fragment must never be taken without the fragments its functions call.
TEST(Mql5Fragments, EveryTakenFragmentFindsWhatItCalls) {
  for (const auto& row : mq::FRAGMENT_TABLE()) {
    for (auto tag : row.tags) {
      SCOPED_TRACE(std::string(row.name) + " by " + std::string(tag));
      std::string text = mq::select_fragments(tag);
      chk::Report r = chk::check(text, kRuntime);
      EXPECT_TRUE(r.ok()) << r.text();
    }
  }
}

struct Selection {
  const char* blob;
  std::vector<std::string_view> rows;
};

TEST(Mql5Fragments, SelectionFollowsTagsInTableOrder) {
  const std::vector<Selection> cases = {
      {"CmpGT(Buf(h_rsi_0,0,SHIFT),70)", {}},
      {"HmaQN(PERIOD_CURRENT,3,20,SHIFT)", {"HMA", "PRECO"}},
      {"Iguais(", {"SWING", "EVENTOS", "ESTRUTURA_L2"}},
      {"Bos(", {"SWING", "EVENTOS", "ESTRUTURA_L2"}},
      {"DistAtr(", {"SWING", "DISTATR"}},
      {"Sweep(", {"SWING", "SWEEP"}},
      {"PeerRatio(", {"PEER", "RATIO"}},
      {"PeerRS(", {"PEER"}},
      {"Hurst(x)TFShift(y)", {"TFSHIFT", "PRECO", "HURST"}},
      {"RocQN(PERIOD_CURRENT,10,SHIFT)", {"ROC"}},
      {"(Buf(h_macd_0,0,SHIFT)-MacdSig(h_macd_0,PERIOD_CURRENT,9,SHIFT))", {"MACD_SIG"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blob);
    EXPECT_EQ(mq::selected_fragment_names(c.blob), c.rows);
  }
  EXPECT_EQ(mq::select_fragments("false"), std::string(mq::CMP_FN));
}

// Every block the advisor writes with a helper call finds the helper in the fragments its
// expression takes: a writer whose helper has no row in the table, or a row whose tags the
// writer's call does not carry, leaves the advisor calling a function it does not define. Each
// row is taken by some block's expression, so a row no writer reaches does not linger.
TEST(Mql5Fragments, EveryWriterBlocksCallsAreDefinedByTheRowsItTakes) {
  namespace gn = quarnet::factory::genome;
  static const Json doc =
      Json::parse(quarnet::testing::read_text(quarnet::testing::fixture("codegen/mql5/expressions.json")));
  std::set<std::string_view> rows_taken;
  std::set<std::string> cases_of;
  for (const auto& c : doc["cases"]) {
    if (!c.contains("expr") || c["sh"] != "SHIFT") continue;
    const std::string name = c["name"];
    cases_of.insert(name);
    gn::Numbers params;
    for (const auto& p : c["params"]) params.push_back(p.contains("int") ? gn::Number(p["int"].get<int64_t>())
                                                                        : gn::Number(quarnet::py::float_of(p["real"].get<std::string>())));
    const auto node = gn::make_indicator(name, params, c["source"].get<std::string>(), c["shift"].get<int64_t>(),
                                         c["output"].get<std::string>(), c["timeframe"].get<std::string>());
    const std::string expr = mq::Emitter().value(*node, "SHIFT");
    SCOPED_TRACE(name + " " + c["output"].get<std::string>() + " " + c["timeframe"].get<std::string>() + ": " + expr);
    for (auto row : mq::selected_fragment_names(expr)) rows_taken.insert(row);
    // The two helpers the writer adds by the block's use rather than by tags.
    const std::string_view by_use = name == "STOCHRSI" ? mq::STOCHRSI_FN : name == "SESSION" ? mq::SESSION_FN : "";
    const std::string probe = mq::select_fragments(expr) + std::string(by_use) + "double Probe(int SHIFT)\n  {\n   return " + expr + ";\n  }\n";
    chk::Report r = chk::check(probe, kRuntime);
    EXPECT_TRUE(r.ok()) << r.text();
  }
  for (const auto& b : gn::blocks())
    if (b.mql5 == gn::Mql5Form::Writer) EXPECT_TRUE(cases_of.contains(std::string(b.name))) << "no expression: " << b.name;
  for (const auto& row : mq::FRAGMENT_TABLE()) EXPECT_TRUE(rows_taken.contains(row.name)) << "no block takes " << row.name;
}

// The reference's selection for each block's own expression.
TEST(Mql5Fragments, SelectionMatchesTheReferenceForEveryBlock) {
  static const Json doc =
      Json::parse(quarnet::testing::read_text(quarnet::testing::fixture("codegen/mql5/expressions.json")));
  for (const auto& c : doc["cases"]) {
    if (!c.contains("expr")) continue;
    const std::string expr = c["expr"];
    SCOPED_TRACE(expr);
    std::vector<std::string> want = c["fragments"];
    std::vector<std::string> got;
    for (auto n : mq::selected_fragment_names(expr)) got.emplace_back(n);
    EXPECT_EQ(got, want);
  }
}

// The checker itself catches what it is there for.
TEST(Mql5Checker, FindsTheFaultsItLooksFor) {
  struct Case {
    const char* label;
    const char* source;
    const char* problem;  // empty: clean
  };
  const std::vector<Case> cases = {
      {"clean", "double F(int a)\n  {\n   return MathAbs(a); // (\n  }\n", ""},
      {"bracket inside a literal or comment is skipped", "void F()\n  {\n   Print(\")\"); /* { */\n  }\n", ""},
      {"unbalanced", "void F()\n  {\n   Print((1);\n  }\n", "unbalanced"},
      {"unclosed", "void F()\n  {\n", "unclosed"},
      {"twice", "void F()\n  {\n  }\nvoid F()\n  {\n  }\n", "defined twice: F"},
      {"unknown call", "void F()\n  {\n   G();\n  }\n", "not defined: G"},
      {"placeholder", "void F()\n  {\n   double x={valor};\n  }\n", "placeholder left: {valor}"},
      {"init marker", "__INIT__h_atr_0=iATR(_Symbol,PERIOD_CURRENT,14);\n", "__INIT__"},
      {"inf literal", "double x=inf;\n", "literal inf"},
      {"line feed in a literal", "void F()\n  {\n   Print(\"a\nb\");\n  }\n", "line feed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    chk::Report r = chk::check(c.source);
    if (*c.problem == '\0') {
      EXPECT_TRUE(r.ok()) << r.text();
    } else {
      EXPECT_NE(r.text().find(c.problem), std::string::npos) << r.text();
    }
  }
}

}  // namespace
