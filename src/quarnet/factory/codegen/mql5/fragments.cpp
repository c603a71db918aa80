// Texts of the MQL5 helper functions. Each reproduces the backtest engine's formula, warm-up and
// missing-data rule from the terminal's own series: where the engine has no value (NaN) the
// helper answers EMPTY_VALUE, which the guarded comparisons read as a false condition.
#include "quarnet/factory/codegen/mql5/fragments.hpp"

namespace quarnet::factory::codegen::mql5 {

const std::string_view CMP_FN = R"(// Comparacoes protegidas: EMPTY_VALUE (DBL_MAX) marca leitura ausente.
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
)";

const std::string_view TFSHIFT_FN = R"(// TFShift: indice, no tempo grafico tf, da ultima barra de tf ja fechada quando a barra baseSh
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
)";

const std::string_view ROC_FN = R"(// RocQN: variacao percentual em n barras; barra inexistente ou fechamento zero da leitura ausente.
double RocQN(ENUM_TIMEFRAMES tf,int n,int sh)
  {
   if(sh<0 || sh+n>=Bars(_Symbol,tf)) return EMPTY_VALUE;
   double b=iClose(_Symbol,tf,sh+n);
   if(b==0.0) return EMPTY_VALUE;
   return 100.0*(iClose(_Symbol,tf,sh)/b-1.0);
  }
)";

const std::string_view MACD_SIG_FN = R"(// MacdSig: linha de sinal do MACD como o motor a calcula (media exponencial do buffer 0).
// O buffer 1 do terminal e uma media simples e nunca e lido. Aquecimento de 8 periodos.
double MacdSig(int h,ENUM_TIMEFRAMES tf,int per,int sh)
  {
   int tot=Bars(_Symbol,tf);
   int W=8*per;
   if(sh+W>tot-2) W=tot-2-sh;
   if(W<1) W=1;
   double a=2.0/(per+1.0);
   double ema=Buf(h,0,sh+W);
   if(ema==EMPTY_VALUE) ema=0.0;
   for(int i=sh+W-1;i>=sh;i--)
     {
      double m=Buf(h,0,i);
      if(m==EMPTY_VALUE) m=0.0;
      ema=a*m+(1.0-a)*ema;
     }
   return ema;
  }
)";

const std::string_view PRECO_FN = R"(// PrecoQN: serie de preco escolhida por codigo (0 abertura, 1 maxima, 2 minima, 3 fechamento).
double PrecoQN(ENUM_TIMEFRAMES tf,int fonte,int sh)
  {
   if(fonte==0) return iOpen(_Symbol,tf,sh);
   if(fonte==1) return iHigh(_Symbol,tf,sh);
   if(fonte==2) return iLow(_Symbol,tf,sh);
   return iClose(_Symbol,tf,sh);
  }
)";

const std::string_view SWING_FN = R"(// SwingPivot: preco do pivo confirmado (qual 0 = o mais recente, 1 = o anterior) visto da barra sh.
// Um pivo em c so existe k barras depois; a busca comeca em sh+k. Vizinho igual rejeita o pivo.
double SwingPivot(ENUM_TIMEFRAMES tf,int k,int sh,bool topo,int qual)
  {
   if(k<1) return EMPTY_VALUE;
   int tot=Bars(_Symbol,tf);
   int found=0;
   for(int c=sh+k;c<tot-k-1;c++)
     {
      double v=topo ? iHigh(_Symbol,tf,c) : iLow(_Symbol,tf,c);
      bool ok=true;
      for(int j=c-k;j<=c+k && ok;j++)
        {
         if(j==c) continue;
         double w=topo ? iHigh(_Symbol,tf,j) : iLow(_Symbol,tf,j);
         if(topo ? (w>=v) : (w<=v)) ok=false;
        }
      if(!ok) continue;
      if(found==qual) return v;
      found++;
     }
   return EMPTY_VALUE;
  }
)";

const std::string_view EVENTOS_FN = R"(// Eventos de rompimento ancorados no ultimo pivo de um lado (1.0 = evento nesta barra, 0.0 = nao).
bool _Alem(double v,double anc,bool cima) { return cima ? v>anc : v<anc; }
bool _Dentro(double v,double anc,bool cima) { return cima ? v<anc : v>anc; }
double BreakClose(ENUM_TIMEFRAMES tf,int k,int sh,bool ancTopo,bool cima)
  {
   double a0=SwingPivot(tf,k,sh,ancTopo,0);
   if(a0==EMPTY_VALUE) return 0.0;
   if(!_Alem(iClose(_Symbol,tf,sh),a0,cima)) return 0.0;
   double a1=SwingPivot(tf,k,sh+1,ancTopo,0);
   bool antes=(a1!=EMPTY_VALUE && _Alem(iClose(_Symbol,tf,sh+1),a1,cima));
   return antes ? 0.0 : 1.0;
  }
double FalseBreak(ENUM_TIMEFRAMES tf,int k,int j,int sh,bool ancTopo,bool cima)
  {
   double a=SwingPivot(tf,k,sh,ancTopo,0);
   if(a==EMPTY_VALUE) return 0.0;
   if(!_Dentro(iClose(_Symbol,tf,sh),a,cima)) return 0.0;
   for(int b=sh+1;b<=sh+j;b++)
     {
      if(BreakClose(tf,k,b,ancTopo,cima)>0.5) return 1.0;
      double ab=SwingPivot(tf,k,b,ancTopo,0);
      if(ab!=EMPTY_VALUE && _Dentro(iClose(_Symbol,tf,b),ab,cima)) return 0.0;
     }
   return 0.0;
  }
double Reclaim(ENUM_TIMEFRAMES tf,int k,int j,int sh,bool cima)
  {
   return FalseBreak(tf,k,j,sh,cima,!cima);
  }
bool _Tocou(ENUM_TIMEFRAMES tf,int sh,double anc,bool cima)
  {
   double ext=cima ? iLow(_Symbol,tf,sh) : iHigh(_Symbol,tf,sh);
   return MathAbs(ext-anc)<=MathAbs(anc)*0.01;
  }
double Retest(ENUM_TIMEFRAMES tf,int k,int j,int sh,bool cima)
  {
   double a0=SwingPivot(tf,k,sh,cima,0);
   if(a0==EMPTY_VALUE || !_Alem(iClose(_Symbol,tf,sh),a0,cima)) return 0.0;
   double a1=SwingPivot(tf,k,sh+1,cima,0);
   if(a1==EMPTY_VALUE || !_Alem(iClose(_Symbol,tf,sh+1),a1,cima)) return 0.0;
   if(!_Tocou(tf,sh+1,a1,cima)) return 0.0;
   for(int b=sh+2;b<=sh+j;b++)
     {
      if(BreakClose(tf,k,b,cima,cima)>0.5) return 1.0;
      double ab=SwingPivot(tf,k,b,cima,0);
      if(ab==EMPTY_VALUE || !_Alem(iClose(_Symbol,tf,b),ab,cima)) return 0.0;
      if(_Tocou(tf,b,ab,cima)) return 0.0;
     }
   return 0.0;
  }
)";

const std::string_view ESTRUTURA_L2_FN = R"(// Estrutura de mercado sobre os pivos confirmados: estado, topos/fundos iguais, neckline, BOS e CHoCH.
int SwingPivotPos(ENUM_TIMEFRAMES tf,int k,int sh,bool topo,int qual)
  {
   if(k<1) return -1;
   int tot=Bars(_Symbol,tf);
   int found=0;
   for(int c=sh+k;c<tot-k-1;c++)
     {
      double v=topo ? iHigh(_Symbol,tf,c) : iLow(_Symbol,tf,c);
      bool ok=true;
      for(int j=c-k;j<=c+k && ok;j++)
        {
         if(j==c) continue;
         double w=topo ? iHigh(_Symbol,tf,j) : iLow(_Symbol,tf,j);
         if(topo ? (w>=v) : (w<=v)) ok=false;
        }
      if(!ok) continue;
      if(found==qual) return c;
      found++;
     }
   return -1;
  }
double Estado(ENUM_TIMEFRAMES tf,int k,int sh)
  {
   double h0=SwingPivot(tf,k,sh,true,0),h1=SwingPivot(tf,k,sh,true,1);
   double l0=SwingPivot(tf,k,sh,false,0),l1=SwingPivot(tf,k,sh,false,1);
   if(h1==EMPTY_VALUE || l1==EMPTY_VALUE) return EMPTY_VALUE;
   if(h0==EMPTY_VALUE || l0==EMPTY_VALUE) return EMPTY_VALUE;
   if(h0>h1 && l0>l1) return 1.0;
   if(h0<h1 && l0<l1) return -1.0;
   return 0.0;
  }
double Iguais(ENUM_TIMEFRAMES tf,int k,int sh,bool topo,double tol,double atr)
  {
   if(atr==EMPTY_VALUE || MathAbs(atr)<=1e-12) return 0.0;
   int p0=SwingPivotPos(tf,k,sh,topo,0);
   if(p0<0) return 0.0;
   if(p0==SwingPivotPos(tf,k,sh+1,topo,0)) return 0.0;
   double a=SwingPivot(tf,k,sh,topo,0),b=SwingPivot(tf,k,sh,topo,1);
   if(a==EMPTY_VALUE || b==EMPTY_VALUE) return 0.0;
   return MathAbs(a-b)<=tol*atr ? 1.0 : 0.0;
  }
double Neckline(ENUM_TIMEFRAMES tf,int k,int sh,bool topo)
  {
   int p0=SwingPivotPos(tf,k,sh,topo,0),p1=SwingPivotPos(tf,k,sh,topo,1);
   if(p0<0 || p1<0) return EMPTY_VALUE;
   double ext=EMPTY_VALUE;
   for(int q=0;;q++)
     {
      int pb=SwingPivotPos(tf,k,sh,!topo,q);
      if(pb<0 || pb>=p1) break;
      if(pb<p0) continue;
      double v=topo ? iLow(_Symbol,tf,pb) : iHigh(_Symbol,tf,pb);
      if(ext==EMPTY_VALUE || (topo ? v<ext : v>ext)) ext=v;
     }
   return ext;
  }
double Bos(ENUM_TIMEFRAMES tf,int k,int sh,bool cima)
  {
   if(BreakClose(tf,k,sh,cima,cima)<0.5) return 0.0;
   double e=Estado(tf,k,sh);
   if(e==EMPTY_VALUE) return 0.0;
   return e==(cima ? 1.0 : -1.0) ? 1.0 : 0.0;
  }
double Choch(ENUM_TIMEFRAMES tf,int k,int mem,int sh,bool cima)
  {
   if(BreakClose(tf,k,sh,cima,cima)<0.5) return 0.0;
   double e=Estado(tf,k,sh);
   if(e==EMPTY_VALUE || e!=(cima ? -1.0 : 1.0)) return 0.0;
   for(int b=sh+1;b<=sh+mem;b++)
      if(BreakClose(tf,k,b,cima,cima)>0.5) return 0.0;
   return 1.0;
  }
)";

const std::string_view SWEEP_FN = R"(// Varredura de liquidez: o pavio fura o ultimo pivo e o fechamento volta; so a primeira barra conta.
double _SweepRaw(ENUM_TIMEFRAMES tf,int k,int sh,bool cima)
  {
   double a=SwingPivot(tf,k,sh,cima,0);
   if(a==EMPTY_VALUE) return 0.0;
   double c=iClose(_Symbol,tf,sh);
   if(cima) return (iHigh(_Symbol,tf,sh)>a && c<a) ? 1.0 : 0.0;
   return (iLow(_Symbol,tf,sh)<a && c>a) ? 1.0 : 0.0;
  }
double Sweep(ENUM_TIMEFRAMES tf,int k,int sh,bool cima)
  {
   if(_SweepRaw(tf,k,sh,cima)<0.5) return 0.0;
   if(_SweepRaw(tf,k,sh+1,cima)>0.5) return 0.0;
   return 1.0;
  }
)";

const std::string_view DISTATR_FN = R"(// DistAtr: distancia assinada do preco ao pivo em ATRs; sem ancora ou ATR nao ha leitura.
double DistAtr(double c,double anc,double atr)
  {
   if(anc==EMPTY_VALUE || atr==EMPTY_VALUE) return EMPTY_VALUE;
   if(MathAbs(atr)<=1e-12) return EMPTY_VALUE;
   return (c-anc)/atr;
  }
)";

const std::string_view RANGE_FN = R"(// RangeAmp: amplitude das n barras anteriores sobre ATR x raiz(n); menor = mais comprimido.
double RangeAmp(ENUM_TIMEFRAMES tf,int n,int sh,double atr)
  {
   if(n<2) return EMPTY_VALUE;
   if(atr==EMPTY_VALUE || MathAbs(atr)<=1e-12) return EMPTY_VALUE;
   if(sh+n>=Bars(_Symbol,tf)) return EMPTY_VALUE;
   double top=iHigh(_Symbol,tf,sh+1),bot=iLow(_Symbol,tf,sh+1);
   for(int i=sh+2;i<=sh+n;i++)
     {
      top=MathMax(top,iHigh(_Symbol,tf,i));
      bot=MathMin(bot,iLow(_Symbol,tf,i));
     }
   return (top-bot)/(atr*MathSqrt((double)n));
  }
)";

const std::string_view INSIDE_FN = R"(// InsideCount: barras internas entre as n ultimas (igualdade conta como interna).
double InsideCount(ENUM_TIMEFRAMES tf,int n,int sh)
  {
   if(n<1) return EMPTY_VALUE;
   if(sh+n>=Bars(_Symbol,tf)) return EMPTY_VALUE;
   double q=0.0;
   for(int i=sh;i<=sh+n-1;i++)
      if(iHigh(_Symbol,tf,i)<=iHigh(_Symbol,tf,i+1) && iLow(_Symbol,tf,i)>=iLow(_Symbol,tf,i+1)) q+=1.0;
   return q;
  }
)";

const std::string_view ABSORB_FN = R"(// AbsorbCount: pavios de absorcao entre as jan ultimas barras contra o extremo dos nExt fechamentos anteriores.
double AbsorbCount(ENUM_TIMEFRAMES tf,int nExt,int jan,int sh,bool fundo)
  {
   if(nExt<2 || jan<1) return EMPTY_VALUE;
   if(sh+jan+nExt>Bars(_Symbol,tf)) return EMPTY_VALUE;
   double q=0.0;
   for(int i=sh;i<=sh+jan-1;i++)
     {
      double ext=fundo ? DBL_MAX : -DBL_MAX;
      for(int j=i+1;j<=i+nExt;j++)
         ext=fundo ? MathMin(ext,iClose(_Symbol,tf,j)) : MathMax(ext,iClose(_Symbol,tf,j));
      double c=iClose(_Symbol,tf,i);
      if(fundo)
        {
         if(iLow(_Symbol,tf,i)<ext && c>ext) q+=1.0;
        }
      else
        {
         if(iHigh(_Symbol,tf,i)>ext && c<ext) q+=1.0;
        }
     }
   return q;
  }
)";

const std::string_view SESSAO_FN = R"(// Sessao por horas do relogio da mineracao: extremo da ultima ocorrencia ja encerrada da janela.
bool InHourWin(ENUM_TIMEFRAMES tf,int hIni,int hFim,int i)
  {
   MqlDateTime dt;
   TimeToStruct(HoraDaMineracao(iTime(_Symbol,tf,i)),dt);
   int hh=dt.hour;
   int a=hIni%24,b=hFim%24;
   if(a==b) return true;
   if(a<b) return hh>=a && hh<b;
   return hh>=a || hh<b;
  }
double SessionExt(ENUM_TIMEFRAMES tf,int hIni,int hFim,int sh,bool topo)
  {
   int tot=Bars(_Symbol,tf);
   int i=sh;
   while(i<tot && InHourWin(tf,hIni,hFim,i)) i++;
   while(i<tot && !InHourWin(tf,hIni,hFim,i)) i++;
   if(i>=tot) return EMPTY_VALUE;
   double ext=topo ? -DBL_MAX : DBL_MAX;
   while(i<tot && InHourWin(tf,hIni,hFim,i))
     {
      ext=topo ? MathMax(ext,iHigh(_Symbol,tf,i)) : MathMin(ext,iLow(_Symbol,tf,i));
      i++;
     }
   if(i>=tot) return EMPTY_VALUE;
   return ext;
  }
)";

const std::string_view VORTEX_FN = R"(// Vortex: VI+ ou VI- sobre per barras.
double Vortex(ENUM_TIMEFRAMES tf,int per,int sh,bool mais)
  {
   if(per<1) return EMPTY_VALUE;
   if(sh+per+1>=Bars(_Symbol,tf)) return EMPTY_VALUE;
   double svm=0.0,str=0.0;
   for(int i=sh;i<=sh+per-1;i++)
     {
      double h=iHigh(_Symbol,tf,i),l=iLow(_Symbol,tf,i);
      double ph=iHigh(_Symbol,tf,i+1),pl=iLow(_Symbol,tf,i+1),pc=iClose(_Symbol,tf,i+1);
      svm+=mais ? MathAbs(h-pl) : MathAbs(l-ph);
      str+=MathMax(h-l,MathMax(MathAbs(h-pc),MathAbs(l-pc)));
     }
   if(str<=0.0) return EMPTY_VALUE;
   return svm/str;
  }
)";

const std::string_view HMA_FN = R"(// Media de Hull do motor: WMA(2 x WMA(n/2) - WMA(n), raiz(n)) sobre a serie de preco crua.
double WmaQN(ENUM_TIMEFRAMES tf,int fonte,int n,int sh)
  {
   double num=0.0,den=0.0;
   for(int k=0;k<n;k++)
     {
      double w=(double)(n-k);
      num+=w*PrecoQN(tf,fonte,sh+k);
      den+=w;
     }
   return num/den;
  }
double HmaQN(ENUM_TIMEFRAMES tf,int fonte,int n,int sh)
  {
   if(n<1) return EMPTY_VALUE;
   int half=n/2;
   if(half<1) half=1;
   int root=(int)MathSqrt((double)n);
   if(root<1) root=1;
   if(sh+root+n-1>Bars(_Symbol,tf)) return EMPTY_VALUE;
   double num=0.0,den=0.0;
   for(int k=0;k<root;k++)
     {
      double w=(double)(root-k);
      num+=w*(2.0*WmaQN(tf,fonte,half,sh+k)-WmaQN(tf,fonte,n,sh+k));
      den+=w;
     }
   return num/den;
  }
)";

const std::string_view AROON_FN = R"(// Aroon: ha quanto tempo ocorreu o extremo da janela; empate fica com a barra mais antiga.
double Aroon(ENUM_TIMEFRAMES tf,int n,int sh,int modo)
  {
   if(n<1) return EMPTY_VALUE;
   if(sh+n>Bars(_Symbol,tf)) return EMPTY_VALUE;
   int pu=0,pd=0;
   double vu=iHigh(_Symbol,tf,sh+n-1),vd=iLow(_Symbol,tf,sh+n-1);
   for(int p=1;p<=n-1;p++)
     {
      int b=sh+n-1-p;
      if(iHigh(_Symbol,tf,b)>vu) { vu=iHigh(_Symbol,tf,b); pu=p; }
      if(iLow(_Symbol,tf,b)<vd) { vd=iLow(_Symbol,tf,b); pd=p; }
     }
   double up=100.0*(pu+1)/n,down=100.0*(pd+1)/n;
   if(modo==0) return up;
   if(modo==1) return down;
   return up-down;
  }
)";

const std::string_view VOLREG_FN = R"(// VolRegime: percentil do ATR atual entre as lb ultimas leituras do mesmo ATR (no tempo grafico tf).
double VolRegime(ENUM_TIMEFRAMES tf,int hatr,int lb,int sh)
  {
   if(lb<1) return EMPTY_VALUE;
   if(sh+lb>Bars(_Symbol,tf)) return EMPTY_VALUE;
   double cur=Buf(hatr,0,sh);
   if(cur==EMPTY_VALUE) return EMPTY_VALUE;
   int cnt=0;
   for(int i=0;i<lb;i++)
     {
      double v=Buf(hatr,0,sh+i);
      if(v!=EMPTY_VALUE && v<=cur) cnt++;
     }
   return 100.0*cnt/lb;
  }
)";

const std::string_view ULTOSC_FN = R"(// Oscilador final: media 4:2:1 de soma(bp)/soma(tr) nas tres janelas, vezes 100/7.
double UltOsc(ENUM_TIMEFRAMES tf,int p1,int p2,int p3,int sh)
  {
   int mx=MathMax(p1,MathMax(p2,p3));
   int tot=Bars(_Symbol,tf);
   if(p1<1 || p2<1 || p3<1) return EMPTY_VALUE;
   if(sh+mx>tot) return EMPTY_VALUE;
   double sbp1=0.0,sbp2=0.0,sbp3=0.0,str1=0.0,str2=0.0,str3=0.0;
   for(int i=0;i<mx;i++)
     {
      int b=sh+i;
      double c=iClose(_Symbol,tf,b);
      double pc=(b+1<tot) ? iClose(_Symbol,tf,b+1) : c;
      double lo=MathMin(iLow(_Symbol,tf,b),pc);
      double bp=c-lo;
      double tr=MathMax(iHigh(_Symbol,tf,b),pc)-lo;
      if(p1>i) { sbp1+=bp; str1+=tr; }
      if(p2>i) { sbp2+=bp; str2+=tr; }
      if(p3>i) { sbp3+=bp; str3+=tr; }
     }
   if(str1<=0.0 || str2<=0.0 || str3<=0.0) return EMPTY_VALUE;
   return 100.0*(4.0*sbp1/str1+2.0*sbp2/str2+sbp3/str3)/7.0;
  }
)";

const std::string_view PPO_FN = R"(// PPO: MACD em percentual da media lenta; o sinal e reconstruido barra a barra (aquecimento de 20 periodos).
double PpoQN(int hf,int hs,int sh)
  {
   double ef=Buf(hf,0,sh),es=Buf(hs,0,sh);
   if(ef==EMPTY_VALUE || es==EMPTY_VALUE) return EMPTY_VALUE;
   if(MathAbs(es)<=1e-12) return EMPTY_VALUE;
   return 100.0*(ef-es)/es;
  }
double PpoSig(int hf,int hs,ENUM_TIMEFRAMES tf,int per,int sh)
  {
   int tot=Bars(_Symbol,tf);
   int W=20*per;
   if(sh+W>tot-2) W=tot-2-sh;
   if(W<1) W=1;
   double a=2.0/(per+1.0);
   double ema=PpoQN(hf,hs,sh+W);
   if(ema==EMPTY_VALUE) ema=0.0;
   for(int i=sh+W-1;i>=sh;i--)
     {
      double m=PpoQN(hf,hs,i);
      if(m==EMPTY_VALUE) m=0.0;
      ema=a*m+(1.0-a)*ema;
     }
   return ema;
  }
)";

const std::string_view SUPERTREND_FN = R"(// SuperTrend do motor: semente no maximo QN_ST_SEMENTE x n barras atras; ATR lido de uma vez.
#define QN_ST_SEMENTE 40
double SuperT(ENUM_TIMEFRAMES tf,int hatr,int n,double mult,int sh,int saida)
  {
   if(n<1) return EMPTY_VALUE;
   int tot=Bars(_Symbol,tf);
   int ini=sh+QN_ST_SEMENTE*n;
   int lim=tot-1-n;
   if(ini>lim) ini=lim;
   if(ini<sh) return EMPTY_VALUE;
   int cnt=ini-sh+1;
   double a[];
   ArraySetAsSeries(a,false);
   if(CopyBuffer(hatr,0,sh,cnt,a)<cnt) return EMPTY_VALUE;
   double m=(iHigh(_Symbol,tf,ini)+iLow(_Symbol,tf,ini))/2.0;
   double U=m+mult*a[0],L=m-mult*a[0];
   double d=1.0;
   for(int i=ini-1;i>=sh;i--)
     {
      double ai=a[ini-i];
      if(ai==EMPTY_VALUE) return EMPTY_VALUE;
      double mm=(iHigh(_Symbol,tf,i)+iLow(_Symbol,tf,i))/2.0;
      double bu=mm+mult*ai,bl=mm-mult*ai;
      double cp=iClose(_Symbol,tf,i+1);
      double pu=U,pl=L;
      U=(bu<pu || cp>pu) ? bu : pu;
      L=(bl>pl || cp<pl) ? bl : pl;
      double c=iClose(_Symbol,tf,i);
      if(c>pu) d=1.0;
      else if(c<pl) d=-1.0;
     }
   if(saida==1) return d;
   return d>0 ? L : U;
  }
)";

const std::string_view HEIKEN_FN = R"(// Heikin-Ashi sem buffer: abertura recursiva semeada no maximo QN_HA_SEMENTE barras atras.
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
)";

const std::string_view HURST_FN = R"(// Expoente de Hurst por amplitude reescalonada em n barras (soma acumulada do mais antigo ao mais novo).
double Hurst(ENUM_TIMEFRAMES tf,int fonte,int n,int sh)
  {
   if(n<2) return EMPTY_VALUE;
   if(sh+n>Bars(_Symbol,tf)) return EMPTY_VALUE;
   double mean=0.0;
   for(int k=n-1;k>=0;k--) mean+=PrecoQN(tf,fonte,sh+k);
   mean/=n;
   double cum=0.0,mx=-DBL_MAX,mn=DBL_MAX,var=0.0;
   for(int k=n-1;k>=0;k--)
     {
      double dv=PrecoQN(tf,fonte,sh+k)-mean;
      cum+=dv;
      if(cum>mx) mx=cum;
      if(cum<mn) mn=cum;
      var+=dv*dv;
     }
   double R=mx-mn;
   double S=MathSqrt(var/n);
   if(R<=0.0 || S<=0.0) return EMPTY_VALUE;
   return MathLog(R/S)/MathLog((double)n);
  }
)";

const std::string_view CRSI_FN = R"(// Connors RSI do motor: media de RSI do preco, RSI da sequencia e posto percentual do retorno.
#define QN_CRSI_SEMENTE 120
#define QN_CRSI_PISO 200
double RsiDe(double up,double dn)
  {
   if(up<=0.0 && dn<=0.0) return 50.0;
   if(dn<=0.0) return 100.0;
   return 100.0-100.0/(1.0+up/dn);
  }
double Roc1QN(ENUM_TIMEFRAMES tf,int fonte,int j,int tot)
  {
   if(j>=tot-1) return 0.0;
   double prev=PrecoQN(tf,fonte,j+1);
   if(MathAbs(prev)<=1e-12) return 0.0;
   return 100.0*(PrecoQN(tf,fonte,j)-prev)/prev;
  }
double Crsi(ENUM_TIMEFRAMES tf,int fonte,int rp,int sp,int kp,int sh)
  {
   if(rp<1 || sp<1) return EMPTY_VALUE;
   int tot=Bars(_Symbol,tf);
   int W=QN_CRSI_SEMENTE*MathMax(rp,sp);
   if(W<QN_CRSI_PISO) W=QN_CRSI_PISO;
   int ini=sh+W;
   if(ini>tot-1) ini=tot-1;
   if(ini<sh) return EMPTY_VALUE;
   double ar=1.0/rp,as=1.0/sp;
   double upr=0.0,dnr=0.0,ups=0.0,dns=0.0,st=0.0;
   for(int i=ini-1;i>=sh;i--)
     {
      double d=PrecoQN(tf,fonte,i)-PrecoQN(tf,fonte,i+1);
      upr=ar*MathMax(d,0.0)+(1.0-ar)*upr;
      dnr=ar*MathMax(-d,0.0)+(1.0-ar)*dnr;
      double ns=0.0;
      if(d>0.0) ns=(st>0.0) ? st+1.0 : 1.0;
      else if(d<0.0) ns=(st<0.0) ? st-1.0 : -1.0;
      double ds=ns-st;
      ups=as*MathMax(ds,0.0)+(1.0-as)*ups;
      dns=as*MathMax(-ds,0.0)+(1.0-as)*dns;
      st=ns;
     }
   double rk=50.0;
   if(kp>=1 && sh+kp<=tot)
     {
      double cur=Roc1QN(tf,fonte,sh,tot);
      int cnt=0;
      for(int k=0;k<kp;k++)
         if(Roc1QN(tf,fonte,sh+k,tot)<cur) cnt++;
      rk=100.0*cnt/kp;
     }
   return (RsiDe(upr,dnr)+RsiDe(ups,dns)+rk)/3.0;
  }
)";

const std::string_view CMF_FN = R"(// Chaikin money flow: soma do volume de fluxo sobre a soma do volume (volume de ticks).
double Cmf(ENUM_TIMEFRAMES tf,int n,int sh)
  {
   if(n<1) return EMPTY_VALUE;
   if(sh+n>Bars(_Symbol,tf)) return EMPTY_VALUE;
   double num=0.0,den=0.0;
   for(int k=n-1;k>=0;k--)
     {
      int b=sh+k;
      double h=iHigh(_Symbol,tf,b),l=iLow(_Symbol,tf,b),c=iClose(_Symbol,tf,b);
      double v=(double)iVolume(_Symbol,tf,b);
      double r=h-l;
      if(r!=0.0) num+=((c-l)-(h-c))/r*v;
      den+=v;
     }
   if(den<=0.0) return EMPTY_VALUE;
   return num/den;
  }
)";

const std::string_view VWAP_FN = R"(// VWAP movel de n barras (janela deslizante, nao reinicia por sessao).
double Vwap(ENUM_TIMEFRAMES tf,int n,int sh)
  {
   if(n<1) return EMPTY_VALUE;
   if(sh+n>Bars(_Symbol,tf)) return EMPTY_VALUE;
   double num=0.0,den=0.0;
   for(int k=n-1;k>=0;k--)
     {
      int b=sh+k;
      double tp=(iHigh(_Symbol,tf,b)+iLow(_Symbol,tf,b)+iClose(_Symbol,tf,b))/3.0;
      double v=(double)iVolume(_Symbol,tf,b);
      num+=tp*v;
      den+=v;
     }
   if(den<=0.0) return EMPTY_VALUE;
   return num/den;
  }
)";

const std::string_view STOCH_FN = R"(// StochK: %K como media simples de tres razoes brutas, como no motor.
double StochK(ENUM_TIMEFRAMES tf,int per,int sh)
  {
   double acc=0.0;
   for(int s=0;s<3;s++)
     {
      int b=sh+s;
      double hh=iHigh(_Symbol,tf,iHighest(_Symbol,tf,MODE_HIGH,per,b));
      double ll=iLow(_Symbol,tf,iLowest(_Symbol,tf,MODE_LOW,per,b));
      double rng=hh-ll;
      if(rng>0.0) acc+=100.0*(iClose(_Symbol,tf,b)-ll)/rng;
     }
   return acc/3.0;
  }
)";

const std::string_view RVI_FN = R"(// RviQN: media de fechamento - abertura sobre media de maxima - minima.
double RviQN(ENUM_TIMEFRAMES tf,int per,int sh)
  {
   double num=0.0,den=0.0;
   for(int i=0;i<per;i++)
     {
      num+=iClose(_Symbol,tf,sh+i)-iOpen(_Symbol,tf,sh+i);
      den+=iHigh(_Symbol,tf,sh+i)-iLow(_Symbol,tf,sh+i);
     }
   return den>0.0 ? num/den : 0.0;
  }
)";

const std::string_view FORCE_FN = R"(// ForceQN: indice de forca de Elder, media exponencial de (fechamento - anterior) x volume de ticks.
double ForceQN(ENUM_TIMEFRAMES tf,int per,int sh)
  {
   int tot=Bars(_Symbol,tf);
   int W=8*per;
   if(sh+W>tot-2) W=tot-2-sh;
   if(W<1) W=1;
   double a=2.0/(per+1.0);
   double ema=(iClose(_Symbol,tf,sh+W)-iClose(_Symbol,tf,sh+W+1))*(double)iVolume(_Symbol,tf,sh+W);
   for(int i=sh+W-1;i>=sh;i--)
     {
      double x=(iClose(_Symbol,tf,i)-iClose(_Symbol,tf,i+1))*(double)iVolume(_Symbol,tf,i);
      ema=a*x+(1.0-a)*ema;
     }
   return ema;
  }
)";

const std::string_view STOCHRSI_FN = R"(// StochRSI: %K do RSI em stochP barras, suavizado em smooth barras (RSI ausente conta 50).
double StochRSI(int rsiH,int stochP,int smooth,int sh)
  {
   double acc=0.0;
   for(int s=0;s<smooth;s++)
     {
      int base=sh+s;
      double rj=Buf(rsiH,0,base);
      if(rj==EMPTY_VALUE) rj=50.0;
      double mn=rj,mx=rj;
      for(int k=1;k<stochP;k++)
        {
         double v=Buf(rsiH,0,base+k);
         if(v==EMPTY_VALUE) v=50.0;
         mn=MathMin(mn,v);
         mx=MathMax(mx,v);
        }
      double rng=mx-mn;
      if(rng>0.0) acc+=100.0*(rj-mn)/rng;
     }
   return acc/smooth;
  }
)";

const std::string_view SESSION_FN = R"(// OHLC do dia do servidor ate a barra sh (relogio da corretora, sem conversao).
bool _SameDay(int a,int b)
  {
   MqlDateTime x,y;
   TimeToStruct(iTime(_Symbol,PERIOD_CURRENT,a),x);
   TimeToStruct(iTime(_Symbol,PERIOD_CURRENT,b),y);
   return x.day==y.day && x.mon==y.mon && x.year==y.year;
  }
double SessHigh(int sh)
  {
   int tot=Bars(_Symbol,PERIOD_CURRENT);
   double hi=iHigh(_Symbol,PERIOD_CURRENT,sh);
   for(int i=sh+1;i<tot && _SameDay(i,sh);i++) hi=MathMax(hi,iHigh(_Symbol,PERIOD_CURRENT,i));
   return hi;
  }
double SessLow(int sh)
  {
   int tot=Bars(_Symbol,PERIOD_CURRENT);
   double lo=iLow(_Symbol,PERIOD_CURRENT,sh);
   for(int i=sh+1;i<tot && _SameDay(i,sh);i++) lo=MathMin(lo,iLow(_Symbol,PERIOD_CURRENT,i));
   return lo;
  }
double SessOpen(int sh)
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
)";

const std::string_view PEER_FN = R"(// Ativo vizinho: fechamento da ultima barra do vizinho aberta ate a barra do grafico (nunca o futuro).
double PeerClose(int sh)
  {
   datetime baseT=iTime(_Symbol,PERIOD_CURRENT,sh);
   int idx=iBarShift(g_par,PERIOD_CURRENT,baseT,false);
   if(idx<0) return EMPTY_VALUE;
   if(iTime(g_par,PERIOD_CURRENT,idx)>baseT) idx++;
   double c=iClose(g_par,PERIOD_CURRENT,idx);
   if(c==0.0) return EMPTY_VALUE;
   return c;
  }
double PeerRS(int n,int sh)
  {
   double c0=iClose(_Symbol,PERIOD_CURRENT,sh),c1=iClose(_Symbol,PERIOD_CURRENT,sh+n);
   double p0=PeerClose(sh),p1=PeerClose(sh+n);
   if(p0==EMPTY_VALUE || p1==EMPTY_VALUE) return EMPTY_VALUE;
   if(MathAbs(c1)<=1e-12 || MathAbs(p1)<=1e-12) return EMPTY_VALUE;
   return 100.0*((c0-c1)/c1-(p0-p1)/p1);
  }
)";

const std::string_view RATIO_FN = R"(// PeerRatio: fechamento do grafico sobre o do vizinho; vizinho ausente nao vira numero.
double PeerRatio(int sh)
  {
   double pc=PeerClose(sh);
   if(pc==EMPTY_VALUE) return EMPTY_VALUE;
   return iClose(_Symbol,PERIOD_CURRENT,sh)/pc;
  }
)";

const std::vector<FragmentRow>& FRAGMENT_TABLE() {
  static const std::vector<FragmentRow> rows = {
      {"TFSHIFT", {"TFShift("}, TFSHIFT_FN},
      {"ROC", {"RocQN("}, ROC_FN},
      {"MACD_SIG", {"MacdSig("}, MACD_SIG_FN},
      {"STOCH", {"StochK("}, STOCH_FN},
      {"RVI", {"RviQN("}, RVI_FN},
      {"FORCE", {"ForceQN("}, FORCE_FN},
      {"VORTEX", {"Vortex("}, VORTEX_FN},
      {"HMA", {"HmaQN("}, HMA_FN},
      {"AROON", {"Aroon("}, AROON_FN},
      {"VOLREG", {"VolRegime("}, VOLREG_FN},
      {"ULTOSC", {"UltOsc("}, ULTOSC_FN},
      {"PPO", {"PpoQN(", "PpoSig("}, PPO_FN},
      {"PRECO", {"Hurst(", "Crsi(", "HmaQN("}, PRECO_FN},
      {"SUPERTREND", {"SuperT("}, SUPERTREND_FN},
      {"HEIKEN", {"Heiken("}, HEIKEN_FN},
      {"HURST", {"Hurst("}, HURST_FN},
      {"CRSI", {"Crsi("}, CRSI_FN},
      {"CMF", {"Cmf("}, CMF_FN},
      {"VWAP", {"Vwap("}, VWAP_FN},
      {"SWING",
       {"SwingPivot(", "BreakClose(", "FalseBreak(", "Reclaim(", "Retest(", "DistAtr(", "Iguais(", "Estado(", "Bos(",
        "Choch(", "Neckline(", "Sweep("},
       SWING_FN},
      {"EVENTOS",
       {"BreakClose(", "FalseBreak(", "Reclaim(", "Retest(", "Iguais(", "Estado(", "Bos(", "Choch(", "Neckline("},
       EVENTOS_FN},
      {"ESTRUTURA_L2", {"Iguais(", "Estado(", "Bos(", "Choch(", "Neckline("}, ESTRUTURA_L2_FN},
      {"DISTATR", {"DistAtr("}, DISTATR_FN},
      {"RANGE", {"RangeAmp("}, RANGE_FN},
      {"INSIDE", {"InsideCount("}, INSIDE_FN},
      {"ABSORB", {"AbsorbCount("}, ABSORB_FN},
      {"SESSAO", {"SessionExt("}, SESSAO_FN},
      {"SWEEP", {"Sweep("}, SWEEP_FN},
      {"PEER", {"PeerClose(", "PeerRS(", "PeerRatio("}, PEER_FN},
      {"RATIO", {"PeerRatio("}, RATIO_FN},
  };
  return rows;
}

namespace {
bool takes(const FragmentRow& row, std::string_view blob) {
  for (auto tag : row.tags)
    if (blob.find(tag) != std::string_view::npos) return true;
  return false;
}
}  // namespace

std::string select_fragments(std::string_view blob) {
  std::string out(CMP_FN);
  for (const auto& row : FRAGMENT_TABLE())
    if (takes(row, blob)) out += row.text;
  return out;
}

std::vector<std::string_view> selected_fragment_names(std::string_view blob) {
  std::vector<std::string_view> out;
  for (const auto& row : FRAGMENT_TABLE())
    if (takes(row, blob)) out.push_back(row.name);
  return out;
}

}  // namespace quarnet::factory::codegen::mql5
