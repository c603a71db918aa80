{c_ptvaldinheiro}
double PtValDinheiro()
  {
   if(g_mesmoContrato) return g_ptValPerLot/g_escalaMoeda;
   return QN_PTVAL_MINERADO;
  }
{c_lotdinheiro}
double LotDinheiro()
  {
   if(g_mesmoContrato || g_ptValPerLot<=0.0) return InpLots;
   double alvo=InpLots*(QN_PTVAL_MINERADO*g_escalaMoeda)/g_ptValPerLot;
   if(InpMaxLot>0.0 && alvo>InpMaxLot) alvo=InpMaxLot;
   double v=NaGrade(alvo);
   if(v<=0.0 && UmaVezPorBarra(7)) {print_lote_pulado_alvo}
   return v;
  }
{c_dinheirocabe}
bool DinheiroCabe(double lots)
  {
   double custo=InpSLval/(PtValDinheiro()*InpLots)*g_ptValPerLot*lots;
   if(custo<=InpSLval*g_escalaMoeda*(1.0+1e-6)) return true;
   if(UmaVezPorBarra(7)) {print_dinheiro_excede}
   return false;
  }
