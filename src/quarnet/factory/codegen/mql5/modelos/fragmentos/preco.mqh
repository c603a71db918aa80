// PrecoQN: serie de preco escolhida por codigo (0 abertura, 1 maxima, 2 minima, 3 fechamento).
double PrecoQN(ENUM_TIMEFRAMES tf,int fonte,int sh)
  {
   if(fonte==0) return iOpen(_Symbol,tf,sh);
   if(fonte==1) return iHigh(_Symbol,tf,sh);
   if(fonte==2) return iLow(_Symbol,tf,sh);
   return iClose(_Symbol,tf,sh);
  }
