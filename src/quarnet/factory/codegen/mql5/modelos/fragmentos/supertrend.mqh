// SuperTrend do motor: semente no maximo QN_ST_SEMENTE x n barras atras; ATR lido de uma vez.
#define QN_ST_SEMENTE 40
double SuperT(ENUM_TIMEFRAMES tf,int hatr,int n,double mult,int sh,int saida)
  {
   if(n<1) return EMPTY_VALUE;
   int tot=Bars(_Symbol,tf);
   int ini=sh+QN_ST_SEMENTE*n;
   int lim=tot-1-n;
   if(ini>lim) ini=lim;
   if(ini<sh) return EMPTY_VALUE;
   int cnt=ini-sh+1;
   double a[];
   ArraySetAsSeries(a,false);
   if(CopyBuffer(hatr,0,sh,cnt,a)<cnt) return EMPTY_VALUE;
   double m=(iHigh(_Symbol,tf,ini)+iLow(_Symbol,tf,ini))/2.0;
   double U=m+mult*a[0],L=m-mult*a[0];
   double d=1.0;
   for(int i=ini-1;i>=sh;i--)
     {
      double ai=a[ini-i];
      if(ai==EMPTY_VALUE) return EMPTY_VALUE;
      double mm=(iHigh(_Symbol,tf,i)+iLow(_Symbol,tf,i))/2.0;
      double bu=mm+mult*ai,bl=mm-mult*ai;
      double cp=iClose(_Symbol,tf,i+1);
      double pu=U,pl=L;
      U=(bu<pu || cp>pu) ? bu : pu;
      L=(bl>pl || cp<pl) ? bl : pl;
      double c=iClose(_Symbol,tf,i);
      if(c>pu) d=1.0;
      else if(c<pl) d=-1.0;
     }
   if(saida==1) return d;
   return d>0 ? L : U;
  }
