// StochK: %K como media simples de tres razoes brutas, como no motor.
double StochK(ENUM_TIMEFRAMES tf,int per,int sh)
  {
   double acc=0.0;
   for(int s=0;s<3;s++)
     {
      int b=sh+s;
      double hh=iHigh(_Symbol,tf,iHighest(_Symbol,tf,MODE_HIGH,per,b));
      double ll=iLow(_Symbol,tf,iLowest(_Symbol,tf,MODE_LOW,per,b));
      double rng=hh-ll;
      if(rng>0.0) acc+=100.0*(iClose(_Symbol,tf,b)-ll)/rng;
     }
   return acc/3.0;
  }
