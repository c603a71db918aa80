//+------------------------------------------------------------------+
//| {name}.mq5 — {gerado_por}
//|
//| {origem_note}
//|
{rule_bloco}
//|
//| {platform_note}
{magic_note}//|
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
input int    InpDesvioPts      = 10;   {c_desvio}
input int    InpSpreadMaxPts   = 0;   {c_spread_max}
{fuso_input}{extra_inputs}

{spec_block}CTrade   trade;
int      h_atr         = INVALID_HANDLE;
{handle_decls}
datetime g_lastBar     = 0;
datetime g_barraInicio = 0;
datetime g_entryTime   = 0;
int      g_entryDay    = 0;      {c_g_entryday}
ulong    g_posTicket   = 0;      {c_g_posticket}
ulong    g_pendTicket  = 0;      {c_g_pendticket}
datetime g_pendTime    = 0;      {c_g_pendbar}
bool     g_refazer     = false;
double   g_best        = 0.0;    {c_g_best}
int      g_beDone      = 0;      {c_g_bedone}
datetime g_semAjuste   = 0;      {c_g_semajuste}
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
{c_risco_cabe}
bool RiscoCabe(double planejado,double enviado,double lots)
  {
   if(InpSizing==0 || enviado<=planejado || g_ptValPerLot<=0.0) return true;
   double amt=((InpSizing==1) ? InpCapital*InpRiskPct/100.0 : InpRiskMoney)*g_escalaMoeda;
   double aceito=MathMax(amt,planejado*g_ptValPerLot*LotFor(planejado));
   double perda=enviado*g_ptValPerLot*lots;
   if(perda<=aceito*(1.0+1e-9)) return true;
   if(UmaVezPorBarra(12)) {print_risco_enviado}
   return false;
  }
