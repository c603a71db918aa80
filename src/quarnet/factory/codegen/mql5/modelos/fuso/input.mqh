input string InpFusoCorretora = "auto";   // {input_fuso}
