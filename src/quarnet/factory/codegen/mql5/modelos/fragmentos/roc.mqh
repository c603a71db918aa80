// RocQN: variacao percentual em n barras; barra inexistente ou fechamento zero da leitura ausente.
double RocQN(ENUM_TIMEFRAMES tf,int n,int sh)
  {
   if(sh<0 || sh+n>=Bars(_Symbol,tf)) return EMPTY_VALUE;
   double b=iClose(_Symbol,tf,sh+n);
   if(b==0.0) return EMPTY_VALUE;
   return 100.0*(iClose(_Symbol,tf,sh)/b-1.0);
  }
