// Chaikin money flow: soma do volume de fluxo sobre a soma do volume (volume de ticks).
double Cmf(ENUM_TIMEFRAMES tf,int n,int sh)
  {
   if(n<1) return EMPTY_VALUE;
   if(sh+n>Bars(_Symbol,tf)) return EMPTY_VALUE;
   double num=0.0,den=0.0;
   for(int k=n-1;k>=0;k--)
     {
      int b=sh+k;
      double h=iHigh(_Symbol,tf,b),l=iLow(_Symbol,tf,b),c=iClose(_Symbol,tf,b);
      double v=(double)iVolume(_Symbol,tf,b);
      double r=h-l;
      if(r!=0.0) num+=((c-l)-(h-c))/r*v;
      den+=v;
     }
   if(den<=0.0) return EMPTY_VALUE;
   return num/den;
  }
