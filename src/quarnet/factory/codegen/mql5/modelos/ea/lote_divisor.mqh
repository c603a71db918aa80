   if(InpLots<=0.0)   {c_lote_divisor}
     {
      {print_lote_invalido}
      return INIT_PARAMETERS_INCORRECT;
     }
