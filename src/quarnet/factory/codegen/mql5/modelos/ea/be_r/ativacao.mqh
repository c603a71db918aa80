input double InpBEActivxR     = {ativacao};       // break-even arma quando o preco anda isso x o stop inicial
input int    InpBEDegrau      = {degrau};         // 1 = o BE sobe um degrau a cada InpBEActivxR x stop a mais
