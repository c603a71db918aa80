double PrecoNaGrade(double p)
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
{c_um_tick}
double UmTick()
  {
   double ts=SymbolInfoDouble(_Symbol,SYMBOL_TRADE_TICK_SIZE);
   return (ts>0.0) ? ts : _Point;
  }
void AjustaOrdem(int side,double &p,double &sl,double &tp)
  {
   p=PrecoNaGrade(p);
   sl=PrecoNaGrade(sl);
   tp=PrecoNaGrade(tp);
   double m=MathMax(DistanciaMinima(),UmTick());   {c_um_tick_alem}
   if(m<=0.0) return;
   double ref=p;
   if(InpEntryOrder==0) ref=(side==1) ? SymbolInfoDouble(_Symbol,SYMBOL_BID) : SymbolInfoDouble(_Symbol,SYMBOL_ASK);   {c_lado_da_distancia}
   if(sl!=0.0 && side*(ref-sl)<m) sl=PrecoNaGrade(ref-side*m);
   if(tp!=0.0 && side*(tp-ref)<m) tp=PrecoNaGrade(ref+side*m);
  }
double PendenteLonge(int side,int tipo,double p)
  {
   double m=DistanciaMinima();
   double px=(side==1) ? SymbolInfoDouble(_Symbol,SYMBOL_ASK) : SymbolInfoDouble(_Symbol,SYMBOL_BID);
   int dir=(tipo==1) ? side : -side;
   if(m>0.0 && dir*(p-px)<m) p=px+dir*m;
   double ts=SymbolInfoDouble(_Symbol,SYMBOL_TRADE_TICK_SIZE);
   if(ts>0.0 && dir*(PrecoNaGrade(p)-px)<=0.0) p=px+dir*ts;
   return p;
  }
datetime ExpiraServidor()   {c_expira_servidor}
  {
   if(InpEntryExpiry<=0 || (SymbolInfoInteger(_Symbol,SYMBOL_EXPIRATION_MODE)&SYMBOL_EXPIRATION_SPECIFIED)==0) return 0;
   long vao=(long)InpEntryExpiry*PeriodSeconds(PERIOD_CURRENT);
   datetime t0=iTime(_Symbol,PERIOD_CURRENT,0),tn=iTime(_Symbol,PERIOD_CURRENT,InpEntryExpiry);
   if(tn>0 && t0-tn>vao) vao=(long)(t0-tn);
   return TimeCurrent()+(datetime)(3*vao+4*86400);
  }
bool PodeMover(int side,double nsl,double curSL,double curTP)
  {
   double px=(side==1) ? SymbolInfoDouble(_Symbol,SYMBOL_BID) : SymbolInfoDouble(_Symbol,SYMBOL_ASK);
   double st=(double)MathMax(SymbolInfoInteger(_Symbol,SYMBOL_TRADE_STOPS_LEVEL),SymbolInfoInteger(_Symbol,SYMBOL_TRADE_FREEZE_LEVEL))*_Point;   {c_mover_longe}
   double fz=(double)SymbolInfoInteger(_Symbol,SYMBOL_TRADE_FREEZE_LEVEL)*_Point;
   bool ok=side*(px-nsl)>=st && (curTP==0.0 || side*(curTP-px)<0.0 || side*(curTP-px)>=st);   {c_mover_alvo}
   if(ok && fz>0.0 && ((curSL!=0.0 && side*(px-curSL)<=fz) || (curTP!=0.0 && side*(curTP-px)<=fz)))
     {
      g_refazer=true;   {c_mover_de_novo}
      if(UmaVezPorBarra(13)) {log_mover_congelado}
      return false;
     }
   if(!ok && UmaVezPorBarra(9)) {log_mover_perto}
   return ok;
  }
