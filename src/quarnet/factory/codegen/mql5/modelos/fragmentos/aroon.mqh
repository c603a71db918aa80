// Aroon: ha quanto tempo ocorreu o extremo da janela; empate fica com a barra mais antiga.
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
