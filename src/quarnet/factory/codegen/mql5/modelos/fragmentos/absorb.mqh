// AbsorbCount: pavios de absorcao entre as jan ultimas barras contra o extremo dos nExt fechamentos anteriores.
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
