         return;
        }
{maxbars_close}
      ManagePos(tk);
      return;
     }
   g_posTicket=0;
   ApagaRestos(false);   {c_restos_sem_posicao}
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
         if(g_pendTicket!=0 || iBarShift(_Symbol,PERIOD_CURRENT,g_pendTime)<=InpEntryExpiry) return;   {c_pendente_atrasada}
        }
      g_pendTicket=0;   {c_pendente_sumiu}
     }
   if(!nova && g_reentrar!=b0) return;   {c_reentrada}
   g_reentrar=0;
   if(b0==g_barraInicio) return;
   if(!EntradaLiberada()) return;   {c_entrada_liberada}
   if(TimeDow(0)==4 && TimeHour(0)>=InpFriNoEntryHour) return;   {c_sexta_sem_entrada}
{session_gate}   bool wantLong=LongSignal();
   bool wantShort=ShortSignal();
   if(!wantLong && !wantShort) return;
   double atr=Buf(h_atr,0,SHIFT);
   if(atr==EMPTY_VALUE || atr<=0.0) return;
   int side=wantLong ? 1 : -1;   {c_empate}
   double spr=(SymbolInfoDouble(_Symbol,SYMBOL_ASK)-SymbolInfoDouble(_Symbol,SYMBOL_BID))/_Point;
   if(InpSpreadMaxPts>0 && spr>InpSpreadMaxPts+1e-6)   {c_spread_guarda}
     {
      g_reentrar=b0;
      g_refazer=true;
      if(UmaVezPorBarra(11)) {print_spread_alto}
      return;
     }
   if(InpEntryOrder==0)   {c_sec_mercado}
     {
      double px=(side==1) ? SymbolInfoDouble(_Symbol,SYMBOL_ASK) : SymbolInfoDouble(_Symbol,SYMBOL_BID);
      double p=px;
