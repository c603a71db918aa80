// Sessao por horas do relogio da mineracao: extremo da ultima ocorrencia ja encerrada da janela.
bool InHourWin(ENUM_TIMEFRAMES tf,int hIni,int hFim,int i)
  {
   MqlDateTime dt;
   TimeToStruct(HoraDaMineracao(iTime(_Symbol,tf,i)),dt);
   int hh=dt.hour;
   int a=hIni%24,b=hFim%24;
   if(a==b) return true;
   if(a<b) return hh>=a && hh<b;
   return hh>=a || hh<b;
  }
double SessionExt(ENUM_TIMEFRAMES tf,int hIni,int hFim,int sh,bool topo)
  {
   int tot=Bars(_Symbol,tf);
   int i=sh;
   while(i<tot && InHourWin(tf,hIni,hFim,i)) i++;
   while(i<tot && !InHourWin(tf,hIni,hFim,i)) i++;
   if(i>=tot) return EMPTY_VALUE;
   double ext=topo ? -DBL_MAX : DBL_MAX;
   while(i<tot && InHourWin(tf,hIni,hFim,i))
     {
      ext=topo ? MathMax(ext,iHigh(_Symbol,tf,i)) : MathMin(ext,iLow(_Symbol,tf,i));
      i++;
     }
   if(i>=tot) return EMPTY_VALUE;
   return ext;
  }
