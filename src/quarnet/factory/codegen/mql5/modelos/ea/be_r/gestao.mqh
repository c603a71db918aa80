   {c_be_r_gestao}
   if(InpBEbufxR>=0.0 && g_risco>0.0 && InpBEActivxR>0.0)
     {
      int k=(int)MathFloor(move/(InpBEActivxR*g_risco));
      if(InpBEDegrau==0 && k>1) k=1;
      if(k>=1 && k>g_beK)
        {
         double be=entry+side*(InpBEbufxR+(k-1)*InpBEActivxR)*g_risco;
         if((side==1) ? (be>curSL) : (curSL==0.0 || be<curSL))
            if(side*(iClose(_Symbol,PERIOD_CURRENT,SHIFT)-be)>0
               && PodeMover(side,be,curSL,curTP) && Anota(trade.PositionModify(tk,PrecoNaGrade(be),curTP),"PositionModify",3))
              { curSL=be; g_beK=k; g_beDone=1; }
        }
     }
