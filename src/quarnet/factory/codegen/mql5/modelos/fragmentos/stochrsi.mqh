// StochRSI: %K do RSI em stochP barras, suavizado em smooth barras (uma leitura de RSI ausente deixa o valor ausente).
double StochRSI(int rsiH,int stochP,int smooth,int sh)
  {
   double acc=0.0;
   for(int s=0;s<smooth;s++)
     {
      int base=sh+s;
      double rj=Buf(rsiH,0,base);
      if(rj==EMPTY_VALUE) return EMPTY_VALUE;
      double mn=rj,mx=rj;
      for(int k=1;k<stochP;k++)
        {
         double v=Buf(rsiH,0,base+k);
         if(v==EMPTY_VALUE) return EMPTY_VALUE;
         mn=MathMin(mn,v);
         mx=MathMax(mx,v);
        }
      double rng=mx-mn;
      if(rng>0.0) acc+=100.0*(rj-mn)/rng;
     }
   return acc/smooth;
  }
