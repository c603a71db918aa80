// Varredura de liquidez: o pavio fura o ultimo pivo e o fechamento volta; so a primeira barra conta.
double _SweepRaw(ENUM_TIMEFRAMES tf,int k,int sh,bool cima)
  {
   double a=SwingPivot(tf,k,sh,cima,0);
   if(a==EMPTY_VALUE) return 0.0;
   double c=iClose(_Symbol,tf,sh);
   if(cima) return (iHigh(_Symbol,tf,sh)>a && c<a) ? 1.0 : 0.0;
   return (iLow(_Symbol,tf,sh)<a && c>a) ? 1.0 : 0.0;
  }
double Sweep(ENUM_TIMEFRAMES tf,int k,int sh,bool cima)
  {
   if(_SweepRaw(tf,k,sh,cima)<0.5) return 0.0;
   if(_SweepRaw(tf,k,sh+1,cima)>0.5) return 0.0;
   return 1.0;
  }
