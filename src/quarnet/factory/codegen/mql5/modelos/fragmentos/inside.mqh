// InsideCount: barras internas entre as n ultimas (igualdade conta como interna).
double InsideCount(ENUM_TIMEFRAMES tf,int n,int sh)
  {
   if(n<1) return EMPTY_VALUE;
   if(sh+n>=Bars(_Symbol,tf)) return EMPTY_VALUE;
   double q=0.0;
   for(int i=sh;i<=sh+n-1;i++)
      if(iHigh(_Symbol,tf,i)<=iHigh(_Symbol,tf,i+1) && iLow(_Symbol,tf,i)>=iLow(_Symbol,tf,i+1)) q+=1.0;
   return q;
  }
