{c_desvio_do_stop}
double DesvioDoStop(int side,double sl)
  {
   if(InpEntryOrder!=0 || sl==0.0) return 0.0;
   double px=(side==1) ? SymbolInfoDouble(_Symbol,SYMBOL_BID) : SymbolInfoDouble(_Symbol,SYMBOL_ASK);
   double folga=side*(px-sl)-MathMax(DistanciaMinima(),UmTick());   {c_folga_do_stop}
   double dv=InpDesvioPts*_Point;
   return (folga<dv-1e-12) ? dv : 0.0;
  }
{c_dinheiro_na_execucao}
void DinheiroDaExecucao(ulong tk)
  {
   if(InpEntryOrder!=0 || tk==0 || g_ptValPerLot<=0.0 || !PositionSelectByTicket(tk)) return;
   if(PositionGetInteger(POSITION_MAGIC)!=InpMagic) return;   {c_dinheiro_so_sua}
   int side=(PositionGetInteger(POSITION_TYPE)==POSITION_TYPE_BUY) ? 1 : -1;
   double po=PositionGetDouble(POSITION_PRICE_OPEN),sl=PositionGetDouble(POSITION_SL),tp=PositionGetDouble(POSITION_TP);
   double lots=PositionGetDouble(POSITION_VOLUME);
   double planejado=InpSLval/(PtValDinheiro()*InpLots);
   if(InpMinStopPts>0.0) planejado=MathMax(planejado,InpMinStopPts*QN_TICK_MINERADO);
   double teto=TetoDinheiro(planejado);
   if(sl==0.0 || lots<=0.0 || side*(po-sl)*g_ptValPerLot*lots<=teto*(1.0+1e-6)) return;   {c_dinheiro_guardado}
   double ts=UmTick();
   double nsl=po-side*MathFloor(teto*(1.0+1e-6)/(g_ptValPerLot*lots)/ts+1e-9)*ts;   {c_dinheiro_distancia}
   double px=(side==1) ? SymbolInfoDouble(_Symbol,SYMBOL_BID) : SymbolInfoDouble(_Symbol,SYMBOL_ASK);
   double perda=side*(po-px)*g_ptValPerLot*lots;
   if(side*(px-nsl)>=ts-1e-12 && PodeMover(side,nsl,sl,tp))
     {
      if(UmaVezPorBarra(17)) {print_dinheiro_movido}
      if(Anota(trade.PositionModify(tk,PrecoNaGrade(nsl),tp),"PositionModify",3)) return;
     }
   if(perda<teto*(1.0-1e-9)) return;   {c_dinheiro_ainda_cabe}
   if(UmaVezPorBarra(18)) {print_dinheiro_fechado}
   Anota(trade.PositionClose(tk),"PositionClose",3);
  }
