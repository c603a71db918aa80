// The composite blocks: blocks without a faithful terminal built-in, written as calls of helper
// functions that the expert advisor carries (fragments.cpp), or as inline price expressions.
#include <string>

#include "quarnet/factory/codegen/mql5/emitter.hpp"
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

  Number raw(std::size_t i) const { return i < node_.params.size() ? node_.params[i] : Number(0); }
  // Unconverted: the number as given (integer or real).
  Value unconv(std::size_t i, Value def) const {
    Number v = raw(i);
    return v == Number(0) ? def : Value(v);
  }
  // Truncated toward zero.
  int64_t integer(std::size_t i, int64_t def) const {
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

std::string candle(std::string_view name, std::string_view tf, std::string_view sh) {
  auto price = [&](std::string_view fn, std::string_view s) {
    return std::string(fn) + "(_Symbol," + std::string(tf) + "," + std::string(s) + ")";
  };
  std::string prev = std::string(sh) + "+1";
  const std::string o = price("iOpen", sh), h = price("iHigh", sh), l = price("iLow", sh), c = price("iClose", sh);
  const std::string po = price("iOpen", prev), pc = price("iClose", prev);
  const std::string body = "MathAbs(" + c + "-" + o + ")";
  const std::string rng = "MathMax(" + h + "-" + l + ",1e-12)";
  const std::string up = "(" + h + "-MathMax(" + o + "," + c + "))";
  const std::string lo = "(MathMin(" + o + "," + c + ")-" + l + ")";
  const std::string pmid = "((" + po + "+" + pc + ")/2.0)";
  std::string k;
  if (name == "DOJI") k = "(" + body + "<=0.1*" + rng + ")";
  else if (name == "HAMMER") k = "(" + lo + ">=2.0*" + body + " && " + up + "<=" + body + " && " + body + ">0)";
  else if (name == "SHOOTINGSTAR") k = "(" + up + ">=2.0*" + body + " && " + lo + "<=" + body + " && " + body + ">0)";
  else if (name == "ENGULFBULL") k = "(" + c + ">" + o + " && " + pc + "<" + po + " && " + c + ">=" + po + " && " + o + "<=" + pc + ")";
  else if (name == "ENGULFBEAR") k = "(" + c + "<" + o + " && " + pc + ">" + po + " && " + c + "<=" + po + " && " + o + ">=" + pc + ")";
  else if (name == "DARKCLOUD")
    k = "(" + pc + ">" + po + " && " + c + "<" + o + " && " + o + ">" + pc + " && " + c + "<" + pmid + " && " + c + ">" + po + ")";
  else  // PIERCING
    k = "(" + pc + "<" + po + " && " + c + ">" + o + " && " + o + "<" + pc + " && " + c + ">" + pmid + " && " + c + "<" + po + ")";
  return "(" + k + " ? 1.0 : 0.0)";
}

}  // namespace

std::string Emitter::composite(const Indicator& node, std::string_view sh) {
  const std::string tf(tf_constant(node.timeframe));
  const Params p(node);
  const std::string& name = node.name;
  const std::string s(sh);
  auto refuse_block = [&]() { recusar("erro.export.composto_sem_emissor", {{"bloco", name}}); };
  auto buf0 = [&](const std::string& h) { return "Buf(" + h + ",0," + s + ")"; };

  if (name == "SWING") {
    std::string k = n(p.unconv(0, 3));
    const std::string& o = node.output;
    if (o != "high" && o != "low" && o != "prev_high" && o != "prev_low")
      recusar("erro.export.swing_output", {{"saida", o}});
    bool topo = o == "high" || o == "prev_high";
    return call("SwingPivot", {tf, k, s, topo ? "true" : "false", o.starts_with("prev_") ? "1" : "0"});
  }
  if (name == "BREAKCLOSE" || name == "FALSEBREAK" || name == "RECLAIM" || name == "RETEST") {
    std::string k = n(p.unconv(0, 3)), j = n(p.unconv(1, 3));
    std::string_view cima = side(node);
    if (name == "BREAKCLOSE") return call("BreakClose", {tf, k, s, cima, cima});
    if (name == "FALSEBREAK") return call("FalseBreak", {tf, k, j, s, cima, cima});
    if (name == "RECLAIM") return call("Reclaim", {tf, k, j, s, cima});
    return call("Retest", {tf, k, j, s, cima});
  }
  if (name == "ESTADO") return call("Estado", {tf, n(p.unconv(0, 3)), s});
  if (name == "RANGE") {
    std::string nn = num(p.integer(0, 20));
    std::string h = atr_handle(node.timeframe, 14);
    return call("RangeAmp", {tf, nn, s, buf0(h)});
  }
  if (name == "INSIDEBAR") return call("InsideCount", {tf, num(p.integer(0, 8)), s});
  if (name == "ABSORCAO")
    return call("AbsorbCount", {tf, num(p.integer(0, 20)), num(p.integer(1, 8)), s,
                                node.source == "low" ? "true" : "false"});
  if (name == "SESSAO") {
    // Hours may be 0: only a missing parameter takes the default session 2 to 10.
    int64_t ini = node.params.empty() ? 2 : Params::to_int(node.params[0]);
    int64_t fim = node.params.size() < 2 ? 10 : Params::to_int(node.params[1]);
    return call("SessionExt", {tf, num(ini), num(fim), s, node.output == "low" ? "false" : "true"});
  }
  if (name == "NECKLINE") return call("Neckline", {tf, n(p.unconv(0, 3)), s, side(node)});
  if (name == "SWEEP") return call("Sweep", {tf, n(p.unconv(0, 3)), s, side(node)});
  if (name == "IGUAIS" || name == "BOS" || name == "CHOCH") {
    std::string k = n(p.unconv(0, 3));
    std::string_view lado = side(node);
    if (name == "BOS") return call("Bos", {tf, k, s, lado});
    if (name == "CHOCH") return call("Choch", {tf, k, num(p.integer(1, 8)), s, lado});
    std::string tol = n(p.real(1, 0.25));
    std::string h = atr_handle(node.timeframe, 14);
    return call("Iguais", {tf, k, s, lado, tol, buf0(h)});
  }
  if (name == "DISTATR") {
    std::string k = n(p.unconv(0, 3));
    std::string h = atr_handle(node.timeframe, p.unconv(1, 14));
    return call("DistAtr", {"iClose(_Symbol," + tf + "," + s + ")", call("SwingPivot", {tf, k, s, side(node), "0"}),
                            buf0(h)});
  }
  if (name == "VORTEX") {
    bool mais = node.output == "plus" || node.output == "value";
    return call("Vortex", {tf, n(p.unconv(0, 14)), s, mais ? "true" : "false"});
  }
  if (name == "HMA") {
    std::string nn = num(p.integer(0, 20));
    return call("HmaQN", {tf, num(fonte(node)), nn, s});
  }
  if (name == "AROON") {
    std::string_view modo;
    if (node.output == "up") modo = "0";
    else if (node.output == "down") modo = "1";
    else if (node.output == "osc") modo = "2";
    else refuse_block();
    return call("Aroon", {tf, num(p.integer(0, 14)), s, modo});
  }
  if (name == "VOLREGIME") {
    int64_t per = p.integer(0, 14), lb = p.integer(1, 100);
    std::string h = atr_handle(node.timeframe, per);
    return call("VolRegime", {tf, h, num(lb), s});
  }
  if (name == "ULTOSC")
    return call("UltOsc", {tf, num(p.integer(0, 7)), num(p.integer(1, 14)), num(p.integer(2, 28)), s});
  if (name == "DPO") {
    int64_t nn = p.integer(0, 20);
    std::string sma = ma_handle(node.timeframe, nn, "MODE_SMA");
    int64_t d = py::floordiv(nn, int64_t{2}) + 1;
    return "(iClose(_Symbol," + tf + "," + s + "+" + num(d) + ")-" + buf0(sma) + ")";
  }
  if (name == "PPO") {
    int64_t f = p.integer(0, 12), sl = p.integer(1, 26), g = p.integer(2, 9);
    std::string hf = ma_handle(node.timeframe, f, "MODE_EMA");
    std::string hs = ma_handle(node.timeframe, sl, "MODE_EMA");
    std::string ppo = call("PpoQN", {hf, hs, s});
    std::string sig = call("PpoSig", {hf, hs, tf, num(g), s});
    const std::string& o = node.output;
    if (o == "ppo" || o == "value") return ppo;
    if (o == "signal") return sig;
    if (o == "hist") return "(" + ppo + "-" + sig + ")";
    refuse_block();
  }
  if (name == "SUPERTREND") {
    int64_t nn = p.integer(0, 10);
    double mult = p.real(1, 3.0);
    std::string h = atr_handle(node.timeframe, nn);
    std::string_view saida;
    if (node.output == "value") saida = "0";
    else if (node.output == "dir") saida = "1";
    else refuse_block();
    return call("SuperT", {tf, h, num(nn), n(mult), s, saida});
  }
  if (name == "HEIKEN") {
    std::string_view saida;
    if (node.output == "ha_open") saida = "0";
    else if (node.output == "ha_close") saida = "1";
    else if (node.output == "ha_high") saida = "2";
    else if (node.output == "ha_low") saida = "3";
    else refuse_block();
    return call("Heiken", {tf, s, saida});
  }
  if (name == "HURST") {
    int64_t nn = p.integer(0, 100);
    return call("Hurst", {tf, num(fonte(node)), num(nn), s});
  }
  if (name == "CRSI") {
    int64_t rp = p.integer(0, 3), sp = p.integer(1, 2), kp = p.integer(2, 100);
    return call("Crsi", {tf, num(fonte(node)), num(rp), num(sp), num(kp), s});
  }
  if (name == "CMF") return call("Cmf", {tf, num(p.integer(0, 20)), s});
  if (name == "VWAP") return call("Vwap", {tf, num(p.integer(0, 20)), s});
  if (name == "ROC") {
    std::string nn = n(Value(p.raw(0)));
    return call("RocQN", {tf, nn, s});
  }
  if (name == "MOM") {
    std::string nn = n(Value(p.raw(0)));
    std::string src = node.source == "open"   ? "iOpen"
                      : node.source == "high" ? "iHigh"
                      : node.source == "low"  ? "iLow"
                                              : "iClose";
    return "(" + src + "(_Symbol," + tf + "," + s + ") - " + src + "(_Symbol," + tf + "," + s + "+" + nn + "))";
  }
  if (name == "VOLHOUR") return call("VolHour", {n(p.unconv(0, 120)), s});
  // STOCH_K is the same %K as STOCH (one kernel in the engine), so it is written as the same call.
  if (name == "STOCH" || name == "STOCH_K") return call("StochK", {tf, num(Params::to_int(p.raw(0))), s});
  if (name == "RVI") return call("RviQN", {tf, num(Params::to_int(p.raw(0))), s});
  if (name == "FORCE") return call("ForceQN", {tf, num(Params::to_int(p.raw(0))), s});
  if (name == "OSMA") {
    // Default first, then the integer: a period of 0.5 is kept and truncated to 0.
    auto pick = [&](std::size_t i, int64_t def) {
      Number v = p.raw(i);
      return v == Number(0) ? def : Params::to_int(v);
    };
    int64_t f = pick(0, 12), sl = pick(1, 26), g = pick(2, 9);
    std::string h = macd_handle(node.timeframe, f, sl, g);
    return "QnSub(" + buf0(h) + "," + call("MacdSig", {h, tf, num(g), s}) + ")";
  }
  if (name == "FRACTALS") {
    std::string c2 = s + "+2";
    bool up = node.output == "up";
    std::string fn = up ? "iHigh" : "iLow";
    std::string op = up ? ">" : "<";
    std::string ctr = fn + "(_Symbol," + tf + "," + c2 + ")";
    std::string body;
    for (int k : {0, 1, 3, 4}) {
      if (!body.empty()) body += " && ";
      body += ctr + " " + op + " " + fn + "(_Symbol," + tf + "," + (k == 0 ? s : s + "+" + std::to_string(k)) + ")";
    }
    return "((" + body + ") ? 1.0 : 0.0)";
  }
  if (name == "STOCHRSI") {
    int64_t rp = p.integer(0, 14), sp = p.integer(1, 14), sm = p.integer(2, 3);
    std::string h = rsi_handle(node.timeframe, rp);
    return call("StochRSI", {h, num(sp), num(sm), s});
  }
  if (name == "SESSION") {
    const std::string& o = node.output;
    std::string_view fn;
    if (o == "high") fn = "SessHigh";
    else if (o == "low") fn = "SessLow";
    else if (o == "open") fn = "SessOpen";
    else if (o == "close") fn = "SessClose";
    else recusar("erro.export.session_output", {{"saida", o}});
    return call(fn, {s});
  }
  if (name == "DONCHIAN" || name == "PCHANNEL") {
    std::string nn = n(Value(p.raw(0)));
    std::string off = name == "PCHANNEL" ? s + "+1" : s;
    std::string hi = "iHigh(_Symbol," + tf + ",iHighest(_Symbol," + tf + ",MODE_HIGH," + nn + "," + off + "))";
    std::string lo = "iLow(_Symbol," + tf + ",iLowest(_Symbol," + tf + ",MODE_LOW," + nn + "," + off + "))";
    if (node.output == "upper") return hi;
    if (node.output == "lower") return lo;
    return "((" + hi + "+" + lo + ")/2.0)";
  }
  if (name == "KELTNER") {
    std::string hm = ma_handle(node.timeframe, Value(p.raw(0)), "MODE_EMA");
    std::string mult = n(Value(p.raw(1)));
    std::string ha = atr_handle(node.timeframe, p.unconv(2, 10));
    std::string mid = buf0(hm), atr = buf0(ha);
    if (node.output == "upper") return "QnAdd(" + mid + ",QnMul(" + mult + "," + atr + "))";
    if (node.output == "lower") return "QnSub(" + mid + ",QnMul(" + mult + "," + atr + "))";
    return mid;
  }
  if (name == "RATIO") return call("PeerRatio", {s});
  if (name == "RS") return call("PeerRS", {num(p.integer(0, 20)), s});
  for (auto c : CANDLES)
    if (c == name) return candle(name, tf, s);
  refuse_block();
  return {};
}

}  // namespace quarnet::factory::codegen::mql5
