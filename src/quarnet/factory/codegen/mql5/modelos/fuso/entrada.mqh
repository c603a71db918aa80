         g_entryDesloc = DeslocEm(g_entryTime);   {c_fuso_entrada_desloc}
