// TFShift: indice, no tempo grafico tf, da ultima barra de tf ja fechada quando a barra baseSh
// do grafico abriu. Os deslocamentos contam barras do grafico base e o motor projeta os tempos
// maiores de forma causal; sem a conversao SHIFT+1 num handle H4 voltaria quatro horas em vez de
// uma barra do grafico, e bordas e cruzamentos divergiriam do backtest.
// Sem historico carregado no tempo tf nao ha leitura (TFOk falso; TFShift -1, que Buf le como ausente).
bool TFOk(ENUM_TIMEFRAMES tf,int baseSh)
  {
   return iBarShift(_Symbol,tf,iTime(_Symbol,PERIOD_CURRENT,baseSh))>=0;
  }
int TFShift(ENUM_TIMEFRAMES tf,int baseSh)
  {
   int s=iBarShift(_Symbol,tf,iTime(_Symbol,PERIOD_CURRENT,baseSh));
   return (s<0) ? -1 : s+1;
  }
