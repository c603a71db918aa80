// VolRegime: percentil do ATR atual entre as lb ultimas leituras do mesmo ATR (no tempo grafico tf).
double VolRegime(ENUM_TIMEFRAMES tf,int hatr,int lb,int sh)
  {
   if(lb<1) return EMPTY_VALUE;
   if(sh+lb>Bars(_Symbol,tf)) return EMPTY_VALUE;
   double cur=Buf(hatr,0,sh);
   if(cur==EMPTY_VALUE) return EMPTY_VALUE;
   int cnt=0;
   for(int i=0;i<lb;i++)
     {
      double v=Buf(hatr,0,sh+i);
      if(v!=EMPTY_VALUE && v<=cur) cnt++;
     }
   return 100.0*cnt/lb;
  }
