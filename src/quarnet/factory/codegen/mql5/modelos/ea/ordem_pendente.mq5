      datetime prazo=ExpiraServidor();
      ENUM_ORDER_TYPE_TIME tipoPrazo=(prazo>0) ? ORDER_TIME_SPECIFIED : ORDER_TIME_GTC;
      bool ok=false;
      if(InpEntryOrder==1)   {c_ord_stop}
         ok=(side==1) ? Anota(trade.BuyStop(lots,p,_Symbol,sl,tp,tipoPrazo,prazo),"BuyStop",0)
                      : Anota(trade.SellStop(lots,p,_Symbol,sl,tp,tipoPrazo,prazo),"SellStop",0);
      else   {c_ord_limit}
         ok=(side==1) ? Anota(trade.BuyLimit(lots,p,_Symbol,sl,tp,tipoPrazo,prazo),"BuyLimit",0)
                      : Anota(trade.SellLimit(lots,p,_Symbol,sl,tp,tipoPrazo,prazo),"SellLimit",0);
      if(ok)
        {
         g_pendTicket=trade.ResultOrder();
         g_pendTime=iTime(_Symbol,PERIOD_CURRENT,0);
        }
     }
  }
