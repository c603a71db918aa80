// Expoente de Hurst por amplitude reescalonada em n barras (soma acumulada do mais antigo ao mais novo).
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
