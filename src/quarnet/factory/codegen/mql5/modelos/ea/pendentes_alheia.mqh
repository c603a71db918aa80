{c_apaga_pendentes}
void ApagaPendentes()
  {
   for(int i=OrdersTotal()-1;i>=0;i--)
     {
      ulong o=OrderGetTicket(i);
      if(o==0 || OrderGetString(ORDER_SYMBOL)!=_Symbol || OrderGetInteger(ORDER_MAGIC)!=InpMagic) continue;
      if(UmaVezPorBarra(16)) {print_pendente_da_alheia}
      if(Anota(trade.OrderDelete(o),"OrderDelete",3) && o==g_pendTicket) g_pendTicket=0;   {c_pendente_de_novo}
     }
  }
