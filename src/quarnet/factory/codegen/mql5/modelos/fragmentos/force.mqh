// ForceQN: indice de forca de Elder, media exponencial de (fechamento - anterior) x volume de ticks.
double ForceQN(ENUM_TIMEFRAMES tf,int per,int sh)
  {
   int tot=Bars(_Symbol,tf);
   int W=8*per;
   if(sh+W>tot-2) W=tot-2-sh;
   if(W<1) W=1;
   double a=2.0/(per+1.0);
   double ema=(iClose(_Symbol,tf,sh+W)-iClose(_Symbol,tf,sh+W+1))*(double)iVolume(_Symbol,tf,sh+W);
   for(int i=sh+W-1;i>=sh;i--)
     {
      double x=(iClose(_Symbol,tf,i)-iClose(_Symbol,tf,i+1))*(double)iVolume(_Symbol,tf,i);
      ema=a*x+(1.0-a)*ema;
     }
   return ema;
  }
