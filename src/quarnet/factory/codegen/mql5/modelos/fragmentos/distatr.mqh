// DistAtr: distancia assinada do preco ao pivo em ATRs; sem ancora ou ATR nao ha leitura.
double DistAtr(double c,double anc,double atr)
  {
   if(anc==EMPTY_VALUE || atr==EMPTY_VALUE) return EMPTY_VALUE;
   if(MathAbs(atr)<=1e-12) return EMPTY_VALUE;
   return (c-anc)/atr;
  }
