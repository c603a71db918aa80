// The exporter's text pieces: literals, messages, comments, header notes, the contract and
// time-zone blocks, the peer name and the R break-even rewrite.
#include <gtest/gtest.h>

#include <stdexcept>

#include "quarnet/factory/codegen/mql5/be_r.hpp"
#include "quarnet/factory/codegen/mql5/contrato.hpp"
#include "quarnet/factory/codegen/mql5/fuso.hpp"
#include "quarnet/factory/codegen/mql5/render.hpp"
#include "quarnet/factory/codegen/mql5/template.hpp"
#include "quarnet/factory/codegen/mql5/textos.hpp"
#include "quarnet/factory/codegen/mql5/vizinho.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "support/testing.hpp"

#include <algorithm>

namespace mq = quarnet::factory::codegen::mql5;
namespace gn = quarnet::factory::genome;
namespace i18n = quarnet::i18n;
using quarnet::py::Json;

namespace {

TEST(Mql5Pieces, LiteralsEscapeBackslashQuoteAndLineFeedOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The quote, the backslash and the line feed each grow to two characters; the tab, the carriage
  // return and the UTF-8 bytes of the accented letters pass through as they are.
  const std::vector<Case> cases = {
      {"", "\"\""},
      {"abc", "\"abc\""},
      {"a\"b\\c\nd", "\"a\\\"b\\\\c\\nd\""},
      {"tab\there\r", "\"tab\there\r\""},
      {"ação", "\"ação\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(mq::literal_mql(c.in), c.out);
  }
}

// Placeholders of catalogue texts become MQL5 expressions; the rest literal pieces.
TEST(Mql5Pieces, MessagesInterleaveLiteralsAndExpressions) {
  // The language is state shared with the code under test, not an argument, so a test that
  // compares catalogue text sets it first and does not depend on which test ran before.
  i18n::definir_idioma("pt");
  // Texts of the real catalogue whose shapes are known.
  EXPECT_EQ(mq::partes_da_frase("mq5.log.par", {{"pedido", "InpPeerSymbol"}, {"escolhido", "g_par"}}),
            (std::vector<std::string>{"\"vizinho \"", "InpPeerSymbol", "\": usando \"", "g_par"}));
  EXPECT_EQ(mq::print("mq5.log.aguardando_conta"), "Print(\"aguardando a conta\");");
  // The pieces are joined with + inside parentheses, so the whole sentence stays one operand
  // wherever the expression is placed.
  EXPECT_EQ(mq::texto("mq5.log.par_recusa", {{"pedido", "p"}}),
            "(\"vizinho \"+p+\" não encontrado nesta corretora: sem novas entradas\")");
  // An unbound placeholder fails, naming it; an extra expression is ignored.
  EXPECT_THROW(mq::print("mq5.log.par", {{"pedido", "x"}}), quarnet::py::KeyError);
  EXPECT_NO_THROW(mq::print("mq5.log.aguardando_conta", {{"sobra", "x"}}));
}

TEST(Mql5Pieces, CommentsContinueEveryLine) {
  i18n::definir_idioma("pt");
  EXPECT_EQ(mq::comentario("mq5.corpo.barra_nova"), "// uma vez por barra");
  const auto all = mq::comentarios_do_template();
  // Adding or removing a template comment means changing this count and the count of occurrences
  // below together: 81 names, five of them used twice, give 86.
  EXPECT_EQ(all.size(), 81u);
  EXPECT_EQ(all.at("c_sec_entrada"), "// --- entrada ---");
  // Every c_ placeholder of the template has its comment, and no other c_ name exists.
  std::size_t in_template = 0;
  // The search resumes one character past the last hit, so a repeated placeholder is counted
  // again. The key looked up leaves out both braces: {c_sec_entrada} is searched as c_sec_entrada.
  for (std::size_t p = mq::TEMPLATE.find("{c_"); p != std::string::npos; p = mq::TEMPLATE.find("{c_", p + 1)) {
    std::size_t e = mq::TEMPLATE.find('}', p);
    EXPECT_TRUE(all.count(std::string(mq::TEMPLATE.substr(p + 1, e - p - 1)))) << mq::TEMPLATE.substr(p, e - p + 1);
    ++in_template;
  }
  EXPECT_EQ(in_template, 86u);  // five of them twice
}

TEST(Mql5Pieces, OriginNote) {
  i18n::definir_idioma("pt");
  struct Case {
    std::optional<std::string_view> sym, tf, de, ate;
    const char* want;
  };
  // Symbol and timeframe are trimmed before the test for blank, so the second row falls back to
  // the "not registered" sentence although it has dates. The symbol keeps its case while h1
  // becomes H1. With both dates absent the period is left out; with one date given, an empty other
  // end is worded as the start or the end of the data.
  const std::vector<Case> cases = {
      {std::nullopt, "", std::nullopt, std::nullopt, "Origem dos dados não registrada"},
      {"  ", " ", "2020", "2021", "Origem dos dados não registrada"},
      {" EURusd ", "h1", std::nullopt, std::nullopt, "Minerado em EURusd H1"},
      {std::nullopt, "m15", std::nullopt, std::nullopt, "Minerado em M15"},
      {"X", "", "2020-01-01", "", "Minerado em X de 2020-01-01 até o fim"},
      {"X", "", "", "2021", "Minerado em X de o início até 2021"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(mq::origem_note(c.sym, c.tf, c.de, c.ate), c.want);
  }
}

TEST(Mql5Pieces, VolumeNoteListsBlocksInTableOrder) {
  i18n::definir_idioma("pt");
  // CMF stands first in the rule but MFI comes first in the expected note, which shows that the
  // order does not follow the expression tree.
  auto g = gn::make_genome(gn::make_logic("AND", {gn::make_compare(gn::make_indicator("CMF", {20}), "GT", gn::make_num(0)),
                                                  gn::make_compare(gn::make_indicator("MFI", {14}), "GT", gn::make_num(50))}),
                           "long", 1.5, 2.0, 20);
  const std::string note = mq::nota_de_volume(*g);
  // Searching backwards from position 0 can match just at the start, so this is a prefix test; the
  // same idiom serves the rule block and catalogue key checks.
  EXPECT_EQ(note.rfind("//|\n//| Os blocos MFI, CMF leem", 0), 0u) << note;
  EXPECT_EQ(note.back(), '\n');
  // A rule whose block is not among the volume readers gets an empty note, so nothing is added to
  // the header.
  auto plain = gn::make_genome(gn::make_compare(gn::make_indicator("RSI", {14}), "GT", gn::make_num(50)), "long", 1.5, 2.0, 20);
  EXPECT_EQ(mq::nota_de_volume(*plain), "");
}

TEST(Mql5Pieces, RuleBlockPutsTheInterfaceLanguageFirst) {
  auto g = gn::make_genome(gn::make_compare(gn::make_indicator("RSI", {14}), "LT", gn::make_num(30)), "long", 1.5, 2, 20);
  i18n::definir_idioma("en");
  const std::string en_first = mq::bloco_de_regra(*g, "atr", "rr");
  EXPECT_EQ(en_first.rfind("//| RULE (en):  BUY when RSI(14) below 30", 0), 0u) << en_first;
  // The same genome is rendered again after the switch: the language is read when the block is
  // built and is not stored in the genome.
  i18n::definir_idioma("pt");
  EXPECT_EQ(mq::bloco_de_regra(*g, "atr", "rr").rfind("//| REGRA (pt): COMPRA", 0), 0u);
}

TEST(Mql5Pieces, DoubleLiteralsAndCurrency) {
  struct Case {
    gn::Value v;
    const char* want;
  };
  // A whole number gains ".0" so that MQL5 reads a double and does not divide as integers. The
  // mantissa of an exponent form gains it too: 1e-05 becomes 1.0e-05, while 2.5e-07 already has a
  // point. A value held as text, "0.5", comes out without quotes.
  const std::vector<Case> cases = {{100, "100.0"}, {0.01, "0.01"}, {0.00001, "1.0e-05"}, {1e16, "1.0e+16"},
                                   {2.5e-07, "2.5e-07"}, {123.5, "123.5"}, {"0.5", "0.5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(mq::dbl_mql(c.v), c.want);
  }
  // The code is trimmed and upper-cased; a symbol in it ("US$") or a fourth letter ("USDT") gives
  // an empty string instead of a shortened code.
  EXPECT_EQ(mq::moeda_minerada(" usd "), "USD");
  EXPECT_EQ(mq::moeda_minerada("US$"), "");
  EXPECT_EQ(mq::moeda_minerada("USDT"), "");
  EXPECT_EQ(mq::moeda_minerada(std::nullopt), "");
}

TEST(Mql5Pieces, ContractBlockKnownAndUnknown) {
  i18n::definir_idioma("pt");
  // With no mined tick the macros point at variables the advisor fills at run time. The fifth
  // argument is 0.01 but the sixth is missing, and both volume macros fall back to the inputs: one
  // half of the pair is not used without the other.
  const std::string unknown = mq::bloco_da_especificacao(std::nullopt, 100.0, "", true, 0.01, std::nullopt);
  EXPECT_NE(unknown.find("#define QN_TICK_MINERADO   g_tickSize"), std::string::npos);
  EXPECT_NE(unknown.find("#define QN_PTVAL_MINERADO  (g_ptValPerLot/g_escalaMoeda)"), std::string::npos);
  EXPECT_NE(unknown.find("#define QN_SPEC_CONHECIDA  false"), std::string::npos);
  EXPECT_NE(unknown.find("#define QN_VOL_MIN_CORRETORA   InpMinLot"), std::string::npos);
  EXPECT_NE(unknown.find("#define QN_VOL_PASSO_CORRETORA InpLotStep"), std::string::npos);
  // With the tick known and both volumes given, the point value is written as a fixed literal, the
  // integer 100 becoming 100.0.
  const std::string known = mq::bloco_da_especificacao(0.01, 100, "EUR", false, 0.1, 0.1);
  EXPECT_NE(known.find("#define QN_PTVAL_MINERADO  100.0"), std::string::npos);
  EXPECT_NE(known.find("#define QN_MOEDA_MINERADA  \"EUR\""), std::string::npos);
  EXPECT_NE(known.find("#define QN_CONTA_HEDGE     false"), std::string::npos);
  // Counting line feeds pins the block at eight lines, so an added or lost define shows up even
  // when the searches above still match.
  EXPECT_EQ(std::count(known.begin(), known.end(), '\n'), 8);
  // The contract band is written from the one constant.
  EXPECT_NE(mq::funcoes_da_portabilidade(false, false).find("razao>=0.5 && razao<=2.0"), std::string::npos);
}

TEST(Mql5Pieces, PeerNameForTheInput) {
  struct Case {
    std::optional<std::string_view> in;
    const char* want;
  };
  // The part from the double underscore on is cut, while a dotted suffix such as ".cash" stays.
  // Quotes, backslashes and line feeds are removed, not escaped: US"5\00 gives US500. Any of them
  // left in would break the string literal that holds the name.
  const std::vector<Case> cases = {{"GER40__SomeBroker", "GER40"}, {std::nullopt, ""}, {" US\"5\\00 ", "US500"},
                                   {"US500.cash", "US500.cash"}, {"US\n500", "US500"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(mq::nome_do_vizinho(c.in), c.want);
  }
  const std::string f = mq::funcoes_do_vizinho();
  EXPECT_NE(f.find("string QN_ALIAS_DE[]   = {\"SILVER\",\"PRATA\",\"XAGUSD\",\"GOLD\""), std::string::npos);
  EXPECT_NE(f.find("string QN_SUFIXOS[]    = {\"CASH\",\"SPOT\",\"RAW\",\"ECN\",\"PRO\"};"), std::string::npos);
}

TEST(Mql5Pieces, TimeZoneBlockAndNote) {
  i18n::definir_idioma("pt");
  std::array<int64_t, 8> none = {-1, -1, -1, -1, -1, -1, -1, -1};
  // An empty server list still yields one empty element in the array.
  const std::string a = mq::bloco_do_fuso(3, "fixo", false, none, {}, "");
  EXPECT_NE(a.find("#define QN_FUSO_GRUPO     2"), std::string::npos);
  EXPECT_NE(a.find("#define QN_FUSO_ESQUEMA   0"), std::string::npos);
  EXPECT_NE(a.find("#define QN_FUSO_COM_CORTE false"), std::string::npos);
  EXPECT_NE(a.find("string QN_FUSO_SERVIDORES[] = {\"\"};"), std::string::npos);
  // Minute 0 is a real cut at midnight and must survive, while 1440 lies one past the last minute
  // of the day, 1439, and becomes -1.
  std::array<int64_t, 8> midnight = {0, -1, -1, -1, 1440, -1, -1, -1};
  // The blank server name is dropped once a real one is present, leaving a single element.
  const std::string b = mq::bloco_do_fuso(1, "ny_close", true, midnight, {"", "srv-live"}, "broker");
  EXPECT_NE(b.find("#define QN_FUSO_COM_CORTE true"), std::string::npos);
  EXPECT_NE(b.find("int    QN_CORTE[8] = {0,-1,-1,-1,-1,-1,-1,-1};"), std::string::npos);
  EXPECT_NE(b.find("string QN_FUSO_SERVIDORES[] = {\"srv-live\"};"), std::string::npos);
  // A sentence of 200 characters without blanks gives pieces of 88, 88 and 24; an empty note nothing.
  const std::string note = mq::nota_do_fuso("UTC+2", {std::string(200, 'x')}, "");
  EXPECT_EQ(note, "//|\n//| Fuso da corretora: UTC+2\n//| " + std::string(88, 'x') + "\n//| " + std::string(88, 'x') +
                      "\n//| " + std::string(24, 'x') + "\n");
}

// The rewrite finds its lines in the template and fails loudly when one is missing.
TEST(Mql5Pieces, RBreakEvenRewriteChecksItsTemplate) {
  auto g = gn::make_genome(gn::make_compare(gn::make_indicator("RSI", {14}), "GT", gn::make_num(70)), "long", 1.5, 2, 20);
  // The lambda edits the copy that with() returns, so the result has to be assigned back for the
  // changes to count.
  g = gn::with(*g, [](gn::Genome& c) {
    c.be_gatilho = "r";
    c.be_buf = 0;
    c.be_ativ = -1.0;
  });
  const std::string ea = mq::render_mq5(*g);
  // The trigger of -1.0 set above is written as 1, while the buffer of 0 is kept as a valid value.
  EXPECT_NE(ea.find("input double InpBEActivxR     = 1;"), std::string::npos);
  EXPECT_NE(ea.find("input int    InpBEDegrau      = 0;"), std::string::npos);
  EXPECT_NE(ea.find("input double InpBEbufxR       = 0;"), std::string::npos);
  // Text with none of the expected lines raises ValueError, a different type from the damaged
  // block tested below.
  EXPECT_THROW(mq::be_modo_r("no such lines", *g), quarnet::py::ValueError);
  // Rendering with the "atr" trigger gives text in which the ATR block is still in place, which is
  // the input the rewrite expects.
  std::string tpl = mq::render_mq5(*gn::with(*g, [](gn::Genome& c) { c.be_gatilho = "atr"; }));
  const std::string close = "{ curSL=be; g_beDone=1; }\n     }";
  // One changed brace spoils the end of the block and leaves the lines before it intact, so the
  // failure comes from the block match. Should the template stop containing this text, replace()
  // would throw here, outside the expectation, and the test would fail.
  tpl.replace(tpl.find(close), close.size(), "{ curSL=be; g_beDone=1; }\n     x");
  EXPECT_THROW(mq::be_modo_r(tpl, *g), std::logic_error);
}

// The R block stands where the ATR block stood, fifteen lines: comments and outer test at three,
// its braces at five and statements at six, the inner braces at eight and statements at nine, the
// close test at twelve, its continuation at fifteen and the braced statements at fourteen.
TEST(Mql5Pieces, RBreakEvenBlockLayout) {
  auto g = gn::make_genome(gn::make_compare(gn::make_indicator("RSI", {14}), "GT", gn::make_num(70)), "long", 1.5, 2, 20);
  g = gn::with(*g, [](gn::Genome& c) {
    c.be_gatilho = "r";
    c.be_buf = 0.1;
  });
  const std::string ea = mq::render_mq5(*g);
  // Finds the line feed just before the outer test, the one line of the block that can be searched
  // for by its full condition.
  const std::size_t from = ea.rfind('\n', ea.find("if(InpBEbufxR>=0.0 && g_risco>0.0 && InpBEActivxR>0.0)"));
  ASSERT_NE(from, std::string::npos);
  // The inner search finds the end of the first comment line and the outer one the line feed
  // before it; adding one lands on that comment's first character.
  std::size_t start = ea.rfind('\n', ea.rfind('\n', from - 1) - 1) + 1;  // two comment lines above
  std::vector<std::size_t> indents;
  std::vector<std::string> lines;
  // Sixteen lines are read: the fifteen of the block and the one after it, which shows that the
  // block ends where it should.
  for (std::size_t pos = start; lines.size() < 16;) {
    const std::size_t nl = ea.find('\n', pos);
    lines.push_back(ea.substr(pos, nl - pos));
    // The position of the first non-blank character equals the number of leading spaces; an empty
    // line would give npos and fail the comparison.
    indents.push_back(lines.back().find_first_not_of(' '));
    pos = nl + 1;
  }
  const std::vector<std::size_t> want = {3, 3, 3, 5, 6, 6, 6, 8, 9, 9, 12, 15, 14, 8, 5, 3};
  EXPECT_EQ(indents, want);
  EXPECT_EQ(lines[10], "            if(side*(iClose(_Symbol,PERIOD_CURRENT,SHIFT)-be)>0");
  EXPECT_NE(lines[2].find("InpBEActivxR>0.0"), std::string::npos);  // a zero trigger never divides
  EXPECT_TRUE(lines[15].starts_with("   // "));  // the trailing comes next, unchanged
}

// Catalogue texts written inside one comment line have no line feed; message texts are never empty.
TEST(Mql5Pieces, CatalogueTextsFitWhereTheyGo) {
  for (const char* lang : {"pt", "en"}) {
    const Json cat = i18n::catalogo(lang);
    for (auto it = cat.begin(); it != cat.end(); ++it) {
      const std::string& k = it.key();
      SCOPED_TRACE(std::string(lang) + " " + k);
      // Entries that are not strings are skipped before the conversion below, which would throw on
      // them.
      if (!it->is_string()) continue;
      const std::string text = *it;
      // A line feed in one of these texts would end the // comment early and leave the rest of the
      // sentence as MQL5 code.
      if (k.rfind("mq5.input.", 0) == 0 || k.rfind("mq5.origem.", 0) == 0 || k == "mq5.fuso.titulo")
        EXPECT_EQ(text.find('\n'), std::string::npos);
      if (k.rfind("mq5.log.", 0) == 0 || k.rfind("mq5.", 0) == 0) EXPECT_FALSE(text.empty());
    }
  }
}

// Every message call of every variant binds its text's placeholders, in both languages.
TEST(Mql5Pieces, EveryVariantRendersInBothLanguages) {
  // RS compares against a peer symbol, so with the peer named below the rendered advisor includes
  // the neighbour messages; "both" brings in the long and the short side.
  auto e = gn::make_compare(gn::make_indicator("RS", {20}), "GT", gn::make_num(0));
  auto g = gn::make_genome(e, "both", 1.5, 2, 20);
  for (const char* lang : {"pt", "en"}) {
    i18n::definir_idioma(lang);
    for (const char* sl : {"atr", "money"}) {
      SCOPED_TRACE(std::string(lang) + " " + sl);
      mq::ExportArgs a;
      a.sl_mode = sl;
      a.peer_symbol = "US500";
      // A placeholder without a bound expression throws KeyError during rendering, so finishing
      // without an exception is the whole check.
      EXPECT_NO_THROW(mq::render_mq5(*g, a));
    }
  }
  // Puts the shared language back to the one most tests here use, since the loop leaves it on
  // "en".
  i18n::definir_idioma("pt");
}

}  // namespace
