// PPO: MACD em percentual da media lenta; o sinal e reconstruido barra a barra (aquecimento de 20 periodos);
// uma leitura que falhou no intervalo deixa o sinal sem valor (nunca conta como 0).
double PpoQN(int hf,int hs,int sh)
  {
   double ef=Buf(hf,0,sh),es=Buf(hs,0,sh);
   if(ef==EMPTY_VALUE || es==EMPTY_VALUE) return EMPTY_VALUE;
   if(MathAbs(es)<=1e-12) return EMPTY_VALUE;
   return 100.0*(ef-es)/es;
  }
double PpoSig(int hf,int hs,ENUM_TIMEFRAMES tf,int per,int sh)
  {
   int tot=Bars(_Symbol,tf);
   int W=20*per;
   if(sh+W>tot-2) W=tot-2-sh;
   if(W<1) W=1;
   double a=2.0/(per+1.0);
   double ema=PpoQN(hf,hs,sh+W);
   if(ema==EMPTY_VALUE) return EMPTY_VALUE;
   for(int i=sh+W-1;i>=sh;i--)
     {
      double m=PpoQN(hf,hs,i);
      if(m==EMPTY_VALUE) return EMPTY_VALUE;
      ema=a*m+(1.0-a)*ema;
     }
   return ema;
  }
