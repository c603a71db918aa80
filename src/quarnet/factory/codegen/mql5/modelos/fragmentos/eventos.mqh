// Eventos de rompimento ancorados no ultimo pivo de um lado (1.0 = evento nesta barra, 0.0 = nao).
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
