// Vortex: VI+ ou VI- sobre per barras.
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
