double   g_risco      = 0.0;   {c_be_r_g_risco}
int      g_beK        = 0;     {c_be_r_g_bek}
