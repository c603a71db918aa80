#include "quarnet/factory/codegen/mql5/fuso.hpp"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "quarnet/factory/codegen/mql5/textos.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/textwrap.hpp"

namespace quarnet::factory::codegen::mql5 {

namespace {

std::string fala(std::string_view chave, Exprs exprs = {}) { return "FalaFuso(" + texto(chave, exprs) + ");"; }

std::string global_line(std::string_view type, std::string_view decl, std::string_view chave) {
  std::string out(type);
  out.resize(std::max<std::size_t>(out.size() + 1, 9), ' ');
  std::string d(decl);
  if (d.size() < 26) d.resize(26, ' ');
  else d += "   ";
  return out + d + comentario(chave);
}

}  // namespace

std::string bloco_do_fuso(int grupo, std::string_view esquema, bool h1, const std::array<int64_t, 8>& corte,
                          const std::vector<std::string>& servidores, std::string_view empresa) {
  auto define = [](std::string_view name, const std::string& value, std::string_view chave) {
    std::string line = "#define " + std::string(name);
    line.resize(std::max<std::size_t>(line.size(), 8 + 18), ' ');
    return line + value + "   " + comentario(chave);
  };
  bool com_corte = false;
  std::string tabela;
  for (std::size_t i = 0; i < corte.size(); ++i) {
    int64_t x = corte[i] >= 0 && corte[i] <= 1439 ? corte[i] : -1;
    com_corte = com_corte || x >= 0;
    if (i) tabela += ',';
    tabela += std::to_string(x);
  }
  std::string nomes;
  for (const auto& s : servidores) {
    if (s.empty()) continue;
    if (!nomes.empty()) nomes += ',';
    nomes += "\"" + s + "\"";
  }
  if (nomes.empty()) nomes = "\"\"";
  return bloco_de_linhas({
      comentario("mq5.corpo.fuso_minerado"),
      define("QN_FUSO_GRUPO", grupo == 1 ? "1" : "2", "mq5.corpo.fuso_grupo"),
      define("QN_FUSO_ESQUEMA", esquema == "ny_close" ? "1" : "0", "mq5.corpo.fuso_esquema"),
      define("QN_FUSO_H1", h1 ? "true" : "false", "mq5.corpo.fuso_h1"),
      define("QN_FUSO_COM_CORTE", com_corte ? "true" : "false", "mq5.corpo.fuso_com_corte"),
      define("QN_FUSO_EMPRESA", "\"" + std::string(empresa) + "\"", "mq5.corpo.fuso_empresa"),
      define("QN_FUSO_SEM", std::to_string(FUSO_SEM), "mq5.corpo.fuso_sem"),
      define("QN_FUSO_NYC", std::to_string(FUSO_NYC), "mq5.corpo.fuso_nyc"),
      "int    QN_CORTE[8] = {" + tabela + "};   " + comentario("mq5.corpo.qn_corte"),
      "string QN_FUSO_SERVIDORES[] = {" + nomes + "};   " + comentario("mq5.corpo.fuso_servidores"),
  });
}

std::string nota_do_fuso(std::string_view chip, const std::vector<std::string>& linhas, std::string_view nota) {
  std::vector<std::string> out = {"//|", "//| " + i18n::t("mq5.fuso.titulo") + ": " + sem_controles(chip)};
  auto add = [&](std::string_view frase) {
    for (auto& piece : py::wrap(frase, 88)) out.push_back("//| " + piece);
  };
  for (const auto& l : linhas) add(l);
  add(nota);
  return bloco_de_linhas(out);
}

std::string input_do_fuso() {
  return "input string InpFusoCorretora = \"auto\";   // " + i18n::t("mq5.input.fuso") + "\n";
}

std::string tick_do_fuso() { return "   ConfereFuso();   " + comentario("mq5.corpo.fuso_tick") + "\n"; }

std::string entrada_do_fuso() {
  return "         g_entryDesloc = DeslocEm(iTime(_Symbol,PERIOD_CURRENT,SHIFT));   " +
         comentario("mq5.corpo.fuso_entrada_desloc") + "\n";
}

std::string globais_do_fuso() {
  return bloco_de_linhas({
      global_line("int", "g_fusoDesloc = 0;", "mq5.corpo.g_fusodesloc"),
      global_line("int", "g_fusoDeslocAntes = 0;", "mq5.corpo.g_fusodeslocantes"),
      global_line("datetime", "g_fusoTroca = 0;", "mq5.corpo.g_fusotroca"),
      global_line("int", "g_entryDesloc = 0;", "mq5.corpo.g_entrydesloc"),
      global_line("bool", "g_fusoBloqueia = false;", "mq5.corpo.g_fusobloqueia"),
      global_line("int", "g_fusoDia = -1;", "mq5.corpo.g_fusodia"),
      global_line("datetime", "g_fusoTentado = 0;", "mq5.corpo.g_fusotentado"),
      global_line("int", "g_fusoAnterior = QN_FUSO_SEM;", "mq5.corpo.g_fusoanterior"),
      global_line("string", "g_fusoAviso = \"\";", "mq5.corpo.g_fusoaviso"),
      global_line("string", "g_fusoLog = \"\";", "mq5.corpo.g_fusolog"),
  });
}

std::string funcoes_do_fuso() {
  std::vector<std::string> l;
  auto fn = [&](std::string_view chave, std::initializer_list<std::string> body) {
    l.push_back(comentario(chave));
    l.insert(l.end(), body.begin(), body.end());
  };
  fn("mq5.corpo.rotulofuso",
     {"string RotuloFuso(int f)", "  {", "   string s=(f<0) ? \"-\" : \"+\";", "   int a=(f<0) ? -f : f;",
      "   s+=IntegerToString(a/3600);", "   if(a%3600!=0) s+=\":\"+StringFormat(\"%02d\",(a%3600)/60);",
      "   return s;", "  }"});
  fn("mq5.corpo.domingoqn",
     {"datetime DomingoQN(int ano,int mes,int n)", "  {", "   MqlDateTime d;", "   ZeroMemory(d);", "   d.year=ano;",
      "   d.mon=mes;", "   d.day=1;", "   datetime t=StructToTime(d);", "   MqlDateTime w;", "   TimeToStruct(t,w);",
      "   return t+((7-w.day_of_week)%7+7*(n-1))*86400;", "  }"});
  fn("mq5.corpo.fusony",
     {"int FusoNY(datetime utc)", "  {", "   MqlDateTime d;", "   TimeToStruct(utc,d);", "   int y=d.year;",
      "   datetime ini,fim;", "   if(y>=2007)", "     {", "      ini=DomingoQN(y,3,2)+7*3600;",
      "      fim=DomingoQN(y,11,1)+6*3600;", "     }", "   else", "     {", "      ini=DomingoQN(y,4,1)+7*3600;",
      "      fim=DomingoQN(y,11,1)-7*86400+6*3600;", "     }",
      "   return (utc>=ini && utc<fim) ? -4*3600 : -5*3600;", "  }"});
  fn("mq5.corpo.veraoeu",
     {"bool VeraoEU(datetime utc)", "  {", "   MqlDateTime d;", "   TimeToStruct(utc,d);",
      "   datetime ini=DomingoQN(d.year,4,1)-7*86400+3600;", "   datetime fim=DomingoQN(d.year,11,1)-7*86400+3600;",
      "   return utc>=ini && utc<fim;", "  }"});
  fn("mq5.corpo.estacaoqn",
     {"int EstacaoQN(datetime t)", "  {", "   return ((FusoNY(t)==-4*3600) ? 2 : 0)+(VeraoEU(t) ? 1 : 0);", "  }"});
  fn("mq5.corpo.desvioqn",
     {"int DesvioQN(int minuto,int minerado)", "  {", "   int d=minuto-minerado;", "   while(d>720) d-=1440;",
      "   while(d<=-720) d+=1440;", "   return (int)MathRound(d/30.0)*30;", "  }"});
  fn("mq5.corpo.modaqn",
     {"int ModaQN(int &v[],int n)", "  {", "   int valor=v[0],melhor=0;", "   for(int i=0;i<n;i++)", "     {",
      "      int c=0;", "      for(int j=0;j<n;j++)", "         if(v[j]==v[i]) c++;",
      "      if(c>melhor) { melhor=c; valor=v[i]; }", "     }", "   return valor;", "  }"});
  fn("mq5.corpo.cortevalido",
     {"bool CorteValido(long minutos,int e)", "  {", "   int p=QN_CORTE[e],v=QN_CORTE[4+e];",
      "   if(p<0 || v<0) return false;", "   long esperado=((v-p)%1440+1440)%1440;",
      "   long d=(minutos%1440)-esperado;", "   while(d>720) d-=1440;", "   while(d<=-720) d+=1440;",
      "   return d>=-15 && d<=15;", "  }"});
  fn("mq5.corpo.classeqn",
     {"int ClasseQN(int e)", "  {", "   for(int c=0;c<4;c++)",
      "      if(QN_CORTE[c]==QN_CORTE[e] && QN_CORTE[4+c]==QN_CORTE[4+e]) return c;", "   return e;", "  }"});
  fn("mq5.corpo.contaqn",
     {"int ContaQN(int &v[],int n,int x)", "  {", "   int c=0;", "   for(int i=0;i<n;i++)", "      if(v[i]==x) c++;",
      "   return c;", "  }"});
  fn("mq5.corpo.decideqn",
     {"bool DecideQN(int &v[],int n,int &moda)", "  {", "   if(n<3) return false;", "   moda=ModaQN(v,n);",
      "   int k=ContaQN(v,n,moda);", "   return k>=3 && 2*k>n;", "  }"});
  fn("mq5.corpo.cortedaconta",
     {"bool CorteDaConta(int &atual,int &antes,datetime &troca)",
      "  {",
      "   if(SeriesInfoInteger(_Symbol,PERIOD_M5,SERIES_SYNCHRONIZED)==0)",
      "     {",
      "      Bars(_Symbol,PERIOD_M5);",
      "      return false;",
      "     }",
      "   datetime t[];",
      "   ArraySetAsSeries(t,false);",
      "   int n=CopyTime(_Symbol,PERIOD_M5,0," + std::to_string(CORTE_BARRAS) + ",t);",
      "   if(n<2) return false;",
      "   int eA=EstacaoQN(t[n-1]);",
      "   int cA=ClasseQN(eA);",
      "   int A[8],B[8],P[8];",
      "   int nA=0,nB=0,nP=0,eB=-1;",
      "   bool fechaB=false,fechaP=false;",
      "   troca=0;",
      "   for(int i=n-2;i>=0;i--)",
      "     {",
      "      if((fechaB || nB>=8) && (fechaP || nP>=8)) break;",
      "      long gap=(long)(t[i+1]-t[i])-300;",
      "      if(gap<2400) continue;",
      "      for(int k=1;k>=0;k--)",
      "        {",
      "         datetime te=(k==1) ? t[i+1] : t[i]+300;",
      "         int e=EstacaoQN(te);",
      "         if(!CorteValido(gap/60,e)) continue;",
      "         MqlDateTime d;",
      "         TimeToStruct(te,d);",
      "         int dv=DesvioQN(d.hour*60+d.min,QN_CORTE[k*4+e]);",
      "         if(!fechaP)",
      "           {",
      "            if(ClasseQN(e)==cA) { if(nP<8) P[nP++]=dv; }",
      "            else fechaP=true;",
      "           }",
      "         if(eB==-1 && e==eA)",
      "           {",
      "            if(nA<8) A[nA++]=dv;",
      "            troca=te;",
      "           }",
      "         else if(!fechaB)",
      "           {",
      "            if(eB==-1) eB=e;",
      "            if(e==eB) { if(nB<8) B[nB++]=dv; }",
      "            else fechaB=true;",
      "           }",
      "        }",
      "     }",
      "   if(nA==0) return false;",
      "   int m=0;",
      "   if(DecideQN(A,nA,m)) atual=m;",
      "   else if(DecideQN(P,nP,m) && 2*ContaQN(A,nA,m)>nA) atual=m;",
      "   else return false;",
      "   int mb=0;",
      "   if(nB>0 && DecideQN(B,nB,mb)) antes=mb;",
      "   else antes=atual;",
      "   return true;",
      "  }"});
  fn("mq5.corpo.normalqn",
     {"string NormalQN(string s)", "  {", "   string r=\"\";", "   int n=StringLen(s);", "   for(int i=0;i<n;i++)",
      "     {", "      ushort c=StringGetCharacter(s,i);",
      "      if(c>=32 && c<=126 && c!='\"' && c!='\\\\') r+=ShortToString(c);", "     }", "   StringTrimLeft(r);",
      "   StringTrimRight(r);", "   StringToLower(r);", "   return r;", "  }"});
  fn("mq5.corpo.mesmoservidor",
     {"bool MesmoServidor()", "  {",
      "   if(QN_FUSO_EMPRESA==\"\" || NormalQN(AccountInfoString(ACCOUNT_COMPANY))!=QN_FUSO_EMPRESA) return false;",
      "   string s=NormalQN(AccountInfoString(ACCOUNT_SERVER));", "   if(s==\"\") return false;",
      "   for(int i=0;i<ArraySize(QN_FUSO_SERVIDORES);i++)", "      if(s==QN_FUSO_SERVIDORES[i]) return true;",
      "   return false;", "  }"});
  fn("mq5.corpo.fusoauto",
     {"bool FusoAuto()", "  {", "   string s=InpFusoCorretora;", "   StringTrimLeft(s);", "   StringTrimRight(s);",
      "   StringToLower(s);", "   return s==\"\" || s==\"auto\";", "  }"});
  fn("mq5.corpo.sodigitos",
     {"bool SoDigitos(string s)", "  {", "   int n=StringLen(s);", "   if(n==0) return false;",
      "   for(int i=0;i<n;i++)", "     {", "      ushort c=StringGetCharacter(s,i);",
      "      if(c<'0' || c>'9') return false;", "     }", "   return true;", "  }"});
  fn("mq5.corpo.fusodigitado",
     {"int FusoDigitado()",
      "  {",
      "   string s=InpFusoCorretora;",
      "   StringToLower(s);",
      "   StringReplace(s,\"utc\",\"\");",
      "   StringReplace(s,\"gmt\",\"\");",
      "   StringReplace(s,\" \",\"\");",
      "   StringReplace(s,\",\",\".\");",
      "   if(s==\"ny\") return QN_FUSO_NYC;",
      "   int sinal=1;",
      "   if(StringSubstr(s,0,1)==\"-\") { sinal=-1; s=StringSubstr(s,1); }",
      "   else if(StringSubstr(s,0,1)==\"+\") s=StringSubstr(s,1);",
      "   bool minutos=true;",
      "   int p=StringFind(s,\":\");",
      "   if(p<0) { minutos=false; p=StringFind(s,\".\"); }",
      "   string inteiro=(p<0) ? s : StringSubstr(s,0,p);",
      "   string resto=(p<0) ? \"\" : StringSubstr(s,p+1);",
      "   if(!SoDigitos(inteiro) || (p>=0 && !SoDigitos(resto))) return QN_FUSO_SEM;",
      "   double h=(double)StringToInteger(inteiro);",
      "   if(p>=0)",
      "     {",
      "      if(minutos) h+=StringToInteger(resto)/60.0;",
      "      else h+=StringToDouble(\"0.\"+resto);",
      "     }",
      "   int f=sinal*(int)MathRound(h*2.0)*1800;",
      "   if(f<-12*3600 || f>14*3600) return QN_FUSO_SEM;",
      "   return f;",
      "  }"});
  fn("mq5.corpo.fusodorelogio",
     {"int FusoDoRelogio(int &motivo)", "  {", "   motivo=0;",
      "   if(MQLInfoInteger(MQL_TESTER)!=0) { motivo=1; return QN_FUSO_SEM; }",
      "   if(!ContaDisponivel()) { motivo=2; return QN_FUSO_SEM; }", "   long srv=(long)TimeTradeServer();",
      "   long gmt=(long)TimeGMT();", "   long dif=srv-(long)SymbolInfoInteger(_Symbol,SYMBOL_TIME);",
      "   if(dif<0) dif=-dif;", "   if(srv<=0 || gmt<=0 || dif>300) { motivo=3; return QN_FUSO_SEM; }",
      "   int f=(int)MathRound((srv-gmt)/1800.0)*1800;",
      "   if(f<-12*3600 || f>14*3600) { motivo=3; return QN_FUSO_SEM; }", "   return f;", "  }"});
  fn("mq5.corpo.agoraqn",
     {"long AgoraQN()", "  {", "   long t=SymbolInfoInteger(_Symbol,SYMBOL_TIME);",
      "   if(t<=0) t=(long)iTime(_Symbol,PERIOD_CURRENT,0);", "   return t;", "  }"});
  fn("mq5.corpo.desloc_em",
     {"int DeslocEm(datetime b)", "  {", "   return (b>=g_fusoTroca) ? g_fusoDesloc : g_fusoDeslocAntes;", "  }"});
  fn("mq5.corpo.horadamineracao",
     {"datetime HoraDaMineracao(datetime b)", "  {", "   return b+DeslocEm(b);", "  }"});
  fn("mq5.corpo.falafuso",
     {"void FalaFuso(string linha)", "  {", "   if(linha==\"\" || linha==g_fusoLog) return;", "   g_fusoLog=linha;",
      "   Print(linha);", "  }"});
  fn("mq5.corpo.zerafuso",
     {"void ZeraFuso()", "  {", "   g_fusoDesloc=0;", "   g_fusoDeslocAntes=0;", "   g_fusoTroca=0;",
      "   g_fusoBloqueia=false;", "  }"});
  fn("mq5.corpo.aplicafuso",
     {"void AplicaFuso(int desloc,int antes,datetime troca)", "  {", "   ZeraFuso();",
      "   if(desloc!=0 && (QN_FUSO_GRUPO==1 || (QN_FUSO_H1 && desloc%3600!=0)))", "     {",
      "      g_fusoBloqueia=true;",
      "      g_fusoAviso=" + texto("mq5.log.fuso_bloqueio", {{"dif", "RotuloFuso(-desloc)"}}) + ";",
      "      g_fusoLog=\"\";", "      return;", "     }", "   if(QN_FUSO_GRUPO==1)", "     {",
      "      " + fala("mq5.log.fuso_igual"), "      return;", "     }", "   g_fusoDesloc=desloc;",
      "   g_fusoDeslocAntes=antes;", "   g_fusoTroca=troca;", "   if(desloc==0 && antes==0) " + fala("mq5.log.fuso_igual"),
      "   else " + fala("mq5.log.fuso_deslocado", {{"dif", "RotuloFuso(-desloc)"}, {"desloc", "RotuloFuso(desloc)"}}),
      "  }"});
  fn("mq5.corpo.fusoforcado",
     {"void FusoForcado()", "  {", "   int f=FusoDigitado();", "   ZeraFuso();", "   if(f==QN_FUSO_SEM)", "     {",
      "      " + fala("mq5.log.fuso_invalido", {{"valor", "InpFusoCorretora"}}), "      return;", "     }",
      "   if(QN_FUSO_ESQUEMA!=1)", "     {", "      " + fala("mq5.log.fuso_digitado_sem_esquema"), "      return;",
      "     }", "   long agora=AgoraQN();", "   int fc=(f==QN_FUSO_NYC) ? FusoNY((datetime)agora)+7*3600 : f;",
      "   datetime utc=(datetime)(agora-fc);", "   if(f==QN_FUSO_NYC) fc=FusoNY(utc)+7*3600;",
      "   int m=FusoNY(utc)+7*3600;", "   AplicaFuso(m-fc,m-fc,0);", "  }"});
  fn("mq5.corpo.fusopelorelogio",
     {"void FusoPeloRelogio(int dia)", "  {", "   if(MesmoServidor())", "     {", "      g_fusoDia=dia;",
      "      ZeraFuso();",
      "      " + fala("mq5.log.fuso_mesma_corretora", {{"servidor", "AccountInfoString(ACCOUNT_SERVER)"}}),
      "      return;", "     }", "   if(QN_FUSO_ESQUEMA!=1)", "     {", "      g_fusoDia=dia;", "      ZeraFuso();",
      "      " + fala("mq5.log.fuso_sem_como"), "      return;", "     }", "   int motivo=0;",
      "   int f=FusoDoRelogio(motivo);", "   if(motivo==2) return;", "   if(motivo==3)", "     {",
      "      " + fala("mq5.log.fuso_relogio"), "      return;", "     }", "   g_fusoDia=dia;", "   if(motivo==1)",
      "     {", "      ZeraFuso();", "      " + fala("mq5.log.fuso_tester"), "      return;", "     }",
      "   if(g_fusoAnterior!=QN_FUSO_SEM && MathAbs(f-g_fusoAnterior)>3600)", "     {", "      ZeraFuso();",
      "      " + fala("mq5.log.fuso_pulou", {{"antes", "RotuloFuso(g_fusoAnterior)"}, {"conta", "RotuloFuso(f)"}}),
      "      g_fusoAnterior=f;", "      return;", "     }", "   g_fusoAnterior=f;",
      "   int m=FusoNY((datetime)(AgoraQN()-f))+7*3600;", "   AplicaFuso(m-f,m-f,0);", "  }"});
  fn("mq5.corpo.conferefuso",
     {"void ConfereFuso()", "  {", "   datetime b0=iTime(_Symbol,PERIOD_CURRENT,0);", "   int dia=(int)(b0/86400);",
      "   if(dia==g_fusoDia || b0==g_fusoTentado) return;", "   g_fusoTentado=b0;", "   if(!FusoAuto())", "     {",
      "      g_fusoDia=dia;", "      FusoForcado();", "      return;", "     }", "   if(!QN_FUSO_COM_CORTE)", "     {",
      "      FusoPeloRelogio(dia);", "      return;", "     }", "   int atual=0,antes=0;", "   datetime troca=0;",
      "   if(!CorteDaConta(atual,antes,troca))", "     {", "      ZeraFuso();", "      " + fala("mq5.log.fuso_aguardando"),
      "      return;", "     }", "   g_fusoDia=dia;", "   AplicaFuso(-atual*60,-antes*60,troca);", "  }"});
  return bloco_de_linhas(l);
}

}  // namespace quarnet::factory::codegen::mql5
