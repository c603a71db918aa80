{c_spec_minerada}
#define QN_TICK_MINERADO   {tick}   {c_spec_tick}
#define QN_PTVAL_MINERADO  {ptval}   {c_spec_ptval}
#define QN_SPEC_CONHECIDA  {conhecida}   {c_spec_conhecida}
#define QN_VOL_MIN_CORRETORA   {vol_min}   {c_spec_vol_min}
#define QN_VOL_PASSO_CORRETORA {vol_passo}   {c_spec_vol_passo}
#define QN_MOEDA_MINERADA  "{moeda}"   {c_spec_moeda}
#define QN_CONTA_HEDGE     {hedge}   {c_spec_hedge}
