// Heikin-Ashi sem buffer: abertura recursiva semeada no maximo QN_HA_SEMENTE barras atras.
#define QN_HA_SEMENTE 128
double HeikenAbre(ENUM_TIMEFRAMES tf,int sh)
  {
   int tot=Bars(_Symbol,tf);
   int ini=sh+QN_HA_SEMENTE;
   if(ini>tot-1) ini=tot-1;
   if(ini<sh) return EMPTY_VALUE;
   double ha=(iOpen(_Symbol,tf,ini)+iClose(_Symbol,tf,ini))/2.0;
   for(int i=ini-1;i>=sh;i--)
     {
      double hc=(iOpen(_Symbol,tf,i+1)+iHigh(_Symbol,tf,i+1)+iLow(_Symbol,tf,i+1)+iClose(_Symbol,tf,i+1))/4.0;
      ha=(ha+hc)/2.0;
     }
   return ha;
  }
double Heiken(ENUM_TIMEFRAMES tf,int sh,int saida)
  {
   if(sh<0 || sh>=Bars(_Symbol,tf)) return EMPTY_VALUE;
   double hc=(iOpen(_Symbol,tf,sh)+iHigh(_Symbol,tf,sh)+iLow(_Symbol,tf,sh)+iClose(_Symbol,tf,sh))/4.0;
   if(saida==1) return hc;
   double ho=HeikenAbre(tf,sh);
   if(ho==EMPTY_VALUE) return EMPTY_VALUE;
   if(saida==0) return ho;
   if(saida==2) return MathMax(iHigh(_Symbol,tf,sh),MathMax(ho,hc));
   return MathMin(iLow(_Symbol,tf,sh),MathMin(ho,hc));
  }
