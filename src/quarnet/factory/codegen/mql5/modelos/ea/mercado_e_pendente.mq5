      if(side==1) Anota(trade.Buy(lots,_Symbol,px,sl,tp),"Buy",0);
      else Anota(trade.Sell(lots,_Symbol,px,sl,tp),"Sell",0);
{dinheiro_no_envio}     }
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
