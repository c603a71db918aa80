      if(tk!=g_posTicket && PositionSelectByTicket(tk) && PositionGetInteger(POSITION_MAGIC)!=InpMagic)   {c_alheia_no_tick}
        {
         if(UmaVezPorBarra(15)) {print_posicao_alheia_tick}
         ApagaPendentes();   {c_pendentes_da_alheia}
         return;
        }
