// Ativo vizinho: fechamento da ultima barra do vizinho aberta ate a barra do grafico (nunca o futuro).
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
