   if(InpBEbufxR>=0.0 && InpBEActivxR<=0.0)   {c_be_r_divisor}
     {
      {print_be_r_invalido}
      return INIT_PARAMETERS_INCORRECT;
     }
