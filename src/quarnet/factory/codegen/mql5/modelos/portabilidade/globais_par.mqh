string   g_par="";                         {c_g_par}
int      g_estadoPar=0;                    {c_g_estadopar}
string   g_bloqueioPar="";                 {c_g_bloqueiopar}
string   g_candidatos="";                  {c_g_candidatos}
datetime g_parTentado=0;                   {c_g_partentado}
