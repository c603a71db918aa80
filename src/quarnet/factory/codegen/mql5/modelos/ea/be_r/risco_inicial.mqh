g_risco=RiscoInicial();
