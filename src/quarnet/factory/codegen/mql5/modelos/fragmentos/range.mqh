// RangeAmp: amplitude das n barras anteriores sobre ATR x raiz(n); menor = mais comprimido.
double RangeAmp(ENUM_TIMEFRAMES tf,int n,int sh,double atr)
  {
   if(n<2) return EMPTY_VALUE;
   if(atr==EMPTY_VALUE || MathAbs(atr)<=1e-12) return EMPTY_VALUE;
   if(sh+n>=Bars(_Symbol,tf)) return EMPTY_VALUE;
   double top=iHigh(_Symbol,tf,sh+1),bot=iLow(_Symbol,tf,sh+1);
   for(int i=sh+2;i<=sh+n;i++)
     {
      top=MathMax(top,iHigh(_Symbol,tf,i));
      bot=MathMin(bot,iLow(_Symbol,tf,i));
     }
   return (top-bot)/(atr*MathSqrt((double)n));
  }
