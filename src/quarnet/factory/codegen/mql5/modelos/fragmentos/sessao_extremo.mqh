double {funcao}(int sh)
  {
   int tot=Bars(_Symbol,PERIOD_CURRENT);
   double {v}={serie}(_Symbol,PERIOD_CURRENT,sh);
   for(int i=sh+1;i<tot && _SameDay(i,sh);i++) {v}={extremo}({v},{serie}(_Symbol,PERIOD_CURRENT,i));
   return {v};
  }
