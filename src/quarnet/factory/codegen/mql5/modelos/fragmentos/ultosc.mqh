// Oscilador final: media 4:2:1 de soma(bp)/soma(tr) nas tres janelas, vezes 100/7.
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
