         g_entryDesloc = DeslocEm(iTime(_Symbol,PERIOD_CURRENT,SHIFT));   {c_fuso_entrada_desloc}
