#include "quarnet/factory/codegen/mql5/be_r.hpp"

#include <stdexcept>
#include <vector>

#include "quarnet/factory/codegen/mql5/emitter.hpp"
#include "quarnet/factory/codegen/mql5/textos.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::factory::codegen::mql5 {

namespace {

std::vector<std::string> split_lines(std::string_view s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    std::size_t nl = s.find('\n', pos);
    out.emplace_back(s.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

std::string_view lstrip(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

}  // namespace

std::string be_modo_r(std::string_view ea, const genome::Genome& g) {
  const genome::Value ativ = g.be_ativ.as_double() > 0 ? g.be_ativ : genome::Value(1.0);
  std::vector<std::string> lines = split_lines(ea);
  auto acha = [&](std::string_view prefix, std::size_t desde = 0) {
    for (std::size_t i = desde; i < lines.size(); ++i)
      if (lstrip(lines[i]).starts_with(prefix)) return i;
    throw py::ValueError(std::string(prefix));
  };
  std::size_t i = acha("input double InpBEbufxATR");
  lines[i] = "input double InpBEbufxR       = " + n(g.be_buf) +
             ";         // break-even: folga em R (fracao do stop inicial)";
  std::size_t j = acha("input double InpBEActivxATR");
  lines[j] = "input double InpBEActivxR     = " + n(ativ) +
             ";       // break-even arma quando o preco anda isso x o stop inicial";
  lines.insert(lines.begin() + static_cast<long>(j) + 1,
               std::string("input int    InpBEDegrau      = ") + (g.be_degrau.truthy() ? "1" : "0") +
                   ";         // 1 = o BE sobe um degrau a cada InpBEActivxR x stop a mais");
  std::size_t k = acha("int      g_beDone");
  lines.insert(lines.begin() + static_cast<long>(k) + 1,
               {"double   g_risco      = 0.0;   // distancia INICIAL do stop (o 1R)",
                "int      g_beK        = 0;     // degraus de break-even ja aplicados"});
  std::size_t m = acha("g_posTicket=tk; g_pendTicket=0; g_beDone=0;");
  lines[m] += " g_beK=0;";
  std::size_t p = acha("PositionSelectByTicket(tk);", m);
  std::string_view lead(lines[p].data(), lines[p].size() - lstrip(lines[p]).size());
  lines.insert(lines.begin() + static_cast<long>(p) + 1,
               std::string(lead) + "g_risco=MathAbs(PositionGetDouble(POSITION_PRICE_OPEN)-PositionGetDouble(POSITION_SL));");
  std::size_t a = acha("if(InpBEbufxATR>=0.0 && g_beDone==0");
  std::size_t b = acha("{ curSL=be; g_beDone=1; }", a) + 1;
  if (b >= lines.size() || py::strip(lines[b]) != "}")
    throw std::logic_error(b < lines.size() ? lines[b] : std::string());
  const std::vector<std::string> bloco = {
      "   static bool beZeroAvisado=false;",
      "   if(InpBEActivxR<=0.0 && InpBEbufxR>=0.0 && g_risco>0.0 && !beZeroAvisado) { beZeroAvisado=true; " +
          print("mq5.log.be_r_zero") + " }",
      "   // break-even em R: arma quando o preco anda InpBEActivxR x o stop inicial;",
      "   // com degraus, sobe mais InpBEActivxR x o stop a cada InpBEActivxR x o stop andado a mais",
      "   if(InpBEbufxR>=0.0 && g_risco>0.0 && InpBEActivxR>0.0)",
      "     {",
      "      int k=(int)MathFloor(move/(InpBEActivxR*g_risco));",
      "      if(InpBEDegrau==0 && k>1) k=1;",
      "      if(k>=1 && k>g_beK)",
      "        {",
      "         double be=entry+side*(InpBEbufxR+(k-1)*InpBEActivxR)*g_risco;",
      "         if((side==1) ? (be>curSL) : (curSL==0.0 || be<curSL))",
      "            if(side*(iClose(_Symbol,PERIOD_CURRENT,SHIFT)-be)>0",
      "               && PodeMover(side,be,curSL,curTP) && Anota(trade.PositionModify(tk,PrecoNaGrade(be),curTP),\"PositionModify\",3))",
      "              { curSL=be; g_beK=k; g_beDone=1; }",
      "        }",
      "     }",
  };
  lines.erase(lines.begin() + static_cast<long>(a) - 1, lines.begin() + static_cast<long>(b) + 1);
  lines.insert(lines.begin() + static_cast<long>(a) - 1, bloco.begin(), bloco.end());
  std::string out;
  for (std::size_t q = 0; q < lines.size(); ++q) {
    if (q) out += '\n';
    out += lines[q];
  }
  return out;
}

}  // namespace quarnet::factory::codegen::mql5
