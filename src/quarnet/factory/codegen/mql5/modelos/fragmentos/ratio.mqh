// PeerRatio: fechamento do grafico sobre o do vizinho; vizinho ausente nao vira numero.
double PeerRatio(int sh)
  {
   double pc=PeerClose(sh);
   if(pc==EMPTY_VALUE) return EMPTY_VALUE;
   return iClose(_Symbol,PERIOD_CURRENT,sh)/pc;
  }
