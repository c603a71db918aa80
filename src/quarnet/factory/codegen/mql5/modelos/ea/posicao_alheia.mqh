   for(int i=PositionsTotal()-1;i>=0;i--)   {c_posicao_alheia}
     {
      if(PositionGetSymbol(i)!=_Symbol || PositionGetInteger(POSITION_MAGIC)==InpMagic) continue;
      if(UmaVezPorBarra(15)) {print_posicao_alheia}
      ApagaPendentes();   {c_pendentes_no_inicio}
      break;
     }
