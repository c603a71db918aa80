// The composite blocks: blocks without a faithful terminal built-in, written as calls of helper
// functions that the expert advisor carries (fragments.cpp), or as inline price expressions.
#include <string>
#include <string_view>
#include <unordered_map>

#include "quarnet/factory/codegen/mql5/emitter.hpp"
#include "quarnet/factory/genome/block_list.hpp"
#include "quarnet/py/number.hpp"

namespace quarnet::factory::codegen::mql5 {

using genome::Indicator;
using genome::Number;
using genome::Value;

namespace {

// The block's parameters padded with zeros, read by the three conversions of the parameter rule:
// each converts first, then replaces a zero by the block's default.
class Params {
 public:
  explicit Params(const Indicator& node) : node_(node) {}

  // A missing parameter reads as integer 0, so the three conversions cannot tell it from an
  // explicit zero and give the default for both.
  Number raw(std::size_t i) const { return i < node_.params.size() ? node_.params[i] : Number(0); }
  // Unconverted: the number as given (integer or real).
  Value unconv(std::size_t i, Value def) const {
    Number v = raw(i);
    return v == Number(0) ? def : Value(v);
  }
  // Truncated toward zero.
  int64_t integer(std::size_t i, int64_t def) const {
    // Converting before the zero test matters: with a default of 14, a period of 0.5 truncates to
    // 0 and becomes 14, while 2.9 becomes 2.
    int64_t v = to_int(raw(i));
    return v == 0 ? def : v;
  }
  double real(std::size_t i, double def) const {
    double v = raw(i).as_double();
    return v == 0.0 ? def : v;
  }
  static int64_t to_int(Number v) { return v.is_int() ? v.int_value() : py::int_of(v.real_value()); }

 private:
  const Indicator& node_;
};

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  bool first = true;
  for (auto p : parts) {
    if (!first) out += ',';
    first = false;
    out += p;
  }
  return out;
}

std::string call(std::string_view fn, std::initializer_list<std::string_view> args) {
  std::string out(fn);
  out += '(';
  out += join(args);
  out += ')';
  return out;
}

std::string num(int64_t v) { return std::to_string(v); }

// Side rule of the structure blocks: false for the downward source "low".
std::string_view side(const Indicator& node) { return node.source == "low" ? "false" : "true"; }

// Writes the pattern as one inline expression on bar `sh` and the bar before it. Names not tested
// fall to the PIERCING rule, so only candle blocks may be passed in.
std::string candle(std::string_view name, std::string_view tf, std::string_view sh) {
  auto price = [&](std::string_view fn, std::string_view s) {
    return std::string(fn) + "(_Symbol," + std::string(tf) + "," + std::string(s) + ")";
  };
  // Bars are numbered backwards from the newest, so adding 1 to the shift reaches the older bar.
  std::string prev = std::string(sh) + "+1";
  const std::string o = price("iOpen", sh), h = price("iHigh", sh), l = price("iLow", sh), c = price("iClose", sh);
  const std::string po = price("iOpen", prev), pc = price("iClose", prev);
  const std::string body = "MathAbs(" + c + "-" + o + ")";
  // The floor keeps the range above zero on a flat bar.
  const std::string rng = "MathMax(" + h + "-" + l + ",1e-12)";
  const std::string up = "(" + h + "-MathMax(" + o + "," + c + "))";
  const std::string lo = "(MathMin(" + o + "," + c + ")-" + l + ")";
  const std::string pmid = "((" + po + "+" + pc + ")/2.0)";
  std::string k;
  // With open 1.1000, close 1.1005, high 1.1050 and low 1.0990, the body 0.0005 is within a tenth
  // of the range 0.0060, so the result is 1.0.
  if (name == "DOJI") k = "(" + body + "<=0.1*" + rng + ")";
  else if (name == "HAMMER") k = "(" + lo + ">=2.0*" + body + " && " + up + "<=" + body + " && " + body + ">0)";
  else if (name == "SHOOTINGSTAR") k = "(" + up + ">=2.0*" + body + " && " + lo + "<=" + body + " && " + body + ">0)";
  else if (name == "ENGULFBULL") k = "(" + c + ">" + o + " && " + pc + "<" + po + " && " + c + ">=" + po + " && " + o + "<=" + pc + ")";
  else if (name == "ENGULFBEAR") k = "(" + c + "<" + o + " && " + pc + ">" + po + " && " + c + "<=" + po + " && " + o + ">=" + pc + ")";
  else if (name == "DARKCLOUD")
    k = "(" + pc + ">" + po + " && " + c + "<" + o + " && " + o + ">" + pc + " && " + c + "<" + pmid + " && " + c + ">" + po + ")";
  else  // PIERCING
    k = "(" + pc + "<" + po + " && " + c + ">" + o + " && " + o + "<" + pc + " && " + c + ">" + pmid + " && " + c + "<" + po + ")";
  // The outer brackets let the result stand inside a larger expression without changing its
  // precedence.
  return "(" + k + " ? 1.0 : 0.0)";
}

// One block being written: its emitter (for the handles it reads), node, timeframe constant,
// parameters and shift text.
struct Bloco {
  Emitter& em;
  const Indicator& node;
  const std::string tf;
  const Params p;
  const std::string s;

  // Text that reads buffer 0 of a handle at the block's shift.
  std::string buf0(const std::string& h) const { return "Buf(" + h + ",0," + s + ")"; }
  // Marked noreturn, so writers can end a chain of outputs with it and need no value for the
  // refused case.
  [[noreturn]] void recusar_bloco() const { recusar("erro.export.composto_sem_emissor", {{"bloco", node.name}}); }
  std::string_view lado() const { return side(node); }
};

using Escritor = std::string (*)(Bloco&);

// Market structure on confirmed pivots.
std::string swing(Bloco& b) {
  std::string k = n(b.p.unconv(0, 3));
  const std::string& o = b.node.output;
  // Unknown outputs are refused up front, because the tests below would otherwise write them as
  // the low side.
  if (o != "high" && o != "low" && o != "prev_high" && o != "prev_low")
    recusar("erro.export.swing_output", {{"saida", o}});
  bool topo = o == "high" || o == "prev_high";
  // high and prev_high share the side flag; the prefix prev_ changes only the last argument.
  return call("SwingPivot", {b.tf, k, b.s, topo ? "true" : "false", o.starts_with("prev_") ? "1" : "0"});
}

std::string rompimento(Bloco& b) {
  std::string k = n(b.p.unconv(0, 3)), j = n(b.p.unconv(1, 3));
  std::string_view cima = b.lado();
  const std::string& name = b.node.name;
  // BreakClose and FalseBreak take the side flag twice, Reclaim and Retest once. The second
  // parameter j is not passed to BreakClose, and any other name ends as Retest.
  if (name == "BREAKCLOSE") return call("BreakClose", {b.tf, k, b.s, cima, cima});
  if (name == "FALSEBREAK") return call("FalseBreak", {b.tf, k, j, b.s, cima, cima});
  if (name == "RECLAIM") return call("Reclaim", {b.tf, k, j, b.s, cima});
  return call("Retest", {b.tf, k, j, b.s, cima});
}

std::string estado(Bloco& b) { return call("Estado", {b.tf, n(b.p.unconv(0, 3)), b.s}); }
std::string neckline(Bloco& b) { return call("Neckline", {b.tf, n(b.p.unconv(0, 3)), b.s, b.lado()}); }
std::string sweep(Bloco& b) { return call("Sweep", {b.tf, n(b.p.unconv(0, 3)), b.s, b.lado()}); }

std::string estrutura(Bloco& b) {
  std::string k = n(b.p.unconv(0, 3));
  std::string_view lado = b.lado();
  if (b.node.name == "BOS") return call("Bos", {b.tf, k, b.s, lado});
  if (b.node.name == "CHOCH") return call("Choch", {b.tf, k, num(b.p.integer(1, 8)), b.s, lado});
  // Only the equal-levels block gets this far. Its tolerance defaults to 0.25 and goes to the
  // helper beside an ATR reading whose period is fixed at 14.
  std::string tol = n(b.p.real(1, 0.25));
  std::string h = b.em.atr_handle(b.node.timeframe, 14);
  return call("Iguais", {b.tf, k, b.s, lado, tol, b.buf0(h)});
}

std::string distatr(Bloco& b) {
  std::string k = n(b.p.unconv(0, 3));
  // The ATR period comes from the second parameter here, default 14, and is passed on without
  // truncation.
  std::string h = b.em.atr_handle(b.node.timeframe, b.p.unconv(1, 14));
  return call("DistAtr", {"iClose(_Symbol," + b.tf + "," + b.s + ")",
                          call("SwingPivot", {b.tf, k, b.s, b.lado(), "0"}), b.buf0(h)});
}

// Ranges, bars and sessions.
std::string range(Bloco& b) {
  std::string nn = num(b.p.integer(0, 20));
  // The ATR period is fixed at 14 and does not follow the block's own length.
  std::string h = b.em.atr_handle(b.node.timeframe, 14);
  return call("RangeAmp", {b.tf, nn, b.s, b.buf0(h)});
}

std::string insidebar(Bloco& b) { return call("InsideCount", {b.tf, num(b.p.integer(0, 8)), b.s}); }

std::string absorcao(Bloco& b) {
  // The flag is the reverse of lado(): "low" gives "true" here. Swapping in the shared rule would
  // turn the block to the other side.
  return call("AbsorbCount", {b.tf, num(b.p.integer(0, 20)), num(b.p.integer(1, 8)), b.s,
                              b.node.source == "low" ? "true" : "false"});
}

std::string sessao(Bloco& b) {
  // Hours may be 0: only a missing parameter takes the default session 2 to 10.
  const auto& params = b.node.params;
  // Params::integer cannot be used, since it would turn a start at hour 0 into the default 2.
  int64_t ini = params.empty() ? 2 : Params::to_int(params[0]);
  int64_t fim = params.size() < 2 ? 10 : Params::to_int(params[1]);
  return call("SessionExt", {b.tf, num(ini), num(fim), b.s, b.node.output == "low" ? "false" : "true"});
}

std::string session(Bloco& b) {
  const std::string& o = b.node.output;
  std::string_view fn;
  // The session helpers take only the shift; the block's timeframe is not part of the call.
  if (o == "high") fn = "SessHigh";
  else if (o == "low") fn = "SessLow";
  else if (o == "open") fn = "SessOpen";
  else if (o == "close") fn = "SessClose";
  else recusar("erro.export.session_output", {{"saida", o}});
  return call(fn, {b.s});
}

std::string volhour(Bloco& b) { return call("VolHour", {n(b.p.unconv(0, 120)), b.s}); }

std::string canal(Bloco& b) {
  // There is no default: a missing length is written as 0.
  std::string nn = n(Value(b.p.raw(0)));
  // PCHANNEL starts one bar further back, leaving out the bar it is read on. At shift 1 its window
  // begins at bar 2, while the other channel begins at bar 1.
  std::string off = b.node.name == "PCHANNEL" ? b.s + "+1" : b.s;
  // iHighest/iLowest answer -1 where the bars are not there; read as a missing value, never as
  // the price of bar -1.
  std::string hi = call("QnMaxima", {b.tf, nn, off});
  std::string lo = call("QnMinima", {b.tf, nn, off});
  if (b.node.output == "upper") return hi;
  if (b.node.output == "lower") return lo;
  // Any output other than upper and lower gives the middle line, half the sum of the two extremes.
  return "QnDiv(QnAdd(" + hi + "," + lo + "),2.0)";
}

std::string keltner(Bloco& b) {
  // The average's period and the multiplier have no default and go out as given; only the ATR
  // period falls back, to 10.
  std::string hm = b.em.ma_handle(b.node.timeframe, Value(b.p.raw(0)), "MODE_EMA");
  std::string mult = n(Value(b.p.raw(1)));
  std::string ha = b.em.atr_handle(b.node.timeframe, b.p.unconv(2, 10));
  std::string mid = b.buf0(hm), atr = b.buf0(ha);
  if (b.node.output == "upper") return "QnAdd(" + mid + ",QnMul(" + mult + "," + atr + "))";
  if (b.node.output == "lower") return "QnSub(" + mid + ",QnMul(" + mult + "," + atr + "))";
  // Outputs other than upper and lower give the average itself.
  return mid;
}

std::string fractals(Bloco& b) {
  // The candidate is two bars older than the shift, since a fractal needs two newer bars to
  // confirm it. At shift 1, bar 3 is compared with bars 1, 2, 4 and 5.
  std::string c2 = b.s + "+2";
  bool up = b.node.output == "up";
  std::string fn = up ? "iHigh" : "iLow";
  std::string op = up ? ">" : "<";
  std::string ctr = fn + "(_Symbol," + b.tf + "," + c2 + ")";
  std::string body;
  // Offset 2 is left out because it is the centre itself. The comparisons are strict, so a
  // neighbour with an equal high or low rules the fractal out.
  for (int k : {0, 1, 3, 4}) {
    if (!body.empty()) body += " && ";
    body += ctr + " " + op + " " + fn + "(_Symbol," + b.tf + "," + (k == 0 ? b.s : b.s + "+" + std::to_string(k)) + ")";
  }
  return "((" + body + ") ? 1.0 : 0.0)";
}

std::string vela(Bloco& b) { return candle(b.node.name, b.tf, b.s); }

// Oscillators and trend measures.
std::string vortex(Bloco& b) {
  // "value" is another name for the plus line; every other output gives the minus line.
  bool mais = b.node.output == "plus" || b.node.output == "value";
  return call("Vortex", {b.tf, n(b.p.unconv(0, 14)), b.s, mais ? "true" : "false"});
}

std::string hma(Bloco& b) {
  std::string nn = num(b.p.integer(0, 20));
  return call("HmaQN", {b.tf, num(fonte(b.node)), nn, b.s});
}

std::string aroon(Bloco& b) {
  std::string_view modo;
  if (b.node.output == "up") modo = "0";
  else if (b.node.output == "down") modo = "1";
  else if (b.node.output == "osc") modo = "2";
  else b.recusar_bloco();
  // The last argument picks the line: 0 for up, 1 for down, 2 for the oscillator.
  return call("Aroon", {b.tf, num(b.p.integer(0, 14)), b.s, modo});
}

std::string volregime(Bloco& b) {
  int64_t per = b.p.integer(0, 14), lb = b.p.integer(1, 100);
  std::string h = b.em.atr_handle(b.node.timeframe, per);
  // The helper gets the handle itself, not a single Buf reading, together with the lookback
  // length.
  return call("VolRegime", {b.tf, h, num(lb), b.s});
}

std::string ultosc(Bloco& b) {
  return call("UltOsc", {b.tf, num(b.p.integer(0, 7)), num(b.p.integer(1, 14)), num(b.p.integer(2, 28)), b.s});
}

std::string dpo(Bloco& b) {
  int64_t nn = b.p.integer(0, 20);
  std::string sma = b.em.ma_handle(b.node.timeframe, nn, "MODE_SMA");
  // For a period of 20 this is 11, so the close 11 bars before the shift is compared with the
  // average at the shift. A period of 21 also gives 11.
  int64_t d = py::floordiv(nn, int64_t{2}) + 1;
  // A failed reading of the average is a missing value, never a close less DBL_MAX.
  return "QnSub(iClose(_Symbol," + b.tf + "," + b.s + "+" + num(d) + ")," + b.buf0(sma) + ")";
}

std::string ppo(Bloco& b) {
  int64_t f = b.p.integer(0, 12), sl = b.p.integer(1, 26), g = b.p.integer(2, 9);
  // Both average handles are requested whatever the output, since the line and its signal are
  // built from the same pair.
  std::string hf = b.em.ma_handle(b.node.timeframe, f, "MODE_EMA");
  std::string hs = b.em.ma_handle(b.node.timeframe, sl, "MODE_EMA");
  std::string ppo = call("PpoQN", {hf, hs, b.s});
  std::string sig = call("PpoSig", {hf, hs, b.tf, num(g), b.s});
  const std::string& o = b.node.output;
  if (o == "ppo" || o == "value") return ppo;
  if (o == "signal") return sig;
  // The histogram is the line less its signal, through QnSub like the other differences of
  // readings here.
  if (o == "hist") return "QnSub(" + ppo + "," + sig + ")";
  b.recusar_bloco();
}

std::string supertrend(Bloco& b) {
  int64_t nn = b.p.integer(0, 10);
  double mult = b.p.real(1, 3.0);
  // The ATR uses the block's own period, and nn is passed again so that the helper knows the
  // length too.
  std::string h = b.em.atr_handle(b.node.timeframe, nn);
  std::string_view saida;
  if (b.node.output == "value") saida = "0";
  else if (b.node.output == "dir") saida = "1";
  else b.recusar_bloco();
  return call("SuperT", {b.tf, h, num(nn), n(mult), b.s, saida});
}

std::string heiken(Bloco& b) {
  std::string_view saida;
  if (b.node.output == "ha_open") saida = "0";
  else if (b.node.output == "ha_close") saida = "1";
  else if (b.node.output == "ha_high") saida = "2";
  else if (b.node.output == "ha_low") saida = "3";
  else b.recusar_bloco();
  return call("Heiken", {b.tf, b.s, saida});
}

std::string hurst(Bloco& b) {
  int64_t nn = b.p.integer(0, 100);
  // The price source is passed as a number from fonte(), not as a price function name as in mom().
  return call("Hurst", {b.tf, num(fonte(b.node)), num(nn), b.s});
}

std::string crsi(Bloco& b) {
  int64_t rp = b.p.integer(0, 3), sp = b.p.integer(1, 2), kp = b.p.integer(2, 100);
  return call("Crsi", {b.tf, num(fonte(b.node)), num(rp), num(sp), num(kp), b.s});
}

std::string cmf(Bloco& b) { return call("Cmf", {b.tf, num(b.p.integer(0, 20)), b.s}); }
std::string vwap(Bloco& b) { return call("Vwap", {b.tf, num(b.p.integer(0, 20)), b.s}); }

std::string roc(Bloco& b) {
  // The period has no default, so a missing one is written as 0.
  std::string nn = n(Value(b.p.raw(0)));
  return call("RocQN", {b.tf, nn, b.s});
}

std::string mom(Bloco& b) {
  std::string nn = n(Value(b.p.raw(0)));
  const std::string& source = b.node.source;
  // Sources other than open, high and low are read as the close.
  std::string src = source == "open" ? "iOpen" : source == "high" ? "iHigh" : source == "low" ? "iLow" : "iClose";
  // The difference between the bar at the shift and the one nn bars older: with shift 1 and length
  // 10, close of bar 1 less close of bar 1+10.
  return "(" + src + "(_Symbol," + b.tf + "," + b.s + ") - " + src + "(_Symbol," + b.tf + "," + b.s + "+" + nn + "))";
}

// STOCH_K is the same %K as STOCH (one kernel in the engine), so it is written as the same call.
std::string stoch(Bloco& b) { return call("StochK", {b.tf, num(Params::to_int(b.p.raw(0))), b.s}); }
// Truncated without a default, so a missing or fractional period below 1 is written as 0. STOCH
// and FORCE follow the same rule.
std::string rvi(Bloco& b) { return call("RviQN", {b.tf, num(Params::to_int(b.p.raw(0))), b.s}); }
std::string force(Bloco& b) { return call("ForceQN", {b.tf, num(Params::to_int(b.p.raw(0))), b.s}); }

std::string osma(Bloco& b) {
  // Default first, then the integer: a period of 0.5 is kept and truncated to 0.
  auto pick = [&](std::size_t i, int64_t def) {
    Number v = b.p.raw(i);
    // The zero test looks at the unconverted number, the opposite order to Params::integer.
    return v == Number(0) ? def : Params::to_int(v);
  };
  int64_t f = pick(0, 12), sl = pick(1, 26), g = pick(2, 9);
  std::string h = b.em.macd_handle(b.node.timeframe, f, sl, g);
  // The MACD line less a signal that the MacdSig helper works out from the same handle and the
  // period g.
  return "QnSub(" + b.buf0(h) + "," + call("MacdSig", {h, b.tf, num(g), b.s}) + ")";
}

std::string stochrsi(Bloco& b) {
  int64_t rp = b.p.integer(0, 14), sp = b.p.integer(1, 14), sm = b.p.integer(2, 3);
  std::string h = b.em.rsi_handle(b.node.timeframe, rp);
  // No timeframe is passed, because the RSI handle was already made for the block's timeframe.
  return call("StochRSI", {h, num(sp), num(sm), b.s});
}

// The peer symbol.
std::string ratio(Bloco& b) { return call("PeerRatio", {b.s}); }
// Like PeerRatio above, this call carries no timeframe; the length defaults to 20.
std::string rs(Bloco& b) { return call("PeerRS", {num(b.p.integer(0, 20)), b.s}); }

// Block name -> its writer, for the blocks whose advisor form is a writer in the block list
// (genome/block_list.hpp).
const std::unordered_map<std::string_view, Escritor>& escritores() {
// The form column of the block list picks one of these three macros by token pasting. native and
// refused expand to nothing, so only rows of form writer become entries, keyed by the block name
// as text.
#define QUARNET_WRITER_native(name, writer)
#define QUARNET_WRITER_refused(name, writer)
#define QUARNET_WRITER_writer(name, writer) {#name, writer},
#define QUARNET_WRITER_ROW(name, kernel, form, writer, ...) QUARNET_WRITER_##form(name, writer)
  // Built once, on first use. The keys are views of string literals, so they stay valid for the
  // whole run.
  static const std::unordered_map<std::string_view, Escritor> t = {QUARNET_BLOCKS(QUARNET_WRITER_ROW)};
#undef QUARNET_WRITER_ROW
#undef QUARNET_WRITER_writer
#undef QUARNET_WRITER_refused
#undef QUARNET_WRITER_native
  return t;
}

}  // namespace

// Gathers the node, timeframe constant, parameters and shift into a Bloco that lives for this one
// call, then lets the writer found by block name return the expression text.
std::string Emitter::composite(const Indicator& node, std::string_view sh) {
  Bloco b{*this, node, std::string(tf_constant(node.timeframe)), Params(node), std::string(sh)};
  const auto& t = escritores();
  const auto it = t.find(node.name);
  // A block with no writer is refused here, and as the refusal does not return, the iterator below
  // is valid.
  if (it == t.end()) b.recusar_bloco();
  return it->second(b);
}

}  // namespace quarnet::factory::codegen::mql5
