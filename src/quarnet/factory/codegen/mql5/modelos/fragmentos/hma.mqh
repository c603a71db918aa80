// Media de Hull do motor: WMA(2 x WMA(n/2) - WMA(n), raiz(n)) sobre a serie de preco crua.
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
