// RviQN: media de fechamento - abertura sobre media de maxima - minima.
double RviQN(ENUM_TIMEFRAMES tf,int per,int sh)
  {
   double num=0.0,den=0.0;
   for(int i=0;i<per;i++)
     {
      num+=iClose(_Symbol,tf,sh+i)-iOpen(_Symbol,tf,sh+i);
      den+=iHigh(_Symbol,tf,sh+i)-iLow(_Symbol,tf,sh+i);
     }
   return den>0.0 ? num/den : 0.0;
  }
