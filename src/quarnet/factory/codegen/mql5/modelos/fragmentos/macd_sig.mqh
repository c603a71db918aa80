// MacdSig: linha de sinal do MACD como o motor a calcula (media exponencial do buffer 0).
// O buffer 1 do terminal e uma media simples e nunca e lido. Aquecimento de 8 periodos;
// uma leitura que falhou no intervalo deixa o sinal sem valor (nunca conta como 0).
double MacdSig(int h,ENUM_TIMEFRAMES tf,int per,int sh)
  {
   int tot=Bars(_Symbol,tf);
   int W=8*per;
   if(sh+W>tot-2) W=tot-2-sh;
   if(W<1) W=1;
   double a=2.0/(per+1.0);
   double ema=Buf(h,0,sh+W);
   if(ema==EMPTY_VALUE) return EMPTY_VALUE;
   for(int i=sh+W-1;i>=sh;i--)
     {
      double m=Buf(h,0,i);
      if(m==EMPTY_VALUE) return EMPTY_VALUE;
      ema=a*m+(1.0-a)*ema;
     }
   return ema;
  }
