/*
 * Writes a strategy's rule as a sentence in Portuguese or English. render_rule joins the
 * direction, the entry condition, the stop, the target and the optional time exit;
 * render_condition walks the logical nodes and hands their values to _num, which hands indicators
 * to _indicator and, for structure blocks, on to _estrutura. The words come from bilingual tables
 * that are built on first use and then only read. A missing word either throws KeyError or falls
 * back to the raw name, depending on the lookup chosen. Missing child nodes show as a question
 * mark.
 */
#include "quarnet/factory/codegen/regra.hpp"

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "quarnet/factory/genome/blocks.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"

namespace quarnet::factory::codegen {

namespace {

using genome::Indicator;
using genome::Kind;
using genome::Node;

using Table = std::map<std::string, std::string, std::less<>>;

// One table per language under the same keys. An entry added to one side alone would make the
// other language throw or fall back. A language other than pt or en throws here, so the callers
// need no check of their own.
struct Bilingual {
  Table pt, en;
  const Table& of(std::string_view lang) const {
    if (lang == "pt") return pt;
    if (lang == "en") return en;
    throw py::KeyError("'" + std::string(lang) + "'");
  }
};

// Lookup of a key that must exist.
const std::string& must(const Table& t, std::string_view key) {
  auto it = t.find(key);
  if (it == t.end()) throw py::KeyError("'" + std::string(key) + "'");
  return it->second;
}
// Lookup with a fallback text.
std::string or_else(const Table& t, std::string_view key, std::string_view fallback) {
  auto it = t.find(key);
  return it == t.end() ? std::string(fallback) : it->second;
}

// A block's words in both languages, for the blocks the block list (genome/block_list.hpp) words
// with the phrase `phrase`.
Bilingual words_of(genome::Phrase phrase) {
  // emplace keeps the first entry, so if a block name appeared twice its first words would stand.
  Bilingual x;
  for (const auto& b : genome::blocks())
    if (b.phrase == phrase) {
      x.pt.emplace(b.name, b.words_pt);
      x.en.emplace(b.name, b.words_en);
    }
  return x;
}

const Bilingual& NAMES() {
  // Initialised once, on the first call, which also means the block list is not read before a rule
  // is needed. The other word tables follow the same pattern.
  static const Bilingual b = words_of(genome::Phrase::Name);
  return b;
}

const Bilingual& OUTPUTS() {
  // An empty word, as for value, tells _indicator to write no output at all. An output missing
  // from the table is shown under its raw name instead.
  static const Bilingual b{
      {{"upper", "banda superior"}, {"lower", "banda inferior"}, {"middle", "linha média"},
       {"signal", "linha de sinal"}, {"hist", "histograma"},       {"macd", "linha MACD"},
       {"ppo", "linha PPO"},          {"tenkan", "Tenkan"},         {"kijun", "Kijun"},
       {"senkou_a", "Senkou A"},      {"senkou_b", "Senkou B"},     {"chikou", "Chikou"},
       {"plus", "VI+"},               {"minus", "VI\u2212"},        {"up", "linha de alta"},
       {"down", "linha de baixa"},    {"osc", "oscilador"},         {"dir", "direção"},
       {"value", ""},                 {"ha_open", "abertura HA"},   {"ha_high", "máxima HA"},
       {"ha_low", "mínima HA"},       {"ha_close", "fechamento HA"}},
      {{"upper", "upper band"},   {"lower", "lower band"}, {"middle", "middle line"}, {"signal", "signal line"},
       {"hist", "histogram"},     {"macd", "MACD line"},   {"ppo", "PPO line"},       {"tenkan", "Tenkan"},
       {"kijun", "Kijun"},        {"senkou_a", "Senkou A"}, {"senkou_b", "Senkou B"}, {"chikou", "Chikou"},
       {"plus", "VI+"},           {"minus", "VI\u2212"},   {"up", "up line"},         {"down", "down line"},
       {"osc", "oscillator"},     {"dir", "direction"},    {"value", ""},             {"ha_open", "HA open"},
       {"ha_high", "HA high"},    {"ha_low", "HA low"},    {"ha_close", "HA close"}}};
  return b;
}

const Bilingual& OPS() {
  // Read with must, so an operator missing here throws and does not yield a sentence without its
  // verb.
  static const Bilingual b{{{"GT", "acima de"},
                            {"LT", "abaixo de"},
                            {"GE", "igual ou acima de"},
                            {"LE", "igual ou abaixo de"},
                            {"CROSS_UP", "cruza para cima"},
                            {"CROSS_DOWN", "cruza para baixo"}},
                           {{"GT", "above"},
                            {"LT", "below"},
                            {"GE", "at or above"},
                            {"LE", "at or below"},
                            {"CROSS_UP", "crosses above"},
                            {"CROSS_DOWN", "crosses below"}}};
  return b;
}

const Bilingual& TIME_FIELDS() {
  static const Bilingual b{{{"hour", "a hora do dia"},
                            {"minute", "o minuto"},
                            {"dow", "o dia da semana"},
                            {"dom", "o dia do mês"},
                            {"month", "o mês"}},
                           {{"hour", "the hour of day"},
                            {"minute", "the minute"},
                            {"dow", "the weekday"},
                            {"dom", "the day of month"},
                            {"month", "the month"}}};
  return b;
}

const Bilingual& WORDS() {
  // The joiners and the negation carry their own spaces; the remaining words have none, and the
  // callers add them.
  static const Bilingual b{{{"and", " E "},
                            {"or", " OU "},
                            {"not", "NÃO "},
                            {"buy", "COMPRA"},
                            {"sell", "VENDA"},
                            {"at_least", "pelo menos"},
                            {"of", "de"},
                            {"tf", "no gráfico de"}},
                           {{"and", " AND "},
                            {"or", " OR "},
                            {"not", "NOT "},
                            {"buy", "BUY"},
                            {"sell", "SELL"},
                            {"at_least", "at least"},
                            {"of", "of"},
                            {"tf", "on the"}}};
  return b;
}

const Table& SIGNS() {
  // Shared by both languages, with the spaces included in the signs.
  static const Table t{{"ADD", " + "}, {"SUB", " \u2212 "}, {"MUL", " \u00d7 "}, {"DIV", " \u00f7 "}};
  return t;
}

const Bilingual& SESSION_LBL() {
  // An output not listed here is worded with the general session word of the next table.
  static const Bilingual b{{{"high", "máxima da sessão"},
                            {"low", "mínima da sessão"},
                            {"open", "abertura da sessão"},
                            {"close", "fechamento da sessão anterior"}},
                           {{"high", "session high"},
                            {"low", "session low"},
                            {"open", "session open"},
                            {"close", "prior session close"}}};
  return b;
}
const Bilingual& SESSION_WORD() {
  // A single word under the empty key, kept as a table so that the same lookups serve it.
  static const Bilingual b{{{"", "sessão"}}, {{"", "session"}}};
  return b;
}

bool is_evento(std::string_view name) {
  // An unknown name finds no block and counts as no event; the null test has to come before the
  // phrase is read.
  const auto* b = genome::find_block(name);
  return b && b->phrase == genome::Phrase::Event;
}
// Decides whether _indicator sends a block to _estrutura. A block for which this is true needs
// either its own branch there or an event phrase, otherwise the event lookup throws KeyError.
bool is_estrutura(std::string_view name) {
  const auto* b = genome::find_block(name);
  return b && (b->phrase == genome::Phrase::Event || b->phrase == genome::Phrase::Single ||
               b->phrase == genome::Phrase::Outputs);
}

const Bilingual& LADO() {
  // Keyed by band side; _estrutura maps the source low to lower and any other source to upper.
  static const Bilingual b{{{"upper", "topo"}, {"lower", "fundo"}}, {{"upper", "swing high"}, {"lower", "swing low"}}};
  return b;
}
const Bilingual& EVENTO_LBL() {
  // These phrases may contain {lado}, which _estrutura replaces with the swing's side.
  static const Bilingual b = words_of(genome::Phrase::Event);
  return b;
}
// The one-phrase structure blocks, and the absorption block's phrase for each side.
const Bilingual& SINGLE_LBL() {
  static const Bilingual b = [] {
    // Works on a copy of the block list's phrases and adds two keys made of the block name and a
    // side. _estrutura builds its choice from the source and reads just these two for that block.
    Bilingual x = words_of(genome::Phrase::Single);
    x.pt.emplace("ABSORCAO_low", "pavios de absorção no fundo (venda absorvida)");
    x.pt.emplace("ABSORCAO_high", "pavios de absorção no topo (compra absorvida)");
    x.en.emplace("ABSORCAO_low", "absorption wicks at the bottom (selling absorbed)");
    x.en.emplace("ABSORCAO_high", "absorption wicks at the top (buying absorbed)");
    return x;
  }();
  return b;
}
const Bilingual& SWING_LBL() {
  // The high entry doubles as the fallback for an output that is not listed, so it must exist in
  // both languages.
  static const Bilingual b{{{"high", "topo confirmado"},
                            {"low", "fundo confirmado"},
                            {"prev_high", "topo anterior"},
                            {"prev_low", "fundo anterior"}},
                           {{"high", "confirmed swing high"},
                            {"low", "confirmed swing low"},
                            {"prev_high", "previous swing high"},
                            {"prev_low", "previous swing low"}}};
  return b;
}
const Bilingual& SESSAO_LBL() {
  // As with the swings, high must exist because it is also the fallback.
  static const Bilingual b{{{"high", "máxima da sessão"}, {"low", "mínima da sessão"}},
                           {{"high", "session high"}, {"low", "session low"}}};
  return b;
}

std::string replace_all(std::string s, std::string_view what, std::string_view with) {
  // The search resumes after the inserted text, so a replacement that contains the pattern does
  // not loop.
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + with.size())) {
    s.replace(p, what.size(), with);
  }
  return s;
}

std::string shift_text(const genome::Number& shift, bool pt) {
  // A shift of 3 gives " (3 bars ago)". Callers test for zero first, so the current bar gets no
  // suffix.
  return " (" + std::to_string(shift.as_int()) + (pt ? " barras atrás)" : " bars ago)");
}

std::string tf_and_shift(std::string base, const Indicator& node, std::string_view lang, bool pt) {
  // The timeframe goes before the shift, as in "RSI(14) on the H1 (2 bars ago)". An empty
  // timeframe adds nothing.
  if (!node.timeframe.empty()) base += " " + must(WORDS().of(lang), "tf") + " " + node.timeframe;
  if (node.shift.as_int() != 0) base += shift_text(node.shift, pt);
  return base;
}

}  // namespace

// Formats a number as briefly as it can: 14.0 becomes 14 and 0.25 stays 0.25. Fractions go through
// %g with six significant digits, so 1234567.5 becomes 1.23457e+06.
std::string _fmt(double v) {
  // The largest double has 309 digits before the point, so 512 bytes hold any whole value written
  // by %.0f.
  char buf[512];
  if (std::isfinite(v) && v == std::trunc(v)) {
    // Negative zero also equals 0.0; without this line it would print as -0.
    if (v == 0.0) return "0";
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
  }
  // Handled apart because printf may write a sign or other detail with a NaN. Infinities go on to
  // %g.
  if (std::isnan(v)) return "nan";
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string _estrutura(const Indicator& node, std::string_view lang) {
  const bool pt = lang == "pt";
  const auto& p = node.params;
  // For most blocks the first parameter is the pivot size, shown as 3 when the node has no
  // parameters.
  const std::string kp = p.empty() ? "3" : _fmt(p[0]);
  // Gives parameter k as text, or the given default when the node stores fewer. The default is a
  // finished string and is not formatted.
  auto param = [&](std::size_t k, const char* dflt) { return p.size() > k ? _fmt(p[k]) : std::string(dflt); };
  const std::string& name = node.name;
  if (name == "SWING") {
    const auto& t = SWING_LBL().of(lang);
    // must is an argument, so the high entry is looked up even when the output is found.
    const std::string base = or_else(t, node.output, must(t, "high"));
    return base + (pt ? " (pivô " : " (pivot ") + kp + ")";
  }
  if (name == "ESTADO") return must(SINGLE_LBL().of(lang), "ESTADO") + (pt ? " (pivô " : " (pivot ") + kp + ")";
  if (name == "RANGE") {
    return must(SINGLE_LBL().of(lang), "RANGE") + " (" + param(0, "20") + (pt ? " barras)" : " bars)");
  }
  if (name == "INSIDEBAR") {
    return must(SINGLE_LBL().of(lang), "INSIDEBAR") + " (" + param(0, "8") + (pt ? " barras)" : " bars)");
  }
  if (name == "SESSAO") {
    const auto& t = SESSAO_LBL().of(lang);
    const std::string base = or_else(t, node.output, must(t, "high"));
    // The two parameters are hours: 2 and 10 read "session high (prior, 2h-10h broker time)".
    return base + (pt ? " (anterior, " : " (prior, ") + param(0, "2") + "h-" + param(1, "10") +
           (pt ? "h do broker)" : "h broker time)");
  }
  if (name == "ABSORCAO") {
    // Any source other than low is worded as the high side.
    const std::string base = must(SINGLE_LBL().of(lang), node.source == "low" ? "ABSORCAO_low" : "ABSORCAO_high");
    // The text names the second parameter first: 20 and 8 give " (window 8, extreme of 20
    // closes)".
    return base + (pt ? " (janela " : " (window ") + param(1, "8") + (pt ? ", extremo de " : ", extreme of ") +
           param(0, "20") + (pt ? " fechamentos)" : " closes)");
  }
  // The ten events.
  const std::string lado = must(LADO().of(lang), node.source == "low" ? "lower" : "upper");
  // The phrase is looked up by block name and throws for a structure block that has neither a
  // branch above nor an event phrase.
  const std::string event = replace_all(must(EVENTO_LBL().of(lang), name), "{lado}", lado);
  const std::string pivo = pt ? " (pivô " : " (pivot ";
  // Has to come before the test for fewer than two parameters, because this block shows a default
  // for its second one.
  if (name == "IGUAIS") return event + pivo + kp + (pt ? ", folga " : ", tolerance ") + param(1, "0,25") + " ATR)";
  // With one parameter this does not match, and the next line writes the pivot alone.
  if (name == "CHOCH" && p.size() >= 2) return event + pivo + kp + (pt ? ", memória " : ", memory ") + param(1, "") + ")";
  // The first two blocks show just the pivot even when more parameters are stored. Past this line
  // at least two parameters exist, so the empty defaults below are not reached.
  if (name == "BREAKCLOSE" || name == "BOS" || p.size() < 2) return event + pivo + kp + ")";
  if (name == "DISTATR") return event + pivo + kp + ", ATR " + param(1, "") + ")";
  return event + pivo + kp + (pt ? ", janela " : ", window ") + param(1, "") + ")";
}

// Tells whether a block has words in a language, without rendering it. The branches have to follow
// the tables that _indicator and _estrutura read: a block whose words move to another table must
// be changed here as well. An unknown language throws KeyError.
bool tem_nome_na_regra(std::string_view bloco, std::string_view lang) {
  const auto tem = [](const Table& t, std::string_view k) { return t.find(k) != t.end(); };
  if (bloco == "SESSION") return tem(SESSION_WORD().of(lang), "");
  if (bloco == "SWING") return tem(SWING_LBL().of(lang), "high");
  if (bloco == "SESSAO") return tem(SESSAO_LBL().of(lang), "high");
  // This block needs both side phrases, since the source decides which one is read.
  if (bloco == "ABSORCAO") return tem(SINGLE_LBL().of(lang), "ABSORCAO_low") && tem(SINGLE_LBL().of(lang), "ABSORCAO_high");
  // Events are tested before structure blocks because every event is also a structure block, but
  // its words sit in the event table.
  if (is_evento(bloco)) return tem(EVENTO_LBL().of(lang), bloco);
  if (is_estrutura(bloco)) return tem(SINGLE_LBL().of(lang), bloco);
  return tem(NAMES().of(lang), bloco);
}

std::string _indicator(const Indicator& node, std::string_view lang) {
  const bool pt = lang == "pt";
  // Handled first and apart: its parameters and timeframe are not written, and its output takes
  // the place of the name.
  if (node.name == "SESSION") {
    std::string base = or_else(SESSION_LBL().of(lang), node.output, must(SESSION_WORD().of(lang), ""));
    if (node.shift.as_int() != 0) base += shift_text(node.shift, pt);
    return base;
  }
  std::string base;
  if (is_estrutura(node.name)) {
    base = _estrutura(node, lang);
  } else {
    // An unknown block is shown under its raw name, so a gap in the words does not stop the
    // sentence. tem_nome_na_regra is the way to notice such a gap.
    const std::string name = or_else(NAMES().of(lang), node.name, node.name);
    base = name;
    // A price has its parameters left out; other blocks list them, as in RSI(14).
    if (node.name != "PRICE" && !node.params.empty()) {
      std::string list;
      for (std::size_t k = 0; k < node.params.size(); ++k) {
        if (k) list += ", ";
        list += _fmt(node.params[k]);
      }
      base = name + "(" + list + ")";
    }
    const std::string out = or_else(OUTPUTS().of(lang), node.output, node.output);
    // The order differs by language: for X(20, 2) with the output upper, Portuguese gives "banda
    // superior do X(20, 2)" and English "X(20, 2) upper band".
    if (!out.empty()) base = pt ? out + " do " + base : base + " " + out;
  }
  return tf_and_shift(std::move(base), node, lang, pt);
}

std::string _num(const Node& node, std::string_view lang) {
  switch (node.kind) {
    case Kind::Num:
      return _fmt(node.as<genome::Num>()->value);
    case Kind::Indicator:
      return _indicator(*node.as<Indicator>(), lang);
    case Kind::Time:
      return must(TIME_FIELDS().of(lang), node.as<genome::Time>()->field);
    case Kind::ValueFunc: {
      const auto& vf = *node.as<genome::ValueFunc>();
      // Fetched before the operands, so an unknown operator throws even when there are none to
      // join.
      const std::string& sign = must(SIGNS(), vf.op);
      std::string out = "(";
      // Operands are rendered recursively, and the brackets around each level keep nested sums and
      // products readable: (a + (b × c)).
      for (std::size_t k = 0; k < vf.operands.size(); ++k) {
        if (k) out += sign;
        out += vf.operands[k] ? _num(*vf.operands[k], lang) : "?";
      }
      return out + ")";
    }
    // A node that is not a value, such as a comparison, shows as a question mark and does not
    // throw.
    default:
      return "?";
  }
}

std::string render_condition(const Node& node, std::string_view lang) {
  const bool pt = lang == "pt";
  switch (node.kind) {
    case Kind::Compare: {
      const auto& c = *node.as<genome::Compare>();
      const std::string left = c.left ? _num(*c.left, lang) : "?";
      const std::string right = c.right ? _num(*c.right, lang) : "?";
      // The sides are guarded against null above, but the operator has to be known or must throws.
      return left + " " + must(OPS().of(lang), c.op) + " " + right;
    }
    case Kind::Logic: {
      const auto& lg = *node.as<genome::Logic>();
      const auto& w = WORDS().of(lang);
      // Negation reads its first operand only and wraps it in brackets. The empty test comes first
      // because indexing an empty list would be undefined.
      if (lg.op == "NOT") {
        if (lg.operands.empty()) throw py::ValueError("NOT sem operandos");
        return must(w, "not") + "(" + render_condition(lg.operands[0], lang) + ")";
      }
      // Whatever is neither NOT nor AND is worded as OR. With no operands the result is an empty
      // text.
      const std::string& joiner = must(w, lg.op == "AND" ? "and" : "or");
      std::string out;
      for (std::size_t k = 0; k < lg.operands.size(); ++k) {
        if (k) out += joiner;
        out += render_condition(lg.operands[k], lang);
      }
      return out;
    }
    case Kind::Fuzzy: {
      const auto& fz = *node.as<genome::Fuzzy>();
      const auto& w = WORDS().of(lang);
      // Rounds instead of truncating: 0.29 * 100 comes out just below 29 in binary floating point,
      // and a plain cast would show 28%.
      const int64_t pct = py::round0(fz.min_true.as_double() * 100.0);
      std::string items;
      for (std::size_t k = 0; k < fz.members.size(); ++k) {
        if (k) items += "; ";
        items += render_condition(fz.members[k], lang);
      }
      // The members sit in square brackets, parted by semicolons, so a member with its own AND or
      // OR keeps its limits: "at least 60% of: [a; b]".
      return must(w, "at_least") + " " + std::to_string(pct) + "% " + must(w, "of") + ": [" + items + "]";
    }
    case Kind::Context: {
      const auto& cx = *node.as<genome::Context>();
      // The brackets mark the condition as context around the entry; the inner condition is
      // rendered as usual.
      return std::string(pt ? "[contexto: " : "[context: ") + render_condition(cx.cond, lang) + "]";
    }
    default:
      return "?";
  }
}

// The recursive calls above pass pointers and so come through here, which is where a missing
// operand, member or context condition becomes a question mark.
std::string render_condition(const genome::NodePtr& node, std::string_view lang) {
  if (!node) return "?";
  return render_condition(*node, lang);
}

// Puts the unit of the stop mode on the number: 30 reads "30 pts" in points, "30%" in percent and
// "$30" in money.
std::string _sl_label(double v, const genome::StopModeText& mode) {
  const std::string x = _fmt(v);
  switch (mode.kind()) {
    case genome::StopMode::Pips:
      return x + " pts";
    case genome::StopMode::Pct:
      return x + "%";
    case genome::StopMode::Money:
      return "$" + x;
    // An unrecognised mode is worded as an ATR multiple, the same as Atr itself: 1.5 gives
    // 1.5×ATR.
    case genome::StopMode::Atr:
    case genome::StopMode::Other:
      break;
  }
  return x + "\u00d7ATR";
}

// Same scheme as the stop, with a different fallback: a target of 2 in the Rr mode or an
// unrecognised one reads 2R, a multiple of the risk.
std::string _tp_label(double v, const genome::TargetModeText& mode) {
  const std::string x = _fmt(v);
  switch (mode.kind()) {
    case genome::TargetMode::Atr:
      return x + "\u00d7ATR";
    case genome::TargetMode::Pips:
      return x + " pts";
    case genome::TargetMode::Pct:
      return x + "%";
    case genome::TargetMode::Rr:
    case genome::TargetMode::Other:
      break;
  }
  return x + "R";
}

std::string render_rule(const genome::Genome& genome, std::string_view lang,
                        const genome::StopModeText& sl_mode, const genome::TargetModeText& tp_mode) {
  const auto& w = WORDS().of(lang);
  const bool pt = lang == "pt";
  const std::string cond = render_condition(genome.entry, lang);
  // Despite their names, sl_atr and rr hold numbers in the unit their mode gives, so they must be
  // shown through the label functions. With points as the stop mode, an sl_atr of 30 is 30 points
  // and not 30 ATRs.
  const std::string sl = _sl_label(genome.sl_atr.as_double(), sl_mode);
  const std::string tp = _tp_label(genome.rr.as_double(), tp_mode);
  // Stays empty when the time exit is off, and the sentence then ends with the target.
  std::string time;
  if (genome.use_time_exit.truthy())
    time = std::string(pt ? " \u00b7 sai em at\u00e9 " : " \u00b7 exit within ") + std::to_string(genome.max_bars.as_int()) +
           (pt ? " barras" : " bars");
  const std::string when = pt ? " quando " : " when ";
  // Shared by all directions. With a stop of 1.5 in ATR mode, a target of 2 in Rr mode and a limit
  // of 24 bars, the English text is " · stop 1.5×ATR · target 2R · exit within 24 bars".
  const std::string tail = " \u00b7 stop " + sl + (pt ? " \u00b7 alvo " : " \u00b7 target ") + tp + time;
  // For both directions the condition is written once, for the buy side, and the sell side is
  // named as its mirror; stop, target and time exit follow once for the two.
  if (genome.direction == "both")
    return must(w, "buy") + when + cond + "; " + must(w, "sell") + (pt ? " no espelho" : " on the mirror") + tail;
  // Any direction other than both and long is worded as a sale.
  return must(w, genome.direction == "long" ? "buy" : "sell") + when + cond + tail;
}

}  // namespace quarnet::factory::codegen
