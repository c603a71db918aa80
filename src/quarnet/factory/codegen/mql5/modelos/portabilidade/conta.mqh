{c_conta_disponivel}
bool ContaDisponivel()
  {
   if(AccountInfoString(ACCOUNT_CURRENCY)=="") return false;
   if(MQLInfoInteger(MQL_TESTER)!=0) return true;
   return TerminalInfoInteger(TERMINAL_CONNECTED)!=0 && AccountInfoInteger(ACCOUNT_LOGIN)!=0;
  }
{c_conta}
void ConfereConta(double tv)
  {
   g_volMin=SymbolInfoDouble(_Symbol,SYMBOL_VOLUME_MIN);
   g_volStep=SymbolInfoDouble(_Symbol,SYMBOL_VOLUME_STEP);
   g_volMax=SymbolInfoDouble(_Symbol,SYMBOL_VOLUME_MAX);
   bool hedge=((ENUM_ACCOUNT_MARGIN_MODE)AccountInfoInteger(ACCOUNT_MARGIN_MODE)==ACCOUNT_MARGIN_MODE_RETAIL_HEDGING);
   string modo=hedge ? "hedge" : "netting";
   string modoExp=QN_CONTA_HEDGE ? "hedge" : "netting";
   string moeda=AccountInfoString(ACCOUNT_CURRENCY);
   StringToUpper(moeda);
   string moedaMin=QN_MOEDA_MINERADA;
   {print_resumo_tick}
   {print_resumo_lote}
   {print_resumo_conta}
   if(!QN_SPEC_CONHECIDA) {print_spec_desconhecida}
   g_estadoConta=1;
   if(moedaMin=="") {print_moeda_desconhecida}
   else if(moeda!=moedaMin)
     {
      if(moedaMin=="USD" && moeda=="USC")
        {
         g_escalaMoeda=100.0;
         {print_cent}
        }
      else
        {
         g_estadoConta=-1;
         g_bloqueio={texto_bloqueio_moeda};
         Print(g_bloqueio);
         return;
        }
     }
   g_volIgual=(g_volStep==QN_VOL_PASSO_CORRETORA && g_volMin==QN_VOL_MIN_CORRETORA);
   if(!g_volIgual) {print_lote_difere}
   if(g_tickSize!=QN_TICK_MINERADO) {print_tick_difere}
   if(g_ptValPerLot>0.0) ConfereContrato();
  }
{c_conferecontrato}
void ConfereContrato()
  {
   g_contratoVisto=true;
   double razao=g_ptValPerLot/(QN_PTVAL_MINERADO*g_escalaMoeda);
   g_mesmoContrato=(razao>={razao_min} && razao<={razao_max});
   if(g_mesmoContrato) return;
{contrato_avisos}
  }
{c_margemdaconta}
int MargemDaConta()
  {
   if(MQLInfoInteger(MQL_TESTER)==0 && AccountInfoInteger(ACCOUNT_LOGIN)==0) return 0;
   bool hedge=((ENUM_ACCOUNT_MARGIN_MODE)AccountInfoInteger(ACCOUNT_MARGIN_MODE)==ACCOUNT_MARGIN_MODE_RETAIL_HEDGING);
   if(hedge==QN_CONTA_HEDGE) return 1;
   string modo=hedge ? "hedge" : "netting";
   string modoExp=QN_CONTA_HEDGE ? "hedge" : "netting";
   g_bloqueioMargem={texto_bloqueio_margem};
   return -1;
  }
{c_gestaoliberada}
bool GestaoLiberada()
  {
   if(g_margem<=0) g_margem=MargemDaConta();
   if(g_margem>0) return true;
   if(UmaVezPorBarra(4))
     {
      if(g_margem<0) Print(g_bloqueioMargem);
      else {print_aguardando_conta}
     }
   return false;
  }
{c_precisadovalor}
bool PrecisaDoValor()
  {
   return {precisa_do_valor};
  }
{c_espera}
bool Espera()
  {
   g_lastBar=0;
   return false;
  }
{c_entradaliberada}
bool EntradaLiberada()
  {
   if(g_ptValPerLot<=0.0)
     {
      g_tickSize=SymbolInfoDouble(_Symbol,SYMBOL_TRADE_TICK_SIZE);
      double tv=SymbolInfoDouble(_Symbol,SYMBOL_TRADE_TICK_VALUE);
      g_ptValPerLot=(g_tickSize>0.0) ? tv/g_tickSize : 0.0;
      if(g_ptValPerLot<=0.0 && PrecisaDoValor())
        {
         if(UmaVezPorBarra(6)) {print_tick_invalido}
         return Espera();
        }
     }
   if(g_estadoConta==0 && ContaDisponivel()) ConfereConta(SymbolInfoDouble(_Symbol,SYMBOL_TRADE_TICK_VALUE));
   if(g_estadoConta==0)
     {
      if(UmaVezPorBarra(4)) {print_aguardando_conta}
      return Espera();
     }
   if(g_estadoConta<0)
     {
      if(UmaVezPorBarra(4)) Print(g_bloqueio);
      return false;
     }
   if(!g_contratoVisto && g_ptValPerLot>0.0) ConfereContrato();
{entrada_par}   if(g_fusoBloqueia)   {c_fuso_entrada}
     {
      if(UmaVezPorBarra(8)) Print(g_fusoAviso);
      return false;
     }
   return true;
  }
