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
{c_tetodinheiro}
double TetoDinheiro(double planejado)
  {
   double dist=InpSLval/(PtValDinheiro()*InpLots);
   return InpSLval*g_escalaMoeda*MathMax(1.0,planejado/dist);   {c_teto_dinheiro}
  }
{c_dinheirocabe}
bool DinheiroCabe(double planejado,double enviado,double desvio,double &lots)
  {
   if(g_ptValPerLot<=0.0) return true;
   double teto=TetoDinheiro(planejado);
   double custo=(enviado+desvio)*g_ptValPerLot*lots;   {c_custo_com_desvio}
   if(custo<=teto*(1.0+1e-6)) return true;
   double passo=(g_volStep>0.0) ? g_volStep : QN_VOL_PASSO_CORRETORA;
   double menor=MathMax((g_volMin>0.0) ? g_volMin : QN_VOL_MIN_CORRETORA,passo);
   double v=teto*(1.0+1e-6)/((enviado+desvio)*g_ptValPerLot);
   if(passo>0.0) v=NormalizeDouble(MathFloor(v/passo+1e-9)*passo,8);
   if(v>0.0 && v>=menor-1e-12)   {c_lote_no_enviado}
     {
      if(UmaVezPorBarra(1)) {print_dinheiro_lote}
      lots=v;
      return true;
     }
   custo=(enviado+desvio)*g_ptValPerLot*menor;
   if(UmaVezPorBarra(7)) {print_dinheiro_excede}
   return false;
  }
