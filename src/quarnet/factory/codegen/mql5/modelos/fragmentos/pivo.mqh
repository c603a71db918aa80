{tipo} {funcao}(ENUM_TIMEFRAMES tf,int k,int sh,bool topo,int qual)
  {
   if(k<1) return {ausente};
   int tot=Bars(_Symbol,tf);
   // num tempo maior, so as barras que o historico do grafico cobre: o backtest forma esse tempo
   // das barras do grafico, e o historico inteiro do terminal seria lido varias vezes por barra
   if(tf!=PERIOD_CURRENT && tf!=Period())
     {
      int base=Bars(_Symbol,PERIOD_CURRENT);
      int lim=(base>0) ? iBarShift(_Symbol,tf,iTime(_Symbol,PERIOD_CURRENT,base-1))+1 : 0;
      if(lim>0 && lim<tot) tot=lim;
     }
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
