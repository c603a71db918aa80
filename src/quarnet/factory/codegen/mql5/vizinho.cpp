#include "quarnet/factory/codegen/mql5/vizinho.hpp"

#include <vector>

#include "quarnet/factory/codegen/mql5/textos.hpp"
#include "quarnet/factory/data/aliases.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::factory::codegen::mql5 {

std::string nome_do_vizinho(std::optional<std::string_view> peer) {
  std::string_view p = peer.value_or("");
  std::size_t cut = p.find("__");
  std::string s = py::strip(sem_controles(p.substr(0, cut)));
  std::string out;
  for (char c : s)
    if (c != '\\' && c != '"') out += c;
  return out;
}

namespace {

template <class Range, class F>
std::string quoted_items(const Range& items, F pick) {
  std::string out;
  for (const auto& it : items) {
    if (!out.empty()) out += ',';
    out += '"';
    out += pick(it);
    out += '"';
  }
  return out;
}

}  // namespace

std::string funcoes_do_vizinho() {
  auto self = [](std::string_view s) { return s; };
  std::vector<std::string> l = {
      comentario("mq5.corpo.par_ordem"),
      "string QN_ALIAS_DE[]   = {" + quoted_items(data::ALIASES, [](const auto& kv) { return kv.first; }) + "};",
      "string QN_ALIAS_PARA[] = {" + quoted_items(data::ALIASES, [](const auto& kv) { return kv.second; }) + "};",
      "string QN_SUFIXOS[]    = {" + quoted_items(SUFIXOS_DE_CORRETORA, self) + "};",
      "string QN_DECORACOES[] = {" + quoted_items(DECORACOES, self) + "};",
      "bool _AlfaNum(ushort c) { return (c>='0' && c<='9') || (c>='A' && c<='Z') || (c>='a' && c<='z'); }",
      "bool _Minusc(ushort c) { return c>='a' && c<='z'; }",
      "bool _Existe(string nome) { bool custom=false; return nome!=\"\" && SymbolExist(nome,custom); }",
      comentario("mq5.corpo.par_partes"),
      "void PartesQN(string s,string &pre,string &raiz,string &suf)",
      "  {",
      "   int n=StringLen(s);",
      "   int i=0;",
      "   while(i<n && !_AlfaNum(StringGetCharacter(s,i))) i++;",
      "   int j=i;",
      "   while(j<n && _AlfaNum(StringGetCharacter(s,j))) j++;",
      "   pre=(i>0) ? StringSubstr(s,0,i) : \"\";",
      "   raiz=(j>i) ? StringSubstr(s,i,j-i) : \"\";",
      "   suf=(j<n) ? StringSubstr(s,j) : \"\";",
      "   for(int q=0;q<ArraySize(QN_SUFIXOS);q++)",
      "     {",
      "      string up=raiz;",
      "      StringToUpper(up);",
      "      int ls=StringLen(QN_SUFIXOS[q]);",
      "      int lr=StringLen(up);",
      "      if(lr>ls+2 && StringSubstr(up,lr-ls)==QN_SUFIXOS[q])",
      "        {",
      "         suf=StringSubstr(raiz,lr-ls)+suf;",
      "         raiz=StringSubstr(raiz,0,lr-ls);",
      "        }",
      "     }",
      "   int k=StringLen(raiz);",
      "   while(k>0 && _Minusc(StringGetCharacter(raiz,k-1))) k--;",
      "   if(k>=3 && k<StringLen(raiz))",
      "     {",
      "      bool cabeca=true;",
      "      for(int c=0;c<k;c++)",
      "         if(_Minusc(StringGetCharacter(raiz,c))) cabeca=false;",
      "      if(cabeca)",
      "        {",
      "         suf=StringSubstr(raiz,k)+suf;",
      "         raiz=StringSubstr(raiz,0,k);",
      "        }",
      "     }",
      "  }",
      comentario("mq5.corpo.par_canon"),
      "string CanonQN(string s)",
      "  {",
      "   string pre,raiz,suf;",
      "   PartesQN(s,pre,raiz,suf);",
      "   string up=raiz;",
      "   StringToUpper(up);",
      "   for(int i=0;i<ArraySize(QN_ALIAS_DE);i++)",
      "      if(up==QN_ALIAS_DE[i]) return QN_ALIAS_PARA[i];",
      "   return up;",
      "  }",
      comentario("mq5.corpo.par_decoracao"),
      "bool DecoracaoConhecida(string pre,string suf,string cp,string cs)",
      "  {",
      "   if(pre!=\"\" && pre!=cp && pre!=\"#\" && pre!=\"+\" && pre!=\"!\" && pre!=\"$\" && pre!=\"@\" && pre!=\".\")",
      "      return false;",
      "   if(suf==cs) return true;",
      "   string s=suf;",
      "   StringToLower(s);",
      "   if(s==\"\" || s==\"#\" || s==\"+\" || s==\"!\" || s==\"$\" || s==\"@\") return true;",
      "   ushort c0=StringGetCharacter(s,0);",
      "   if(c0=='.' || c0=='-' || c0=='_') s=StringSubstr(s,1);",
      "   for(int i=0;i<ArraySize(QN_DECORACOES);i++)",
      "      if(s==QN_DECORACOES[i]) return true;",
      "   return false;",
      "  }",
      comentario("mq5.corpo.par_resolve_fn"),
      "int ResolvePar()",
      "  {",
      "   string pedido=InpPeerSymbol;",
      "   string cp,craiz,cs,ppre,pr,psuf;",
      "   PartesQN(_Symbol,cp,craiz,cs);",
      "   PartesQN(pedido,ppre,pr,psuf);",
      "   string alvo=CanonQN(pedido);",
      "   g_par=\"\";",
      "   g_candidatos=\"\";",
      "   if(_Existe(pedido)) { g_par=pedido; return 1; }",
      "   if(pr!=\"\" && _Existe(cp+pr+cs)) { g_par=cp+pr+cs; return 1; }",
      "   if(alvo!=\"\" && _Existe(cp+alvo+cs)) { g_par=cp+alvo+cs; return 1; }",
      "   if(alvo==\"\") return 0;",
      "   int n=0,nDec=0;",
      "   string ultimo=\"\",ultimoDec=\"\";",
      "   int total=SymbolsTotal(false);",
      "   for(int i=0;i<total;i++)",
      "     {",
      "      string nome=SymbolName(i,false);",
      "      if(nome==_Symbol || CanonQN(nome)!=alvo) continue;",
      "      string np,nr,ns;",
      "      PartesQN(nome,np,nr,ns);",
      "      if(!DecoracaoConhecida(np,ns,cp,cs)) continue;",
      "      n++;",
      "      ultimo=nome;",
      "      g_candidatos+=(g_candidatos==\"\" ? \"\" : \", \")+nome;",
      "      if(np==cp && ns==cs) { nDec++; ultimoDec=nome; }",
      "     }",
      "   if(n==1) { g_par=ultimo; return 1; }",
      "   if(nDec==1) { g_par=ultimoDec; return 1; }",
      "   if(n>1) return 2;",
      "   return 0;",
      "  }",
      comentario("mq5.corpo.tentapar"),
      "void TentaPar()",
      "  {",
      "   int r=ResolvePar();",
      "   if(r==1)",
      "     {",
      "      g_estadoPar=1;",
      "      SymbolSelect(g_par,true);   " + comentario("mq5.corpo.peer_init"),
      "      " + print("mq5.log.par", {{"pedido", "InpPeerSymbol"}, {"escolhido", "g_par"}}),
      "      if(SeriesInfoInteger(g_par,PERIOD_CURRENT,SERIES_SYNCHRONIZED)==0) " +
          print("mq5.log.par_sincronizando", {{"escolhido", "g_par"}}),
      "      return;",
      "     }",
      "   if(r==2)",
      "     {",
      "      g_estadoPar=-1;",
      "      g_bloqueioPar=" + texto("mq5.log.par_ambiguo", {{"pedido", "InpPeerSymbol"}, {"lista", "g_candidatos"}}) +
          ";",
      "      Print(g_bloqueioPar);",
      "      return;",
      "     }",
      "   if(ContaDisponivel())",
      "     {",
      "      g_estadoPar=-1;",
      "      g_bloqueioPar=" + texto("mq5.log.par_recusa", {{"pedido", "InpPeerSymbol"}}) + ";",
      "      Print(g_bloqueioPar);",
      "     }",
      "  }",
      comentario("mq5.corpo.tentaparpendente"),
      "void TentaParPendente()",
      "  {",
      "   if(g_estadoPar!=0) return;",
      "   datetime t=TimeCurrent();",
      "   if(t==g_parTentado) return;",
      "   g_parTentado=t;",
      "   TentaPar();",
      "  }",
      comentario("mq5.corpo.parliberado"),
      "bool ParLiberado()",
      "  {",
      "   TentaParPendente();",
      "   if(g_estadoPar==1) return true;",
      "   if(UmaVezPorBarra(5))",
      "     {",
      "      if(g_estadoPar==0) " + print("mq5.log.aguardando_par", {{"pedido", "InpPeerSymbol"}}),
      "      else Print(g_bloqueioPar);",
      "     }",
      "   return false;",
      "  }",
  };
  return bloco_de_linhas(l);
}

}  // namespace quarnet::factory::codegen::mql5
