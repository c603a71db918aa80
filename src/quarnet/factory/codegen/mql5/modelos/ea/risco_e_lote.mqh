      double risk={sl_risk_expr};   {c_dist_stop}
      if(InpMinStopPts>0.0) risk=MathMax(risk,InpMinStopPts*QN_TICK_MINERADO);
      double tpd={tp_dist_expr};   {c_dist_alvo}
      double sl=p-side*risk;
      double tp=p+side*tpd;
      double slPlano=PrecoNaGrade(sl),riskPlano=risk;
      AjustaOrdem(side,p,sl,tp);
      if(sl!=slPlano) risk=MathAbs(p-sl);   {c_risco_enviado}
      double lots=NormLot({lot_expr});
      if(lots<=0.0) return;   {c_lote_pulado}
      if(!RiscoCabe(riskPlano,risk,lots)) return;
{guarda_dinheiro}      if(InpMaxRiskMoney>0.0 && risk*g_ptValPerLot*lots>InpMaxRiskMoney*g_escalaMoeda)   {c_stop_caro}
        {
         StopCaro(risk*g_ptValPerLot*lots);
         return;
        }
