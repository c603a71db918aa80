      if(TimeDow(0)==4 && TimeHour(0)>=InpFridayHour)
        {
{fecha_todas}         return;
        }