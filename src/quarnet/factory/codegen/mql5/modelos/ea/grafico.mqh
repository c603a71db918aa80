{c_grafico}
bool GraficoConfere(string simbolo,ENUM_TIMEFRAMES tf,string nomeTf)
  {
   if(tf!=PERIOD_CURRENT && Period()!=tf)
     {
      {print_tf_errado}
      return false;
     }
   if(simbolo=="" || _Symbol==simbolo) return true;
   if(!InpOutroSimbolo)
     {
      {print_simbolo_recusado}
      return false;
     }
   {print_simbolo_aceito}
   return true;
  }
