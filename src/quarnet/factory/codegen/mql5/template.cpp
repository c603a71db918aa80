#include "quarnet/factory/codegen/mql5/template.hpp"

#include <stdexcept>

#include "quarnet/factory/codegen/mql5/textos.hpp"

namespace quarnet::factory::codegen::mql5 {

// Signals and market readings use the closed bar (SHIFT); execution rules (Friday, session,
// orders) the bar that has just opened. Bar counts since an entry or a pending order go by the
// remembered open time (iBarShift), which keeps counting past the chart's bar limit.
const std::string_view TEMPLATE = R"(//+------------------------------------------------------------------+
//| {name}.mq5 — {gerado_por}
//|
//| {origem_note}
//|
{rule_bloco}
//|
//| {platform_note}
//|
{paridade_note}
{volume_note}{fuso_note}//+------------------------------------------------------------------+
#property version   "1.00"
#include <Trade\Trade.mqh>
{ideia_base_block}
input double InpLots           = {lots};
input long   InpMagic          = {magic};
{peer_input}
input double InpSLval          = {sl_val};   {sl_comment}
input double InpTPval          = {tp_val};   {tp_comment}
input int    InpMaxBars        = {max_bars};   {c_saida_tempo}
input int    InpATRPeriod      = 14;
{c_sec_entrada}
input int    InpEntryOrder     = {entry_order_i};   {c_entry_order}
input double InpEntryDistxATR  = {entry_dist};   {c_entry_dist}
input int    InpEntryExpiry    = {entry_expiry};   {c_entry_expiry}
{c_sec_saidas}
input double InpTrailxATR      = {trail_atr};   {c_trail}
input double InpTrailActivxATR = {trail_activ};   {c_trail_activ}
input double InpBEbufxATR      = {be_buf};   {c_be_buf}
input double InpBEActivxATR    = {be_activ};   {c_be_activ}
{c_sec_lote}
input int    InpSizing         = {sizing_i};   {c_sizing}
input double InpCapital        = {capital};   {c_capital}
input double InpRiskPct        = {risk_pct};   {c_risk_pct}
input double InpRiskMoney      = {risk_money};   {c_risk_money}
input double InpMinLot         = {min_lot};   {c_min_lot}
input double InpFloorLot       = {floor_lot};   {c_floor_lot}
input double InpMaxLot         = {max_lot};
input double InpLotStep        = {lot_step};
{c_sec_guardas}
input double InpMinStopPts     = {min_stop_pts};   {c_min_stop_pts}
input double InpMaxRiskMoney   = {max_risk_money};   {c_max_risk_money}
input int    InpMaxHoldDays    = {max_hold_days};   {c_max_hold_days}
input int    InpFriNoEntryHour = {fri_noentry_hour};   {c_fri_noentry}
{fuso_input}{extra_inputs}

{spec_block}CTrade   trade;
int      h_atr         = INVALID_HANDLE;
{handle_decls}
datetime g_lastBar     = 0;
datetime g_entryTime   = 0;
int      g_entryDay    = 0;      {c_g_entryday}
ulong    g_posTicket   = 0;      {c_g_posticket}
ulong    g_pendTicket  = 0;      {c_g_pendticket}
datetime g_pendTime    = 0;      {c_g_pendbar}
bool     g_refazer     = false;
double   g_best        = 0.0;    {c_g_best}
int      g_beDone      = 0;      {c_g_bedone}
double   g_tickSize    = 0.0;    {c_g_ticksize}
double   g_ptValPerLot = 0.0;    {c_g_ptval}
{globais_portaveis}
#define SHIFT 1   {c_shift}

double Buf(int h,int b,int sh)
  {
   if(h==INVALID_HANDLE || sh<0) return EMPTY_VALUE;
   double v[];
   if(CopyBuffer(h,b,sh,1,v)<1) return EMPTY_VALUE;
   return v[0];
  }
{c_lotfor}
double LotFor(double riskPrice)
  {
   if(InpSizing==0) return LoteFixo();
   double amt=((InpSizing==1) ? InpCapital*InpRiskPct/100.0 : InpRiskMoney)*g_escalaMoeda;
   if(riskPrice<=0.0 || g_ptValPerLot<=0.0) return InpLots;
   double raw=amt/(riskPrice*g_ptValPerLot);
   double steps=(InpLotStep>0.0) ? MathFloor(raw/InpLotStep) : 0.0;
   {c_piso_efetivo}
   double piso=MathMax(InpMinLot,InpFloorLot);
   double lot=MathMax(piso,NormalizeDouble(steps*InpLotStep,4));
   return MathMin(lot,InpMaxLot);
  }
int TimeHour(int sh)
  {
   MqlDateTime d;
   TimeToStruct(HoraDaMineracao(iTime(_Symbol,PERIOD_CURRENT,sh)),d);
   return d.hour;
  }
int TimeMinute(int sh)
  {
   MqlDateTime d;
   TimeToStruct(HoraDaMineracao(iTime(_Symbol,PERIOD_CURRENT,sh)),d);
   return d.min;
  }
int TimeDow(int sh)
  {
   MqlDateTime d;
   TimeToStruct(HoraDaMineracao(iTime(_Symbol,PERIOD_CURRENT,sh)),d);
   return (d.day_of_week+6)%7;
  }
int TimeDom(int sh)
  {
   MqlDateTime d;
   TimeToStruct(HoraDaMineracao(iTime(_Symbol,PERIOD_CURRENT,sh)),d);
   return d.day;
  }
int TimeMonth(int sh)
  {
   MqlDateTime d;
   TimeToStruct(HoraDaMineracao(iTime(_Symbol,PERIOD_CURRENT,sh)),d);
   return d.mon;
  }
double VolHour(int win,int sh)
  {
   MqlDateTime d0;
   TimeToStruct(iTime(_Symbol,PERIOD_CURRENT,sh),d0);
   int tot=Bars(_Symbol,PERIOD_CURRENT);
   double soma=0.0;
   int cnt=0;
   for(int i=sh+1;i<tot && cnt<win;i++)
     {
      MqlDateTime d;
      TimeToStruct(iTime(_Symbol,PERIOD_CURRENT,i),d);
      if(d.hour!=d0.hour || d.min!=d0.min) continue;
      soma+=iHigh(_Symbol,PERIOD_CURRENT,i)-iLow(_Symbol,PERIOD_CURRENT,i);
      cnt++;
     }
   if(cnt<10 || soma<=0.0) return EMPTY_VALUE;
   double base=soma/cnt;
   return (iHigh(_Symbol,PERIOD_CURRENT,sh)-iLow(_Symbol,PERIOD_CURRENT,sh))/base;
  }
{sess_ohlc_fn}{stochrsi_fn}{parity_fns}{session_fn}{portavel_fns}{corretora_fns}
int OnInit()
  {
   trade.SetExpertMagicNumber(InpMagic);
   trade.SetTypeFillingBySymbol(_Symbol);
   h_atr=iATR(_Symbol,PERIOD_CURRENT,InpATRPeriod);
   g_tickSize=SymbolInfoDouble(_Symbol,SYMBOL_TRADE_TICK_SIZE);
   double tv=SymbolInfoDouble(_Symbol,SYMBOL_TRADE_TICK_VALUE);
   g_ptValPerLot=(g_tickSize>0.0) ? tv/g_tickSize : 0.0;
   if(g_ptValPerLot>0.0 && ContaDisponivel()) ConfereConta(tv);   {c_conta_init}
{peer_init}{handle_init}
{handle_check}
   return INIT_SUCCEEDED;
  }
void OnDeinit(const int reason)
  {
{handle_release}
  }
bool LongSignal()
  {
   return {long_expr};
  }
bool ShortSignal()
  {
   return {short_expr};
  }
{c_exit_sinal}
bool ExitLong()
  {
   return {exit_long_expr};
  }
bool ExitShort()
  {
   return {exit_short_expr};
  }
ulong PosTicket()   {c_posticket_fn}
  {
   for(int i=PositionsTotal()-1;i>=0;i--)
     {
      if(PositionGetSymbol(i)==_Symbol{magic_filter})
         return (ulong)PositionGetInteger(POSITION_TICKET);
     }
   return 0;
  }
bool HasPosition()
  {
   return PosTicket()!=0;
  }
{c_managepos}
void ManagePos(ulong tk)
  {
   if(!PositionSelectByTicket(tk)) return;
   int side=(PositionGetInteger(POSITION_TYPE)==POSITION_TYPE_BUY) ? 1 : -1;
   if((side==1 && ExitLong()) || (side==-1 && ExitShort()))   {c_saida_estrutural}
     {
      Anota(trade.PositionClose(tk),"PositionClose",3);
      return;
     }
   double entry=PositionGetDouble(POSITION_PRICE_OPEN);
   double curSL=PositionGetDouble(POSITION_SL);
   double curTP=PositionGetDouble(POSITION_TP);
   double atr=Buf(h_atr,0,SHIFT);
   if(atr==EMPTY_VALUE || atr<=0.0) return;
   double hi=iHigh(_Symbol,PERIOD_CURRENT,SHIFT);
   double lo=iLow(_Symbol,PERIOD_CURRENT,SHIFT);
   double move=(side==1) ? hi-entry : entry-lo;
   {c_be_uma_vez}
   if(InpBEbufxATR>=0.0 && g_beDone==0 && move>=InpBEActivxATR*atr)
     {
      double be=entry+side*InpBEbufxATR*atr;
      {c_be_valido}
      bool frente=(side==1) ? (be>curSL) : (curSL==0.0 || be<curSL);
      if(frente && side*(iClose(_Symbol,PERIOD_CURRENT,SHIFT)-be)>0 && PodeMover(side,be,curSL,curTP)
         && Anota(trade.PositionModify(tk,PrecoNaGrade(be),curTP),"PositionModify",3))
         { curSL=be; g_beDone=1; }
     }
   {c_trail_segue}
   if(InpTrailxATR>0.0 && move>=InpTrailActivxATR*atr)
     {
      g_best=(side==1) ? MathMax(g_best,hi) : MathMin(g_best,lo);
      double nsl=g_best-side*InpTrailxATR*atr;
      bool frente=(side==1) ? (nsl>curSL) : (curSL==0.0 || nsl<curSL);   {c_stop_valido}
      if(frente && side*(iClose(_Symbol,PERIOD_CURRENT,SHIFT)-nsl)>0 && PodeMover(side,nsl,curSL,curTP))
         Anota(trade.PositionModify(tk,PrecoNaGrade(nsl),curTP),"PositionModify",3);
     }
  }
void OnTick()
  {
   if(!GestaoLiberada()) return;   {c_gestao_liberada}
{par_pendente}{fuso_tick}   datetime b0=iTime(_Symbol,PERIOD_CURRENT,0);
   if(b0==g_lastBar && !g_refazer) return;   {c_barra_nova}
   bool nova=(b0!=g_lastBar);
   g_lastBar=b0;
   g_refazer=false;
   ulong tk=PosTicket();
   if(tk!=0)
     {
      if(tk!=g_posTicket)   {c_posicao_nova}
        {
         g_posTicket=tk; g_pendTicket=0; g_beDone=0;
         g_entryTime=iTime(_Symbol,PERIOD_CURRENT,SHIFT);
{fuso_entrada}         g_entryDay=(int)((iTime(_Symbol,PERIOD_CURRENT,SHIFT)+g_entryDesloc)/86400);   {c_entrada_barra_anterior}
         PositionSelectByTicket(tk);
         g_best=(PositionGetInteger(POSITION_TYPE)==POSITION_TYPE_BUY) ? iHigh(_Symbol,PERIOD_CURRENT,SHIFT) : iLow(_Symbol,PERIOD_CURRENT,SHIFT);
        }
{friday_close_block}
      if(InpMaxHoldDays>0 && (int)((b0+g_entryDesloc)/86400)-g_entryDay>=InpMaxHoldDays)   {c_teto_dias}
        {
         for(int i=PositionsTotal()-1;i>=0;i--)
           {
            if(PositionGetSymbol(i)==_Symbol{magic_filter})
               Anota(trade.PositionClose((ulong)PositionGetInteger(POSITION_TICKET)),"PositionClose",3);
           }
         return;
        }
{maxbars_close}
      ManagePos(tk);
      return;
     }
   g_posTicket=0;
   {c_pendente_viva}
   if(g_pendTicket!=0)
     {
      if(OrderSelect(g_pendTicket))
        {
         if(InpEntryExpiry>0 && iBarShift(_Symbol,PERIOD_CURRENT,g_pendTime)>=InpEntryExpiry)   {c_pendente_espera}
           {
            if(Anota(trade.OrderDelete(g_pendTicket),"OrderDelete",3) || !OrderSelect(g_pendTicket))
               g_pendTicket=0;
           }
         return;
        }
      g_pendTicket=0;   {c_pendente_sumiu}
     }
   if(!nova) return;
   if(!EntradaLiberada()) return;   {c_entrada_liberada}
   if(TimeDow(0)==4 && TimeHour(0)>=InpFriNoEntryHour) return;   {c_sexta_sem_entrada}
{session_gate}   bool wantLong=LongSignal();
   bool wantShort=ShortSignal();
   if(!wantLong && !wantShort) return;
   double atr=Buf(h_atr,0,SHIFT);
   if(atr==EMPTY_VALUE || atr<=0.0) return;
   int side=wantLong ? 1 : -1;   {c_empate}
   if(InpEntryOrder==0)   {c_sec_mercado}
     {
      double px=(side==1) ? SymbolInfoDouble(_Symbol,SYMBOL_ASK) : SymbolInfoDouble(_Symbol,SYMBOL_BID);
      double p=px;
      double risk={sl_risk_expr};   {c_dist_stop}
      if(InpMinStopPts>0.0) risk=MathMax(risk,InpMinStopPts*QN_TICK_MINERADO);
      double tpd={tp_dist_expr};   {c_dist_alvo}
      double sl=p-side*risk;
      double tp=p+side*tpd;
      AjustaOrdem(side,p,sl,tp);
      double lots=NormLot({lot_expr});
      if(lots<=0.0) return;   {c_lote_pulado}
{guarda_dinheiro}      if(InpMaxRiskMoney>0.0 && risk*g_ptValPerLot*lots>InpMaxRiskMoney*g_escalaMoeda)   {c_stop_caro}
        {
         StopCaro(risk*g_ptValPerLot*lots);
         return;
        }
      if(side==1) Anota(trade.Buy(lots,_Symbol,px,sl,tp),"Buy",0);
      else Anota(trade.Sell(lots,_Symbol,px,sl,tp),"Sell",0);
     }
   else   {c_sec_pendente}
     {
      double anchor=(side==1) ? ({anchor_long_expr}) : ({anchor_short_expr});   {c_ancora_lado}
      double rng=({range_expr});
      if(anchor==EMPTY_VALUE || rng==EMPTY_VALUE || rng<=0.0) return;
      double d=InpEntryDistxATR*rng;   {c_mult_intervalo}
      if(InpMinStopPts>0.0) d=MathMax(d,InpMinStopPts*QN_TICK_MINERADO);
      double p=(InpEntryOrder==1) ? anchor+side*d : anchor-side*d;
      double mk=(side==1) ? SymbolInfoDouble(_Symbol,SYMBOL_ASK) : SymbolInfoDouble(_Symbol,SYMBOL_BID);
      if(((InpEntryOrder==1) ? side : -side)*(p-mk)<=InpMinStopPts*QN_TICK_MINERADO) return;
      p=PendenteLonge(side,InpEntryOrder,p);
      double risk={sl_risk_expr};   {c_dist_stop}
      if(InpMinStopPts>0.0) risk=MathMax(risk,InpMinStopPts*QN_TICK_MINERADO);
      double tpd={tp_dist_expr};   {c_dist_alvo}
      double sl=p-side*risk;
      double tp=p+side*tpd;
      AjustaOrdem(side,p,sl,tp);
      double lots=NormLot({lot_expr});
      if(lots<=0.0) return;   {c_lote_pulado}
{guarda_dinheiro}      if(InpMaxRiskMoney>0.0 && risk*g_ptValPerLot*lots>InpMaxRiskMoney*g_escalaMoeda)   {c_stop_caro}
        {
         StopCaro(risk*g_ptValPerLot*lots);
         return;
        }
      bool ok=false;
      if(InpEntryOrder==1)   {c_ord_stop}
         ok=(side==1) ? Anota(trade.BuyStop(lots,p,_Symbol,sl,tp),"BuyStop",0)
                      : Anota(trade.SellStop(lots,p,_Symbol,sl,tp),"SellStop",0);
      else   {c_ord_limit}
         ok=(side==1) ? Anota(trade.BuyLimit(lots,p,_Symbol,sl,tp),"BuyLimit",0)
                      : Anota(trade.SellLimit(lots,p,_Symbol,sl,tp),"SellLimit",0);
      if(ok)
        {
         g_pendTicket=trade.ResultOrder();
         g_pendTime=iTime(_Symbol,PERIOD_CURRENT,0);
        }
     }
  }
)";

std::string funcoes_da_corretora() {
  std::string out = R"(double PrecoNaGrade(double p)
  {
   if(p==0.0) return 0.0;
   double ts=SymbolInfoDouble(_Symbol,SYMBOL_TRADE_TICK_SIZE);
   if(ts>0.0) p=MathRound(p/ts)*ts;
   return NormalizeDouble(p,_Digits);
  }
double DistanciaMinima()
  {
   long lv=MathMax(SymbolInfoInteger(_Symbol,SYMBOL_TRADE_STOPS_LEVEL),SymbolInfoInteger(_Symbol,SYMBOL_TRADE_FREEZE_LEVEL));
   double m=(double)lv*_Point;
   double ts=SymbolInfoDouble(_Symbol,SYMBOL_TRADE_TICK_SIZE);
   if(m>0.0 && ts>0.0) m=MathCeil(m/ts-1e-9)*ts;
   return m;
  }
void AjustaOrdem(int side,double &p,double &sl,double &tp)
  {
   p=PrecoNaGrade(p);
   sl=PrecoNaGrade(sl);
   tp=PrecoNaGrade(tp);
   double m=DistanciaMinima();
   if(m<=0.0) return;
   if(sl!=0.0 && side*(p-sl)<m) sl=PrecoNaGrade(p-side*m);
   if(tp!=0.0 && side*(tp-p)<m) tp=PrecoNaGrade(p+side*m);
  }
double PendenteLonge(int side,int tipo,double p)
  {
   double m=DistanciaMinima();
   if(m<=0.0) return p;
   double px=(side==1) ? SymbolInfoDouble(_Symbol,SYMBOL_ASK) : SymbolInfoDouble(_Symbol,SYMBOL_BID);
   int dir=(tipo==1) ? side : -side;
   if(dir*(p-px)<m) p=px+dir*m;
   return p;
  }
bool PodeMover(int side,double nsl,double curSL,double curTP)
  {
   double px=(side==1) ? SymbolInfoDouble(_Symbol,SYMBOL_BID) : SymbolInfoDouble(_Symbol,SYMBOL_ASK);
   double st=(double)SymbolInfoInteger(_Symbol,SYMBOL_TRADE_STOPS_LEVEL)*_Point;
   double fz=(double)SymbolInfoInteger(_Symbol,SYMBOL_TRADE_FREEZE_LEVEL)*_Point;
   bool ok=side*(px-nsl)>=st;
   if(ok && fz>0.0 && ((curSL!=0.0 && side*(px-curSL)<=fz) || (curTP!=0.0 && side*(curTP-px)<=fz))) ok=false;
   if(!ok && UmaVezPorBarra(9)) )";
  out += print("mq5.log.mover_perto", {{"preco", "DoubleToString(nsl,_Digits)"}, {"dist", "DoubleToString(MathMax(st,fz),_Digits)"}});
  out += R"(
   return ok;
  }
)";
  return out;
}

namespace {
bool head_char(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(char c) { return head_char(c) || (c >= '0' && c <= '9'); }
}  // namespace

std::string fill_template(std::string_view tmpl, const std::map<std::string, std::string, std::less<>>& values) {
  std::string out;
  out.reserve(tmpl.size() * 2);
  std::size_t pos = 0;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] != '{' || i + 1 >= tmpl.size() || !head_char(tmpl[i + 1])) continue;
    std::size_t j = i + 1;
    while (j < tmpl.size() && name_char(tmpl[j])) ++j;
    if (j >= tmpl.size() || tmpl[j] != '}') continue;
    std::string_view name = tmpl.substr(i + 1, j - i - 1);
    auto it = values.find(name);
    if (it == values.end()) throw std::out_of_range("template placeholder without a value: " + std::string(name));
    out.append(tmpl.substr(pos, i - pos));
    out += it->second;
    pos = j + 1;
    i = j;
  }
  out.append(tmpl.substr(pos));
  return out;
}

}  // namespace quarnet::factory::codegen::mql5
