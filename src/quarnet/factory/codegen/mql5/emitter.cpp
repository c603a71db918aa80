/*
 * Translates a strategy tree into MQL5 expression text. cond() handles the nodes that are true or
 * false and calls value() for the numbers they compare; value() settles the bar shift and
 * timeframe, then chart_value() picks the MQL5 call that reads the indicator. Indicators read
 * through handles pass through register_handle, which shares equal handles and collects their
 * declarations and initialisation lines in the Emitter. unsupported() runs the same translation on
 * a throwaway Emitter to list what cannot be exported, so the list and the real output follow the
 * same rules.
 */
#include "quarnet/factory/codegen/mql5/emitter.hpp"

#include <algorithm>
#include <cmath>

#include "quarnet/factory/genome/blocks.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::factory::codegen::mql5 {

using genome::Indicator;
using genome::Kind;
using genome::Node;
using genome::Value;

// Translates the message at once and always throws, which is why value-returning functions here
// can end with this call and no return.
void recusar(std::string_view chave, const py::Json& valores) {
  throw UnsupportedIndicator(i18n::t(chave, valores));
}

namespace {

// py::KeyError carrying the key's repr, as a failed dictionary lookup reports it.
[[noreturn]] void key_error(std::string_view key) { throw py::KeyError(py::str_repr(key)); }

// A shift text with one more term: "SHIFT" + 2 -> "SHIFT+2".
std::string plus(std::string_view sh, std::string_view term) {
  // The join is purely textual and adds no brackets, so the result is meant to stand as a whole
  // call argument, and terms can be chained as in "SHIFT+1+2".
  std::string out(sh);
  out += '+';
  out += term;
  return out;
}

std::string_view time_function(std::string_view field) {
  if (field == "hour") return "TimeHour";
  if (field == "minute") return "TimeMinute";
  if (field == "dow") return "TimeDow";
  if (field == "dom") return "TimeDom";
  if (field == "month") return "TimeMonth";
  key_error(field);
}

std::string_view value_helper(std::string_view op) {
  if (op == "ADD") return "QnAdd";
  if (op == "SUB") return "QnSub";
  if (op == "MUL") return "QnMul";
  if (op == "DIV") return "QnDiv";
  key_error(op);
}

// Unlike the two lookups above, an unknown source is not an error here: whatever is not open, high
// or low reads the close.
std::string_view price_function(std::string_view source) {
  if (source == "open") return "iOpen";
  if (source == "high") return "iHigh";
  if (source == "low") return "iLow";
  return "iClose";
}

double finite_or_refuse(double x) {
  // NaN and infinity have no numeric literal in MQL5, so the export stops here instead of writing
  // text such as "inf" into the source.
  if (!std::isfinite(x)) recusar("erro.export.numero_nao_finito", {{"valor", py::repr(x)}});
  return x;
}

// Text is parsed as a number and null raises the error Python's float() would give. Booleans and
// integers take the default branch and become doubles.
double float_of_value(const Value& v) {
  switch (v.type()) {
    case Value::Type::Text: return py::float_of(v.text());
    case Value::Type::Null:
      throw py::TypeError("float() argument must be a string or a real number, not 'NoneType'");
    default: return v.as_double();
  }
}

}  // namespace

std::string_view tf_constant(std::string_view code) {
  // A code missing from TF ends in KeyError, which check_tree turns into an entry of its list.
  for (const auto& [k, v] : TF)
    if (k == code) return v;
  key_error(code);
}

const std::vector<NativeRow>& NATIVE() {
  // Built once, on the first call, and kept for the whole run. This is what lets native_row hand
  // out pointers into the vector that stay valid.
  static const std::vector<NativeRow> rows = [] {
    std::vector<NativeRow> out;
    for (const auto& b : genome::blocks()) {
      if (b.mql5 != genome::Mql5Form::Native) continue;
      NativeRow r{b.name, b.native_function, b.native_args, {}};
      for (const auto& o : b.native_outputs) r.outputs.push_back({o.output, o.buffer});
      out.push_back(std::move(r));
    }
    return out;
  }();
  return rows;
}

const std::vector<std::string_view>& CANDLES() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& b : genome::blocks())
      if (b.kernel == "candle") out.push_back(b.name);
    return out;
  }();
  return names;
}

const NativeRow* native_row(std::string_view block) noexcept {
  for (const auto& r : NATIVE())
    if (r.block == block) return &r;
  return nullptr;
}

const std::vector<std::string_view>& COMPOSITE() { return genome::block_names_of(genome::Mql5Form::Writer); }
const std::vector<std::string_view>& SEM_EMISSOR() { return genome::block_names_of(genome::Mql5Form::Refused); }

bool is_composite(std::string_view block) noexcept {
  // Binary search needs COMPOSITE() to be sorted by name; in an unsorted list it could miss a
  // block that is there, and chart_value would then look for a native row instead.
  return std::binary_search(COMPOSITE().begin(), COMPOSITE().end(), block);
}
bool is_native(std::string_view block) noexcept { return native_row(block) != nullptr; }

// ---------------------------------------------------------------------------------------------
std::string n(const Value& v) {
  // Integers are written in full, but other numbers keep six significant digits: 1234567 stays
  // "1234567" as an integer and becomes "1.23457e+06" as a real. Use dbl() where the exact double
  // matters.
  switch (v.type()) {
    case Value::Type::Bool: return v.boolean() ? "true" : "false";
    case Value::Type::Int: return std::to_string(v.as_int());
    default: return py::format_g(finite_or_refuse(float_of_value(v)), 6);
  }
}

// Goes through double whatever the kind, so an integer 3 becomes "3.0", and reading the text back
// gives the same double.
std::string dbl(const Value& v) { return py::repr(finite_or_refuse(float_of_value(v))); }

int fonte(const Indicator& node) {
  for (const auto& [k, code] : FONTE)
    if (k == node.source) return code;
  recusar("erro.export.fonte_sem_emissao", {{"bloco", node.name}, {"fonte", node.source}});
}

// ---------------------------------------------------------------------------------------------
std::string Emitter::register_handle(std::string key, std::string_view prefix, std::string_view function,
                                     std::string_view tf_code, std::string_view args) {
  // An equal key returns the variable already declared, so a condition that uses the same
  // indicator twice opens one handle.
  auto it = handles_.find(key);
  if (it != handles_.end()) return it->second;
  // Looked up before any list is changed, so an unknown timeframe throws and leaves no
  // half-registered handle.
  std::string_view tf = tf_constant(tf_code);
  std::string var(prefix);
  // The number is the count of all handles so far, not of this prefix: an ATR followed by an RSI
  // gives h_atr_0 and h_rsi_1. It has to be read before the emplace below.
  var += std::to_string(handles_.size());
  std::string call(function);
  call += "(_Symbol,";
  call += tf;
  if (!args.empty()) {
    call += ',';
    call += args;
  }
  call += ')';
  // Each handle adds two entries to the same list: the declaration, which starts as INVALID_HANDLE
  // and shows the call as a comment, and the assignment, marked with __INIT__ to tell it apart
  // from a declaration.
  decls_.push_back("int " + var + " = INVALID_HANDLE;   // " + call);
  decls_.push_back("__INIT__" + var + "=" + call + ";");
  handles_.emplace(std::move(key), var);
  return var;
}

namespace {
// Key parts joined by a separator no part can hold.
std::string join_key(std::initializer_list<std::string_view> parts) {
  std::string k;
  for (auto p : parts) {
    k += p;
    // Without the separator the parts "1","23" and "12","3" would give the same key, and two
    // different indicators would share one handle.
    k += '\x1f';
  }
  return k;
}
}  // namespace

std::string Emitter::handle(const Indicator& node) {
  const NativeRow* row = native_row(node.name);
  if (!row) key_error(node.name);
  std::string args;
  if (!row->pattern.empty()) {
    std::array<std::string, 3> p;
    // Parameters the node lacks are written as "0", and those after the third are not used.
    for (std::size_t i = 0; i < 3; ++i) p[i] = i < node.params.size() ? n(Value(node.params[i])) : "0";
    std::string_view pat = row->pattern;
    for (std::size_t i = 0; i < pat.size();) {
      // Replaces {p0}, {p1} and {p2} and copies other characters unchanged: the pattern
      // "{p0},0,{p1}" with parameters 14 and 3 gives "14,0,3". The digit must be 0, 1 or 2,
      // because p has three slots.
      if (pat.compare(i, 2, "{p") == 0 && i + 3 < pat.size() && pat[i + 3] == '}') {
        args += p[static_cast<std::size_t>(pat[i + 2] - '0')];
        i += 4;
      } else {
        args += pat[i++];
      }
    }
  }
  std::string lower = py::lower(node.name);
  return register_handle(join_key({node.name, args, node.timeframe}), "h_" + lower + "_", row->function,
                         node.timeframe, args);
}

std::string Emitter::atr_handle(std::string_view timeframe, const Value& period) {
  std::string per = n(period);
  // The key has the same layout as in handle(), so an ATR node whose arguments are just this
  // period, on the same timeframe, shares the handle.
  return register_handle(join_key({"ATR", per, timeframe}), "h_atr_", "iATR", timeframe, per);
}

std::string Emitter::rsi_handle(std::string_view timeframe, const Value& period) {
  std::string per = n(period);
  return register_handle(join_key({"RSI", per, timeframe, "PRICE_CLOSE"}), "h_rsi_", "iRSI", timeframe,
                         per + ",PRICE_CLOSE");
}

std::string Emitter::macd_handle(std::string_view timeframe, int64_t fast, int64_t slow, int64_t sig) {
  std::string args = std::to_string(fast) + "," + std::to_string(slow) + "," + std::to_string(sig) + ",PRICE_CLOSE";
  return register_handle(join_key({"MACD", args, timeframe}), "h_macd_", "iMACD", timeframe, args);
}

std::string Emitter::ma_handle(std::string_view timeframe, const Value& period, std::string_view method) {
  std::string per = n(period);
  // The 0 is the horizontal shift of iMA. Bars are shifted when the buffer is read, not in the
  // handle, so one handle serves every shift.
  std::string args = per + ",0," + std::string(method) + ",PRICE_CLOSE";
  return register_handle(join_key({"iMA", per, method, timeframe}), "h_ma_", "iMA", timeframe, args);
}

// ---------------------------------------------------------------------------------------------
std::string Emitter::value(const genome::NodePtr& node, std::string_view shift_expr) {
  if (!node) recusar("erro.export.no_valor", {{"no", "NoneType"}});
  return value(*node, shift_expr);
}

std::string Emitter::value(const Node& node, std::string_view shift_expr) {
  switch (node.kind) {
    case Kind::Num: return n(Value(node.as<genome::Num>()->value));
    case Kind::Time: {
      std::string out(time_function(node.as<genome::Time>()->field));
      out += '(';
      out += shift_expr;
      out += ')';
      return out;
    }
    case Kind::Indicator: {
      const auto& ind = *node.as<Indicator>();
      std::string sh(shift_expr);
      // The node's own shift is added to the caller's: a shift of 2 read at "SHIFT" becomes
      // "SHIFT+2". Zero is left out to keep the text short.
      if (!(ind.shift == genome::Number(0))) sh = plus(sh, n(Value(genome::Number(ind.shift.as_int()))));
      // A node with its own timeframe is refused when its block works only on the chart's
      // timeframe or reads a peer symbol.
      if (!ind.timeframe.empty()) {
        if (const auto* b = genome::find_block(ind.name)) {
          if (b->timeframe == genome::OtherTimeframe::ChartOnly)
            recusar("erro.export.mtf_period_current", {{"bloco", ind.name}});
          if (b->timeframe == genome::OtherTimeframe::Peer) recusar("erro.export.mtf_vizinho", {{"bloco", ind.name}});
        }
        // While the higher timeframe's history is loading there is no reading (never its open bar).
        const std::string tfc(tf_constant(ind.timeframe));
        // TFOk is asked with the chart shift, while the reading uses the converted one, so the
        // text is saved before sh is overwritten. For PRICE with a shift of 1 the result is
        // "(TFOk(T,SHIFT+1) ? iClose(_Symbol,T,TFShift(T,SHIFT+1)) : EMPTY_VALUE)", where T is the
        // timeframe constant. The outer brackets keep the ternary whole inside a larger
        // expression.
        const std::string base = sh;
        sh = "TFShift(" + tfc + "," + sh + ")";
        return "(TFOk(" + tfc + "," + base + ") ? " + chart_value(ind, sh) + " : EMPTY_VALUE)";
      }
      return chart_value(ind, sh);
    }
    case Kind::ValueFunc: {
      // Left fold through the guarded helpers: a missing operand (or a zero divisor) gives a missing
      // result, as the engine's NaN does.
      const auto& vf = *node.as<genome::ValueFunc>();
      std::string_view fn = value_helper(vf.op);
      std::string out;
      // An empty out marks the first operand. The grouping matters for SUB and DIV: 8, 3 and 2
      // give QnSub(QnSub(8,3),2), which is 3, whereas grouping from the right would give 7.
      for (const auto& operand : vf.operands)
        out = out.empty() ? value(operand, shift_expr) : std::string(fn) + "(" + out + "," + value(operand, shift_expr) + ")";
      return vf.operands.size() > 1 ? out : "(" + out + ")";
    }
    default: recusar("erro.export.no_valor", {{"no", node.type_name()}});
  }
}

std::string Emitter::chart_value(const Indicator& ind, const std::string& sh) {
  // Composites are tested first because they have their own writer and no native row; the lookup
  // below would end in KeyError for them.
  if (is_composite(ind.name)) return composite(ind, sh);
  std::string_view tf = tf_constant(ind.timeframe);
  if (ind.name == "PRICE")
    return std::string(price_function(ind.source)) + "(_Symbol," + std::string(tf) + "," + sh + ")";
  // The chikou line is the close itself drawn at another bar, so the close is read directly and no
  // Ichimoku handle is opened for it.
  if (ind.name == "ICHIMOKU" && ind.output == "chikou")
    return "iClose(_Symbol," + std::string(tf) + "," + sh + ")";
  const NativeRow* row = native_row(ind.name);
  if (!row) key_error(ind.name);
  const NativeOutput* out = nullptr;
  for (const auto& o : row->outputs)
    if (o.name == ind.output) out = &o;
  // Checked before handle() is called, so a refused output leaves no unused handle behind.
  if (!out) recusar("erro.export.saida_sem_emissao", {{"bloco", ind.name}, {"saida", ind.output}});
  std::string h = handle(ind);
  // The scaling uses QnMul and not a plain product, so that a missing reading stays missing
  // instead of becoming a huge number.
  if (ind.name == "TRIX") return "QnMul(100.0,Buf(" + h + ",0," + sh + "))";
  if (ind.name == "MACD" && (ind.output == "signal" || ind.output == "hist")) {
    // The signal comes from MacdSig over the MACD handle, not from a buffer of its own, and hist
    // is the main line in buffer 0 minus that signal. A node without a third parameter uses a
    // signal period of 9.
    Value per = ind.params.size() > 2 ? Value(ind.params[2]) : Value(9);
    std::string sig = "MacdSig(" + h + "," + std::string(tf) + "," + n(per) + "," + sh + ")";
    if (ind.output == "signal") return sig;
    return "QnSub(Buf(" + h + ",0," + sh + ")," + sig + ")";
  }
  // iEnvelopes has buffers for the upper and lower bands only, so the middle is read from a
  // separate simple moving average of the close with the same period.
  if (ind.name == "ENVELOPES" && ind.output == "middle") {
    if (ind.params.empty()) throw py::IndexError("tuple index out of range");
    std::string m = ma_handle(ind.timeframe, Value(ind.params[0]), "MODE_SMA");
    return "Buf(" + m + ",0," + sh + ")";
  }
  return "Buf(" + h + "," + std::to_string(out->buffer) + "," + sh + ")";
}

std::string Emitter::cond(const genome::NodePtr& node, std::string_view shift_expr) {
  if (!node) recusar("erro.export.no_condicao", {{"no", "NoneType"}});
  return cond(*node, shift_expr);
}

std::string Emitter::cond(const Node& node, std::string_view shift_expr) {
  switch (node.kind) {
    // A context node adds nothing to the text; its inner condition is written in its place.
    case Kind::Context: return cond(node.as<genome::Context>()->cond, shift_expr);
    case Kind::Compare: {
      const auto& c = *node.as<genome::Compare>();
      std::string a = value(c.left, shift_expr);
      std::string b = value(c.right, shift_expr);
      std::string_view fn;
      if (c.op == "GT") fn = "CmpGT";
      else if (c.op == "LT") fn = "CmpLT";
      else if (c.op == "GE") fn = "CmpGE";
      else if (c.op == "LE") fn = "CmpLE";
      // The four plain comparisons need only the current bar. Operators not matched above go on as
      // crossings.
      if (!fn.empty()) return std::string(fn) + "(" + a + "," + b + ")";
      // A crossing also needs both sides one bar earlier. With "SHIFT" the earlier reading is at
      // "SHIFT+1", and an operand with its own shift of 2 is then read at "SHIFT+1+2". The helper
      // takes current left, current right, previous left and previous right, in that order.
      std::string prev = plus(shift_expr, "1");
      std::string pa = value(c.left, prev);
      std::string pb = value(c.right, prev);
      return std::string(c.op == "CROSS_UP" ? "CmpXUp" : "CmpXDn") + "(" + a + "," + b + "," + pa + "," + pb + ")";
    }
    case Kind::Logic: {
      const auto& l = *node.as<genome::Logic>();
      // NOT negates its first operand only, and the emptiness test keeps front() from being called
      // on an empty list.
      if (l.op == "NOT") {
        if (l.operands.empty()) throw py::IndexError("tuple index out of range");
        return "(!" + cond(l.operands.front(), shift_expr) + ")";
      }
      // Each operand list is wrapped in brackets, so an OR inside an AND keeps its grouping
      // whatever the precedence of && and ||.
      std::string_view sep = l.op == "AND" ? " && " : " || ";
      std::string out = "(";
      for (std::size_t i = 0; i < l.operands.size(); ++i) {
        if (i) out += sep;
        out += cond(l.operands[i], shift_expr);
      }
      out += ')';
      return out;
    }
    case Kind::Fuzzy: {
      const auto& f = *node.as<genome::Fuzzy>();
      std::string parts;
      double total = 0.0;
      // Each member adds its weight when true and 0.0 when false. With weights 1, 1 and 2 and a
      // minimum of 0.5, the first and third being true gives (1+2)/4 = 0.75, and the vote passes.
      for (std::size_t i = 0; i < f.members.size() && i < f.weights.size(); ++i) {
        if (i) parts += '+';
        parts += "(" + cond(f.members[i], shift_expr) + "?" + dbl(Value(f.weights[i])) + ":0.0)";
      }
      for (const auto& w : f.weights) total += w.as_double();
      // A vote whose weights cancel out would divide by zero in the expert advisor.
      if (total == 0.0) recusar("erro.export.voto_sem_peso");
      // The total is summed at export time and written as a double literal such as 4.0, so the
      // division in the advisor is never an integer one.
      return "(((" + parts + ")/" + dbl(Value(total)) + ") >= " + dbl(Value(f.min_true)) + ")";
    }
    default: recusar("erro.export.no_condicao", {{"no", node.type_name()}});
  }
}

// ---------------------------------------------------------------------------------------------
std::vector<const Node*> children(const Node& node) {
  // The pointers are borrowed from the node and stay valid only while the tree lives. Absent
  // children are skipped, and numbers, times and indicators have none.
  std::vector<const Node*> out;
  auto add = [&](const genome::NodePtr& p) {
    if (p) out.push_back(p.get());
  };
  switch (node.kind) {
    case Kind::Compare:
      add(node.as<genome::Compare>()->left);
      add(node.as<genome::Compare>()->right);
      break;
    case Kind::Logic:
      for (const auto& c : node.as<genome::Logic>()->operands) add(c);
      break;
    case Kind::ValueFunc:
      for (const auto& c : node.as<genome::ValueFunc>()->operands) add(c);
      break;
    case Kind::Fuzzy:
      for (const auto& c : node.as<genome::Fuzzy>()->members) add(c);
      break;
    case Kind::Context: add(node.as<genome::Context>()->cond); break;
    default: break;
  }
  return out;
}

std::string motivo_sem_emissor(std::string_view bloco) {
  // A refused block gets the message written for it, found by its lower-case name; any other block
  // gets the default one.
  for (auto b : SEM_EMISSOR())
    if (b == bloco) return i18n::t("mq5.nao_emite." + py::lower(bloco));
  return i18n::t("mq5.nao_emite.padrao");
}

namespace {

void check_tree(const Node* node, Emitter& provador, std::vector<std::string>& missing) {
  if (!node) return;
  if (node->kind == Kind::Indicator) {
    const auto& ind = *node->as<Indicator>();
    std::string entry;
    // A block with neither a native row nor a writer is reported with its reason, without trying
    // to translate it.
    if (!is_native(ind.name) && !is_composite(ind.name)) {
      entry = ind.name + ": " + motivo_sem_emissor(ind.name);
    } else {
      auto failed = [&](std::string_view kind, const std::exception& e) {
        entry = ind.name + ": " + i18n::t("erro.export.emissor_falhou", {{"erro", std::string(kind) + ": " + e.what()}});
      };
      try {
        // The text produced is thrown away; what counts is whether writing it throws. A refusal
        // keeps its own translated message, while the Python-like errors are wrapped with the name
        // of their kind. Exceptions of other types are not caught and end the check.
        provador.value(ind, "SHIFT");
      } catch (const UnsupportedIndicator& e) {
        entry = ind.name + ": " + std::string(e.what());
      } catch (const py::KeyError& e) {
        failed("KeyError", e);
      } catch (const py::IndexError& e) {
        failed("IndexError", e);
      } catch (const py::TypeError& e) {
        failed("TypeError", e);
      } catch (const py::ValueError& e) {
        failed("ValueError", e);
      }
    }
    // The same indicator can appear many times in a strategy, so an identical entry is added once,
    // in the order first met.
    if (!entry.empty() && std::find(missing.begin(), missing.end(), entry) == missing.end())
      missing.push_back(std::move(entry));
  }
  // The walk goes on after a failure, so one pass lists all the indicators concerned. Other kinds
  // are only walked through: a vote whose weights cancel out is refused by cond(), not listed
  // here.
  for (const Node* c : children(*node)) check_tree(c, provador, missing);
}

}  // namespace

std::vector<std::string> unsupported(const genome::Genome& genome) {
  std::vector<std::string> missing;
  // One trial Emitter serves all the trees and is dropped on return, so its handles never reach an
  // exported source.
  Emitter provador;
  // Any of the four trees may be absent, since check_tree returns at once on a null root.
  for (const auto* tree : {&genome.entry, &genome.entry_anchor, &genome.entry_range, &genome.exit_rule})
    check_tree(tree->get(), provador, missing);
  // The advisor holds one position: a ladder would export as a different strategy.
  if (genome.escada_degraus.as_double() != 0)
    missing.push_back("escada_degraus: " + i18n::t("mq5.nao_emite.escada"));
  return missing;
}

}  // namespace quarnet::factory::codegen::mql5
