int {funcao}(int sh)
  {
   MqlDateTime d;
   TimeToStruct(HoraDaMineracao(iTime(_Symbol,PERIOD_CURRENT,sh)),d);
   return {campo};
  }
