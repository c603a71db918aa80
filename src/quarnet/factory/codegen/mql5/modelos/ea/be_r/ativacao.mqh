input double InpBEActivxR     = {ativacao};       {c_be_r_ativacao}
input int    InpBEDegrau      = {degrau};         {c_be_r_degrau}
