{c_umavez}
bool UmaVezPorBarra(int motivo)
  {
   datetime b=iTime(_Symbol,PERIOD_CURRENT,0);
   if(g_logBar[motivo]==b) return false;
   g_logBar[motivo]=b;
   return true;
  }
{c_recusa_passageira}
bool RecusaPassageira(int rc)
  {
   return rc==10004 || rc==10020 || rc==10021 || rc==10012;
  }
{c_anota}
bool Anota(bool ok,string op,int motivo)
  {
   if(!ok && UmaVezPorBarra(motivo)) {print_falhou}
   if(!ok && motivo==3) g_refazer=true;
   if(!ok && motivo==0 && RecusaPassageira(trade.ResultRetcode()))
     {
      g_reentrar=iTime(_Symbol,PERIOD_CURRENT,0);
      g_refazer=true;
      if(UmaVezPorBarra(10)) {print_nova_tentativa}
     }
   return ok;
  }
{c_lote_aceito}
bool LoteAceito(double v)
  {
   if(v<=0.0 || (g_volMin>0.0 && v<g_volMin-1e-12) || (g_volMax>0.0 && v>g_volMax+1e-12)) return false;
   if(g_volStep<=0.0) return true;
   double k=v/g_volStep;
   return MathAbs(k-MathRound(k))<1e-7;
  }
{c_nagrade}
double NaGrade(double v)
  {
   double nv=v;
   if(g_volStep>0.0) nv=NormalizeDouble(MathFloor(v/g_volStep+1e-9)*g_volStep,8);
   if(g_volMax>0.0 && nv>g_volMax) nv=g_volMax;
   if(nv<=0.0 || (g_volMin>0.0 && nv<g_volMin-1e-12)) return 0.0;
   return nv;
  }
{c_normlot}
double NormLot(double v)
  {
   if(LoteAceito(v)) return v;
   double nv=g_volIgual ? 0.0 : NaGrade(v);
   if(nv<=0.0)
     {
      if(UmaVezPorBarra(7)) {print_lote_pulado_v}
     }
   else
     {
      if(UmaVezPorBarra(1)) {print_lote_ajustado}
     }
   return nv;
  }
{c_lotefixo}
double LoteFixo()
  {
   if(g_mesmoContrato || g_ptValPerLot<=0.0) return InpLots;
   double alvo=InpLots*MathMin(1.0,(QN_PTVAL_MINERADO*g_escalaMoeda)/g_ptValPerLot);
   double v=NaGrade(alvo);
   if(v<=0.0 && UmaVezPorBarra(7)) {print_lote_pulado_alvo}
   return v;
  }
{c_stopcaro}
void StopCaro(double custo)
  {
   if(UmaVezPorBarra(2)) {print_stop_caro}
  }
