// OHLC do dia do servidor ate a barra sh (relogio da corretora, sem conversao).
bool _SameDay(int a,int b)
  {
   MqlDateTime x,y;
   TimeToStruct(iTime(_Symbol,PERIOD_CURRENT,a),x);
   TimeToStruct(iTime(_Symbol,PERIOD_CURRENT,b),y);
   return x.day==y.day && x.mon==y.mon && x.year==y.year;
  }
{sess_high}{sess_low}double SessOpen(int sh)
  {
   int tot=Bars(_Symbol,PERIOD_CURRENT);
   double op=iOpen(_Symbol,PERIOD_CURRENT,sh);
   for(int i=sh+1;i<tot && _SameDay(i,sh);i++) op=iOpen(_Symbol,PERIOD_CURRENT,i);
   return op;
  }
double SessClose(int sh)
  {
   int tot=Bars(_Symbol,PERIOD_CURRENT);
   for(int i=sh+1;i<tot;i++)
      if(!_SameDay(i,sh)) return iClose(_Symbol,PERIOD_CURRENT,i);
   return iClose(_Symbol,PERIOD_CURRENT,sh);
  }
