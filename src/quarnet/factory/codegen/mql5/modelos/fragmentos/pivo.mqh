{tipo} {funcao}(ENUM_TIMEFRAMES tf,int k,int sh,bool topo,int qual)
  {
   if(k<1) return {ausente};
   int tot=Bars(_Symbol,tf);
   int found=0;
   for(int c=sh+k;c<tot-k-1;c++)
     {
      double v=topo ? iHigh(_Symbol,tf,c) : iLow(_Symbol,tf,c);
      bool ok=true;
      for(int j=c-k;j<=c+k && ok;j++)
        {
         if(j==c) continue;
         double w=topo ? iHigh(_Symbol,tf,j) : iLow(_Symbol,tf,j);
         if(topo ? (w>=v) : (w<=v)) ok=false;
        }
      if(!ok) continue;
      if(found==qual) return {achado};
      found++;
     }
   return {ausente};
  }
