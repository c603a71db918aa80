      if(g_entryTime>0 && iBarShift(_Symbol,PERIOD_CURRENT,g_entryTime)>=InpMaxBars)
        {
{fecha_todas}        }