{c_be_r_risco_fn}
double RiscoInicial()
  {
   double sl=PositionGetDouble(POSITION_SL);
   long id=PositionGetInteger(POSITION_IDENTIFIER);
   if(HistorySelectByPosition(id))
     {
      double sl0=HistoryOrderGetDouble((ulong)id,ORDER_SL);
      if(sl0!=0.0) sl=sl0;
     }
   return MathAbs(PositionGetDouble(POSITION_PRICE_OPEN)-sl);
  }
