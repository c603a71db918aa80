// Estrutura de mercado sobre os pivos confirmados: estado, topos/fundos iguais, neckline, BOS e CHoCH.
{pivo}double Estado(ENUM_TIMEFRAMES tf,int k,int sh)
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
   if(atr==EMPTY_VALUE) return EMPTY_VALUE;
   if(MathAbs(atr)<=1e-12) return 0.0;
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
