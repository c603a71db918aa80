{recuo}for(int i=PositionsTotal()-1;i>=0;i--)
{recuo}  {
{recuo}   if(PositionGetSymbol(i)==_Symbol{magic_filter})
{recuo}      Anota(trade.PositionClose((ulong)PositionGetInteger(POSITION_TICKET)),"PositionClose",3);
{recuo}  }
