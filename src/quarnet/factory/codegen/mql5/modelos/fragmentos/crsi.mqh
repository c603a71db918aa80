// Connors RSI do motor: media de RSI do preco, RSI da sequencia e posto percentual do retorno.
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
