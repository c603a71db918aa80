double   g_risco      = 0.0;   // distancia INICIAL do stop (o 1R)
int      g_beK        = 0;     // degraus de break-even ja aplicados
