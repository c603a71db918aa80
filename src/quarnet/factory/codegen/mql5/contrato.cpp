#include "quarnet/factory/codegen/mql5/contrato.hpp"

#include <vector>

#include "quarnet/factory/codegen/mql5/emitter.hpp"
#include "quarnet/factory/codegen/mql5/textos.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::factory::codegen::mql5 {

std::string dbl_mql(const genome::Value& v) {
  std::string r = dbl(v);  // shortest round-trip text, refused when not finite
  std::size_t e = r.find('e');
  std::string mant = r.substr(0, e), exp = e == std::string::npos ? "" : r.substr(e);
  if (mant.find('.') == std::string::npos) mant += ".0";
  return mant + exp;
}

std::string moeda_minerada(std::optional<std::string_view> moeda) {
  std::string m = py::upper(py::strip(moeda.value_or("")));
  if (m.size() != 3) return "";
  for (char c : m)
    if (c < 'A' || c > 'Z') return "";
  return m;
}

namespace {

// "type     declaration   // comment": the type padded to nine columns, the declaration to 34.
std::string global_line(std::string_view type, std::string_view decl, std::string_view chave) {
  std::string out(type);
  out.resize(std::max<std::size_t>(out.size() + 1, 9), ' ');
  out += decl;
  out.resize(std::max<std::size_t>(out.size() + 1, 43), ' ');
  return out + comentario(chave);
}

}  // namespace

std::string bloco_da_especificacao(std::optional<double> tick_size, std::optional<double> point_value,
                                   std::string_view moeda, bool hedge, std::optional<double> vol_min,
                                   std::optional<double> vol_passo) {
  const bool spec = tick_size && point_value;
  const bool grade = vol_min && vol_passo;
  auto line = [](std::string_view prefix, std::string_view value, std::string_view chave) {
    return std::string(prefix) + std::string(value) + "   " + comentario(chave);
  };
  std::vector<std::string> lines = {
      comentario("mq5.corpo.spec_minerada"),
      line("#define QN_TICK_MINERADO   ", spec ? dbl_mql(*tick_size) : "g_tickSize", "mq5.corpo.spec_tick"),
      line("#define QN_PTVAL_MINERADO  ", spec ? dbl_mql(*point_value) : "(g_ptValPerLot/g_escalaMoeda)",
           "mq5.corpo.spec_ptval"),
      line("#define QN_SPEC_CONHECIDA  ", spec ? "true" : "false", "mq5.corpo.spec_conhecida"),
      line("#define QN_VOL_MIN_CORRETORA   ", grade ? dbl_mql(*vol_min) : "InpMinLot", "mq5.corpo.spec_vol_min"),
      line("#define QN_VOL_PASSO_CORRETORA ", grade ? dbl_mql(*vol_passo) : "InpLotStep", "mq5.corpo.spec_vol_passo"),
      line("#define QN_MOEDA_MINERADA  ", "\"" + std::string(moeda) + "\"", "mq5.corpo.spec_moeda"),
      line("#define QN_CONTA_HEDGE     ", hedge ? "true" : "false", "mq5.corpo.spec_hedge"),
  };
  return bloco_de_linhas(lines);
}

std::string globais_da_portabilidade(bool par) {
  std::vector<std::string> lines = {
      global_line("double", "g_escalaMoeda=1.0;", "mq5.corpo.g_escala"),
      global_line("double", "g_volMin=0.0,g_volStep=0.0,g_volMax=0.0;", "mq5.corpo.g_vol"),
      global_line("bool", "g_volIgual=true;", "mq5.corpo.g_voligual"),
      global_line("bool", "g_mesmoContrato=true;", "mq5.corpo.g_mesmocontrato"),
      global_line("bool", "g_contratoVisto=false;", "mq5.corpo.g_contratovisto"),
      global_line("int", "g_margem=0;", "mq5.corpo.g_margem"),
      global_line("string", "g_bloqueioMargem=\"\";", "mq5.corpo.g_bloqueiomargem"),
      global_line("int", "g_estadoConta=0;", "mq5.corpo.g_estadoconta"),
      global_line("string", "g_bloqueio=\"\";", "mq5.corpo.g_bloqueio"),
      global_line("datetime", "g_logBar[10];", "mq5.corpo.g_logbar"),
  };
  if (par) {
    lines.push_back(global_line("string", "g_par=\"\";", "mq5.corpo.g_par"));
    lines.push_back(global_line("int", "g_estadoPar=0;", "mq5.corpo.g_estadopar"));
    lines.push_back(global_line("string", "g_bloqueioPar=\"\";", "mq5.corpo.g_bloqueiopar"));
    lines.push_back(global_line("string", "g_candidatos=\"\";", "mq5.corpo.g_candidatos"));
    lines.push_back(global_line("datetime", "g_parTentado=0;", "mq5.corpo.g_partentado"));
  }
  return bloco_de_linhas(lines);
}

std::string funcoes_da_portabilidade(bool dinheiro, bool par) {
  std::vector<std::string> l;
  auto fn = [&](std::string_view chave, std::initializer_list<std::string> body) {
    l.push_back(comentario(chave));
    for (const auto& b : body) l.push_back(b);
  };
  fn("mq5.corpo.umavez", {"bool UmaVezPorBarra(int motivo)", "  {", "   datetime b=iTime(_Symbol,PERIOD_CURRENT,0);",
                          "   if(g_logBar[motivo]==b) return false;", "   g_logBar[motivo]=b;", "   return true;",
                          "  }"});
  fn("mq5.corpo.anota",
     {"bool Anota(bool ok,string op,int motivo)", "  {",
      "   if(!ok && UmaVezPorBarra(motivo)) " +
          print("mq5.log.falhou", {{"op", "op"}, {"rc", "trade.ResultRetcode()"},
                                   {"desc", "trade.ResultRetcodeDescription()"}}),
      "   if(!ok && motivo==3) g_refazer=true;", "   return ok;", "  }"});
  fn("mq5.corpo.lote_aceito",
     {"bool LoteAceito(double v)", "  {",
      "   if(v<=0.0 || (g_volMin>0.0 && v<g_volMin-1e-12) || (g_volMax>0.0 && v>g_volMax+1e-12)) return false;",
      "   if(g_volStep<=0.0) return true;", "   double k=v/g_volStep;", "   return MathAbs(k-MathRound(k))<1e-7;",
      "  }"});
  fn("mq5.corpo.nagrade",
     {"double NaGrade(double v)", "  {", "   double nv=v;",
      "   if(g_volStep>0.0) nv=NormalizeDouble(MathFloor(v/g_volStep+1e-9)*g_volStep,8);",
      "   if(g_volMax>0.0 && nv>g_volMax) nv=g_volMax;",
      "   if(nv<=0.0 || (g_volMin>0.0 && nv<g_volMin-1e-12)) return 0.0;", "   return nv;", "  }"});
  const std::string pulado_v =
      print("mq5.log.lote_pulado", {{"lote", "v"}, {"vmin", "g_volMin"}, {"vpasso", "g_volStep"}});
  const std::string pulado_alvo =
      print("mq5.log.lote_pulado", {{"lote", "alvo"}, {"vmin", "g_volMin"}, {"vpasso", "g_volStep"}});
  fn("mq5.corpo.normlot",
     {"double NormLot(double v)", "  {", "   if(LoteAceito(v)) return v;", "   double nv=g_volIgual ? 0.0 : NaGrade(v);",
      "   if(nv<=0.0)", "     {", "      if(UmaVezPorBarra(7)) " + pulado_v, "     }", "   else",
      "     {", "      if(UmaVezPorBarra(1)) " + print("mq5.log.lote_ajustado", {{"de", "v"}, {"para", "nv"}}),
      "     }", "   return nv;", "  }"});
  fn("mq5.corpo.lotefixo",
     {"double LoteFixo()", "  {", "   if(g_mesmoContrato || g_ptValPerLot<=0.0) return InpLots;",
      "   double alvo=InpLots*MathMin(1.0,(QN_PTVAL_MINERADO*g_escalaMoeda)/g_ptValPerLot);",
      "   double v=NaGrade(alvo);", "   if(v<=0.0 && UmaVezPorBarra(7)) " + pulado_alvo, "   return v;", "  }"});
  fn("mq5.corpo.stopcaro",
     {"void StopCaro(double custo)", "  {",
      "   if(UmaVezPorBarra(2)) " +
          print("mq5.log.stop_caro", {{"custo", "custo"}, {"teto", "InpMaxRiskMoney*g_escalaMoeda"}}),
      "  }"});
  if (dinheiro) {
    fn("mq5.corpo.ptvaldinheiro",
       {"double PtValDinheiro()", "  {",
        "   if(g_mesmoContrato) return g_ptValPerLot/g_escalaMoeda;", "   return QN_PTVAL_MINERADO;", "  }"});
    fn("mq5.corpo.lotdinheiro",
       {"double LotDinheiro()", "  {", "   if(g_mesmoContrato || g_ptValPerLot<=0.0) return InpLots;",
        "   double alvo=InpLots*(QN_PTVAL_MINERADO*g_escalaMoeda)/g_ptValPerLot;",
        "   if(InpMaxLot>0.0 && alvo>InpMaxLot) alvo=InpMaxLot;", "   double v=NaGrade(alvo);",
        "   if(v<=0.0 && UmaVezPorBarra(7)) " + pulado_alvo, "   return v;", "  }"});
    fn("mq5.corpo.dinheirocabe",
       {"bool DinheiroCabe(double lots)", "  {",
        "   double custo=InpSLval/(PtValDinheiro()*InpLots)*g_ptValPerLot*lots;",
        "   if(custo<=InpSLval*g_escalaMoeda*(1.0+1e-6)) return true;",
        "   if(UmaVezPorBarra(7)) " +
            print("mq5.log.dinheiro_excede", {{"custo", "custo"}, {"teto", "InpSLval*g_escalaMoeda"}}),
        "   return false;", "  }"});
  }
  // Account, contract and entry gates.
  fn("mq5.corpo.conta_disponivel",
     {"bool ContaDisponivel()", "  {", "   if(AccountInfoString(ACCOUNT_CURRENCY)==\"\") return false;",
      "   if(MQLInfoInteger(MQL_TESTER)!=0) return true;",
      "   return TerminalInfoInteger(TERMINAL_CONNECTED)!=0 && AccountInfoInteger(ACCOUNT_LOGIN)!=0;", "  }"});
  const std::string hedge_line =
      "   bool hedge=((ENUM_ACCOUNT_MARGIN_MODE)AccountInfoInteger(ACCOUNT_MARGIN_MODE)==ACCOUNT_MARGIN_MODE_RETAIL_HEDGING);";
  fn("mq5.corpo.conta",
     {"void ConfereConta(double tv)", "  {", "   g_volMin=SymbolInfoDouble(_Symbol,SYMBOL_VOLUME_MIN);",
      "   g_volStep=SymbolInfoDouble(_Symbol,SYMBOL_VOLUME_STEP);",
      "   g_volMax=SymbolInfoDouble(_Symbol,SYMBOL_VOLUME_MAX);", hedge_line,
      "   string modo=hedge ? \"hedge\" : \"netting\";", "   string modoExp=QN_CONTA_HEDGE ? \"hedge\" : \"netting\";",
      "   string moeda=AccountInfoString(ACCOUNT_CURRENCY);", "   StringToUpper(moeda);",
      "   string moedaMin=QN_MOEDA_MINERADA;",
      "   " + print("mq5.log.resumo_tick", {{"simbolo", "_Symbol"}, {"tick", "g_tickSize"},
                                           {"tick_min", "QN_TICK_MINERADO"}, {"valor", "tv"},
                                           {"valor_min", "QN_PTVAL_MINERADO*QN_TICK_MINERADO"}}),
      "   " + print("mq5.log.resumo_lote", {{"vmin", "g_volMin"}, {"vpasso", "g_volStep"}, {"vmax", "g_volMax"},
                                           {"mmin", "InpMinLot"}, {"mpasso", "InpLotStep"}, {"mmax", "InpMaxLot"}}),
      "   " + print("mq5.log.resumo_conta", {{"modo", "modo"}, {"modo_exp", "modoExp"}, {"moeda", "moeda"}}),
      "   if(!QN_SPEC_CONHECIDA) " + print("mq5.log.spec_desconhecida"), "   g_estadoConta=1;",
      "   if(moedaMin==\"\") " + print("mq5.log.moeda_desconhecida", {{"moeda", "moeda"}}),
      "   else if(moeda!=moedaMin)", "     {", "      if(moedaMin==\"USD\" && moeda==\"USC\")", "        {",
      "         g_escalaMoeda=100.0;", "         " + print("mq5.log.cent", {{"moeda", "moeda"}}), "        }",
      "      else", "        {", "         g_estadoConta=-1;",
      "         g_bloqueio=" + texto("mq5.log.bloqueio_moeda", {{"moeda", "moeda"}, {"moeda_min", "moedaMin"}}) + ";",
      "         Print(g_bloqueio);", "         return;", "        }", "     }",
      "   g_volIgual=(g_volStep==QN_VOL_PASSO_CORRETORA && g_volMin==QN_VOL_MIN_CORRETORA);",
      "   if(!g_volIgual) " + print("mq5.log.lote_difere"),
      "   if(g_tickSize!=QN_TICK_MINERADO) " + print("mq5.log.tick_difere", {{"tick_min", "QN_TICK_MINERADO"}}),
      "   if(g_ptValPerLot>0.0) ConfereContrato();", "  }"});
  const std::string lo = py::repr(FAIXA_DO_CONTRATO.first), hi = py::repr(FAIXA_DO_CONTRATO.second);
  std::vector<std::string> contrato = {
      "void ConfereContrato()", "  {", "   g_contratoVisto=true;",
      "   double razao=g_ptValPerLot/(QN_PTVAL_MINERADO*g_escalaMoeda);",
      "   g_mesmoContrato=(razao>=" + lo + " && razao<=" + hi + ");", "   if(g_mesmoContrato) return;"};
  if (dinheiro) {
    contrato.push_back("   " + print("mq5.log.contrato_dinheiro", {{"razao", "razao"}}));
  } else {
    contrato.push_back("   if(InpSizing==0) " + print("mq5.log.contrato_fixo", {{"razao", "razao"}}));
    contrato.push_back("   else " + print("mq5.log.contrato_risco", {{"razao", "razao"}}));
  }
  contrato.push_back("  }");
  l.push_back(comentario("mq5.corpo.conferecontrato"));
  l.insert(l.end(), contrato.begin(), contrato.end());
  fn("mq5.corpo.margemdaconta",
     {"int MargemDaConta()", "  {",
      "   if(MQLInfoInteger(MQL_TESTER)==0 && AccountInfoInteger(ACCOUNT_LOGIN)==0) return 0;", hedge_line,
      "   if(hedge==QN_CONTA_HEDGE) return 1;", "   string modo=hedge ? \"hedge\" : \"netting\";",
      "   string modoExp=QN_CONTA_HEDGE ? \"hedge\" : \"netting\";",
      "   g_bloqueioMargem=" + texto("mq5.log.bloqueio_margem", {{"modo", "modo"}, {"modo_exp", "modoExp"}}) + ";",
      "   return -1;", "  }"});
  fn("mq5.corpo.gestaoliberada",
     {"bool GestaoLiberada()", "  {", "   if(g_margem<=0) g_margem=MargemDaConta();", "   if(g_margem>0) return true;",
      "   if(UmaVezPorBarra(4))", "     {", "      if(g_margem<0) Print(g_bloqueioMargem);",
      "      else " + print("mq5.log.aguardando_conta"), "     }", "   return false;", "  }"});
  fn("mq5.corpo.precisadovalor",
     {"bool PrecisaDoValor()", "  {",
      dinheiro ? "   return true;" : "   return InpSizing!=0 || InpMaxRiskMoney>0.0 || QN_SPEC_CONHECIDA;", "  }"});
  fn("mq5.corpo.espera", {"bool Espera()", "  {", "   g_lastBar=0;", "   return false;", "  }"});
  std::vector<std::string> entrada = {
      "bool EntradaLiberada()", "  {", "   if(g_ptValPerLot<=0.0)", "     {",
      "      g_tickSize=SymbolInfoDouble(_Symbol,SYMBOL_TRADE_TICK_SIZE);",
      "      double tv=SymbolInfoDouble(_Symbol,SYMBOL_TRADE_TICK_VALUE);",
      "      g_ptValPerLot=(g_tickSize>0.0) ? tv/g_tickSize : 0.0;", "      if(g_ptValPerLot<=0.0 && PrecisaDoValor())",
      "        {", "         if(UmaVezPorBarra(6)) " + print("mq5.log.tick_invalido"), "         return Espera();",
      "        }", "     }",
      "   if(g_estadoConta==0 && ContaDisponivel()) ConfereConta(SymbolInfoDouble(_Symbol,SYMBOL_TRADE_TICK_VALUE));",
      "   if(g_estadoConta==0)", "     {", "      if(UmaVezPorBarra(4)) " + print("mq5.log.aguardando_conta"),
      "      return Espera();", "     }", "   if(g_estadoConta<0)", "     {",
      "      if(UmaVezPorBarra(4)) Print(g_bloqueio);", "      return false;", "     }",
      "   if(!g_contratoVisto && g_ptValPerLot>0.0) ConfereContrato();"};
  if (par) entrada.push_back("   if(!ParLiberado()) return (g_estadoPar==0) ? Espera() : false;");
  entrada.insert(entrada.end(), {"   if(g_fusoBloqueia)   " + comentario("mq5.corpo.fuso_entrada"), "     {",
                                 "      if(UmaVezPorBarra(8)) Print(g_fusoAviso);", "      return false;", "     }",
                                 "   return true;", "  }"});
  l.push_back(comentario("mq5.corpo.entradaliberada"));
  l.insert(l.end(), entrada.begin(), entrada.end());
  return bloco_de_linhas(l);
}

}  // namespace quarnet::factory::codegen::mql5
