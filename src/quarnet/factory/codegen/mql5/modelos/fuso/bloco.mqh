{c_fuso_minerado}
#define QN_FUSO_GRUPO     {grupo}   {c_fuso_grupo}
#define QN_FUSO_ESQUEMA   {esquema}   {c_fuso_esquema}
#define QN_FUSO_H1        {h1}   {c_fuso_h1}
#define QN_FUSO_COM_CORTE {com_corte}   {c_fuso_com_corte}
#define QN_FUSO_EMPRESA   "{empresa}"   {c_fuso_empresa}
#define QN_FUSO_SEM       {fuso_sem}   {c_fuso_sem}
#define QN_FUSO_NYC       {fuso_nyc}   {c_fuso_nyc}
int    QN_CORTE[8] = {{corte}};   {c_qn_corte}
string QN_FUSO_SERVIDORES[] = {{servidores}};   {c_fuso_servidores}
