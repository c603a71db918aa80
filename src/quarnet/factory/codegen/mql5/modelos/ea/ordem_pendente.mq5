      bool ok=false;
      if(InpEntryOrder==1)   {c_ord_stop}
         ok=(side==1) ? Anota(trade.BuyStop(lots,p,_Symbol,sl,tp),"BuyStop",0)
                      : Anota(trade.SellStop(lots,p,_Symbol,sl,tp),"SellStop",0);
      else   {c_ord_limit}
         ok=(side==1) ? Anota(trade.BuyLimit(lots,p,_Symbol,sl,tp),"BuyLimit",0)
                      : Anota(trade.SellLimit(lots,p,_Symbol,sl,tp),"SellLimit",0);
      if(ok)
        {
         g_pendTicket=trade.ResultOrder();
         g_pendTime=iTime(_Symbol,PERIOD_CURRENT,0);
        }
     }
  }
