// Comparacoes protegidas: EMPTY_VALUE (DBL_MAX) marca leitura ausente.
// Uma comparacao crua de DBL_MAX contra um nivel seria verdadeira por acidente e o EA entraria
// em barras que o backtest ignora (aquecimento de indicador, ativo vizinho sem barra).
// O motor trata valor ausente (NaN) como falso; aqui toda comparacao com leitura ausente e falsa.
bool _Val(double a,double b) { return a!=EMPTY_VALUE && b!=EMPTY_VALUE; }
bool CmpGT(double a,double b) { return _Val(a,b) && a>b; }
bool CmpLT(double a,double b) { return _Val(a,b) && a<b; }
bool CmpGE(double a,double b) { return _Val(a,b) && a>=b; }
bool CmpLE(double a,double b) { return _Val(a,b) && a<=b; }
bool CmpXUp(double a,double b,double pa,double pb)
  { return _Val(a,b) && _Val(pa,pb) && a>b && pa<=pb; }
bool CmpXDn(double a,double b,double pa,double pb)
  { return _Val(a,b) && _Val(pa,pb) && a<b && pa>=pb; }
// Aritmetica protegida: operando ausente (ou divisor zero) da leitura ausente, como o NaN do motor.
double QnAdd(double a,double b) { return _Val(a,b) ? a+b : EMPTY_VALUE; }
double QnSub(double a,double b) { return _Val(a,b) ? a-b : EMPTY_VALUE; }
double QnMul(double a,double b) { return _Val(a,b) ? a*b : EMPTY_VALUE; }
double QnDiv(double a,double b) { return (_Val(a,b) && b!=0.0) ? a/b : EMPTY_VALUE; }
// Maxima e minima de n barras a partir de sh: indice -1 (barras ausentes) da leitura ausente.
double QnMaxima(ENUM_TIMEFRAMES tf,int n,int sh)
  {
   int i=iHighest(_Symbol,tf,MODE_HIGH,n,sh);
   return (i<0) ? EMPTY_VALUE : iHigh(_Symbol,tf,i);
  }
double QnMinima(ENUM_TIMEFRAMES tf,int n,int sh)
  {
   int i=iLowest(_Symbol,tf,MODE_LOW,n,sh);
   return (i<0) ? EMPTY_VALUE : iLow(_Symbol,tf,i);
  }
