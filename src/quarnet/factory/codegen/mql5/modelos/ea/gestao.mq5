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
void AdotaPendente()
  {
   for(int i=OrdersTotal()-1;i>=0;i--)
     {
      ulong tk=OrderGetTicket(i);
      if(tk==0 || OrderGetString(ORDER_SYMBOL)!=_Symbol || OrderGetInteger(ORDER_MAGIC)!=InpMagic) continue;
      int sh=iBarShift(_Symbol,PERIOD_CURRENT,(datetime)OrderGetInteger(ORDER_TIME_SETUP));
      g_pendTicket=tk;
      g_pendTime=iTime(_Symbol,PERIOD_CURRENT,(sh<0) ? 0 : sh);
      return;
     }
  }
{c_apaga_restos}
void ApagaRestos(bool comPosicao)
  {
   for(int i=OrdersTotal()-1;i>=0;i--)
     {
      ulong o=OrderGetTicket(i);
      if(o==0 || OrderGetString(ORDER_SYMBOL)!=_Symbol || OrderGetInteger(ORDER_MAGIC)!=InpMagic) continue;
      double resto=OrderGetDouble(ORDER_VOLUME_CURRENT),pedido=OrderGetDouble(ORDER_VOLUME_INITIAL);
      if(!comPosicao && resto>=pedido-1e-12) continue;   {c_resto_sem_posicao}
      if(UmaVezPorBarra(14)) {print_resto_apagado}
      if(Anota(trade.OrderDelete(o),"OrderDelete",3) && o==g_pendTicket) g_pendTicket=0;   {c_resto_de_novo}
     }
  }
{apaga_pendentes_fn}int OnInit()
  {
{confere_inicio}   trade.SetExpertMagicNumber(InpMagic);
   trade.SetTypeFillingBySymbol(_Symbol);
   trade.SetDeviationInPoints(InpDesvioPts);
{confere_alheia}{nota_magico}   h_atr=iATR(_Symbol,PERIOD_CURRENT,InpATRPeriod);
   g_tickSize=SymbolInfoDouble(_Symbol,SYMBOL_TRADE_TICK_SIZE);
   double tv=SymbolInfoDouble(_Symbol,SYMBOL_TRADE_TICK_VALUE);
   g_ptValPerLot=(g_tickSize>0.0) ? tv/g_tickSize : 0.0;
   if(g_ptValPerLot>0.0 && ContaDisponivel()) ConfereConta(tv);   {c_conta_init}
{peer_init}{handle_init}
{handle_check}
   AdotaPendente();
   if(TimeCurrent()>iTime(_Symbol,PERIOD_CURRENT,0)) g_barraInicio=iTime(_Symbol,PERIOD_CURRENT,0);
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
   if(g_semAjuste==iTime(_Symbol,PERIOD_CURRENT,0)) return;   {c_sem_ajuste}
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
{par_pendente}{fuso_tick}{dinheiro_tick}   datetime b0=iTime(_Symbol,PERIOD_CURRENT,0);
   if(b0==g_lastBar && !g_refazer) return;   {c_barra_nova}
   bool nova=(b0!=g_lastBar);
   g_lastBar=b0;
   g_refazer=false;
   ulong tk=PosTicket();
   if(tk!=0)
     {
{alheia_no_tick}      ApagaRestos(true);   {c_restos_da_posicao}
      if(tk!=g_posTicket)   {c_posicao_nova}
        {
         if(PositionSelectByTicket(tk) && iBarShift(_Symbol,PERIOD_CURRENT,(datetime)PositionGetInteger(POSITION_TIME))==0)
            return;   {c_posicao_da_barra}
         g_posTicket=tk; g_pendTicket=0; g_beDone=0;
         if(b0==g_barraInicio) g_semAjuste=b0;   {c_reinicio_na_barra}
         PositionSelectByTicket(tk);
         int esh=iBarShift(_Symbol,PERIOD_CURRENT,(datetime)PositionGetInteger(POSITION_TIME));
         if(esh<SHIFT) esh=SHIFT;
         g_entryTime=iTime(_Symbol,PERIOD_CURRENT,esh);
{fuso_entrada}         g_entryDay=(int)((g_entryTime+g_entryDesloc)/86400);   {c_entrada_barra_anterior}
         bool compra=(PositionGetInteger(POSITION_TYPE)==POSITION_TYPE_BUY);
         double sl0=PositionGetDouble(POSITION_SL),po=PositionGetDouble(POSITION_PRICE_OPEN);
         g_best=compra ? iHigh(_Symbol,PERIOD_CURRENT,esh) : iLow(_Symbol,PERIOD_CURRENT,esh);
         for(int i=esh-1;i>SHIFT;i--)   {c_best_refeito}
           {
            double ai=Buf(h_atr,0,i),xi=compra ? iHigh(_Symbol,PERIOD_CURRENT,i) : iLow(_Symbol,PERIOD_CURRENT,i);
            if(ai!=EMPTY_VALUE && ai>0.0 && (compra ? xi-po : po-xi)>=InpTrailActivxATR*ai)
               g_best=compra ? MathMax(g_best,xi) : MathMin(g_best,xi);
           }
         if(g_semAjuste==b0 && esh>SHIFT)   {c_best_da_barra}
           {
            double ai=Buf(h_atr,0,SHIFT),xi=compra ? iHigh(_Symbol,PERIOD_CURRENT,SHIFT) : iLow(_Symbol,PERIOD_CURRENT,SHIFT);
            if(ai!=EMPTY_VALUE && ai>0.0 && (compra ? xi-po : po-xi)>=InpTrailActivxATR*ai)
               g_best=compra ? MathMax(g_best,xi) : MathMin(g_best,xi);
           }
{be_refeito}        }
{friday_close_block}
      if(InpMaxHoldDays>0 && (int)((b0+g_entryDesloc)/86400)-g_entryDay>=InpMaxHoldDays)   {c_teto_dias}
        {
