// VWAP movel de n barras (janela deslizante, nao reinicia por sessao).
double Vwap(ENUM_TIMEFRAMES tf,int n,int sh)
  {
   if(n<1) return EMPTY_VALUE;
   if(sh+n>Bars(_Symbol,tf)) return EMPTY_VALUE;
   double num=0.0,den=0.0;
   for(int k=n-1;k>=0;k--)
     {
      int b=sh+k;
      double tp=(iHigh(_Symbol,tf,b)+iLow(_Symbol,tf,b)+iClose(_Symbol,tf,b))/3.0;
      double v=(double)iVolume(_Symbol,tf,b);
      num+=tp*v;
      den+=v;
     }
   if(den<=0.0) return EMPTY_VALUE;
   return num/den;
  }
