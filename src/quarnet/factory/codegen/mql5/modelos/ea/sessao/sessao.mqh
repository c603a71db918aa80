bool InSession()
  {
   int h=TimeHour(0);
{teste}  }
