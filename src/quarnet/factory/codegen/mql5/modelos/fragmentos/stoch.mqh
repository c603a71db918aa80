// StochK: %K como media simples de tres razoes brutas, como no motor.
double StochK(ENUM_TIMEFRAMES tf,int per,int sh)
  {
   double acc=0.0;
   for(int s=0;s<3;s++)
     {
      int b=sh+s;
      double hh=QnMaxima(tf,per,b),ll=QnMinima(tf,per,b);
      if(hh==EMPTY_VALUE || ll==EMPTY_VALUE) return EMPTY_VALUE;
      double rng=hh-ll;
      if(rng>0.0) acc+=100.0*(iClose(_Symbol,tf,b)-ll)/rng;
     }
   return acc/3.0;
  }
