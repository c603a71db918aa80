         if(esh>=SHIFT && InpBEbufxATR>=0.0)   {c_be_refeito}
           {
            int s=compra ? 1 : -1;
            long id=PositionGetInteger(POSITION_IDENTIFIER);
            double sl=sl0,melhor=compra ? iHigh(_Symbol,PERIOD_CURRENT,esh) : iLow(_Symbol,PERIOD_CURRENT,esh);
            if(HistorySelectByPosition(id) && HistoryOrderGetDouble((ulong)id,ORDER_SL)!=0.0)
               sl=HistoryOrderGetDouble((ulong)id,ORDER_SL);
            for(int i=esh;i>=SHIFT && g_beDone==0;i--)
              {
               if(i==SHIFT && g_semAjuste!=b0) break;   {c_be_barra_em_curso}
               double ai=Buf(h_atr,0,i),ci=iClose(_Symbol,PERIOD_CURRENT,i);
               if(ai==EMPTY_VALUE || ai<=0.0) continue;
               double xi=compra ? iHigh(_Symbol,PERIOD_CURRENT,i) : iLow(_Symbol,PERIOD_CURRENT,i);
               double mv=compra ? xi-po : po-xi;
               double be=PrecoNaGrade(po+s*InpBEbufxATR*ai);
               if(mv>=InpBEActivxATR*ai && (compra ? be>sl : (sl==0.0 || be<sl)) && s*(ci-be)>0
                  && sl0!=0.0 && s*(sl0-be)>-g_tickSize/2)   {c_be_na_posicao}
                 { sl=be; g_beDone=1; }
               if(i==SHIFT) break;
               if(InpTrailxATR>0.0 && mv>=InpTrailActivxATR*ai)
                 {
                  melhor=compra ? MathMax(melhor,xi) : MathMin(melhor,xi);
                  double nsl=PrecoNaGrade(melhor-s*InpTrailxATR*ai);
                  if((compra ? nsl>sl : (sl==0.0 || nsl<sl)) && s*(ci-nsl)>0 && s*(sl0-nsl)>-g_tickSize/2) sl=nsl;
                 }
              }
           }
